// The device-profile screen natives through the real VM: forms and their items, the current screen, and a pick
// on another thread that resumes the paused script with the command's label at hand.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "game/game_screen.h"
#include "midp/alert.h"
#include "midp/display.h"
#include "midp/form.h"
#include "midp/item.h"
#include "natives/call.h"
#include "script/handles.h"
#include "script/host_objects.h"
#include "support/native_table.h"
#include "natives_fixture.h"

namespace qxn::test {
namespace {

// Checks the form, alert and command natives by running them from a script VM and reading the
// resulting screen objects directly. SetUp puts a GameScreen on the shared display. The form test
// runs one long table of rows and inspects the form afterwards. The pick tests go further: a
// script shows a screen and suspends, another thread fires a command, and the resumed script
// reports what it was given through file-level vectors.
class ScreensTest : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    screen = game::GameScreen::create(midp::Display::getDisplay());
  }
  void TearDown() override {
    // The screen is released first, then the static state of GameScreen and Display is reset, so
    // the next test creates its own on a clean display.
    screen.reset();
    game::GameScreen::resetForTests();
    midp::Display::resetForTests();
    NativesTest::TearDown();
  }
  static std::u16string text(const script::Ref& r) { return script::objectAs<script::StringObject>(r).text; }
  std::shared_ptr<game::GameScreen> screen;
};

TEST_F(ScreensTest, FormItemsByIndexAndKind) {
  NativeTable t;
  // Stands for the handle the first row returns, so all later rows can name the same form.
  const NativeArg f = NativeArg::result(0);
  auto none = script::makeObjectArray(0);
  auto choices = script::makeObjectArray(3);
  choices->items = {script::makeString(u"a"), script::makeString(u"b"), script::makeString(u"c")};
  auto flags = std::make_shared<script::BoolArray>(std::vector<uint8_t>{0, 1, 1});
  // A choice list must hold strings. This one holds an integer.
  auto bad = script::makeObjectArray(1);
  bad->items = {script::makeInt(1)};
  // Four items are added, so inserting at index 4 equals the count and appends a fifth. Reading is
  // stricter: with five items, index 5 is already out of range. The rows that fail are mixed in
  // with good ones to show that the form survives them.
  auto out = t.run({{0x0061, {NativeArg::text(u"Bag")}},
                    {0x0062, {f, NativeArg::text(u"Name"), 0, 10, 0}},        // 0: a field without text
                    {0x0062, {f, NativeArg::text(u"Pin"), NativeArg::text(u"12"), 8, 0}},  // 1
                    {0x0068, {f, NativeArg::text(u"Pick"), 2, NativeArg::object(choices)}},  // 2, multiple
                    {0x0068, {f, NativeArg::text(u"Empty"), 1, NativeArg::object(none)}},  // 3
                    {0x006B, {f, 4, NativeArg::text(u"L"), NativeArg::text(u"end")}},  // 4: at the count
                    {0x0065, {f, 0}},
                    {0x0066, {f, 1, NativeArg::text(u"345")}},
                    {0x0066, {f, 1, 0}},  // null changes nothing
                    {0x0065, {f, 1}},
                    {0x0069, {f, 2, NativeArg::object(flags)}},
                    {0x006A, {f, 2}},
                    {0x006A, {f, 3}},
                    {0x0065, {f, 5}},
                    {0x0065, {f, -1}},
                    {0x0065, {f, 2}},
                    {0x006A, {f, 1}},
                    {0x0070, {f, 4}},
                    {0x006B, {f, 7, 0, 0}},
                    {0x0068, {f, 0, 1, NativeArg::object(bad)}},
                    {0x0067, {}},
                    {0x0063, {f, NativeArg::text(u"OK"), 4, 1}},
                    {0x0065, {0, 0}}});
  auto form = script::hostedObject<midp::Form>(t.object(out[0].value));
  ASSERT_TRUE(form);
  EXPECT_EQ(form->getTitle(), u"Bag");
  // Four added items plus the inserted one. The failing rows for index 7 and the bad choice list
  // must add nothing, which is checked again further down.
  EXPECT_EQ(form->size(), 5);
  EXPECT_EQ(text(t.object(out[6].value)), u"");
  // The null in between kept the text 345 in place.
  EXPECT_EQ(text(t.object(out[9].value)), u"345");
  // The flags written by 0x0069 come back unchanged, with two choices set in a multiple list.
  EXPECT_EQ(script::objectAs<script::BoolArray>(t.object(out[11].value)).data, flags->data);
  // A choice item without entries gives an empty array, not an error.
  EXPECT_EQ(script::objectAs<script::BoolArray>(t.object(out[12].value)).size(), 0u);
  for (size_t r : {13, 14}) EXPECT_NE(out[r].out.find("syscall=0x65 ex=IndexError"), std::string::npos) << r;
  // These three rows ask an item of the wrong kind: the text of a choice, the flags of a text
  // field, and 0x0070 on a string item.
  EXPECT_NE(out[15].out.find("ex=KindError"), std::string::npos) << out[15].out;
  EXPECT_NE(out[16].out.find("ex=KindError"), std::string::npos) << out[16].out;
  EXPECT_NE(out[17].out.find("ex=KindError"), std::string::npos) << out[17].out;
  EXPECT_NE(out[18].out.find("ex=IndexError"), std::string::npos) << out[18].out;
  EXPECT_NE(out[19].out.find("ex=KindError"), std::string::npos) << out[19].out;
  EXPECT_EQ(form->size(), 5);
  EXPECT_EQ(out[20].value, 0);  // no pick yet
  auto last = std::dynamic_pointer_cast<midp::StringItem>(form->get(4));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->getText(), u"end");
  ASSERT_EQ(form->getCommandCount(), 1);
  // 4 is MIDP's command type OK, passed as the third argument of 0x0063. The 1 after it is the
  // priority.
  EXPECT_EQ(form->getCommand(0)->getCommandType(), 4);
  EXPECT_NE(out[22].out.find("ex=NullError"), std::string::npos);
}

