/*
 * Keeps the state and the drawing that widgets have in common. Position, size, paddings, id and
 * script handle live in an integer property array that is also registered with the script VM; p(n)
 * reaches slot n. Construction draws an id, registerWithOwner() then makes the widget and its
 * array known, and dispose() frees the handle. Paint records are integer arrays too, kept by key
 * in three layers: paintLayer() walks one layer and drawRecord() draws a record by its type.
 * Script callbacks run under the VM's monitor, which a paint already holds.
 */
#include "ui/widget.h"

#include <any>

#include "core/geometry.h"
#include "core/int32_ops.h"
#include "core/screen_size.h"
#include "gfx/draw_util.h"
#include "gfx/frame_source.h"
#include "gfx/graphics.h"
#include "gfx/text_settings.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "ui/widget_container.h"
#include "ui/widget_kinds.h"
#include "ui/window.h"

namespace qxn::ui {

using core::wrapAdd;
using core::wrapSub;

namespace {
constexpr int32_t kSizeLogCap = 500;
std::atomic<int32_t> sizeLinesPrinted{0};

const char* boolText(bool v) { return v ? "true" : "false"; }
// Element i of a record, checked: a short record stops its paint here.
int32_t at(script::IntArray& r, int32_t i) { return r.at(i); }
}  // namespace

// Widgets and paint records draw their numbers from this one counter.
core::IdCounter& Widget::idCounter() {
  static core::IdCounter counter;
  return counter;
}

void Widget::resetForTests() { sizeLinesPrinted = 0; }

Widget::Widget(const std::shared_ptr<script::VMGame>& owner, int32_t, std::shared_ptr<script::IntArray> props,
               std::u16string name)
    : props_(std::move(props)), owner_(owner), name_(std::move(name)) {
  if (!props_) throw NullError("widget without a property array");
  font_ = gfx::TextSettings::defaultFont();
  // A limit of 0 stands for none; replacing it here lets later code compare or wrap against the
  // slot directly.
  if (p(13) == 0) p(13) = kUnbounded;
  if (p(15) == 0) p(15) = kUnbounded;
  p(33);  // the handle's slot must exist before an id is spent
  // In a clone this also replaces the id that came with the copied array.
  p(29) = idCounter().nextId();
}

Widget::~Widget() = default;

// Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
// object. The handle is retained until dispose() frees it.
void Widget::registerWithOwner() {
  auto game = owner();
  if (game) game->registerWidget(p(29), shared_from_this());
  p(1) = p(0);
  auto vm = ownerVm();
  if (!vm) return;
  std::lock_guard lock(vm->monitor());
  p(33) = vm->retainHandle(vm->registerObject(props_));
}

std::shared_ptr<script::ScriptVM> Widget::ownerVm() const {
  auto game = owner();
  return game ? game->vm() : nullptr;
}

std::string Widget::describe() const { return "Widget " + script::toUtf8(name_); }

// The script gets this widget's handle first, then args: the four values from setBounds() arrive
// as five arguments. The 0 returned for a destroyed widget or a missing VM looks the same as a
// handler's own 0.
int32_t Widget::callHandler(int32_t ref, std::initializer_list<int32_t> args) {
  // a destroyed widget's handle was freed and may name another object now
  if (isDestroyed()) return 0;
  auto vm = ownerVm();
  if (!vm) return 0;
  std::vector<int32_t> a;
  a.reserve(args.size() + 1);
  a.push_back(p(33));
  a.insert(a.end(), args.begin(), args.end());
  std::lock_guard lock(vm->monitor());
  return vm->callback(ref, a);
}

// ---- geometry ----

void Widget::setBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  setPosition(x, y);
  // findWindow() starts at the parent, so a window has to test itself first. With clampWidth the
  // right edge stops at the screen: x 200 and width 200 on a screen 320 wide leave 120. Without it
  // the width alone is limited, whatever x is. Both happen before the handler call, so the script
  // is told the limited width.
  auto* self = dynamic_cast<Window*>(this);
  Window* window = self && self->clampWidth ? self : findWindow();
  if (window && window->clampWidth) {
    int32_t screen = core::ScreenSize::width.load();
    if (static_cast<int64_t>(x) + w > screen) w = wrapSub(screen, x);
  } else if (w > Window::widthLimit.load()) {
    w = Window::widthLimit.load();
  }
  p(5) = w;
  p(6) = h;
  if (notifyBounds_ && p(26) != 0) callHandler(p(26), {x, y, w, h});
}

