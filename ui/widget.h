#pragma once
// The base of every script-driven widget: a native object over an int array on its program's script heap (the
// property array), which the scripts read and write directly. The native side reads geometry, padding, handlers
// and flags from it when it lays out, paints and hit-tests, and writes back what it computes.
//
// Property array elements the toolkit reads and writes (scripts may write any of them at any time):
//   [0] script value, copied to [1] at construction   [3],[4] x, y relative to the parent   [5],[6] width, height
//   [7],[8] absolute x, y    [9]..[12] padding left, top, right, bottom    [13],[15] maximum width, height
//   [14],[16] content width, height    [17] depth    [18] cycle handler    [19] UI handler    [20] paint handler
//   [21] message handler    [22] destroy handler    [23] focus handler    [24],[25] measure width, height
//   [26] bounds handler    [27],[28] touch flags    [29] unique id    [30] clone number    [31],[32] draw offset
//   [33] the widget's own script handle    [34],[35] before- and after-paint handlers
// The array is script data: every element read is checked (IndexError past its end).
//
// Threads: the game thread, except paintLayer, which runs in the paint while the game thread waits.
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "core/id_counter.h"
#include "core/ordered_map.h"
#include "script/object.h"

namespace qxn::gfx {
class Font;
class Graphics;
class ImageFrameSource;
}  // namespace qxn::gfx
namespace qxn::script {
class ScriptVM;
class VMGame;
}  // namespace qxn::script

namespace qxn::ui {

class WidgetContainer;
class Window;

class Widget : public script::HostObject, public std::enable_shared_from_this<Widget> {
 public:
  using PaintLayer = core::OrderedMap<int32_t, std::shared_ptr<script::IntArray>>;
  static constexpr int32_t kUnbounded = 2147483647;
  static constexpr int32_t kMinElements = 34;

  // A widget of class T, constructed and then registered with its owner under its new id.
  template <class T, class... A>
  static std::shared_ptr<T> create(A&&... args) {
    auto w = std::shared_ptr<T>(new T(std::forward<A>(args)...));
    w->registerWithOwner();
    return w;
  }
  ~Widget() override;

  // Ids of widgets and keys of paint records: one sequence for the process, from 1.
  static core::IdCounter& idCounter();

  // --- paint records ---
  virtual void addPaint(const std::shared_ptr<script::IntArray>& record);
  virtual std::shared_ptr<script::IntArray> getPaint(int32_t key, int32_t layer) const;
  virtual std::shared_ptr<script::IntArray> paintAt(int32_t index, int32_t layer) const;
  virtual void removePaint(int32_t key, int32_t layer);
  virtual void putPaint(const std::shared_ptr<script::IntArray>& record, int32_t key, int32_t layer);
  virtual void paintLayer(gfx::Graphics& g, int32_t layer);
  // Whether layer 0, 1 or 2 holds records (or held some: an emptied layer still counts).
  bool hasPaintLayer(int32_t n) const { return layer(n) != nullptr; }

  // --- copies ---
  virtual std::shared_ptr<script::IntArray> copyProperties() const;
  virtual void copySettingsTo(Widget& other) const;
  virtual std::shared_ptr<Widget> cloneFor(const std::shared_ptr<script::VMGame>& vm) const;
  // n clones of the template for vm, as their property arrays; the caller attaches them.
  static std::shared_ptr<script::ObjectArray> cloneMany(const std::shared_ptr<script::VMGame>& vm,
                                                        const Widget& templ, int32_t n);

