/*
 * Builds a small script program as text, loads it as a UI game for each test and turns the handler
 * calls that widgets make into readable strings. Tests create widgets with make, box or window,
 * which also note each new widget's handle under its name. A handler set in a property cell runs a
 * function of the program, that function calls the native added in SetUp, and the native appends a
 * line to the shared list that takeCalls empties. The functions are found by number, so their
 * order in the program text and the enum values must stay in step.
 */
#pragma once
// The widget tests: a real script program whose handlers record their arguments, widgets over fresh property
// arrays, and a captured log.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../script/vm_fixture.h"
#include "core/screen_size.h"
#include "script/native_dispatch.h"
#include "script/program_services.h"
#include "script/vm_game.h"
#include "ui/widget.h"
#include "ui/widget_container.h"
#include "ui/window.h"

namespace qxn::test {

// Functions of the program, by reference: each handler records "name(args)" through native 0x2E00.
enum Fn : int32_t { kBounds = 6, kDestroy = 7, kMeasure40 = 8, kMeasureHeightIsWidth = 9, kFails = 10, kHook = 11 };
// Functions that report through native 0x2E02 with a tag first: the window's list functions (exported by name,
// tags 1 to 3), a focus handler (tag 4) and the paint handlers (tags 5 to 7).
enum Reported : int32_t { kFocus = 15, kPaint = 16, kBefore = 17, kAfter = 18 };

// A function's number is its position in the text: s0 to s5 take 0 to 5, bounds is 6 as in
// kBounds, the three exported ones take 12 to 14, and focusH is 15 as in kFocus. A function
// inserted before the end shifts the number of each one after it.
inline std::string uiProgram() {
  std::string s = ".stack 128\n";
  // The empty functions use up the low numbers, so no recording function has number 0, which in a
  // handler cell means that nothing is called.
  for (int k = 0; k < 6; ++k) s += ".func s" + std::to_string(k) + "\nRET\n";
  // The value loaded first is the index into the native's name table, so the SYSCALL count is 6:
  // the index and five arguments.
  s += ".func bounds args=5\nLOAD8 1\nLOADVS 0\nLOADVS 1\nLOADVS 2\nLOADVS 3\nLOADVS 4\nSYSCALL 0x2E00 6 0\nRET\n";
  s += ".func destroy args=1\nLOAD8 2\nLOADVS 0\nSYSCALL 0x2E00 2 0\nRET\n";
  s += ".func measure40 args=2\nLOAD8 3\nLOADVS 0\nLOADVS 1\nSYSCALL 0x2E00 3 0\nLOAD8 40\nVRET\n";
  s += ".func measureH args=3\nLOAD8 4\nLOADVS 0\nLOADVS 1\nLOADVS 2\nSYSCALL 0x2E00 4 0\nLOADVS 1\nVRET\n";
  // Dividing 0 by 0 makes the call fail before VRET, so no result reaches the caller.
  s += ".func fails args=1\nLOAD8 0\nLOAD8 0\nDIV\nVRET\n";
  s += ".func hook args=2\nLOADVS 0\nLOADVS 1\nSYSCALL 0x2E01 2 0\nRET\n";
  // The tag goes in front of the arguments, so the SYSCALL count is args + 1: paintH loads 5 and
  // its two arguments and passes 3.
  auto reported = [&](const std::string& name, int tag, int args, const char* extra) {
    s += ".func " + name + " args=" + std::to_string(args) + extra + "\nLOAD8 " + std::to_string(tag) + "\n";
    for (int i = 0; i < args; ++i) s += "LOADVS " + std::to_string(i) + "\n";
    s += "SYSCALL 0x2E02 " + std::to_string(args + 1) + " 0\nRET\n";
  };
  reported("onCycle", 1, 5, " export");
  reported("onMessage", 2, 5, " export");
  reported("onUi", 3, 5, " export");
  reported("focusH", 4, 6, "");
  reported("paintH", 5, 2, "");
  reported("beforeH", 6, 2, "");
  reported("afterH", 7, 2, "");
  return s;
}

class UiTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    script::VmHost::reset();
    script::VMGame::resetForTests();
    ui::Widget::resetForTests();
    // The largest int32_t, so widths are not cut unless a test lowers the limit. It is static, and
    // without this line a test's 300 would carry over into the next one.
    ui::Window::widthLimit = 2147483647;
    core::ScreenSize::width = 1520;
    ui::Window::screenHeight = 720;
    script::NativeRegistry::instance().add(0x2E00, [this](script::ScriptVM&, int32_t, script::NativeArgs a) {
      static const char* names[] = {"", "bounds", "destroy", "measureW", "measureH"};
      std::string line = names[a[0]];
      line += "(";
      for (int i = 1; i < a.argc; ++i) {
        // Handles and plain numbers arrive alike as integers, so a number that equals a known
        // handle is printed as that widget's name too.
        int32_t v = a[static_cast<size_t>(i)];
        line += (i > 1 ? "," : "") + (handleNames.count(v) ? handleNames[v] : std::to_string(v));
      }
      calls.push_back(line + ")");
      return 0;
    });
    int32_t id = script::VMGame::addProgram(u"ui_test", assembleScript(uiProgram()), script::VMGame::kUi);
    game = script::VMGame::findById(id);
    // A fatal failure here keeps the test body from running with a null game.
    ASSERT_TRUE(game);
  }
  void TearDown() override {
    script::VMGame::resetForTests();
    VmTest::TearDown();
  }

  // The default of 36 cells ends at index 35, the after-paint handler. Indexes in the set are not
  // checked, so each must be below n.
  static std::shared_ptr<script::IntArray> props(std::initializer_list<std::pair<int, int32_t>> set = {},
                                                 size_t n = 36) {
    auto a = script::makeIntArray(n);
    for (auto [i, v] : set) a->data[static_cast<size_t>(i)] = v;
    return a;
  }
  // A widget whose handle shows as its name in the recorded calls.
  template <class T = ui::Widget>
  std::shared_ptr<T> make(const std::string& name, std::initializer_list<std::pair<int, int32_t>> set = {}) {
    // The name is widened character by character, so it has to be plain ASCII.
    auto w = ui::Widget::create<T>(game, 0, props(set), std::u16string(name.begin(), name.end()));
    // Cell 33 gets its handle during creation, so the name can only be noted afterwards; calls
    // made while creating would show the number.
    handleNames[w->p(33)] = name;
    return w;
  }
  std::shared_ptr<ui::WidgetContainer> box(const std::string& name,
                                           std::initializer_list<std::pair<int, int32_t>> set = {}) {
    return make<ui::WidgetContainer>(name, set);
  }
  std::shared_ptr<ui::Window> window(const std::string& name, std::initializer_list<std::pair<int, int32_t>> set = {}) {
    // A window's create takes one more argument than the other widgets', which is why this does
    // not go through make.
    auto w = ui::Widget::create<ui::Window>(game, 0, props(set), false, std::u16string(name.begin(), name.end()));
    handleNames[w->p(33)] = name;
    return w;
  }
  std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

  std::shared_ptr<script::VMGame> game;
  std::map<int32_t, std::string> handleNames;
  std::vector<std::string> calls;
};

}  // namespace qxn::test