void Widget::setPosition(int32_t x, int32_t y) {
  p(3) = x;
  p(4) = y;
  // absoluteX() and absoluteY() start from slots 3 and 4, so those must be stored before.
  p(7) = absoluteX();
  p(8) = absoluteY();
}

// Shifts the stored absolute position too instead of walking up the parents, so slots 7 and 8 must
// be current beforehand.
void Widget::moveBy(int32_t dx, int32_t dy) {
  p(3) = wrapAdd(p(3), dx);
  p(4) = wrapAdd(p(4), dy);
  p(7) = wrapAdd(p(7), dx);
  p(8) = wrapAdd(p(8), dy);
}

// Unlike setBounds(), neither limits the width nor calls the bounds handler.
void Widget::setSize(int32_t w, int32_t h) {
  p(5) = w;
  p(6) = h;
}

void Widget::setContentSize(int32_t w, int32_t h) {
  p(14) = w;
  p(16) = h;
}

void Widget::setPadding(int32_t top, int32_t bottom, int32_t left, int32_t right) {
  p(10) = top;
  p(12) = bottom;
  p(9) = left;
  p(11) = right;
}

int32_t Widget::absoluteX() const {
  int32_t x = p(3);
  for (auto c = parent(); c; c = c->parent()) x = wrapAdd(x, c->p(3));
  return x;
}

int32_t Widget::absoluteY() const {
  int32_t y = p(4);
  for (auto c = parent(); c; c = c->parent()) y = wrapAdd(y, c->p(4));
  return y;
}

// Cuts the widget's rectangle with its parent's, which was itself cut by the parents above. An x
// of 90 and a width of 50 in a parent spanning 0 to 100 leave a width of 10. Each parent writes to
// its own rectBuffer_, so no level of the recursion overwrites another's result.
void Widget::getScreenRect(std::span<int32_t> out) {
  if (out.size() < 4) throw IndexError("a screen rectangle has 4 elements");
  int32_t x = wrapAdd(p(7), p(31)), y = wrapAdd(p(8), p(32)), w = p(5), h = p(6);
  auto c = parent();
  if (!c) {
    out[0] = x, out[1] = y, out[2] = w, out[3] = h;
    return;
  }
  c->getScreenRect(c->rectBuffer_);
  const auto& r = c->rectBuffer_;
  core::Geometry::intersectRect(x, y, w, h, r[0], r[1], r[2], r[3], out);
}

// The same array is returned on each call, so a caller that keeps it sees later values.
std::shared_ptr<script::IntArray> Widget::screenRectArray() {
  if (!screenRectArray_) screenRectArray_ = script::makeIntArray(4);
  getScreenRect(screenRectArray_->data);
  return screenRectArray_;
}

// ---- flags and tree ----

void Widget::setVisible(bool v) {
  visible_ = v;
  invalidate();
}

void Widget::setExcluded(bool v) {
  excluded_ = v;
  invalidate();
}

void Widget::setCellData(std::span<const int32_t> d) {
  if (d.size() < 8) throw IndexError("cell data has 8 elements");
  auto cells = std::make_unique<std::array<int32_t, 8>>();
  std::copy(d.begin(), d.begin() + 8, cells->begin());
  cellData_ = std::move(cells);
}

