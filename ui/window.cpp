/*
 * Runs a window's events: dispatch either gathers the widgets that have handlers or paints the
 * widget tree. Kinds 1 and 2 take their entries from the subtree, kind 3 from the focused widget
 * upwards; storeLists keeps them as parallel arrays, which callListFunction hands to the named
 * script function. Kind 4 paints, as a block or through the recursive paintTree. Storing, list
 * calls and painting hold the VM's monitor when there is a VM, and storeLists takes the list mutex
 * inside it. Focus moves separately, through setFocus, which notifies the old and the new widget.
 */
#include "ui/window.h"

#include <algorithm>
#include <optional>

#include "core/int32_ops.h"
#include "gfx/graphics.h"
#include "net/net_manager.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "ui/widget_kinds.h"

namespace qxn::ui {

namespace {
constexpr int32_t kPaintLogEvery = 200;
constexpr int64_t kFailureSummaryMs = 10000;

// Guards nativeSlots, which all windows of the process share.
std::mutex nativeSlotsMutex;
std::array<std::shared_ptr<Widget>, 2> nativeSlots;

std::string logText(const std::optional<std::u16string>& s) {
  return s ? platform::Log::escape(script::toUtf8(*s)) : std::string("null");
}
}  // namespace

std::shared_ptr<Widget> Window::nativeWidget(int32_t slot) {
  if (slot < 0 || slot > 1) script::throwIndex(slot, 2);
  std::lock_guard lock(nativeSlotsMutex);
  return nativeSlots[static_cast<size_t>(slot)];
}

void Window::setNativeWidget(int32_t slot, std::shared_ptr<Widget> w) {
  if (slot < 0 || slot > 1) script::throwIndex(slot, 2);
  std::lock_guard lock(nativeSlotsMutex);
  nativeSlots[static_cast<size_t>(slot)] = std::move(w);
}

void Window::resetForTests() {
  widthLimit = 2147483647;
  screenHeight = 0;
  noBackdrop = false;
  paintLogCounter = 0;
  nativeFlag = false;
  nativeIntA = 0;
  nativeIntB = 0;
  std::lock_guard lock(nativeSlotsMutex);
  nativeSlots = {};
}

std::string Window::describe() const { return "Window " + script::toUtf8(name()); }

int32_t Window::childCount() const {
  return static_cast<int32_t>(std::min<size_t>(WidgetContainer::childCount(), INT32_MAX));
}

// Kinds 1 to 4 map to slots 0 to 3 and other kinds are ignored. An empty name clears the slot, so
// handlerName returns nothing and dispatch makes no script call for that kind.
void Window::setHandler(int32_t kind, const std::u16string& functionName) {
  if (kind < 1 || kind > 4) return;
  std::lock_guard lock(namesMutex_);
  auto& slot = functions_[static_cast<size_t>(kind - 1)];
  if (functionName.empty()) {
    slot.reset();
  } else {
    slot = functionName;
  }
}

std::optional<std::u16string> Window::handlerName(int32_t kind) const {
  if (kind < 1 || kind > 4) return std::nullopt;
  std::lock_guard lock(namesMutex_);
  return functions_[static_cast<size_t>(kind - 1)];
}

script::Ref Window::widgetAt(int32_t x, int32_t y, bool skipExcluded) {
  return skipExcluded ? hitTest(x, y) : hitTestEnabled(x, y);
}

void Window::moveBy(int32_t dx, int32_t dy) {
  p(7) = core::wrapAdd(p(7), dx);
  p(8) = core::wrapAdd(p(8), dy);
  p(4) = core::wrapAdd(p(4), dy);
  setPosition(core::wrapAdd(p(3), dx), p(4));
}

// ---- focus ----

bool Window::hasFocus(const Widget* w) const {
  if (!w) return false;
  // Climbs from the focused widget to the root, so a container counts as focused while one of its
  // descendants is.
  for (std::shared_ptr<Widget> c = focusedWidget(); c; c = c->parent())
    if (c.get() == w) return true;
  return false;
}

// A null widget leaves the focus as it was. The new focus is stored before the old widget is
// notified, so a handler run for the loss already sees the new one. Focusing the widget that
// already has the focus still runs its handler twice, first with 1, then with 0.
void Window::setFocus(const std::shared_ptr<Widget>& w) {
  if (!w) return;
  auto old = focusedWidget();
  focused = w;
  if (old) {
    if (auto parent = w->parent()) parent->scrollIntoView(old, w);
    focusChanged(*old, false);
  }
  focusChanged(*w, true);
}

void Window::focusChanged(Widget& w, bool gained) {
  // The flag changes before the handler runs, so the handler sees the new state. Its first
  // argument is 0 for a gain and 1 for a loss.
  w.setFocusedFlag(gained);
  if (int32_t h = w.p(23); h != 0) w.callHandler(h, {gained ? 0 : 1, 0, 0, 0, 0});
}

// ---- event lists ----

void Window::buildList(int32_t kind, int32_t ownHandler, std::vector<std::shared_ptr<Widget>>& widgets,
                       std::vector<int32_t>& handlers) {
  // The window's own entry goes in front, because collectEntries leaves the container itself out.
  // An invisible window adds no entry for itself here.
  if (ownHandler != 0 && isVisible()) {
    widgets.push_back(shared_from_this());
    handlers.push_back(ownHandler);
  }
  collectEntries(kind, widgets, handlers);
}

void Window::storeLists(int32_t kind, const std::vector<std::shared_ptr<Widget>>& widgets,
                        const std::vector<int32_t>& handlers) {
  if (kind < 1 || kind > 3) return;
  // The three arrays are read by a common index, so a longer input is cut to the shorter one. They
  // are built before the locks are taken and replace the old arrays whole, so a reader holding an
  // earlier array keeps it unchanged.
  const size_t n = std::min(widgets.size(), handlers.size());
  auto ws = script::makeObjectArray(n);
  auto ps = script::makeObjectArray(n);
  auto hs = script::makeIntArray(n);
  for (size_t i = 0; i < n; ++i) {
    ws->items[i] = widgets[i];
    ps->items[i] = widgets[i]->properties();
    hs->data[i] = handlers[i];
  }
  auto vm = ownerVm();
  // Stays empty, and locks nothing, when the window has no VM.
  std::unique_lock<std::recursive_mutex> monitor;
  if (vm) monitor = std::unique_lock(vm->monitor());
  std::lock_guard lock(listsMutex_);
  const auto k = static_cast<size_t>(kind - 1);
  listWidgets_[k] = std::move(ws);
  listProperties_[k] = std::move(ps);
  listHandlers_[k] = std::move(hs);
}

std::shared_ptr<script::ObjectArray> Window::storedWidgets(int32_t kind) const {
  if (kind < 1 || kind > 3) return nullptr;
  std::lock_guard lock(listsMutex_);
  return listWidgets_[static_cast<size_t>(kind - 1)];
}

std::shared_ptr<script::ObjectArray> Window::storedProperties(int32_t kind) const {
  if (kind < 1 || kind > 3) return nullptr;
  std::lock_guard lock(listsMutex_);
  return listProperties_[static_cast<size_t>(kind - 1)];
}

std::shared_ptr<script::IntArray> Window::storedHandlers(int32_t kind) const {
  if (kind < 1 || kind > 3) return nullptr;
  std::lock_guard lock(listsMutex_);
  return listHandlers_[static_cast<size_t>(kind - 1)];
}

void Window::callListFunction(int32_t kind, const std::u16string& function) {
  auto vm = ownerVm();
  if (!vm) return;
  std::shared_ptr<script::ObjectArray> ws, ps;
  std::shared_ptr<script::IntArray> hs;
  // A window without children still calls the function, with empty arrays and a count of 0. With
  // children, an empty stored list means no call at all.
  if (WidgetContainer::childCount() == 0) {
    ws = script::makeObjectArray(0);
    ps = script::makeObjectArray(0);
    hs = script::makeIntArray(0);
  } else {
    ws = storedWidgets(kind);
    ps = storedProperties(kind);
    hs = storedHandlers(kind);
    if (!ws || ws->size() == 0) return;
  }
  std::lock_guard lock(vm->monitor());
  int32_t args[5] = {p(33), vm->registerObject(ws), vm->registerObject(ps), vm->registerObject(hs),
                     static_cast<int32_t>(hs->size())};
  vm->callByName(function, args);
}

// ---- dispatch ----

void Window::dispatch(int32_t kind, bool vmSuspended) {
  if (kind < 1 || kind > 4) return;
  std::vector<std::shared_ptr<Widget>> widgets;
  std::vector<int32_t> handlers;
  std::optional<std::u16string> function;
  int32_t own = 0;
  switch (kind) {
    case 1:
      function = handlerName(1);
      own = p(18);
      break;
    case 2:
      function = handlerName(2);
      own = p(21);
      break;
    case 3: {
      // Kind 3 alone looks at vmSuspended: while the VM is suspended it goes on only if
      // uiWhileSuspended is set.
      if (!isVisible() || (vmSuspended && !uiWhileSuspended)) return;
      function = handlerName(3);
      // Entries run from the innermost widget outwards; ancestors whose p(19) is zero or negative
      // are passed over.
      for (std::shared_ptr<Widget> w = focusedWidget(); w; w = w->parent()) {
        if (w->p(19) > 0) {
          widgets.push_back(w);
          handlers.push_back(w->p(19));
        }
      }
      storeLists(3, widgets, handlers);
      break;
    }
    case 4: {
      if (!isVisible()) return;
      logPaint();
      if (paintsAsBlock()) {
        // Block painting leaves function empty, so dispatch ends after clearing dirty and does not
        // walk the tree as well.
        auto vm = ownerVm();
        std::unique_lock<std::recursive_mutex> monitor;
        if (vm) monitor = std::unique_lock(vm->monitor());
        try {
          paintBlockContent();
        } catch (const std::exception& e) {
          paintFailed(e);
        }
      } else {
        function = handlerName(4);
      }
      break;
    }
  }
  // The lists are stored even when no function is named, so the stored getters still return fresh
  // ones.
  if (kind == 1 || kind == 2) {
    buildList(kind, own, widgets, handlers);
    storeLists(kind, widgets, handlers);
  }
  // Cleared before the tree walk, so a mark set by a paint handler survives to the next paint. An
  // invisible window returned earlier and keeps its mark.
  if (kind == 4) dirty = false;
  if (!function) return;
  // For painting, the function name only switches the tree walk on; the function itself is not
  // called from here.
  if (kind == 4) {
    auto g = net::NetManager::currentGraphics();
    auto vm = ownerVm();
    if (!g || !vm) return;
    std::lock_guard lock(vm->monitor());
    try {
      paintTree(*this, *g);
    } catch (const std::exception& e) {
      paintFailed(e);
    }
    return;
  }
  callListFunction(kind, *function);
}

void Window::logPaint() {
  // With the counter at 199, n becomes 200 and a line is printed; the next one comes at 400.
  int32_t n = core::wrapAdd(paintLogCounter.load(), 1);
  paintLogCounter = n;
  if (n % kPaintLogEvery != 0) return;
  platform::Log::out().println(std::string("[GWPAINT] jp=") + (paintsAsBlock() ? "true" : "false") +
                               " fp=" + std::to_string(p(20)) + " fn=" + logText(handlerName(4)) +
                               " kids=" + std::to_string(childCount()) + " xywh=" + std::to_string(p(3)) + "," +
                               std::to_string(p(4)) + "," + std::to_string(p(5)) + "," + std::to_string(p(6)));
}

// The same failure every frame would flood the log: it is printed once, then counted, with a summary now and then.
void Window::paintFailed(const std::exception& e) {
  std::string text = e.what();
  const int64_t now = platform::Clock::get().monotonicMillis();
  // Only the latest text is remembered, so two failures that alternate are each printed every
  // time.
  if (text != lastPaintFailure_) {
    lastPaintFailure_ = text;
    repeatedFailures_ = 0;
    lastSummaryMs_ = now;
    platform::Log::out().println("[EXC@VMGame:344] " + platform::Log::escape(text));
    return;
  }
  ++repeatedFailures_;
  // Checked only when a repeat arrives. With a failure every 50 ms, the repeat at 10000 ms is
  // number 200 and prints "again 200 times"; then both count and time start afresh.
  if (now - lastSummaryMs_ >= kFailureSummaryMs) {
    platform::Log::out().println("[EXC@VMGame:344] " + platform::Log::escape(text) + " (again " +
                                 std::to_string(repeatedFailures_) + " times)");
    repeatedFailures_ = 0;
    lastSummaryMs_ = now;
  }
}

// ---- the paint walk ----

void Window::paintTree(Widget& w, gfx::Graphics& g) {
  // Skips the whole subtree, not just this widget.
  if (!w.isVisible() || w.isExcluded()) return;
  const int cx = g.getClipX(), cy = g.getClipY(), cw = g.getClipWidth(), ch = g.getClipHeight();
  if (w.isClipChildren()) {
    // clipRect_ is shared by all levels of the recursion, which works because it is used up before
    // any child is painted.
    w.getScreenRect(clipRect_);
    g.setClip(clipRect_[0], clipRect_[1], clipRect_[2], clipRect_[3]);
  }
  auto vm = w.ownerVm();
  int32_t handle = 0;
  // The Graphics as a script handle, made only when a handler of this widget runs; freed and cleared with the
  // widget's paint.
  std::optional<script::HostedLoan<gfx::Graphics>> lent;
  auto run = [&](int32_t ref) {
    // Checked before each handler, since an earlier one in this same paint may have destroyed the
    // widget.
    if (!vm || w.isDestroyed()) return;  // its handle was freed
    if (!lent) lent.emplace(g, kGraphicsKind);
    // The handle is kept for the rest of this widget's paint, so its up to three handlers share
    // one.
    if (handle == 0) handle = vm->retainHandle(vm->registerObject(lent->ref()));
    int32_t args[2] = {w.p(33), handle};
    vm->execute(ref, args);
  };
  auto finish = [&] {
    if (handle != 0 && vm) vm->freeHandle(handle);
    // A clip record of this widget's layers clips its own subtree, never what is painted after it.
    if (g.getClipX() != cx || g.getClipY() != cy || g.getClipWidth() != cw || g.getClipHeight() != ch)
      g.setClip(cx, cy, cw, ch);
  };
  try {
    // Order is layer 0, own content, layer 1, children, layer 2, so layer 2 lies over the
    // children. In each slot a paint layer takes the place of the script handler, p(34), p(20) or
    // p(35).
    if (w.hasPaintLayer(0)) {
      w.paintLayer(g, 0);
    } else if (int32_t h = w.p(34); h > 0) {
      run(h);
    }
    if (auto* cp = dynamic_cast<ContentPainter*>(&w)) cp->paintContent();
    if (w.hasPaintLayer(1)) {
      w.paintLayer(g, 1);
    } else if (int32_t h = w.p(20); h > 0) {
      run(h);
    }
    if (auto* c = dynamic_cast<WidgetContainer*>(&w)) {
      if (c->paintsAsBlock()) {
        c->paintBlockContent();
      } else {
        // childArray returns a copy, so a handler that adds or removes children cannot upset this
        // loop, and each child stays alive while it is painted.
        for (const auto& child : c->childArray()) paintTree(*child, g);
      }
    }
    if (w.hasPaintLayer(2)) {
      w.paintLayer(g, 2);
    } else if (int32_t h = w.p(35); h > 0) {
      run(h);
    }
  } catch (...) {
    // Each level frees its handle and restores its clip as the exception passes up; the rest of
    // the tree goes unpainted this time.
    finish();
    throw;
  }
  finish();
}

}  // namespace qxn::ui
