// The collection, console, own-role and record-store natives through the real VM: vector and map order and
// indexes, dropped temporaries, the own role with and without a world, stores under hostile names, keys and text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "midp/input_state.h"
#include "natives/call.h"
#include "natives/live_views.h"
#include "platform/files.h"
#include "script/host_objects.h"
#include "support/native_table.h"
#include "support/recording_graphics.h"
#include "support/temp_dir.h"
#include "world/game_world.h"
#include "world/own_role.h"
#include "natives_fixture.h"

namespace qxn::test {
namespace {

namespace fs = std::filesystem;

// The world instance and the key state are static, so they are cleared after every test; a world
// left set would break the rows that expect none in OwnRoleNeedsAWorldAndARole.
class CollectionsTest : public NativesTest {
 protected:
  void TearDown() override {
    world::GameWorld::setInstance(nullptr);
    midp::InputState::clear();
    NativesTest::TearDown();
  }
  static std::u16string text(const script::Ref& r) { return script::objectAs<script::StringObject>(r).text; }
};

TEST_F(CollectionsTest, VectorsKeepOrderAndCheckIndexes) {
  NativeTable t;
  // Stands for the handle that row 0 of the run returns, here the new vector. out[n] below belongs
  // to row n, so adding a row shifts both the result numbers and the checks.
  const NativeArg v = NativeArg::result(0);
  auto a = script::makeString(u"a"), b = script::makeString(u"b");
  // A plain 0 is null. The stores build [a], [a, null], [a, null, b] and [b, a, null, b], so the
  // size is 4 and index 1 holds a. The three failing rows change nothing and do not stop the run;
  // removing index 0 then leaves [a, null, b].
  auto out = t.run({{0x0091, {}},
                    {0x0098, {v}},
                    {0x0093, {v, NativeArg::object(a)}},
                    {0x0093, {v, 0}},
                    {0x0097, {v, NativeArg::object(b), 2}},  // at the size: appends
                    {0x0097, {v, NativeArg::object(b), 0}},
                    {0x0092, {v}},
                    {0x0095, {v, 1}},
                    {0x0095, {v, 4}},
                    {0x0094, {v, -1}},
                    {0x0097, {v, NativeArg::object(a), 5}},
                    {0x0094, {v, 0}},
                    {0x0098, {v}},
                    {0x0096, {0}},
                    {0x0098, {0}},
                    {0x0096, {v}},
                    {0x0092, {v}},
                    {0x0092, {0}}});
  ASSERT_EQ(script::objectAs<script::ObjectArray>(t.object(out[1].value)).size(), 0u);  // empty, not null
  EXPECT_EQ(out[6].value, 4);
  EXPECT_EQ(t.object(out[7].value), a);
  // Index 4 equals the size: too far for a read, though 0x0097 took an index equal to the size and
  // appended. Beyond the size, as with 5 on a size of 4, 0x0097 fails too.
  EXPECT_NE(out[8].out.find("syscall=0x95 ex=IndexError"), std::string::npos) << out[8].out;
  EXPECT_NE(out[9].out.find("syscall=0x94 ex=IndexError"), std::string::npos) << out[9].out;
  EXPECT_NE(out[10].out.find("syscall=0x97 ex=IndexError"), std::string::npos) << out[10].out;
  auto& items = script::objectAs<script::ObjectArray>(t.object(out[12].value));
  EXPECT_EQ(items.items, (std::vector<script::Ref>{a, nullptr, b}));
  // The natives differ on a null vector: 0x0096 prints nothing and 0x0098 gives 0, while 0x0092
  // raises NullError.
  EXPECT_EQ(out[13].out, "");
  EXPECT_EQ(out[14].value, 0);
  EXPECT_EQ(out[16].value, 0);
  EXPECT_NE(out[17].out.find("ex=NullError"), std::string::npos);
}

// 0x00A2 with an existing key replaces the value and moves the pair to the end. Here k and 7 go
// in, then k again, so position 0 is 7 and position 1 is k with the value "again".
TEST_F(CollectionsTest, MapsMoveARePutKeyLastAndMatchKeysByValue) {
  NativeTable t;
  const NativeArg m = NativeArg::result(0);
  auto one = script::makeInt(1);
  // Keys are looked up through fresh objects: a second boxed 7 and a second string k find the
  // stored pairs, so equality goes by content, not by handle.
  auto out = t.run({{0x00A1, {}},
                    {0x00A2, {m, NativeArg::text(u"k"), NativeArg::object(one)}},
                    {0x00A2, {m, NativeArg::object(script::makeInt(7)), NativeArg::text(u"seven")}},
                    {0x00A2, {m, NativeArg::object(script::makeString(u"k")), NativeArg::text(u"again")}},
                    {0x00A7, {m}},
                    {0x00A8, {m, 1}},
                    {0x00A9, {m, 1}},
                    {0x00A3, {m, NativeArg::object(script::makeInt(7))}},
                    {0x00A3, {m, NativeArg::text(u"none")}},
                    {0x00A8, {m, 2}},
                    {0x00A9, {m, -1}},
                    {0x00A5, {m}},
                    {0x00A6, {m}},
                    {0x00A2, {m, NativeArg::text(u"n"), 0}},
                    {0x00A4, {m, NativeArg::object(script::makeInt(7))}},
                    {0x00A7, {m}},
                    {0x00A0, {m}},
                    {0x00A7, {m}},
                    {0x00A7, {0}}});
  EXPECT_EQ(out[4].value, 2);
  EXPECT_EQ(text(t.object(out[5].value)), u"k");
  EXPECT_EQ(text(t.object(out[6].value)), u"again");
  EXPECT_EQ(text(t.object(out[7].value)), u"seven");
  EXPECT_EQ(out[8].value, 0);
  EXPECT_NE(out[9].out.find("ex=IndexError"), std::string::npos) << out[9].out;
  EXPECT_NE(out[10].out.find("ex=IndexError"), std::string::npos) << out[10].out;
  auto& keys = script::objectAs<script::ObjectArray>(t.object(out[11].value));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(script::objectAs<script::BoxedInt>(keys.items[0]).value, 7);
  EXPECT_EQ(text(keys.items[1]), u"k");
  // a new array: a script writing into it changes nothing in the map
  keys.items[0] = nullptr;
  EXPECT_EQ(text(script::objectAs<script::ObjectArray>(t.object(out[12].value)).items[0]), u"seven");
  EXPECT_NE(out[13].out.find("ex=NullError"), std::string::npos) << out[13].out;  // a map holds no null value
  EXPECT_EQ(out[15].value, 1);
  EXPECT_EQ(out[17].value, 0);
  EXPECT_NE(out[18].out.find("ex=NullError"), std::string::npos);
}

// The live views the world and the toolkit hand out (the unit list, a container's children, a program's windows)
// read like a script's own vector and map, as they are at each read; writing into one is refused.
TEST_F(CollectionsTest, LiveViewsReadLikeTheirCollectionsAndRefuseWrites) {
  NativeTable t;
  auto a = script::makeString(u"a"), b = script::makeString(u"b");
  std::vector<script::Ref> live{a};
  // The view holds a function, not a list: it is called at each read, so the push_back further
  // down is visible through the same handle. The lambda captures `live` by reference, so that
  // vector must outlive the view's last read.
  auto list = std::make_shared<natives::ListView>([&live] { return live; });
  auto map = natives::MapView::ofEntries([&] {
    return natives::MapView::Entries{{a, b}, {b, a}};
  });
  const NativeArg l = NativeArg::object(list), m = NativeArg::object(map);
  auto before = t.run({{0x0092, {l}}, {0x0095, {l, 0}}, {0x0095, {l, 1}}});
  EXPECT_EQ(before[0].value, 1);
  EXPECT_EQ(t.object(before[1].value), a);
  EXPECT_NE(before[2].out.find("syscall=0x95 ex=IndexError"), std::string::npos) << before[2].out;
  live.push_back(b);
  auto out = t.run({{0x0092, {l}},
                    {0x0095, {l, 1}},
                    {0x0098, {l}},
                    {0x0093, {l, NativeArg::object(a)}},
                    {0x0094, {l, 0}},
                    {0x00A7, {m}},
                    {0x00A3, {m, NativeArg::object(script::makeString(u"b"))}},
                    {0x00A8, {m, 1}},
                    {0x00A9, {m, 0}},
                    {0x00A9, {m, 2}},
                    {0x00A5, {m}},
                    {0x00A6, {m}},
                    {0x00A2, {m, NativeArg::object(a), NativeArg::object(a)}},
                    {0x00A0, {m}}});
  EXPECT_EQ(out[0].value, 2);  // the list as it is now
  EXPECT_EQ(t.object(out[1].value), b);
  EXPECT_EQ(script::objectAs<script::ObjectArray>(t.object(out[2].value)).items, live);
  // Rows 3, 4, 12 and 13 are the add, remove, put and clear. They fail with KindError, and the
  // size check after them shows that the list behind the view was left alone.
  for (int i : {3, 4, 12, 13}) EXPECT_NE(out[i].out.find("ex=KindError"), std::string::npos) << i << out[i].out;
  EXPECT_EQ(live.size(), 2u);
  EXPECT_EQ(out[5].value, 2);
  EXPECT_EQ(t.object(out[6].value), a);
  EXPECT_EQ(t.object(out[7].value), b);
  EXPECT_EQ(t.object(out[8].value), b);
  EXPECT_NE(out[9].out.find("ex=IndexError"), std::string::npos) << out[9].out;
  EXPECT_EQ(script::objectAs<script::ObjectArray>(t.object(out[10].value)).items, (std::vector<script::Ref>{a, b}));
  EXPECT_EQ(script::objectAs<script::ObjectArray>(t.object(out[11].value)).items, (std::vector<script::Ref>{b, a}));
}

TEST_F(CollectionsTest, ConsoleBoxesAndArrayLengths) {
  NativeTable t;
  auto out = t.run({{0x00B1, {-12}},
                    {0x00B2, {NativeArg::text(u"a\n[SYSMISS] vm=x")}},
                    {0x00B2, {NativeArg::object(script::makeInt(5))}},
                    {0x00B2, {0}},
                    {0x00B3, {-3}},
                    {0x00C3, {NativeArg::result(4)}},
                    {0x00C3, {NativeArg::text(u"x")}},
                    {0x00C2, {NativeArg::object(script::makeIntArray(6))}},
                    {0x00C2, {NativeArg::object(script::makeObjectArray(2))}},
                    {0x00C2, {0}}});
  EXPECT_EQ(out[0].out, "-12\n");
  // The newline inside the text must not reach the output as it is: a script could otherwise print
  // a line that looks like a [SYSMISS] log record. The last character is the newline that ends the
  // printed line.
  EXPECT_EQ(out[1].out.find("\n[SYSMISS]"), std::string::npos) << out[1].out;
  EXPECT_EQ(out[1].out.back(), '\n');
  EXPECT_EQ(out[2].out, "5\n");
  EXPECT_NE(out[3].out.find("syscall=0xb2 ex=NullError"), std::string::npos) << out[3].out;
  EXPECT_EQ(out[5].value, -3);
  EXPECT_NE(out[6].out.find("ex=KindError"), std::string::npos);
  EXPECT_EQ(out[7].value, 6);
  EXPECT_EQ(out[8].value, 2);
  EXPECT_EQ(out[9].value, 0);
}

// Test natives: keep a handle (as 0x0010 does), give a handle back as it came, tell whether a handle resolves.
int32_t retain(natives::Call& c) { return c.vm().retainHandle(c.i(0)); }
// Returns the handle without retaining it, so it stays a temporary that 0x00B7 drops.
int32_t echo(natives::Call& c) { return c.i(0); }
int32_t live(natives::Call& c) { return c.ref(0) ? 1 : 0; }

// Row 0 retains its handle, row 1 does not. Before 0x00B7 the loose handle resolves; afterwards it
// gives 0 and the retained one still gives 1. An object needed across 0x00B7 therefore has to be
// retained.
TEST_F(CollectionsTest, DroppingTemporariesKeepsRetainedHandles) {
  auto& r = script::NativeRegistry::instance();
  NativeTable t;
  r.add(0x2D60, natives::native<retain>);
  r.add(0x2D61, natives::native<echo>);
  r.add(0x2D62, natives::native<live>);
  t.check({{0x2D60, {NativeArg::object(script::makeString(u"kept"))}, std::nullopt},
           {0x2D61, {NativeArg::object(script::makeString(u"loose"))}, std::nullopt},
           {0x2D62, {NativeArg::result(1)}, 1},
           {0x00B7, {}},
           {0x2D62, {NativeArg::result(1)}, 0},
           {0x2D62, {NativeArg::result(0)}, 1}});
}

// Goes through three stages: no world, a world without a role, and both. 0x00B8 answers a missing
// role with 0, while 0x00B4, 0x00B5 and 0x00B6 raise NullError when there is no world; 0x00B9
// needs just the world.
TEST_F(CollectionsTest, OwnRoleNeedsAWorldAndARole) {
  NativeTable t(u"ui_role");
  t.check({{0x00B4, {}, 0, "syscall=0xb4 ex=NullError"},
           {0x00B5, {}, 0, "syscall=0xb5 ex=NullError"},
           {0x00B6, {}, 0, "syscall=0xb6 ex=NullError"},
           {0x00B8, {}, 0},
           {0x00B9, {}, 0, "syscall=0xb9 ex=NullError"}});
  auto w = std::make_shared<world::GameWorld>();
  world::GameWorld::setInstance(w);
  // (a failure repeated within seconds is not logged again)
  t.check({{0x00B4, {}, 0, std::nullopt}, {0x00B8, {}, 0}, {0x00B9, {}, std::nullopt, ""}});
  auto role = std::make_shared<world::OwnRole>(42);
  role->setName(u"Tam");
  role->setScriptValue(9);
  w->setOwnRole(role);
  auto out = t.run({{0x00B4, {}}, {0x00B5, {}}, {0x00B6, {}}, {0x00B8, {}}});
  EXPECT_EQ(out[0].value, 42);
  EXPECT_EQ(text(t.object(out[1].value)), u"Tam");
  EXPECT_EQ(out[2].value, 9);
  EXPECT_EQ(t.object(out[3].value), role);
}

TEST_F(CollectionsTest, KeysTextFilesAndTranslucentRects) {
  NativeTable t;
  auto g = std::make_unique<RecordingGraphics>();
  // Lends the recording graphics to the script side for the life of `lent`. It is declared after
  // `g`, so the loan ends before the object it refers to is destroyed.
  script::HostedLoan<gfx::Graphics> lent(*g, "Graphics");
  auto none = script::makeIntArray(0);
  auto out = t.run({{0x00E0, {NativeArg::object(none), 1}},
                    {0x00E0, {0, 1}},
                    {0x00CF, {}},
                    {0x00C5, {NativeArg::text(u"../../etc/passwd")}, std::nullopt},
                    {0x00C7, {NativeArg::text(u"one two three four five six"), 40}},
                    {0x00CE, {NativeArg::object(lent.ref()), 1, 2, 30, 40, static_cast<int32_t>(0x80FF0000)}}});
  EXPECT_EQ(out[0].value, -1);
  EXPECT_NE(out[1].out.find("ex=NullError"), std::string::npos);
  EXPECT_EQ(out[3].value, 0);
  auto& lines = script::objectAs<script::ObjectArray>(t.object(out[4].value));
  EXPECT_GT(lines.size(), 1u);
  EXPECT_EQ(out[5].out, "");
  ASSERT_FALSE(g->calls().empty());
  bool seen = false;
  // Which drawing calls make up a translucent rectangle is left open; at least one must carry the
  // position 1, 2 and the size 30, 40 unchanged.
  for (const auto& call : g->calls()) seen = seen || call.describe().find("1, 2, 30, 40") != std::string::npos;
  EXPECT_TRUE(seen);
}

class StoresTest : public CollectionsTest {
 protected:
  void SetUp() override {
    CollectionsTest::SetUp();
    // Stores are written below a temporary home, so each test starts with none. The member is
    // created before SetUp and destroyed after TearDown, so the folder exists for as long as the
    // root points at it.
    platform::Files::setHomeRoot(home.path());
  }
  void TearDown() override {
    platform::Files::setHomeRoot({});
    CollectionsTest::TearDown();
  }
  TempDir home;
};

std::shared_ptr<script::ByteArray> bytes(std::vector<int8_t> v) { return std::make_shared<script::ByteArray>(std::move(v)); }

// 0x00D1 writes, 0x00D0 reads and 0x00D2 deletes. A store that does not exist reads as 0, both
// before the first write and after the delete; a null byte array is a NullError, not an empty
// store.
TEST_F(StoresTest, RoundTripUnderTheHome) {
  NativeTable t;
  auto out = t.run({{0x00D0, {NativeArg::text(u"save")}},
                    {0x00D1, {NativeArg::text(u"save"), NativeArg::object(bytes({1, -2, 3}))}},
                    {0x00D0, {NativeArg::text(u"save")}},
                    {0x00D2, {NativeArg::text(u"save")}},
                    {0x00D0, {NativeArg::text(u"save")}},
                    {0x00D1, {NativeArg::text(u"save"), 0}}});
  EXPECT_EQ(out[0].value, 0);
  EXPECT_EQ(out[1].value, 1);
  EXPECT_EQ(script::objectAs<script::ByteArray>(t.object(out[2].value)).data, (std::vector<int8_t>{1, -2, 3}));
  EXPECT_EQ(out[4].value, 0);
  EXPECT_NE(out[5].out.find("ex=NullError"), std::string::npos);
}

TEST_F(StoresTest, HostileNamesStayInsideTheStoreFolder) {
  const fs::path local = platform::Files::localRoot();
  // files a name that escaped the folder would reach
  for (const char* planted : {"x", "x.rms", "rms.rms", ".rms"}) {
    std::ofstream(local / planted) << "planted";
  }
  std::ofstream(home.path() / "x.rms") << "planted";
  NativeTable t;
  // The explicit length 3 keeps the NUL and the b, which a plain literal would lose. The empty
  // name counts as a usable store name here, like the others.
  const std::vector<std::u16string> names = {u"../x", u"/x", u"..", std::u16string(u"a\0b", 3), u"", u"../../x"};
  for (const std::u16string& name : names) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    // Each odd name must behave as an ordinary store: the write gives 1, the byte 7 comes back,
    // and the read after the delete gives 0.
    auto out = t.run({{0x00D1, {NativeArg::object(script::makeString(name)), NativeArg::object(bytes({7}))}},
                      {0x00D0, {NativeArg::object(script::makeString(name))}},
                      {0x00D2, {NativeArg::object(script::makeString(name))}},
                      {0x00D0, {NativeArg::object(script::makeString(name))}}});
    EXPECT_EQ(out[0].value, 1);
    ASSERT_NE(out[1].value, 0);
    EXPECT_EQ(script::objectAs<script::ByteArray>(t.object(out[1].value)).data, std::vector<int8_t>{7});
    EXPECT_EQ(out[3].value, 0);
  }
  // Detects overwriting and deleting at once: a write through an escaped name would change the
  // first line, and a delete would leave the stream unopened and s empty.
  for (const fs::path& p : {local / "x", local / "x.rms", local / "rms.rms", local / ".rms", home.path() / "x.rms"}) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    EXPECT_EQ(s, "planted") << p;
  }
  // a name too long for the file system fails as a write of 0 and leaves no file
  auto out = t.run({{0x00D1, {NativeArg::object(script::makeString(std::u16string(400, u'n'))),
                              NativeArg::object(bytes({1}))}}});
  EXPECT_EQ(out[0].value, 0);
  // The count of 0 covers the loop as well: each name's delete must have removed its file, and the
  // failed long name must have left no partial one.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(local / "rms")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 0u);
}

}  // namespace
}  // namespace qxn::test