// Starts at the parent, so a window gets the one around it, not itself. The pointer carries no
// ownership.
Window* Widget::findWindow() const {
  for (auto c = parent(); c; c = c->parent()) {
    if (auto* w = dynamic_cast<Window*>(c.get())) return w;
  }
  return nullptr;
}

void Widget::invalidate() {
  if (Window* w = findWindow()) w->invalidate();
}

void Widget::setClipChildren(bool v) {
  clipChildren_ = v;
  platform::Log::out().println("[SETCLIP] " + script::toUtf8(name_) + " = " + boolText(v));
}

void Widget::dispose() {
  auto vm = ownerVm();
  if (!vm) return;
  std::lock_guard lock(vm->monitor());
  int32_t h = p(33);
  if (vm->resolveHandle(h)) vm->freeHandle(h);
}

// ---- copies ----

std::shared_ptr<script::IntArray> Widget::copyProperties() const {
  // A new array, so that writing to the clone's slots does not change the source.
  return std::make_shared<script::IntArray>(props_->data);
}

// The clone points to the same parent but is not added to it here. Font, clipChildren_ and paint
// layers are not copied.
void Widget::copySettingsTo(Widget& o) const {
  o.parent_ = parent_;
  o.name_ = name_;
  o.disabled_ = disabled_;
  o.excluded_ = excluded_;
  o.focused_ = focused_;
  o.notifyBounds_ = notifyBounds_;
  o.value1_ = value1_;
  o.value2_ = value2_;
  o.visible_ = visible_;
  o.tag_ = tag_;
  o.spare_ = spare_;
  if (cellData_) o.cellData_ = std::make_unique<std::array<int32_t, 8>>(*cellData_);
}

std::shared_ptr<Widget> Widget::cloneFor(const std::shared_ptr<script::VMGame>& vm) const {
  auto clone = create<Widget>(vm, 0, copyProperties(), std::u16string());
  copySettingsTo(*clone);
  return clone;
}

std::shared_ptr<script::ObjectArray> Widget::cloneMany(const std::shared_ptr<script::VMGame>& vm,
                                                       const Widget& templ, int32_t n) {
  if (n < 0) throw IndexError("negative clone count " + std::to_string(n));
  auto out = script::makeObjectArray(static_cast<size_t>(n));
  // The result holds the clones' property arrays; no reference to the widgets themselves is kept
  // here.
  for (int32_t i = 0; i < n; ++i) out->items[static_cast<size_t>(i)] = templ.cloneFor(vm)->properties();
  return out;
}

// ---- paint records ----

Widget::PaintLayer* Widget::layer(int32_t n) const {
  if (n < 0 || n > 2) return nullptr;
  // The lock covers the lookup only. The pointer stays good after it because addPaint() fills an
  // empty slot once and does not replace a layer.
  std::lock_guard lock(layersMutex_);
  return layers_[static_cast<size_t>(n)].get();
}

void Widget::addPaint(const std::shared_ptr<script::IntArray>& record) {
  if (!record) throw NullError("null paint record");
  int32_t key = idCounter().nextId();
  record->at(28) = key;
  int32_t n = record->at(27);
  platform::Log::out().println("[GADDP]  layer=" + std::to_string(n) + " type=" + std::to_string(record->at(0)) +
                               " key=" + std::to_string(key));
  if (n < 0 || n > 2) return;  // kept as the scripts expect: the record is in no layer
  PaintLayer* l;
  {
    std::lock_guard lock(layersMutex_);
    auto& slot = layers_[static_cast<size_t>(n)];
    if (!slot) slot = std::make_unique<PaintLayer>();
    l = slot.get();
  }
  l->put(key, record);
}

std::shared_ptr<script::IntArray> Widget::getPaint(int32_t key, int32_t n) const {
  PaintLayer* l = layer(n);
  return l ? l->get(key) : nullptr;
}

