/*
 * Gives tests of the widget rows a place to run: the setup installs services that turn script
 * handles back into toolkit widgets, and helpers build widgets owned by the table's program. The
 * table is created on first use and shared by the helpers, so widgets and rows meet in one
 * program. Services and toolkit statics are set after the base setup and undone around the base
 * teardown.
 */
#pragma once
// The widget natives' fixture: a UI program "ui_test" on the registry with the toolkit behind ProgramServices (as
// the game installs it), and helpers that make widgets of that program and pass them as rows' arguments.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "natives_fixture.h"
#include "support/native_table.h"
#include "ui/widget.h"
#include "ui/widget_container.h"
#include "ui/window.h"

namespace qxn::test {

struct ToolkitServices : script::ProgramServices {
  static ui::WidgetContainer& containerOf(const script::Ref& r) {
    auto* c = dynamic_cast<ui::WidgetContainer*>(r.get());
    if (!c) throw KindError("not a container");
    return *c;
  }
  // A null handle fails the cast like an object of another kind, so both end in KindError before a
  // container is touched.
  static std::shared_ptr<ui::Widget> widgetOf(const script::Ref& r) {
    auto w = std::dynamic_pointer_cast<ui::Widget>(r);
    if (!w) throw KindError("not a widget");
    return w;
  }
  std::shared_ptr<script::ScriptWindow> createWindow(script::VMGame& owner, int32_t kind,
                                                     std::shared_ptr<script::IntArray> properties, bool flag,
                                                     const std::u16string& name) override {
    return ui::Widget::create<ui::Window>(owner.shared_from_this(), kind, std::move(properties), flag, name);
  }
  void addChild(const script::Ref& c, const script::Ref& w) override { containerOf(c).addChild(widgetOf(w)); }
  void insertChild(const script::Ref& c, const script::Ref& w, int32_t i) override {
    containerOf(c).insertChild(widgetOf(w), i);
  }
  void removeChild(const script::Ref& c, const script::Ref& w) override { containerOf(c).removeChild(widgetOf(w)); }
};

class WidgetNativesTest : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    script::ProgramServices::set(std::make_shared<ToolkitServices>());
    ui::Widget::resetForTests();
    ui::Window::resetForTests();
  }
  void TearDown() override {
    // The table goes first, while the services and the base fixture are still in place.
    table.reset();
    ui::Window::resetForTests();
    NativesTest::TearDown();
    script::ProgramServices::reset();
  }
  // The name counts only in the call that creates the table; later calls return that table
  // whatever name they pass.
  NativeTable& t(const std::u16string& name = u"ui_test") {
    if (!table) table = std::make_unique<NativeTable>(name, script::VMGame::kUi);
    return *table;
  }
  static std::shared_ptr<script::IntArray> props(size_t n = 36) { return script::makeIntArray(n); }
  template <class T = ui::Widget>
  std::shared_ptr<T> make(const std::u16string& name = u"w") {
    // Calling t() here creates the default program if the test has not yet picked one.
    return ui::Widget::create<T>(t().program(), 0, props(), name);
  }
  std::shared_ptr<ui::Window> window(const std::u16string& name = u"win") {
    return ui::Widget::create<ui::Window>(t().program(), 0, props(), false, name);
  }
  // A widget as a row's argument: a temporary handle of its property array.
  static NativeArg arg(const std::shared_ptr<ui::Widget>& w) { return NativeArg::object(w ? w->properties() : nullptr); }

  std::unique_ptr<NativeTable> table;
};

}  // namespace qxn::test
