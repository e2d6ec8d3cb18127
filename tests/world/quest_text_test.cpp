// Quest texts: expansion, walking links and the targets reported to the panel.
#include "script/shared_objects.h"
#include <gtest/gtest.h>

#include "core/global_vars.h"
#include "core/utf.h"
#include "platform/errors.h"
#include "quest_fixture.h"
#include "script/host_objects.h"
#include "support/capture_stream.h"
#include "support/quest_objects.h"
#include "world/own_role.h"
#include "world/quest.h"
#include "world/unit_view.h"

namespace qxn::test {
namespace {

using world::Quest;

using TestObjects = QuestObjects;

// Each test starts with quest 7 loaded and four sources a text can draw on: the quest's globals,
// the own role's position, the named global variables and a canned script answer. The derived
// fixtures reuse this state to parse links and to refresh targets.
class QuestTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    q = QuestFixture::quest(7);
    // Slot 3 is what ${v3} reads, so texts naming it expand to 41 until a test writes another
    // value.
    q->vm()->globals()[3] = 41;
    auto own = world::Unit::make<world::OwnRole>(1);
    own->view().setPosition(120, 340);
    // ${_X} and ${_Y} come from this role, 120 and 340 here. A test that sets the role to null
    // makes the same placeholder throw.
    f.recordingWorld->setOwnRole(own);
    core::GlobalVars::set(u"_name", u"Lan");
    core::GlobalVars::setInt(u"_level", 12);
    f.answer("QuestGetItemCount", 3);
  }
  // The named variables and the object table are static state, so they outlive the fixture.
  // Without this a later test would read Lan and 12, or look up keys in a table another test
  // installed.
  void TearDown() override {
    core::GlobalVars::remove(u"_name");
    core::GlobalVars::remove(u"_level");
    Quest::useSharedObjectTable();
  }
  QuestFixture f;
  std::shared_ptr<Quest> q;
};

// A link loses its number up to the first comma and keeps the rest, so "5,Elder:12,34X" leaves
// "Elder:12,34X" in colour. An unclosed ${ stays as written, while an unclosed <n> is dropped with
// its content. An unknown name gives an empty text, but one starting with an underscore gives
// "null". A closing tag of the other kind is plain content.
TEST_F(QuestTextTest, ExpansionTable) {
  struct Row {
    std::u16string text;
    std::optional<std::u16string> out;
  };
  const Row rows[] = {
      {u"Go to <n>5,Elder:12,34X</n> now", u"Go to <cff0000>Elder:12,34X</c> now"},
      {u"at <l>7,Gate:5,6</l>", u"at <cff0000>Gate:5,6</c>"},
      {u"x=${_X} y=${ _Y }", u"x=120 y=340"},
      {u"<m>Sword</m>!", u"{#VarUIRes,43}<i>Sword</i>!"},
      {u"left ${v3", u"left ${v3"},
      {u"g=${v3}", u"g=41"},
      {u"a<", u"a<"},
      {u"a$", u"a$"},
      {u"<b>$x {}", u"<b>$x {}"},
      {u"${GetItemCount(7)} left", u"3 left"},
      {u"[${nope}]", u"[]"},
      {u"[${}]", u"[]"},
      {u"${_none}", u"null"},
      {u"${_name} ${_level}", u"Lan 12"},
      {u"cut <n>5,A:1,2X", u"cut "},  // an unfinished tag is dropped
      {u"<n>5,a>b:1,2X</n>", u"<cff0000>a>b:1,2X</c>"},
      {u"<l>7,C:1,2</n></l>", u"<cff0000>C:1,2</n></c>"},
  };
  for (const Row& r : rows) EXPECT_EQ(Quest::expandText(7, r.text), r.out) << core::toUtf8(r.text);
  // a global key or item count without the quest: null
  EXPECT_EQ(Quest::expandText(8, u"a ${v3} b"), std::nullopt);
  // Quest 8 was not created, so a placeholder that needs it turns the whole text into null, the
  // plain words included. The link on the next line needs no quest and still expands.
  EXPECT_EQ(Quest::expandText(8, u"${GetItemCount(7)}"), std::nullopt);
  EXPECT_EQ(Quest::expandText(8, u"<n>5,A:1,2X</n>"), u"<cff0000>A:1,2X</c>");
}

