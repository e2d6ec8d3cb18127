// The widget block's other natives through the real VM: programs and their parameters, objects and events handed
// to a second program, world objects and holders on a real world, the shared table, drawing, rectangles, input.
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "game/reset_hold_guard.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/text_settings.h"
#include "midp/input_state.h"
#include "net/net_message.h"
#include "script/host_objects.h"
#include "script/shared_objects.h"
#include "support/recording_graphics.h"
#include "support/world_fixture.h"
#include "ui/widget_kinds.h"
#include "widgets_fixture.h"
#include "world/own_role.h"
#include "world/unit_icon.h"

namespace qxn::test {
namespace {

using NA = NativeArg;

// Tests natives that share state between programs, on fixtures built on one another: the base
// resets the static tables, WorldBlock adds a game world, and TwoPrograms adds a second program
// whose onEvent function reports back to the test. A handle has meaning only in the VM that issued
// it, so results are resolved through the table that made the call and event arguments through the
// target VM. The shared object table, the input slots and the login flags are static, which is why
// TearDown resets them.
class WidgetBlock : public WidgetNativesTest {
 protected:
  void SetUp() override {
    WidgetNativesTest::SetUp();
    // The tests compare keys as exact numbers counted from 1, so the counter has to start afresh.
    script::SharedObjects::resetForTests();
  }
  void TearDown() override {
    script::SharedObjects::resetForTests();
    midp::InputState::resetForTests();
    game::ResetHoldGuard::clear();
    WidgetNativesTest::TearDown();
  }
};

TEST_F(WidgetBlock, SharedTableKeysCountUpAndAreNeverReused) {
  auto a = script::makeString(u"a"), b = script::makeString(u"b");
  // The strings a and b take keys 1 and 2, and 0x120a removes key 1. Storing a again gives 3
  // rather than the free 1, so a program holding an old key cannot be handed a different object.
  // Looking up key 1 then gives 0, while key 2 still leads to b.
  auto o = t().run({{0x1208, {NA::object(a)}},
                    {0x1208, {NA::object(b)}},
                    {0x120a, {1}},
                    {0x1208, {NA::object(a)}},
                    {0x1208, {0}},
                    {0x1208, {NA::object(b)}},
                    {0x1209, {1}},
                    {0x1209, {2}}});
  EXPECT_EQ(o[0].value, 1);
  EXPECT_EQ(o[1].value, 2);
  EXPECT_EQ(o[3].value, 3);
  EXPECT_EQ(o[4].value, 0);
  EXPECT_NE(o[4].out.find("ex=NullError"), std::string::npos) << o[4].out;
  EXPECT_EQ(o[5].value, 4);  // the null took no key
  EXPECT_EQ(o[6].value, 0);
  EXPECT_EQ(t().object(o[7].value), b);
  EXPECT_EQ(script::SharedObjects::get(3), a);
  // destroying every program empties the table; the keys go on
  script::VMGame::destroyAll();
  EXPECT_EQ(script::SharedObjects::size(), 0u);
  // One more than the last key handed out, although the table is empty.
  EXPECT_EQ(script::SharedObjects::put(a), 5);
}

TEST_F(WidgetBlock, SharedTableFailsPastTheLastKey) {
  // Starts the counter at the highest key. The first object gets INT32_MAX; the second fails with
  // a StateError instead of wrapping round to a negative key, and the table keeps its one entry.
  script::SharedObjects::resetForTests(INT32_MAX);
  auto a = script::makeString(u"a");
  t().check({{0x1208, {NA::object(a)}, INT32_MAX}, {0x1208, {NA::object(a)}, 0, "ex=StateError"}});
  EXPECT_EQ(script::SharedObjects::size(), 1u);
}

class WorldBlock : public WidgetBlock {
 protected:
  void SetUp() override {
    WidgetBlock::SetUp();
    fixture = std::make_unique<WorldFixture>(false);
    t();  // after the fixture's fresh registry
    world = std::make_shared<world::GameWorld>();
    world::GameWorld::setInstance(world);
  }
  void TearDown() override {
    world.reset();
    // The table was set up on the fixture's registry, so it goes before the fixture does.
    table.reset();
    fixture.reset();
    WidgetBlock::TearDown();
  }
  std::unique_ptr<WorldFixture> fixture;
  std::shared_ptr<world::GameWorld> world;
};

TEST_F(WorldBlock, WorldObjectsByKind) {
  // The unit answers to two addresses below: kind 5 with number 7, and kind -100 with its uid 42.
  auto unit = std::make_shared<TestUnit>(5, 7, 42);
  auto role = std::make_shared<world::OwnRole>(3);
  auto icon = std::make_shared<world::UnitIcon>(11, unit);
  auto layer = std::make_shared<world::SceneLayer>();
  world->addUnit(unit);
  world->setOwnRole(role);
  world->addIcon(icon);
  world->setSceneLayer(layer);
  // Kind 0 gives the own role whatever the number, -1 the world, -2 the scene layer and 100 an
  // icon by its id. A right kind with a wrong number, such as (5, 8), finds nothing.
  struct Case {
    int32_t kind, n;
    script::Ref want;
  } cases[] = {{0, 0, role},       {0, 99, role},     {5, 7, unit},      {-100, 42, unit}, {100, 11, icon},
               {-2, 0, layer},     {-1, 0, world},    {5, 8, nullptr},   {6, 7, nullptr},  {-100, 43, nullptr},
               {100, 12, nullptr}, {1, 0, nullptr}};
  for (const auto& c : cases) {
    auto o = t().call(0x1203, {c.kind, c.n});
    // A miss is an ordinary result: the handle is 0 and nothing is logged.
    EXPECT_EQ(o.out, "") << c.kind << "," << c.n;
    EXPECT_EQ(o.value ? t().object(o.value) : nullptr, c.want) << c.kind << "," << c.n;
  }
  EXPECT_EQ(t().object(t().call(0x1202).value), world);
  world::GameWorld::setInstance(nullptr);
  // Without a world the lookups give 0, but 0x120c needs the world's data and fails.
  t().check({{0x1203, {-2, 0}, 0}, {0x1203, {0, 0}, 0}, {0x1202, {}, 0}, {0x120c, {NA::text(u"k")}, 0, "ex=NullError"}});
}

TEST_F(WorldBlock, HoldersRewindTheirMessages) {
  auto unit = std::make_shared<TestUnit>(5, 7, 42);
  auto m = std::make_shared<net::NetMessage>(int16_t{300});
  m->writeInt(11);
  m->writeInt(22);
  m->finish();
  m->rewind();
  EXPECT_EQ(m->readInt(), 11);  // partly read
  auto wrapped = script::wrap(m, "NetMessage");
  t().check({{0x1206, {NA::object(unit), NA::text(u"msg"), NA::object(wrapped)}}});
  EXPECT_EQ(m->readInt(), 11);  // rewound as it was stored
  // Reads the 22 as well, so that the 11 after 0x1205 shows that fetching the message rewinds it
  // again.
  m->readInt();
  auto o = t().run({{0x1205, {NA::object(unit), NA::text(u"msg")}}});
  // The same wrapper comes back, so both sides share one message and one read position.
  EXPECT_EQ(t().object(o[0].value), wrapped);
  EXPECT_EQ(m->readInt(), 11);
  // an outgoing message is finished on its way in
  auto fresh = std::make_shared<net::NetMessage>(int16_t{301});
  fresh->writeShort(7);
  // Put straight into the world's table and not yet finished, so the finishing has to happen when
  // 0x120c fetches it.
  world->dataTable().put(u"fresh", script::wrap(fresh, "NetMessage"));
  t().check({{0x120c, {NA::text(u"fresh")}, std::nullopt}, {0x120c, {NA::text(u"none")}, 0}});
  ASSERT_TRUE(fresh->hasPayload());
  EXPECT_EQ(fresh->readShort(), 7);
  // none for a name or a value fails and changes nothing
  auto kept = script::makeString(u"kept");
  t().check({{0x1206, {NA::object(world), NA::text(u"k"), NA::object(kept)}},
             {0x1206, {NA::object(world), NA::text(u"k"), 0}, 0, "ex=NullError"},
             {0x1206, {NA::object(world), 0, NA::object(kept)}, 0, "ex=NullError"},
             {0x1205, {NA::object(world), 0}, 0, "ex=NullError"},
             {0x1205, {NA::object(script::makeString(u"no holder")), NA::text(u"k")}, 0, "ex=KindError"}});
  // A null value is an error and not a way of deleting: the earlier entry is still there. Removal
  // goes through 0x1207.
  EXPECT_EQ(world->getData(u"k"), kept);
  t().check({{0x1207, {NA::object(world), NA::text(u"k")}}, {0x1205, {NA::object(world), NA::text(u"k")}, 0}});
  t().check({{0x1207, {NA::object(unit), NA::text(u"msg")}}});
  EXPECT_EQ(unit->getData(u"msg"), nullptr);
}

// A second program whose "onEvent" reports its six words, as the target VM resolves them.
class TwoPrograms : public WidgetBlock {
 protected:
  // The script text below spells this number out in its SYSCALL, so the two have to change
  // together.
  static constexpr uint16_t kReport = 0x2E51;
  void SetUp() override {
    WidgetBlock::SetUp();
    t();
    // The handler writes into the fixture's fields, where the test finds what arrived.
    script::NativeRegistry::instance().add(kReport, [this](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
      calledIn = &vm;
      // the monitor is held: another thread cannot take it
      std::thread([&] {
        // Tried from a second thread because a try_lock on the thread that already holds the
        // monitor would prove nothing. If it does succeed, the lock must be given back before the
        // thread ends.
        monitorHeld = !vm.monitor().try_lock();
        if (!monitorHeld) vm.monitor().unlock();
      }).join();
      for (int k = 0; k < 6; ++k) words.push_back(a[static_cast<size_t>(k)]);
      // Words 3 to 5 are handles of the target program, so they are resolved in the VM that runs
      // the handler.
      for (int k = 3; k < 6; ++k) objects.push_back(vm.resolveHandle(a[static_cast<size_t>(k)]));
      return 0;
    });
    // onEvent loads its six arguments in order and passes them to the reporting native. The six
    // functions before it do nothing but return.
    const auto bytes = assembleScript(
        ".stack 64\n.func init\nRET\n.func cycle\nRET\n.func message\nRET\n.func ui\nRET\n.func draw\nRET\n"
        ".func destroy\nRET\n"
        ".func onEvent args=6\nLOADVS 0\nLOADVS 1\nLOADVS 2\nLOADVS 3\nLOADVS 4\nLOADVS 5\nSYSCALL 0x2E51 6 0\nRET\n");
    target = script::VMGame::findById(script::VMGame::addProgram(u"other", bytes, script::VMGame::kUi));
    ASSERT_TRUE(target);
  }
  // The position of onEvent in the script above, counted from 0 after init, cycle, message, ui,
  // draw and destroy.
  static constexpr int32_t kOnEvent = 6;
  std::shared_ptr<script::VMGame> target;
  script::ScriptVM* calledIn = nullptr;
  bool monitorHeld = false;
  std::vector<int32_t> words;
  std::vector<script::Ref> objects;
};

TEST_F(TwoPrograms, EventsReachAWidgetOfTheOtherProgram) {
  auto w = ui::Widget::create<ui::Widget>(target, 0, props(), u"theirs");
  script::Ref x = script::makeString(u"x"), y = script::makeInt(5);
  t().check({{0x127d, {NA::object(target), arg(w), 1, 2, NA::object(x), NA::object(y), 0}},
             {0x127d, {NA::object(target), 0, 1, 2, 0, 0, 0}}});
  EXPECT_EQ(calledIn, nullptr);  // element 23 is 0, and no widget
  // Element 23 holds the index of the function that takes the widget's events; 0 means there is
  // none, as the first two calls showed.
  w->p(23) = kOnEvent;
  t().check({{0x127d, {NA::object(target), arg(w), 1, 2, NA::object(x), NA::object(y), 0}}});
  ASSERT_EQ(calledIn, target->vm().get());
  EXPECT_TRUE(monitorHeld);
  // The first word is the widget's element 33, followed by the two numbers as given.
  EXPECT_EQ(std::vector<int32_t>(words.begin(), words.begin() + 3), (std::vector<int32_t>{w->p(33), 1, 2}));
  // The objects were passed as the calling program's handles and arrive as handles of the target,
  // yet they lead to the same x and y. A null stays 0.
  EXPECT_EQ(objects, (std::vector<script::Ref>{x, y, nullptr}));
  EXPECT_EQ(words[5], 0);
  t().check({{0x127d, {NA::object(script::makeString(u"no program")), arg(w), 1, 2, 0, 0, 0}, 0, "ex=KindError"}});
}

TEST_F(TwoPrograms, ObjectsPassBetweenHandleSpacesAndProgramsAreClosed) {
  auto thing = script::makeString(u"theirs");
  int32_t h;
  {
    // The object is registered under the VM's monitor, and the block ends before the run so that
    // the lock is not held while the natives work.
    auto vm = target->vm();
    std::lock_guard lock(vm->monitor());
    h = vm->registerObject(thing);
  }
  auto o = t().run({{0x1291, {NA::object(target), h}}, {0x12d2, {NA::object(target)}}});
  // The handle h belongs to the target; 0x1291 looks the object up there and returns a handle of
  // the calling program for it.
  EXPECT_EQ(t().object(o[0].value), thing);
  EXPECT_EQ(o[1].value, 0);
  t().check({{0x1291, {0, h}, 0, "ex=NullError"}, {0x1201, {NA::text(u"other")}}});
  EXPECT_EQ(script::VMGame::find(u"other"), nullptr);
  // a program may destroy itself: the rest of its run finds no stack (a logged error), and nothing breaks
  t().check({{0x1201, {NA::text(u"ui_test")}, std::nullopt, std::nullopt}});
  EXPECT_EQ(script::VMGame::find(u"ui_test"), nullptr);
}

TEST_F(TwoPrograms, LaunchParameterIsTakenOnce) {
  auto parameter = script::makeString(u"p");
  script::VMGame::openWithParameter(u"ui_message", parameter);
  auto o = t().run({{0x1211, {NA::text(u"ui_message")}}, {0x1211, {NA::text(u"ui_message")}}});
  EXPECT_EQ(t().object(o[0].value), parameter);
  // The first call took the parameter away, so the second gets 0.
  EXPECT_EQ(o[1].value, 0);
}

TEST_F(WidgetBlock, TheMessageBoxNotesItsOpening) {
  game::ResetHoldGuard::loginScreenShown = true;
  // The caller itself is named ui_message here, while the argument is some other name. No
  // parameter is waiting, so the call gives 0, but it still moves the login flag over to
  // messageOverLogin.
  NativeTable box(u"ui_message", script::VMGame::kUi);
  box.check({{0x1211, {NA::text(u"any")}, 0}});
  EXPECT_TRUE(game::ResetHoldGuard::messageOverLogin);
  EXPECT_FALSE(game::ResetHoldGuard::loginScreenShown);
}

TEST_F(WidgetBlock, RectangleTests) {
  // The point test counts the far edges as inside: (10, 10) lies in (0, 0, 10, 10). Overlap needs
  // a common area, so touching at a corner gives 0. Containment allows shared edges: 2 + 8 = 10
  // still fits.
  struct Case {
    std::vector<int32_t> a;
    int32_t point, overlap, contains;
  } cases[] = {
      // (0, 0, 10, 10) against (10, 10, 5, 5): touching at a corner
      {{0, 0, 10, 10, 10, 10, 5, 5}, 1, 0, 0},
      // (0, 0, 10, 10) against (2, 2, 8, 8): inside, touching the right and bottom edges
      {{0, 0, 10, 10, 2, 2, 8, 8}, 1, 1, 1},
      // apart
      {{0, 0, 10, 10, 11, 3, 2, 2}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<NA> eight(c.a.begin(), c.a.end());
    // The point is the second rectangle's top left corner, so the first six numbers are enough.
    std::vector<NA> six(c.a.begin(), c.a.begin() + 6);
    t().check({{0x127f, six, c.point}, {0x1296, eight, c.overlap}, {0x1297, eight, c.contains}});
  }
}

TEST_F(WidgetBlock, InputSlotsAsGiven) {
  midp::InputState::resetForTests();
  // Two bits for each slot: slot 5 is read by shifting right by 10 and keeping the low two.
  auto bits = [](int32_t slot) { return midp::InputState::liveKeys.load() >> (2 * slot) & 3; };
  t().check({{0x12aa, {5}}, {0x12ab, {6}}});
  EXPECT_EQ(bits(5), 1u);  // pressed, not held
  EXPECT_EQ(bits(6), 3u);
  // 0x12ac clears the held bit of slot 6 and leaves the pressed one, so 3 becomes 1. The extreme
  // slot numbers must not disturb that result.
  t().check({{0x12ac, {6}}, {0x12aa, {-1}}, {0x12ab, {INT_MAX}}, {0x12ac, {INT_MIN}}});
  EXPECT_EQ(bits(6), 1u);
}

// A stand-alone icon that is both a host object, so a program can hold it, and a ui::UnitIcon, so
// 0x120b can draw it. It notes the graphics and the offsets of each draw call; the other overrides
// are bare minimums.
struct DrawnIcon : script::HostObject, ui::UnitIcon {
  void drawAnimation(gfx::Graphics&, int32_t, int32_t) override {}
  void draw(gfx::Graphics& g, int32_t dx, int32_t dy) override { drawn.push_back({&g, dx, dy}); }
  int32_t iconId() const override { return 1; }
  void setPosition(int32_t, int32_t) override {}
  std::array<int32_t, 4> frameBounds() override { return {}; }
  void setOverlayVisible(bool) override {}
  std::string describe() const override { return "DrawnIcon"; }
  struct Drawn {
    gfx::Graphics* g;
    int32_t dx, dy;
  };
  std::vector<Drawn> drawn;
};

TEST_F(WidgetBlock, DrawsRichTextAndIcons) {
  auto g = std::make_shared<RecordingGraphics>();
  auto graphics = script::wrap(std::shared_ptr<gfx::Graphics>(g), ui::kGraphicsKind);
  auto font = gfx::TextSettings::defaultFont();
  const int32_t left = gfx::Graphics::LEFT | gfx::Graphics::TOP;
  t().check({{0x120e, {NA::object(graphics), NA::text(u"plain"), 3, 4, 0x112233, 0, left}},
             {0x1210, {NA::text(u"plain")}, font->stringWidth(u"plain")},
             {0x1210, {0}, 0},
             {0x120e, {NA::object(graphics), 0, 3, 4, 0, 0, left}},
             {0x120e, {0, NA::text(u"x"), 3, 4, 0, 0, left}, 0, "ex=NullError"}});
  auto s = g->callsOf("drawString");
  // One call from three draw rows: a null text draws nothing without failing, and a null graphics
  // ends in an error.
  ASSERT_EQ(s.size(), 1u) << g->log();
  EXPECT_EQ(s[0].text, u"plain");
  EXPECT_EQ(s[0].args, (std::vector<int64_t>{3, 4, left}));
  EXPECT_EQ(s[0].colour, 0x112233);
  g->clear();
  t().check({{0x120f, {NA::object(graphics), NA::text(u"out"), 3, 4, 0x00FF00, 0x0000FF, left}}});
  s = g->callsOf("drawString");
  ASSERT_GT(s.size(), 1u) << g->log();  // outlined
  // The outline has to be drawn first and the text last, or the outline would cover it; the text
  // colour comes before the outline colour in the arguments.
  EXPECT_EQ(s.front().colour, 0x0000FF);
  EXPECT_EQ(s.back().colour, 0x00FF00);
  auto icon = std::make_shared<DrawnIcon>();
  t().check({{0x120b, {NA::object(icon), NA::object(graphics)}},
             {0x120b, {NA::object(icon), 0}, 0, "ex=NullError"},
             {0x120b, {NA::object(graphics), NA::object(graphics)}, 0, "ex=KindError"}});
  // The two failing rows must not reach draw. The one that does passes on the same graphics object
  // with both offsets at 0.
  ASSERT_EQ(icon->drawn.size(), 1u);
  EXPECT_EQ(icon->drawn[0].g, g.get());
  EXPECT_EQ(icon->drawn[0].dx, 0);
  EXPECT_EQ(icon->drawn[0].dy, 0);
}

}  // namespace
}  // namespace qxn::test