std::shared_ptr<script::IntArray> Widget::paintAt(int32_t index, int32_t n) const {
  PaintLayer* l = layer(n);
  if (!l || index < 0) return nullptr;
  try {
    return l->valueAt(index);
  } catch (const IndexError&) {
    return nullptr;  // at or past the end (also when it shrank meanwhile)
  }
}

void Widget::removePaint(int32_t key, int32_t n) {
  if (PaintLayer* l = layer(n)) l->remove(key);
}

// Unlike addPaint(), this takes the caller's key and creates no layer: where there is none, only
// element 28 changes.
void Widget::putPaint(const std::shared_ptr<script::IntArray>& record, int32_t key, int32_t n) {
  if (!record) throw NullError("null paint record");
  record->at(28) = key;
  if (PaintLayer* l = layer(n)) l->put(key, record);
}

// Layer numbers other than 0 and 2 mean 1. The size is read once, so the loop stays bounded when a
// script adds records meanwhile, and r keeps the current record alive if it is removed while being
// drawn.
void Widget::paintLayer(gfx::Graphics& g, int32_t n) {
  PaintLayer* l = layer(n == 0 || n == 2 ? n : 1);
  if (!l) return;
  int32_t size = l->size();
  for (int32_t i = 0; i < size; ++i) {
    auto r = paintAt(i, n == 0 || n == 2 ? n : 1);
    if (!r) continue;  // removed during the paint
    // Element 31 is read next, hence 32. Some types need more: type 2 reads element 32, and type 0
    // with a centre reads element 33.
    if (r->size() < 32) throw IndexError("a paint record has at least 32 elements, this one " +
                                         std::to_string(r->size()));
    if (r->data[31] == 1) continue;
    drawRecord(g, *r);
  }
}

std::shared_ptr<gfx::ImageFrameSource> Widget::imageSetOf(script::IntArray& r) const {
  auto vm = ownerVm();
  script::Ref object = vm ? vm->resolveHandle(at(r, 1)) : nullptr;
  std::shared_ptr<gfx::ImageFrameSource> set = std::dynamic_pointer_cast<gfx::ImageFrameSource>(object);
  // The handle may name an image set itself or an object that FrameResolver can turn into one.
  if (!set && object) set = gfx::FrameResolver::resolve(std::any(object)).images;
  if (!set) throw KindError("paint record handle " + std::to_string(at(r, 1)) + " is no image set");
  return set;
}