// The rows break one thing each: the tag itself, a missing comma, a number that is no number or
// does not fit 32 bits, an unclosed call, or a global index that is missing, negative or too
// large.
TEST_F(QuestTextTest, MalformedMarkupFailsTheExpansion) {
  const std::u16string bad[] = {
      u"<n</n>",           u"<n>5</n>",        u"<n>x,L</n>",      u"<l>99999999999,L</l>", u"${GetItemCount(7}",
      u"${GetItemCount(x)}", u"${v-1}",        u"${v}",            u"${vx}",                u"${v99999999999}",
      u"${v50}",  // past the globals
  };
  // project errors (the standard ones they derive from), never another failure
  for (const auto& text : bad) EXPECT_THROW(Quest::expandText(7, text), std::exception) << core::toUtf8(text);
  f.recordingWorld->setOwnRole(nullptr);
  EXPECT_THROW(Quest::expandText(7, u"${_X}"), NullError);
  // the world's operation keeps null apart from an empty text
  EXPECT_EQ(f.recordingWorld->questText(8, u"${v3}"), std::nullopt);
  // The same null from quest 8 arrives here as an empty text, so a caller of this one cannot tell
  // the two apart.
  EXPECT_EQ(f.recordingWorld->expandQuestText(8, u"${v3}"), u"");
}

class QuestLinksTest : public QuestTextTest {
 protected:
  // Runs the parser with mode in params[1], a in params[6] and b in params[7], then returns its
  // records as plain vectors. A label is stored as a handle of the calling VM, so it has to be
  // resolved through that same VM.
  std::vector<std::vector<int32_t>> links(int32_t mode, int32_t a, int32_t b, std::u16string_view text,
                                          std::vector<std::u16string>* labels = nullptr, size_t paramCount = 8) {
    std::vector<int32_t> params(paramCount);
    params[1] = mode;
    // With 7 parameters index 7 would lie past the end, so a and b are left out and the parser
    // itself gets to reject the short list.
    if (paramCount > 7) {
      params[6] = a;
      params[7] = b;
    }
    script::VectorObject out;
    auto caller = script::VMGame::find(u"game_panel")->vm();
    Quest::parseTextLinks(params, text, out, *caller);
    std::vector<std::vector<int32_t>> records;
    for (const auto& r : out.snapshot()) {
      auto data = script::objectAs<script::IntArray>(r).data;
      if (labels) labels->push_back(script::objectAs<script::StringObject>(caller->resolveHandle(data[0])).text);
      // The handle's value depends on what the VM has allocated, so it is zeroed to let records
      // compare with literals. This follows the label lookup, which still needs it, and changes
      // just the copy in data.
      data[0] = 0;
      records.push_back(data);
    }
    return records;
  }
  static constexpr std::u16string_view kText = u"Ask <n>8197,A:10,20X</n> or <n>8198,B:30,40Y</n> at <l>7,C:5,6</l>.";
};

// Mode 0 keeps the place and the NPC equal to a, mode 1 keeps the place and drops the NPCs equal
// to a or b, and mode 2 keeps the NPC equal to b without the place. Places precede NPCs in the
// result, although kText has its place last.
TEST_F(QuestLinksTest, ModesSelectTheNpcRecords) {
  using Records = std::vector<std::vector<int32_t>>;
  std::vector<std::u16string> labels;
  EXPECT_EQ(links(0, 8198, 0, kText, &labels), (Records{{0, 7, -1, 5, 6}, {0, 2, 8198, 30, 40}}));
  EXPECT_EQ(labels, (std::vector<std::u16string>{u"C:5,6", u"B:30,40Y"}));
  // no NPC matched and no place kept: every NPC record
  EXPECT_EQ(links(2, 0, 9999, kText), (Records{{0, 2, 8197, 10, 20}, {0, 2, 8198, 30, 40}}));
  EXPECT_EQ(links(2, 0, 8197, kText), (Records{{0, 2, 8197, 10, 20}}));
  EXPECT_EQ(links(1, 8197, 0, kText), (Records{{0, 7, -1, 5, 6}, {0, 2, 8198, 30, 40}}));
  EXPECT_EQ(links(1, 8197, 8198, kText), (Records{{0, 7, -1, 5, 6}}));
  // Mode 3 with both ids given leaves the place alone, the same result as mode 1 above.
  EXPECT_EQ(links(3, 8197, 8198, kText), (Records{{0, 7, -1, 5, 6}}));
  // placeholders and item tags are not links
  EXPECT_EQ(links(0, 1, 1, u"${v3} <m>x</m> <n>4096,D:1,2Z</n>"), (Records{{0, 1, 4096, 1, 2}}));
  EXPECT_TRUE(links(0, 1, 1, u"plain").empty());
}

