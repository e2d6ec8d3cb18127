/*
 * Records what the program's reporting functions receive through native 0x2E02 and offers a
 * recording graphics object for paint tests. A dispatch runs a script function, the native passes
 * its arguments to describe, and the resulting line goes into the list that takeReports empties. A
 * cycle report reads "cycle(win, [win,a], [5,7], 2)": the window, its widgets, their handlers and
 * the count.
 */
#pragma once
// Window tests: the program's reporting functions write what they were given into `reports`, with widget handles
// shown by name and the arrays of an event list resolved while the call runs.
#include <memory>
#include <string>
#include <vector>

#include "net/net_manager.h"
#include "support/recording_graphics.h"
#include "ui_fixture.h"

namespace qxn::test {

class WindowTest : public UiTest {
 protected:
  // The base runs first, since it resets the registry's surroundings and loads the program whose
  // functions call the native added here.
  void SetUp() override {
    UiTest::SetUp();
    ui::Window::resetForTests();
    script::NativeRegistry::instance().add(0x2E02, [this](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
      reports.push_back(describe(vm, a));
      return 0;
    });
  }
  void TearDown() override {
    // The current graphics object is global, so a recorder left in place would be painted on by
    // the next test.
    net::NetManager::setCurrentGraphics(nullptr);
    UiTest::TearDown();
  }
  std::string nameOf(int32_t handle) {
    return handleNames.count(handle) ? handleNames[handle] : std::to_string(handle);
  }
  // Argument 0 is the tag and 1 the widget or window. For the list functions, 2 to 4 are handles
  // of the widget, property and handler arrays and 5 is the count. The arrays are read here
  // because a later dispatch replaces them.
  std::string describe(script::ScriptVM& vm, script::NativeArgs a) {
    static const char* tags[] = {"", "cycle", "message", "ui", "focus", "paint", "before", "after"};
    int32_t tag = a[0];
    // An unknown tag gives "?" instead of an index outside the table.
    std::string s = tag >= 1 && tag <= 7 ? tags[tag] : "?";
    s += "(" + nameOf(a[1]);
    if (tag >= 1 && tag <= 3) {
      auto ws = std::dynamic_pointer_cast<script::ObjectArray>(vm.resolveHandle(a[2]));
      auto ps = std::dynamic_pointer_cast<script::ObjectArray>(vm.resolveHandle(a[3]));
      auto hs = std::dynamic_pointer_cast<script::IntArray>(vm.resolveHandle(a[4]));
      s += ", [";
      for (size_t i = 0; ws && i < ws->size(); ++i) {
        auto* w = dynamic_cast<ui::Widget*>(ws->items[i].get());
        s += (i ? "," : "") + (w ? nameOf(w->p(33)) : std::string("?"));
        // the property arrays run parallel to the widgets
        if (!w || !ps || i >= ps->size() || ps->items[i] != w->properties()) s += "!";
      }
      s += "], [";
      for (size_t i = 0; hs && i < hs->size(); ++i) s += (i ? "," : "") + std::to_string(hs->data[i]);
      s += "], " + std::to_string(a[5]);
    } else if (tag == 4) {
      for (int i = 2; i < a.argc; ++i) s += ", " + std::to_string(a[static_cast<size_t>(i)]);
    } else if (tag >= 5) {
      auto* g = dynamic_cast<ui::GraphicsObject*>(vm.resolveHandle(a[2]).get());
      s += g ? ", g" : ", no graphics";
    }
    return s + ")";
  }
  std::vector<std::string> takeReports() { return std::exchange(reports, {}); }
  // The caller gets the same object that the windows paint on and can read its recorded calls
  // after a dispatch.
  std::shared_ptr<RecordingGraphics> paintOn() {
    auto g = std::make_shared<RecordingGraphics>();
    net::NetManager::setCurrentGraphics(g);
    return g;
  }
  // A fill record of a colour over the widget's box.
  static std::shared_ptr<script::IntArray> fill(int32_t layer, int32_t colour) {
    // Cell 27 picks the layer: 0 before the widget's own paint, 1 the paint itself, 2 after it.
    return props({{0, 3}, {27, layer}, {2, colour}}, 34);
  }
  static std::shared_ptr<script::IntArray> clipRecord(int32_t layer, int32_t x, int32_t y, int32_t w, int32_t h) {
    return props({{0, 8}, {27, layer}, {24, x}, {25, y}, {29, w}, {30, h}}, 34);
  }

  std::vector<std::string> reports;
};

}  // namespace qxn::test