void Widget::drawRecord(gfx::Graphics& g, script::IntArray& r) {
  int32_t type = at(r, 0);
  if (type == 8) {
    // The rectangle is taken as it stands, without the widget's position, and stays in force for
    // the records drawn after it.
    g.setClip(at(r, 24), at(r, 25), at(r, 29), at(r, 30));
    return;
  }
  int32_t X = wrapAdd(p(7), at(r, 24)), Y = wrapAdd(p(8), at(r, 25));
  switch (type) {
    case 0:
      drawNineSlice(g, r, X, Y);
      break;
    case 1: {
      auto set = imageSetOf(r);
      // Two end caps with a stretched middle: width 100 with caps 10 and 12 wide stretches 78
      // pixels from X + 10 and puts the right cap at X + 88.
      int32_t w = at(r, 29) <= 0 ? p(5) : at(r, 29);
      int32_t left = set->frameWidth(at(r, 8)), right = set->frameWidth(at(r, 11));
      set->drawFrameTransformed(g, at(r, 8), X, Y, at(r, 16));
      gfx::DrawUtil::drawHorizontalStretch(g, wrapAdd(X, left), Y, wrapSub(wrapSub(w, left), right), set, at(r, 6),
                                           at(r, 14));
      set->drawFrameTransformed(g, at(r, 11), wrapSub(wrapAdd(X, w), right), Y, at(r, 19));
      break;
    }
    case 2: {
      auto set = imageSetOf(r);
      if (at(r, 32) != 0) {
        gfx::DrawUtil::drawVerticalStretch(g, X, Y, at(r, 26), set, at(r, 6), at(r, 14));
      } else {
        gfx::DrawUtil::drawHorizontalStretch(g, X, Y, at(r, 26), set, at(r, 6), at(r, 14));
      }
      break;
    }
    case 3: {
      int32_t w = at(r, 29) == 0 ? p(5) : at(r, 29), h = at(r, 30) == 0 ? p(6) : at(r, 30);
      int32_t colour = at(r, 2);
      // The top byte decides: 0x80FF0000 goes to the translucent fill, 0x00FF0000 is filled solid.
      if ((static_cast<uint32_t>(colour) >> 24) != 0) {
        gfx::DrawUtil::fillTranslucentRect(g, colour, X, Y, w, h);
      } else {
        g.setColor(colour);
        g.fillRect(X, Y, w, h);
      }
      break;
    }
    case 4: {
      auto vm = ownerVm();
      if (!vm) break;
      // The paint already holds the owner VM's monitor; the handle is made and freed around the hook, and the
      // Graphics is lent for the hook only.
      script::HostedLoan<gfx::Graphics> lent(g, kGraphicsKind);
      int32_t h = vm->retainHandle(vm->registerObject(lent.ref()));
      try {
        int32_t args[2] = {p(33), h};
        vm->execute(at(r, 21), args);
      } catch (...) {
        vm->freeHandle(h);
        throw;
      }
      vm->freeHandle(h);
      break;
    }
    case 5: {
      auto vm = ownerVm();
      script::Ref object = vm ? vm->resolveHandle(at(r, 23)) : nullptr;
      // A handle that resolves to nothing is skipped here, while imageSetOf() throws on one.
      if (!object) break;
      auto* icon = dynamic_cast<UnitIcon*>(object.get());
      if (!icon) throw KindError("paint record handle " + std::to_string(at(r, 23)) + " is no unit icon");
      if (at(r, 22) == 1) {
        icon->drawAnimation(g, X, Y);
      } else {
        icon->draw(g, 0, 0);
      }
      break;
    }
    case 6: {
      int32_t frame = at(r, 5);
      // Tested before the image set is looked up, so a record without a frame may carry a handle
      // that names nothing.
      if (frame < 0) break;
      auto set = imageSetOf(r);
      int32_t dw = at(r, 29), dh = at(r, 30), transform = at(r, 13), anchor = at(r, 4);
      if (dw <= 0 && dh <= 0) {
        set->drawFrameAnchored(g, frame, X, Y, transform, anchor);
        break;
      }
      int32_t fw = set->frameWidth(frame), fh = set->frameHeight(frame);
      // A side left at 0 takes the frame's own size and is not scaled in proportion: a 20 x 30
      // frame with 40 x 0 is drawn 40 x 30.
      if (dw <= 0) dw = fw;
      if (dh <= 0) dh = fh;
      set->drawFrame(g, frame, X, Y, transform, anchor, dw, dh);
      // The counter moves only for resized frames; the first 500 are logged, over all widgets
      // together.
      if ((dw != fw || dh != fh) && sizeLinesPrinted.fetch_add(1) < kSizeLogCap) {
        platform::Log::out().println("[PIMGSZ] " + script::toUtf8(name_) + " idx=" + std::to_string(frame) +
                                     " dest=" + std::to_string(dw) + "x" + std::to_string(dh) +
                                     " frame=" + std::to_string(fw) + "x" + std::to_string(fh) +
                                     " trans=" + std::to_string(transform) + " anchor=" + std::to_string(anchor));
      }
      break;
    }
    case 7: {
      int32_t length = at(r, 29) == 0 ? p(5) : at(r, 29);
      g.setColor(at(r, 2));
      g.drawLine(X, Y, wrapAdd(X, length), Y);
      break;
    }
    default:
      break;
  }
}