TEST_F(QuestLinksTest, BrokenLinksFail) {
  // The text is well formed here, so the failure comes from the parameter count alone.
  EXPECT_THROW(links(0, 0, 0, kText, nullptr, 7), ArgumentError);
  const std::u16string bad[] = {
      u"<n>8197,A:10</n>",   u"<n>x,A:10,20X</n>", u"<n>8197,A10,20X</n>", u"<n>8197,A:1x,20X</n>",
      u"<n>8197,A:,X</n>",   u"<l>7</l>",          u"<l>7,C5,6</l>",       u"<l>7,C:5</l>",
      u"<l>y,C:5,6</l>",     u"<l></l>",           u"<n></n>",
  };
  for (const auto& text : bad) EXPECT_ANY_THROW(links(0, 0, 0, text)) << core::toUtf8(text);
}

class QuestTargetsTest : public QuestTextTest {
 protected:
  // The base set-up runs first because it creates quest 7. The table installed here is undone by
  // the inherited TearDown.
  void SetUp() override {
    QuestTextTest::SetUp();
    objects = std::make_shared<TestObjects>();
    Quest::setObjectTable(objects);
    // Key 100 names three texts. The first depends on global 3, so a script change can alter it,
    // and the array is kept to let a test edit an entry in place.
    texts = objects->texts(100, {u"Kill ${v3}", u"Talk to <n>5,E:1,2X</n>", u"Done"});
  }
  // A request is {quest, version, 0, 0, key of the text array}; the tests vary the first, second
  // and last entries.
  void refresh(std::vector<std::vector<int32_t>> requests) {
    script::VectorObject list;
    for (auto& r : requests) list.add(std::make_shared<script::IntArray>(std::move(r)));
    Quest::refreshTargets(list);
  }
  // Clears the record after reading it, so each check sees just the events since the previous one.
  std::vector<std::vector<int32_t>> events() {
    std::vector<std::vector<int32_t>> out;
    for (const auto& c : f.calls("ProcessQuestEvent")) out.push_back(c.args);
    f.clear();
    return out;
  }
  using Events = std::vector<std::vector<int32_t>>;
  std::shared_ptr<TestObjects> objects;
  std::shared_ptr<script::ObjectArray> texts;
};