// A pause as the scripts' pause native makes it, and a report of what the script saw after the resume.
int32_t pause(natives::Call& c) {
  // Suspends the VM that made the call. The 0 returned below is not what the script gets in the
  // end: the pick supplies the result.
  c.vm().suspend();
  return 0;
}
// Kept at file level because the natives are plain functions bound at compile time and cannot
// reach the fixture. PickTest clears both vectors before each test.
std::vector<int32_t> reportedInts;
std::vector<std::u16string> reportedTexts;
int32_t reportInt(natives::Call& c) {
  reportedInts.push_back(c.i(0));
  return 0;
}
int32_t reportText(natives::Call& c) {
  // The marker keeps a missing label apart from an empty one.
  reportedTexts.push_back(c.str(0).value_or(u"<null>"));
  return 0;
}

// Adds three small natives to the real set, for pausing and for reporting an integer or a text, so
// a script can show what it saw on each side of a pick.
class PickTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    reportedInts.clear();
    reportedTexts.clear();
    auto& r = script::NativeRegistry::instance();
    natives::install();
    r.add(0x2D70, natives::native<pause>);
    r.add(0x2D71, natives::native<reportInt>);
    r.add(0x2D72, natives::native<reportText>);
  }
  // Runs `opening` (which shows a screen and leaves its handle on the stack), pauses, then reports the pause's
  // result and 0x0067's label once the VM goes on.
  void runPaused(NativeTable& t, const std::string& opening) {
    // The two numbers after a SYSCALL are its argument and result counts. "0x2D70 0 1" therefore
    // leaves the pause's result on the stack, and "0x2D71 1 0" takes it off again.
    const std::string source = ".stack 64\n.string \"Bag\"\n.string \"Buy\"\n.string \"Sure?\"\n"
                               ".func main args=4\n" + opening +
                               "SYSCALL 0x2D70 0 1\nSYSCALL 0x2D71 1 0\n"
                               "SYSCALL 0x0067 0 1\nSYSCALL 0x2D72 1 0\nRET\n";
    // The VM's monitor is held while the script is loaded and run, and goOn takes it again for the
    // resume. In between it is free for the picking thread.
    std::lock_guard lock(t.vm().monitor());
    t.vm().load(assembleScript(source));
    // the three string constants come in as the function's arguments; the fourth is a spare local
    const int32_t args[] = {script::handle::makeStringHandle(0, 0), script::handle::makeStringHandle(0, 1),
                            script::handle::makeStringHandle(0, 2), 0};
    // Function 0 is main, and its four arguments match args=4. The call returns once the script
    // has suspended.
    t.vm().callback(0, args);
  }
  void goOn(NativeTable& t) {
    std::lock_guard lock(t.vm().monitor());
    t.vm().continueSuspended();
  }
};

TEST_F(PickTest, APickOnAnotherThreadResumesTheFormsScriptWithOne) {
  NativeTable t;
  // form = 0x0061("Bag"); 0x0063(form, "Buy", OK, 1); 0x0064(form)
  runPaused(t,
            "LOADVS 0\nSYSCALL 0x0061 1 1\nSAVEVS 3\n"
            "LOADVS 3\nLOADVS 1\nLOAD8 4\nLOAD8 1\nSYSCALL 0x0063 4 0\n"
            "LOADVS 3\nSYSCALL 0x0064 1 0\n");
  // The pick must come after the pause, otherwise there would be nothing to resume.
  ASSERT_TRUE(t.vm().isSuspended());
  auto form = std::dynamic_pointer_cast<midp::Form>(game::GameScreen::display()->getCurrent());
  ASSERT_TRUE(form);
  std::thread picker([&] { form->fireCommand(0); });
  // Joining before goOn makes sure the pick is complete when the script continues.
  picker.join();
  goOn(t);
  // The pause native itself returned 0, so this 1 can only come from the pick.
  EXPECT_EQ(reportedInts, (std::vector<int32_t>{1}));
  EXPECT_EQ(reportedTexts, (std::vector<std::u16string>{u"Buy"}));
}

TEST_F(PickTest, AnAlertsOnlyCommandIsTheConfirmation) {
  NativeTable t;
  // The script hands over title, text and a timeout of 3000, and adds no command of its own.
  runPaused(t, "LOADVS 0\nLOADVS 2\nLOAD16 3000\nSYSCALL 0x006C 3 0\n");
  auto alert = std::dynamic_pointer_cast<midp::Alert>(game::GameScreen::display()->getCurrent());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->getTitle(), u"Bag");
  EXPECT_EQ(alert->getString(), u"Sure?");
  EXPECT_EQ(alert->getTimeout(), 3000);
  EXPECT_EQ(alert->getType(), midp::AlertType::ALARM);
  // The alert has one command all the same, so the native provided it.
  ASSERT_EQ(alert->getCommandCount(), 1);
  std::thread picker([&] { alert->fireCommand(0); });
  picker.join();
  goOn(t);
  EXPECT_EQ(reportedInts, (std::vector<int32_t>{1}));
  // The label of that built-in command reaches the script through 0x0067 just as a form's would.
  EXPECT_EQ(reportedTexts, (std::vector<std::u16string>{u"确认"}));
}

}  // namespace
}  // namespace qxn::test