  // --- settings and flags ---
  virtual void setFont(std::shared_ptr<gfx::Font> font) { font_ = std::move(font); }
  virtual std::shared_ptr<gfx::Font> getFont() const { return font_; }
  virtual bool isVisible() const { return visible_; }
  virtual void setVisible(bool v);
  virtual void setEnabled(bool v) { disabled_ = !v; }
  bool isEnabled() const { return !disabled_; }
  virtual void setScriptValues(int32_t a, int32_t b) { value1_ = a, value2_ = b; }
  virtual int32_t scriptValue1() const { return value1_; }
  virtual int32_t scriptValue2() const { return value2_; }
  virtual void moveBy(int32_t dx, int32_t dy);
  virtual Window* findWindow() const;
  virtual void setCellData(std::span<const int32_t> d);
  const std::array<int32_t, 8>* cellData() const { return cellData_.get(); }
  // A flag only clones copy: scripts keep a bit of their own on the widget.
  bool spare() const { return spare_; }
  void setSpare(bool v) { spare_ = v; }
  virtual bool isFocused() const { return focused_; }
  void setFocusedFlag(bool v) { focused_ = v; }
  virtual void setNotifyBounds(bool v) { notifyBounds_ = v; }
  bool notifiesBounds() const { return notifyBounds_; }
  virtual void setBounds(int32_t x, int32_t y, int32_t w, int32_t h);
  virtual void setPosition(int32_t x, int32_t y);
  virtual void setSize(int32_t w, int32_t h);
  virtual void setContentSize(int32_t w, int32_t h);
  virtual void setPadding(int32_t top, int32_t bottom, int32_t left, int32_t right);
  virtual int32_t absoluteX() const;
  virtual int32_t absoluteY() const;
  virtual void setExcluded(bool v);
  virtual void invalidate();
  virtual bool isExcluded() const { return excluded_; }
  virtual void dispose();
  // {x, y, w, h} on screen: own box shifted by the draw offset, clipped by every ancestor's.
  virtual void getScreenRect(std::span<int32_t> out);
  virtual void setClipChildren(bool v);
  virtual bool isClipChildren() const { return clipChildren_; }
  // The widget's own script int[4], refilled by getScreenRect on each call: scripts keep the one array.
  std::shared_ptr<script::IntArray> screenRectArray();

  // --- tree and identity ---
  std::shared_ptr<WidgetContainer> parent() const { return parent_.lock(); }
  void setParent(const std::shared_ptr<WidgetContainer>& p) { parent_ = p; }
  int32_t tag() const { return tag_; }
  void setTag(int32_t t) { tag_ = t; }
  const std::u16string& name() const { return name_; }
  std::shared_ptr<script::VMGame> owner() const { return owner_.lock(); }
  std::shared_ptr<script::ScriptVM> ownerVm() const;
  const std::shared_ptr<script::IntArray>& properties() const { return props_; }
  // Element i of the property array, checked.
  int32_t& p(int32_t i) const { return props_->at(i); }
  int32_t id() const { return p(29); }
  std::string describe() const override;

  // Calls a handler under the owner VM's monitor with {[33], args...}; the script's result, 0 on a script failure
  // or without a VM.
  int32_t callHandler(int32_t ref, std::initializer_list<int32_t> args);
  // True once: the destruction of a widget runs its steps only the first time.
  bool markDestroyed() { return !destroyed_.exchange(true); }
  bool isDestroyed() const { return destroyed_; }

  // Tests: the count of size-mismatch lines printed this run starts again.
  static void resetForTests();

 protected:
  // intArg: kept for the widget kinds, unused.
  Widget(const std::shared_ptr<script::VMGame>& owner, int32_t intArg, std::shared_ptr<script::IntArray> props,
         std::u16string name);
  void registerWithOwner();
  PaintLayer* layer(int32_t n) const;

 private:
  void drawRecord(gfx::Graphics& g, script::IntArray& r);
  void drawNineSlice(gfx::Graphics& g, script::IntArray& r, int32_t X, int32_t Y);
  std::shared_ptr<gfx::ImageFrameSource> imageSetOf(script::IntArray& r) const;

  std::shared_ptr<script::IntArray> props_;
  std::weak_ptr<script::VMGame> owner_;
  std::weak_ptr<WidgetContainer> parent_;
  std::u16string name_;
  std::shared_ptr<gfx::Font> font_;
  bool notifyBounds_ = true, disabled_ = false, excluded_ = false, visible_ = true, focused_ = false,
       clipChildren_ = false, spare_ = false;
  int32_t tag_ = 0, value1_ = 0, value2_ = 0;
  std::unique_ptr<std::array<int32_t, 8>> cellData_;
  mutable std::mutex layersMutex_;
  std::array<std::unique_ptr<PaintLayer>, 3> layers_;
  std::array<int32_t, 4> rectBuffer_{};
  std::shared_ptr<script::IntArray> screenRectArray_;
  std::atomic<bool> destroyed_{false};

  friend class WidgetContainer;
};

}  // namespace qxn::ui