TEST_F(QuestTargetsTest, RefreshReportsChangesOnly) {
  // The done flag of target 0 follows global 1 and that of target 1 follows global 2, one slot
  // above the target's index. Slot 3 holds 41, and target 2 still counts as not done.
  q->vm()->globals()[2] = 1;  // target 1 done
  refresh({{7, 1, 0, 0, 100}});
  EXPECT_TRUE(events().empty());  // the first fill reports nothing
  auto t = Quest::targets(7);
  ASSERT_TRUE(t && t->texts && t->done);
  EXPECT_EQ(*t->done, (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ((*t->texts)[0], u"Kill 41");
  EXPECT_EQ((*t->texts)[1], u"Talk to <cff0000>E:1,2X</c>");
  EXPECT_EQ(objects->holds, 1);

  refresh({{7, 1, 0, 0, 100}});
  EXPECT_TRUE(events().empty());
  refresh({{7, 2, 0, 0, 100}});
  EXPECT_EQ(events(), (Events{{7, 2, -1}}));  // a new version reports only that
  q->vm()->globals()[1] = 1;
  // Flag and text now change together, yet one refresh reports a single event: the flag goes first
  // and the text follows on the next pass.
  q->vm()->globals()[3] = 42;
  refresh({{7, 2, 0, 0, 100}});
  // target 0's done flag changed (its text waits for the next pass)
  EXPECT_EQ(events(), (Events{{7, 4, 1}}));
  refresh({{7, 2, 0, 0, 100}});
  EXPECT_EQ(events(), (Events{{7, 3, 0}}));
  EXPECT_EQ((*Quest::targets(7)->texts)[0], u"Kill 42");
  // The version stays 2, so this change is found by comparing the texts themselves.
  texts->items[2] = script::makeString(u"Done!");
  refresh({{7, 2, 0, 0, 100}});
  EXPECT_EQ(events(), (Events{{7, 3, 2}}));
}

TEST_F(QuestTextTest, TheDefaultTableIsTheScriptsSharedOne) {
  script::SharedObjects::resetForTests();
  auto array = std::make_shared<script::ObjectArray>(1, script::ObjKind::String);
  array->items[0] = script::makeString(u"Find ${v3}");
  int32_t key = script::SharedObjects::put(array);
  // With no table a refresh still creates the quest's targets but leaves their texts unset.
  Quest::setObjectTable(nullptr);
  script::VectorObject none;
  none.add(std::make_shared<script::IntArray>(std::vector<int32_t>{7, 1, 0, 0, key}));
  Quest::refreshTargets(none);
  EXPECT_FALSE(Quest::targets(7)->texts);  // no table: nothing names the texts

  Quest::useSharedObjectTable();
  // The request and its version are the same as before; the texts get filled because they were
  // still absent.
  Quest::refreshTargets(none);
  auto t = Quest::targets(7);
  ASSERT_TRUE(t && t->texts);
  EXPECT_EQ((*t->texts)[0], u"Find 41");
  script::SharedObjects::resetForTests();
}

// A key that names nothing is accepted as long as no texts are stored. The later fill counts as
// the first one and so reports no event, even though the targets already existed.
TEST_F(QuestTargetsTest, AKeyWithoutTextsIsFilledLater) {
  refresh({{7, 1, 0, 0, 555}});
  auto t = Quest::targets(7);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->texts);
  objects->texts(555, {u"A"});
  refresh({{7, 1, 0, 0, 555}});
  EXPECT_EQ(Quest::targets(7)->texts->size(), 1u);
  EXPECT_TRUE(events().empty());
}

TEST_F(QuestTargetsTest, FailuresEndTheRefreshAndAreLogged) {
  CapturedLog log(platform::Log::out());
  QuestFixture::quest(8);
  objects->texts(200, {u"X\ny"});
  objects->objects[300] = script::makeInt(3);
  const std::vector<std::vector<std::vector<int32_t>>> cases = {
      {{7, 1, 0, 0}},                       // shorter than 5
      {{8, 1, 0, 0, 300}},                  // no text array
      {{9, 1, 0, 0, 100}},                  // no quest to ask
  };
  // A failure is logged and not thrown, so the log is the evidence. It is cleared after each case,
  // or one case's line would satisfy the next.
  for (const auto& c : cases) {
    refresh(c);
    EXPECT_TRUE(log.hasLineContaining("[EXC@Quest:999] ")) << c[0].size();
    log.capture().clear();
  }
  // earlier requests stay applied
  refresh({{8, 1, 0, 0, 200}, {7, 1, 0, 0}});
  EXPECT_TRUE(Quest::targets(8));
  EXPECT_TRUE(log.hasLineContaining("[EXC@Quest:999] "));
  log.capture().clear();
  // a text array longer than the one stored
  objects->texts(200, {u"a", u"b"});
  refresh({{8, 1, 0, 0, 200}});
  EXPECT_TRUE(log.hasLineContaining("[EXC@Quest:999] IndexError"));
  log.capture().clear();
  // a key that names nothing once filled; a text whose expansion fails (control characters escaped)
  refresh({{8, 1, 0, 0, 999}});
  EXPECT_TRUE(log.hasLineContaining("[EXC@Quest:999] NullError"));
  log.capture().clear();
  // The id holds a line break, which the log shows as \n, keeping the message on one line.
  objects->texts(400, {u"<n>\nx,L</n>"});
  refresh({{7, 5, 0, 0, 100}, {12, 1, 0, 0, 400}});
  EXPECT_TRUE(log.hasLineContaining("[EXC@Quest:999] FormatError: quest link id is not a number: \"\\nx\""))
      << log.text();
}

}  // namespace
}  // namespace qxn::test