// Draws the corners, the edges between them, then the centre. With element 3 at 0 the border lies
// outside the given box: at X 50, width 100 and corners 8 wide, x0 is 42, the whole is 116 wide,
// and the centre covers the 100 pixels from 50. Otherwise the border lies inside the box. Each
// edge is measured by its own two corners.
void Widget::drawNineSlice(gfx::Graphics& g, script::IntArray& r, int32_t X, int32_t Y) {
  int32_t centre = at(r, 2);
  auto set = imageSetOf(r);
  int32_t w = at(r, 29) == 0 ? p(5) : at(r, 29);
  int32_t h = at(r, 30) == 0 ? p(6) : at(r, 30);
  int32_t x0 = X, y0 = Y;
  int32_t tl = at(r, 5), tr = at(r, 7), bl = at(r, 9), br = at(r, 12);
  int32_t cw1 = set->frameWidth(tl), ch1 = set->frameHeight(tl);
  int32_t cw2 = set->frameWidth(tr), ch2 = set->frameHeight(tr);
  int32_t cw3 = set->frameWidth(bl), ch3 = set->frameHeight(bl);
  int32_t cw4 = set->frameWidth(br), ch4 = set->frameHeight(br);
  if (at(r, 3) == 0) {
    x0 = wrapSub(x0, cw1);
    y0 = wrapSub(y0, ch1);
    w = wrapAdd(w, wrapAdd(cw1, cw2));
    h = wrapAdd(h, wrapAdd(ch1, ch3));
  }
  const int32_t right = wrapAdd(x0, w), bottom = wrapAdd(y0, h);
  set->drawFrameTransformed(g, tl, x0, y0, at(r, 13));
  set->drawFrameAnchored(g, tr, right, y0, at(r, 15), gfx::Graphics::TOP | gfx::Graphics::RIGHT);
  set->drawFrameAnchored(g, bl, x0, bottom, at(r, 17), gfx::Graphics::BOTTOM | gfx::Graphics::LEFT);
  set->drawFrameAnchored(g, br, right, bottom, at(r, 20), gfx::Graphics::BOTTOM | gfx::Graphics::RIGHT);
  gfx::DrawUtil::drawHorizontalStretch(g, wrapAdd(x0, cw1), y0, wrapSub(wrapSub(w, cw1), cw2), set, at(r, 6),
                                       at(r, 14));
  gfx::DrawUtil::drawHorizontalStretch(g, wrapAdd(x0, cw3), wrapSub(bottom, ch3), wrapSub(wrapSub(w, cw3), cw4),
                                       set, at(r, 10), at(r, 18));
  gfx::DrawUtil::drawVerticalStretch(g, x0, wrapAdd(y0, ch1), wrapSub(wrapSub(h, ch1), ch3), set, at(r, 8),
                                     at(r, 16));
  gfx::DrawUtil::drawVerticalStretch(g, wrapSub(right, cw2), wrapAdd(y0, ch2), wrapSub(wrapSub(h, ch2), ch4), set,
                                     at(r, 11), at(r, 19));
  // -1 means no centre, so it cannot serve as a fill colour. Returning here also spares such
  // records element 33, which decides whether the value is a frame number or a colour.
  if (centre == -1) return;
  int32_t cx = wrapAdd(x0, cw1), cy = wrapAdd(y0, ch1);
  int32_t cw = wrapSub(wrapSub(w, cw1), cw2), ch = wrapSub(wrapSub(h, ch1), ch3);
  if (at(r, 33) == 1) {
    set->drawFrame(g, centre, cx, cy, 0, gfx::Graphics::TOP | gfx::Graphics::LEFT, cw, ch);
  } else if ((static_cast<uint32_t>(centre) >> 24) != 0) {
    gfx::DrawUtil::fillTranslucentRect(g, centre, cx, cy, cw, ch);
  } else {
    g.setColor(centre);
    g.fillRect(cx, cy, cw, ch);
  }
}

}  // namespace qxn::ui
