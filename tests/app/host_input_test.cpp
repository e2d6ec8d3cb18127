// Framework keys to device-profile codes, and the records the input adapter queues.
#include <gtest/gtest.h>

#include "app/host_input_adapter.h"
#include "app/ung_dung.h"

namespace qxn::app {
namespace {

namespace K = platform::Keys;

TEST(HostInputTest, KeyMap) {
  struct Case {
    int key;
    int32_t code;
  } cases[] = {{K::NUM_0, '0'},       {K::NUM_9, '9'},        {K::NUMPAD_0, '0'}, {K::NUMPAD_0 + 5, '5'},
               {K::NUM_0 + 5, '5'},   {K::NUMPAD_9, '9'},     {K::STAR, '*'},     {K::POUND, '#'},
               {K::DPAD_UP, -1},      {K::W, -1},             {K::DPAD_DOWN, -2}, {K::S, -2},
               {K::DPAD_LEFT, -3},    {K::A, -3},             {K::DPAD_RIGHT, -4}, {K::D, -4},
               {K::SPACE, -5},        {K::ENTER, -5},         {K::Q, -6},         {K::E, -7},
               {K::F, 0},             {K::ESCAPE, 0},         {K::NUM_0 - 1, 0},  {K::NUMPAD_9 + 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(UngDung::mapKeyCode(c.key), c.code) << c.key;
}

TEST(HostInputTest, AdapterQueuesRecordsAndIgnoresPointersFromTen) {
  auto& q = UngDung::inputQueue();
  q.clear();
  HostInputAdapter a{std::weak_ptr<UngDung>()};
  EXPECT_TRUE(a.keyDown(K::W));
  EXPECT_TRUE(a.keyUp(K::DPAD_UP));
  EXPECT_FALSE(a.keyDown(K::F));
  EXPECT_TRUE(a.keyDown(K::NUMPAD_0 + 5));
  EXPECT_TRUE(a.touchDown(100, 200, 3, 0));
  EXPECT_TRUE(a.touchDragged(110, 210, 3));
  EXPECT_TRUE(a.touchUp(120, 220, 3, 0));
  EXPECT_TRUE(a.touchDown(5, 5, 10, 0));  // an eleventh finger: consumed, not queued
  EXPECT_FALSE(a.keyTyped(u'x'));

  std::vector<HostInputEvent> want = {{3, -1, 0, 0},     {4, -1, 0, 0},     {3, 53, 0, 0},
                                      {0, 100, 200, 3}, {1, 110, 210, 3}, {2, 120, 220, 3}};
  for (const HostInputEvent& w : want) {
    auto got = q.poll();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, w);
  }
  EXPECT_FALSE(q.poll());
}

}  // namespace
}  // namespace qxn::app

namespace qxn::app {
namespace {

// An adapter whose dialog and form the test opens and closes.
struct Layers : HostInputAdapter {
  Layers() : HostInputAdapter(std::weak_ptr<UngDung>()) {}
  bool dialog = false, form = false, formTyping = false;
  std::vector<std::string> taps;
  bool dialogOpen() override { return dialog; }
  bool dialogTap(int x, int y) override {
    if (!dialog) return false;
    taps.push_back("dialog " + std::to_string(x) + "," + std::to_string(y));
    return true;
  }
  bool formActive() override { return form; }
  bool formTap(int x, int y) override {
    if (!form) return false;
    taps.push_back("form " + std::to_string(x) + "," + std::to_string(y));
    return true;
  }
  bool formTypeChar(char16_t) override { return formTyping; }
};

std::vector<HostInputEvent> drain() {
  std::vector<HostInputEvent> out;
  while (auto e = UngDung::inputQueue().poll()) out.push_back(*e);
  return out;
}

TEST(HostInputTest, OverlaysTakeInputFirstAndAQueuedPressAlwaysGetsItsRelease) {
  UngDung::resetForTests();
  Layers a;
  // Press, then a form comes up: drags are swallowed, the release still goes out.
  a.touchDown(10, 20, 1, 0);
  a.form = true;
  a.touchDragged(11, 21, 1);
  a.touchUp(12, 22, 1, 0);
  // With the form up: taps go to the form only, a release without its press and keys are swallowed.
  a.touchDown(30, 40, 2, 0);
  a.touchUp(30, 40, 2, 0);
  EXPECT_TRUE(a.keyDown(platform::Keys::W));
  EXPECT_TRUE(a.keyDown(platform::Keys::F));  // consumed while an overlay is up, even unmapped
  a.form = false;
  // The dialog: a drag is swallowed, a tap is the dialog's only; typing is consumed.
  a.dialog = true;
  a.touchDragged(1, 1, 0);
  a.touchDown(50, 60, 0, 0);
  EXPECT_TRUE(a.keyTyped(u'a'));
  a.dialog = false;
  EXPECT_FALSE(a.keyTyped(u'a'));
  a.formTyping = true;
  EXPECT_TRUE(a.keyTyped(u'a'));
  // Nothing up: a release without a press is queued.
  a.touchUp(70, 80, 4, 0);

  EXPECT_EQ(drain(), (std::vector<HostInputEvent>{{0, 10, 20, 1}, {2, 12, 22, 1}, {2, 70, 80, 4}}));
  EXPECT_EQ(a.taps, (std::vector<std::string>{"form 30,40", "dialog 50,60"}));
}

}  // namespace
}  // namespace qxn::app
