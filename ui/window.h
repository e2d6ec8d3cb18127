#pragma once
// The top-level container of a script program's user interface. It turns the program's events into script work:
// for the cycle, message and UI-cycle kinds it collects the widgets of its tree that handle the kind and hands the
// lists to one named script function; for the paint kind it walks its tree itself (records, content painters,
// paint handlers). It also keeps the focused widget and tells widgets when focus comes and goes.
//
// Threads: kinds 1 to 3 and every setter run on the game thread; the paint runs on the GL thread while the game
// thread waits for it. The flags and statics read by the paint are atomics; the function names sit under a lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "script/program_services.h"
#include "ui/widget_container.h"

namespace qxn::ui {

class Window : public WidgetContainer, public script::ScriptWindow {
 public:
  // The widest width setBounds allows without the clamp-width flag: the screen width at start, changed by natives.
  static inline std::atomic<int32_t> widthLimit{2147483647};
  static inline std::atomic<int32_t> screenHeight{0};
  // Opaque UI programs skip their full-screen backdrop while set.
  static inline std::atomic<bool> noBackdrop{false};
  // Paint dispatches of visible windows, all windows together.
  static inline std::atomic<int32_t> paintLogCounter{0};
  // Storage that only the natives read and write.
  static inline std::atomic<bool> nativeFlag{false};
  static inline std::atomic<int32_t> nativeIntA{0}, nativeIntB{0};
  static std::shared_ptr<Widget> nativeWidget(int32_t slot);
  static void setNativeWidget(int32_t slot, std::shared_ptr<Widget> w);
  // Tests: statics back to their start values.
  static void resetForTests();

  std::atomic<bool> dirty{true};
  std::atomic<bool> capture{false};
  std::atomic<bool> uiWhileSuspended{false};
  std::atomic<bool> clampWidth{false};
  // Dropped when the widget is destroyed; a weak link so that focus never keeps a widget alive.
  std::weak_ptr<Widget> focused;

  // --- the window's own operations ---
  void invalidate() override { dirty = true; }
  virtual void setCapture(bool v) { capture = v; }
  virtual void setFocus(const std::shared_ptr<Widget>& w);
  // The widget is the focused one or an ancestor of it.
  virtual bool hasFocus(const Widget* w) const;
  virtual void storeLists(int32_t kind, const std::vector<std::shared_ptr<Widget>>& widgets,
                          const std::vector<int32_t>& handlers);
  virtual std::shared_ptr<script::VMGame> getOwner() const { return owner(); }
  std::shared_ptr<Widget> focusedWidget() const { return focused.lock(); }
  void focusChanged(Widget& w, bool gained);
  void buildList(int32_t kind, int32_t ownHandler, std::vector<std::shared_ptr<Widget>>& widgets,
                 std::vector<int32_t>& handlers);
  void paintTree(Widget& w, gfx::Graphics& g);
  // The function name for a kind 1..4; none when unset.
  std::optional<std::u16string> handlerName(int32_t kind) const;
  // The last stored list of a kind 1..3 (widgets, property arrays, handlers); null before any.
  std::shared_ptr<script::ObjectArray> storedWidgets(int32_t kind) const;
  std::shared_ptr<script::ObjectArray> storedProperties(int32_t kind) const;
  std::shared_ptr<script::IntArray> storedHandlers(int32_t kind) const;

  // --- ScriptWindow ---
  void dispatch(int32_t kind, bool vmSuspended) override;
  bool isVisible() const override { return Widget::isVisible(); }
  void setVisible(bool v) override { Widget::setVisible(v); }
  bool isCapturing() const override { return capture; }
  bool isModal() const override { return modal_; }
  void setModal(bool v) { modal_ = v; }
  int32_t element(int32_t i) const override { return p(i); }
  int32_t childCount() const override;
  void setHandler(int32_t kind, const std::u16string& functionName) override;
  script::Ref widgetAt(int32_t x, int32_t y, bool skipExcluded) override;
  void destroy() override { WidgetContainer::destroy(); }

  // --- overrides ---
  void moveBy(int32_t dx, int32_t dy) override;
  std::string describe() const override;

 protected:
  Window(const std::shared_ptr<script::VMGame>& owner, int32_t kind, std::shared_ptr<script::IntArray> props,
         bool modal, std::u16string name)
      : WidgetContainer(owner, kind, std::move(props), std::move(name)), modal_(modal) {}
  friend class Widget;

 private:
  void callListFunction(int32_t kind, const std::u16string& function);
  void logPaint();
  void paintFailed(const std::exception& e);

  std::atomic<bool> modal_;
  mutable std::mutex namesMutex_;
  std::array<std::optional<std::u16string>, 4> functions_;
  mutable std::recursive_mutex listsMutex_;  // guards the stored lists when no VM monitor is there
  std::array<std::shared_ptr<script::ObjectArray>, 3> listWidgets_, listProperties_;
  std::array<std::shared_ptr<script::IntArray>, 3> listHandlers_;
  std::array<int32_t, 4> clipRect_{};
  // A paint that fails every frame: its first failure is logged, the rest counted.
  std::string lastPaintFailure_;
  int64_t repeatedFailures_ = 0, lastSummaryMs_ = 0;
};

}  // namespace qxn::ui
