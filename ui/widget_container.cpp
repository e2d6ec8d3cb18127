/*
 * Keeps an ordered list of child widgets and works out their places, sizes, scrolling, hit tests
 * and destruction. A layout runs in two passes: applyLayoutKind measures and places the children
 * by the kind in layoutParams_[0], then layout aligns them by the mode in layoutParams_[3] and
 * puts the side bar in place. The list and grid passes also decide which children fit and leave
 * that in the exclusion flags, firstVisible_ and lastVisible_, which scrollBy works out again
 * after a move and which painting and hit tests rely on. The side bar has the container as its
 * parent but is not in children_, so destruction, positioning and hit tests handle it apart. Walks
 * that can run script handlers go over a copy of children_, since a handler may change the list.
 */
#include "ui/widget_container.h"

#include <algorithm>
#include <unordered_set>

#include "core/geometry.h"
#include "core/int32_ops.h"
#include "platform/errors.h"
#include "script/vm_game.h"
#include "ui/widget_kinds.h"
#include "ui/window.h"

namespace qxn::ui {

using core::wrapAdd;
using core::wrapMul;
using core::wrapSub;

namespace {
int32_t halve(int32_t v) { return v / 2; }  // toward zero; INT_MIN / 2 is defined
// Null for a widget that is not a container, so callers use the result both as the test and as the
// pointer.
WidgetContainer* asContainer(Widget* w) { return dynamic_cast<WidgetContainer*>(w); }
}  // namespace

// One lock for the process, built on the first call. It is recursive, so a thread that already
// holds it can enter again.
std::recursive_mutex& WidgetContainer::containerLock() {
  static std::recursive_mutex lock;
  return lock;
}

WidgetContainer::WidgetContainer(const std::shared_ptr<script::VMGame>& owner, int32_t kind,
                                 std::shared_ptr<script::IntArray> props, std::u16string name)
    : Widget(owner, kind, std::move(props), std::move(name)) {
  // The flag also steers layout: a row or list resizes itself to its content only while its own
  // flag is set, and a grid stretches a child to its cell only while the child's flag is set.
  setNotifyBounds(true);
}

// Builds the bar from a copy of the property array, then the common settings, then the state that
// only a side bar has. A new field of SideBar that clones should keep has to be added here.
std::shared_ptr<Widget> SideBar::cloneFor(const std::shared_ptr<script::VMGame>& vm) const {
  auto clone = create<SideBar>(vm, 0, copyProperties(), std::u16string());
  copySettingsTo(*clone);
  clone->scrollPosition_ = scrollPosition_;
  clone->ticks_ = ticks_;
  clone->running_ = running_;
  clone->placement_ = placement_;
  return clone;
}

// ---- children ----

std::shared_ptr<Widget> WidgetContainer::checkedChild(int32_t index) const {
  // Valid indexes run from 0 to size - 1: with three children, both 3 and -1 throw.
  if (index < 0 || static_cast<size_t>(index) >= children_.size()) script::throwIndex(index, children_.size());
  return children_[static_cast<size_t>(index)];
}

// The outer array is new, but its elements are the children's own property arrays, so a script
// that writes to one changes the live widget.
std::shared_ptr<script::ObjectArray> WidgetContainer::childPropertyArrays() const {
  auto out = script::makeObjectArray(children_.size());
  for (size_t i = 0; i < children_.size(); ++i) out->items[i] = children_[i]->properties();
  return out;
}

std::shared_ptr<script::IntArray> WidgetContainer::childPropsAt(int32_t index) const {
  return checkedChild(index)->properties();
}

std::shared_ptr<Widget> WidgetContainer::childAt(int32_t index) const { return checkedChild(index); }

void WidgetContainer::checkAttachable(const std::shared_ptr<Widget>& w) const {
  if (!w) throw NullError("null child");
  // A widget may be listed by several containers while its parent names only the last, so the parent chain does
  // not show every path: search the child's whole subtree for this container.
  if (w.get() == this) throw ArgumentError("a container cannot hold itself or an ancestor");
  // A plain widget holds no children, so it can't close a loop. The same widget added twice is not
  // refused here.
  const auto* top = asContainer(w.get());
  if (!top) return;
  std::vector<const WidgetContainer*> pending{top};
  std::unordered_set<const WidgetContainer*> seen{top};
  while (!pending.empty()) {
    const WidgetContainer* c = pending.back();
    pending.pop_back();
    for (const auto& child : c->children_) {
      const auto* cc = asContainer(child.get());
      if (!cc) continue;
      if (cc == this) throw ArgumentError("a container cannot hold itself or an ancestor");
      // A container listed in several places is searched once, which keeps the walk short when
      // subtrees are shared.
      if (seen.insert(cc).second) pending.push_back(cc);
    }
  }
}

void WidgetContainer::attachChild(const std::shared_ptr<Widget>& w) {
  // shared_from_this needs the container to be owned by a shared_ptr already, so children can't be
  // attached from its constructor.
  w->setParent(std::static_pointer_cast<WidgetContainer>(shared_from_this()));
  // The depth is taken from this container at the moment of attaching, so a tree is best built
  // from the top down: a child put under a container at depth 2 gets 3.
  w->p(17) = wrapAdd(p(17), 1);
  invalidate();
}

void WidgetContainer::addChild(const std::shared_ptr<Widget>& w) {
  // Checked before the list changes, so a refused widget leaves children_ as it was.
  checkAttachable(w);
  children_.push_back(w);
  attachChild(w);
}

void WidgetContainer::insertChild(const std::shared_ptr<Widget>& w, int32_t index) {
  checkAttachable(w);
  // An index equal to the size is allowed and appends, hence size + 1 as the count of valid
  // places.
  if (index < 0 || static_cast<size_t>(index) > children_.size()) script::throwIndex(index, children_.size() + 1);
  children_.insert(children_.begin() + index, w);
  attachChild(w);
}

void WidgetContainer::addChildTagged(const std::shared_ptr<Widget>& w, int32_t tag) {
  addChild(w);
  // layoutBorder finds its children by this tag: 0 top, 1 bottom, 2 left, 3 right, 4 centre.
  w->setTag(tag);
}

void WidgetContainer::addClones(const Widget& templ, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    auto clone = templ.cloneFor(owner());
    addChild(clone);
    // Clone numbers start from 0 on each call: two calls with n = 3 give 0, 1, 2 twice. An n of
    // zero or less adds nothing.
    clone->p(30) = i;
  }
}

void WidgetContainer::moveChildToEnd(int32_t index) {
  // The local pointer keeps the widget alive between the erase and the new insertion, and the
  // check makes the iterator arithmetic below valid.
  auto w = checkedChild(index);
  children_.erase(children_.begin() + index);
  addChild(w);
}

void WidgetContainer::moveChildToStart(int32_t index) {
  auto w = checkedChild(index);
  children_.erase(children_.begin() + index);
  insertChild(w, 0);
}

// Looks at direct children only and gives the first place of a widget that is listed twice, or -1.
int32_t WidgetContainer::indexOfChild(const Widget* w) const {
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == w) return static_cast<int32_t>(i);
  return -1;
}

// The first match in list order wins. A widget's tag starts as 0, so a child that was never tagged
// also answers to 0.
std::shared_ptr<Widget> WidgetContainer::childByTag(int32_t tag) const {
  for (const auto& c : children_)
    if (c->tag() == tag) return c;
  return nullptr;
}

void WidgetContainer::setSideBar(const std::shared_ptr<SideBar>& s) {
  // Null takes the bar away; the code that uses sideBar_ tests it first for that reason.
  sideBar_ = s;
  if (s) s->setParent(std::static_pointer_cast<WidgetContainer>(shared_from_this()));
}

std::shared_ptr<Widget> WidgetContainer::cloneFor(const std::shared_ptr<script::VMGame>& vm) const {
  auto clone = create<WidgetContainer>(vm, 0, copyProperties(), std::u16string());
  copySettingsTo(*clone);
  return clone;
}

// ---- destruction ----

Window* WidgetContainer::windowForFocus() {
  // A window is its own focus window. The result may be null for a tree outside a window, and
  // destroyOne then leaves the focus alone.
  auto* self = dynamic_cast<Window*>(this);
  return self ? self : findWindow();
}

// The order matters: the mark comes first, so a destroy handler that destroys the same widget
// again does nothing; the handler runs while the widget is still registered; only then are the
// focus, the widget's resources and its id given up.
void WidgetContainer::destroyOne(Widget& w, Window* window) {
  if (!w.markDestroyed()) return;  // attached twice: its handler runs once
  if (w.p(22) > 0) {
    // Under the container owner's VM, as the destroy handler belongs to the tree that holds the widget.
    auto vm = ownerVm();
    if (vm) {
      int32_t args[1] = {w.p(33)};
      std::lock_guard lock(vm->monitor());
      vm->callback(w.p(22), args);
    }
  }
  // The window must not go on naming a destroyed widget as its focus.
  if (window && window->focusedWidget().get() == &w) window->focused.reset();
  w.dispose();
  // The owner is held weakly; once it is gone there is no registry left to remove the id from.
  if (auto game = w.owner()) game->unregisterWidget(w.p(29));
}

// Works from the bottom up: the children's destroy handlers run before the side bar's, and the
// container's own handler runs last.
void WidgetContainer::destroyFully(WidgetContainer& c, Window* window) {
  c.destroyChildren(window);
  if (c.sideBar_) destroyOne(*c.sideBar_, window);
  destroyOne(c, window);
}

void WidgetContainer::destroyChildren(Window* window) {
  // The copy keeps the loop valid and the children alive while destroy handlers run, even if a
  // handler changes children_.
  auto children = children_;
  for (const auto& child : children) {
    if (auto* c = asContainer(child.get())) {
      destroyFully(*c, window);
    } else {
      destroyOne(*child, window);
    }
  }
  children_.clear();
}

void WidgetContainer::destroyWidget(const std::shared_ptr<Widget>& w, Window* window) {
  if (auto* c = asContainer(w.get())) {
    destroyFully(*c, window);
  } else {
    destroyOne(*w, window);
  }
}

void WidgetContainer::removeChild(const std::shared_ptr<Widget>& w) {
  // Null is ignored. A widget that is not in this list is still destroyed, and of one listed twice
  // only the first entry is erased.
  if (!w) return;
  auto it = std::find(children_.begin(), children_.end(), w);
  if (it != children_.end()) children_.erase(it);
  auto* self = dynamic_cast<Window*>(w.get());
  destroyWidget(w, self ? self : w->findWindow());
  invalidate();
}

void WidgetContainer::removeAllChildren() {
  destroyChildren(windowForFocus());
  // The container's own side bar survives, as destroyChildren only reaches those of nested
  // containers; its position goes back because the content it scrolled is gone.
  if (sideBar_) sideBar_->resetPosition();
  invalidate();
}

// A second call repeats no handler, since markDestroyed answers true only once for a widget.
void WidgetContainer::destroy() { destroyFully(*this, windowForFocus()); }

// ---- geometry ----

void WidgetContainer::updateAbsolutePositions() {
  // Hit tests compare points with [7] and [8], so the whole subtree has to be refreshed whenever a
  // container moves, each child before its own children.
  for (const auto& child : children_) {
    child->p(7) = child->absoluteX();
    child->p(8) = child->absoluteY();
    if (auto* c = asContainer(child.get())) {
      c->updateAbsolutePositions();
      if (c->sideBar_) {
        c->sideBar_->p(7) = c->sideBar_->absoluteX();
        c->sideBar_->p(8) = c->sideBar_->absoluteY();
      }
    }
  }
}

void WidgetContainer::placeSideBar() {
  if (!sideBar_) return;
  // The bar takes its width from its own content width [14] and its height from the container. In
  // a container 200 wide, a bar of 10 goes to x = 95 when centred and x = 190 at the right edge;
  // with another placement it stays where it is.
  SideBar& s = *sideBar_;
  int32_t W = p(5), H = p(6);
  if (s.placement() == SideBar::kCentred) {
    s.setBounds(halve(wrapSub(W, s.p(14))), 0, s.p(14), H);
  } else if (s.placement() == SideBar::kRightEdge) {
    s.setBounds(wrapSub(W, s.p(14)), 0, s.p(14), H);
  }
}

void WidgetContainer::setBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  // First, because the absolute positions and the side bar's place are worked out from the new
  // values.
  Widget::setBounds(x, y, w, h);
  updateAbsolutePositions();
  placeSideBar();
}

void WidgetContainer::setPosition(int32_t x, int32_t y) {
  Widget::setPosition(x, y);
  updateAbsolutePositions();
  // The container's size has not changed, so the bar needs only a position, not new bounds.
  if (!sideBar_) return;
  SideBar& s = *sideBar_;
  if (s.placement() == SideBar::kCentred) {
    s.setPosition(halve(wrapSub(p(5), s.p(14))), 0);
  } else if (s.placement() == SideBar::kRightEdge) {
    s.setPosition(wrapSub(p(5), s.p(14)), 0);
  }
}

void WidgetContainer::moveBy(int32_t dx, int32_t dy) {
  Widget::moveBy(dx, dy);
  updateAbsolutePositions();
}

// ---- layout ----

void WidgetContainer::setLayoutParams(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  // Slot [0] is the kind and [3] the alignment mode of layout. For rows, lists and grids [1] and
  // [2] are the horizontal and vertical gaps, and [4] and [5] are rows and columns, or the cell
  // size for kind 8. Kind 17 uses [1] to [4] as its four gaps.
  layoutParams_ = {a, b, c, d, e, f};
}
void WidgetContainer::setRowLayout(int32_t gap, int32_t mode) {
  // Only the slots named here change; the others keep what an earlier call left in them.
  layoutParams_[0] = 1, layoutParams_[1] = gap, layoutParams_[3] = mode;
}
void WidgetContainer::setStretchLayout(int32_t gap, int32_t mode) {
  layoutParams_[0] = 2, layoutParams_[2] = gap, layoutParams_[3] = mode;
}
void WidgetContainer::setGridLayout(int32_t rows, int32_t columns) {
  // The grid also reads the gaps in [1] and [2], which are not set here: set them before, for
  // instance with setLayoutParams.
  layoutParams_[0] = 4, layoutParams_[4] = rows, layoutParams_[5] = columns;
}
void WidgetContainer::setLayoutKind8(int32_t gapX, int32_t gapY, int32_t cellWidth, int32_t cellHeight) {
  // Mode 256 stretches children only for kinds 1 and 2; with kind 8 it just makes layout go on
  // into the enabled children.
  layoutParams_ = {8, gapX, gapY, 256, cellWidth, cellHeight};
}
void WidgetContainer::setGridLayoutKind16(int32_t rows, int32_t columns) {
  layoutParams_[0] = 16, layoutParams_[4] = rows, layoutParams_[5] = columns;
}
void WidgetContainer::setLayoutKind17(int32_t a, int32_t b, int32_t c, int32_t d) {
  // The gaps are, in order, below the top child, above the bottom one, right of the left one and
  // left of the right one.
  layoutParams_[0] = 17, layoutParams_[1] = a, layoutParams_[2] = b, layoutParams_[3] = c, layoutParams_[4] = d;
}

// A measure handler in [24] decides if there is one, and is told the maximum width; otherwise it
// is content plus padding. A limit below 1 means no cap: content 80 with padding 5 and 5 gives 90
// for limit 0 and 60 for limit 60. A handler that fails counts as 0.
int32_t WidgetContainer::measureWidth(Widget& c, int32_t limit) {
  int32_t v = c.p(24) != 0 ? c.callHandler(c.p(24), {c.p(13)}) : wrapAdd(c.p(14), wrapAdd(c.p(9), c.p(11)));
  return limit >= 1 && limit < v ? limit : v;
}

// The handler gets the width already chosen, so callers have to settle the width first.
int32_t WidgetContainer::measureHeight(Widget& c, int32_t width, int32_t limit) {
  int32_t v =
      c.p(25) != 0 ? c.callHandler(c.p(25), {width, c.p(15)}) : wrapAdd(c.p(16), wrapAdd(c.p(10), c.p(12)));
  return limit >= 1 && limit < v ? limit : v;
}

void WidgetContainer::applyLayout() {
  // The second pass moves children from the places the first one gave them and reads its
  // sideBarShown_, so the two can't change places.
  applyLayoutKind();
  layout();
}

void WidgetContainer::applyLayoutKind() {
  switch (layoutParams_[0]) {
    case 0: {
      // Kind 0 leaves the direct children where they are but still lets enabled nested containers
      // arrange their own.
      auto children = children_;
      for (const auto& child : children)
        if (auto* c = asContainer(child.get()); c && child->isEnabled()) c->applyLayoutKind();
      break;
    }
    case 1:
      layoutRow();
      break;
    case 2:
      layoutList();
      break;
    case 4:
      layoutGridByCount();
      break;
    case 8:
      layoutGridBySize();
      break;
    case 17:
      layoutBorder();
      break;
    default:
      break;
  }
}

void WidgetContainer::layoutRow() {
  const auto& L = layoutParams_;
  int32_t x = p(9), y = p(10), tallest = 0;
  auto children = children_;
  for (const auto& child : children) {
    if (!child->isEnabled()) continue;
    // A nested container goes first: its own layout sets the content size that the measuring below
    // reads.
    if (auto* c = asContainer(child.get())) c->applyLayoutKind();
    int32_t w = measureWidth(*child, 0);
    int32_t h = measureHeight(*child, w, 0);
    child->setBounds(x, y, w, h);
    x = wrapAdd(x, wrapAdd(w, L[1]));
    tallest = std::max(tallest, h);
  }
  // x now stands one gap past the last child, so the gap comes off. With padding 4 and 4, gap 2
  // and widths 10 and 20, x goes 4, 16, 38: the row is 38 - 2 + 4 = 40 wide and its content 38 - 2
  // - 4 = 32.
  if (notifiesBounds()) {
    setSize(wrapAdd(wrapSub(x, L[1]), p(11)), wrapAdd(tallest, wrapAdd(p(10), p(12))));
    setContentSize(wrapSub(wrapSub(x, L[1]), p(9)), tallest);
  }
}

void WidgetContainer::layoutList() {
  const auto& L = layoutParams_;
  int32_t x = p(9), y = p(10), widest = 0, overflowY = 0;
  bool hiding = false;
  firstVisible_ = -1, lastVisible_ = -1;
  auto children = children_;
  for (size_t i = 0; i < children.size(); ++i) {
    Widget& c = *children[i];
    // Clears what the last layout or scroll decided, so that this pass starts fresh.
    c.setExcluded(false);
    if (!c.isEnabled()) continue;
    if (auto* cc = asContainer(&c)) cc->applyLayoutKind();
    int32_t w = measureWidth(c, 0);
    int32_t h = measureHeight(c, w, 0);
    c.setBounds(x, y, w, h);
    if (overflowY == 0) {
      // Summed in 64 bits, because [15] can be kUnbounded and a wrapped sum would look as if it
      // fitted. With maximum height 100 and bottom padding 5, a child of 20 at y = 80 reaches 105
      // and is over. In partial mode only the child's content height counts, without the padding.
      bool over = partialVisible_ ? static_cast<int64_t>(y) + c.p(16) > p(15)
                                  : static_cast<int64_t>(y) + h + p(12) > p(15);
      if (over) hiding = true;
    }
    // From the first child that doesn't fit, the later enabled ones are excluded too. They have
    // still been given bounds, so scrolling can bring them in. overflowY keeps the y of the first
    // one: the end of the visible part.
    if (hiding) {
      c.setExcluded(true);
      if (overflowY == 0) {
        if (firstVisible_ == -1) firstVisible_ = 0;
        if (lastVisible_ == -1) lastVisible_ = static_cast<int32_t>(i) - 1;
        overflowY = y;
      }
    }
    y = wrapAdd(y, wrapAdd(h, L[2]));
    widest = std::max(widest, w);
  }
  if (firstVisible_ == -1) firstVisible_ = 0;
  if (lastVisible_ == -1) lastVisible_ = static_cast<int32_t>(children.size()) - 1;
  if (overflowY >= 1) {
    sideBarShown_ = true;
    // The range is the height of what was left out. Five children of 20 without gaps or padding
    // under a maximum of 60 give overflowY = 60 and y = 100, so the range is 40; y then goes back
    // to 60 so the container is sized to the visible part.
    if (sideBar_) sideBar_->setScrollRange(wrapSub(y, overflowY));
    y = overflowY;
  } else {
    sideBarShown_ = false;
  }
  if (notifiesBounds()) {
    int32_t contentBottom = wrapSub(y, L[2]);
    int32_t width = wrapAdd(p(9), wrapAdd(widest, p(11)));
    // The content width from before this pass acts as the lower bound, so it has to be read before
    // setContentSize replaces it below.
    if (width < p(14)) {
      width = p(14);
    } else if (width > p(13)) {
      width = p(13);
    }
    if (static_cast<int64_t>(contentBottom) + p(12) > p(15)) contentBottom = wrapSub(p(15), p(12));
    {
      std::lock_guard lock(containerLock());
      setSize(width, wrapAdd(contentBottom, p(12)));
    }
    setContentSize(widest, wrapSub(contentBottom, p(10)));
  }
}

void WidgetContainer::layoutGridByCount() {
  const auto& L = layoutParams_;
  int32_t R = L[4], C = L[5];
  // Also keeps the divisions below away from zero.
  if (R < 1 || C < 1) return;
  int32_t iw = wrapSub(wrapSub(p(5), p(9)), p(11)), ih = wrapSub(wrapSub(p(6), p(10)), p(12));
  // There is one gap fewer than columns, so a gap is added before dividing and taken off each
  // cell. For inner width 100, gap 4 and 3 columns: 104 / 3 = 34, less 4 is 30, and 3 * 30 + 2 * 4
  // = 98 fits.
  int32_t cw = wrapSub(core::checkedDiv(wrapAdd(iw, L[1]), C), L[1]);
  int32_t ch = wrapSub(core::checkedDiv(wrapAdd(ih, L[2]), R), L[2]);
  placeGridCells(p(9), p(10), iw, ih, cw, ch, R, C);
}

void WidgetContainer::layoutGridBySize() {
  const auto& L = layoutParams_;
  int32_t iw = wrapSub(wrapSub(p(5), p(9)), p(11)), ih = wrapSub(wrapSub(p(6), p(10)), p(12));
  int32_t dx = wrapAdd(L[1], L[4]), dy = wrapAdd(L[2], L[5]);
  if (dx == 0 || dy == 0) return;
  // The reverse sum: as many cells as fit, counting one gap less than cells. Inner width 100 with
  // cells of 30 and gap 4 gives 104 / 34 = 3 columns.
  int32_t C = core::checkedDiv(wrapAdd(iw, L[1]), dx);
  int32_t R = core::checkedDiv(wrapAdd(ih, L[2]), dy);
  placeGridCells(p(9), p(10), iw, ih, L[4], L[5], R, C);
}

void WidgetContainer::placeGridCells(int32_t x0, int32_t y0, int32_t iw, int32_t ih, int32_t cw, int32_t ch,
                                     int32_t R, int32_t C) {
  const auto& L = layoutParams_;
  if (C == 0) return;
  const int32_t stepX = wrapAdd(cw, L[1]), stepY = wrapAdd(ch, L[2]);
  // Centres the block of cells. C * stepX counts one gap too many, and the half gap added to each
  // cell below makes up for it: for inner width 100, cells of 30 and gap 4 the shift is -1, the
  // cells start at 1, 35 and 69, and 1 remains on either side.
  x0 = wrapAdd(x0, halve(wrapSub(iw, wrapMul(C, stepX))));
  y0 = wrapAdd(y0, halve(wrapSub(ih, wrapMul(R, stepY))));
  auto children = children_;
  const int64_t n = static_cast<int64_t>(children.size());
  int64_t rowsNeeded = n / C + (n % C != 0 ? 1 : 0);
  if (C > 0) {
    // Disabled children take up a cell as well, unlike in a row or list.
    for (int64_t k = 0; k < n; ++k) {
      int32_t r = static_cast<int32_t>(k / C), c = static_cast<int32_t>(k % C);
      int32_t cx = wrapAdd(wrapAdd(x0, wrapMul(c, stepX)), halve(L[1]));
      int32_t cy = wrapAdd(wrapAdd(y0, wrapMul(r, stepY)), halve(L[2]));
      Widget& w = *children[static_cast<size_t>(k)];
      if (w.notifiesBounds()) {
        w.setBounds(cx, cy, cw, ch);
      } else {
        // A child that does not follow its bounds keeps its own size and is centred in the cell.
        w.setBounds(wrapAdd(cx, halve(wrapSub(cw, w.p(5)))), wrapAdd(cy, halve(wrapSub(ch, w.p(6)))), w.p(5),
                    w.p(6));
      }
    }
  }
  // In 64 bits, so a large row and column count can't wrap. Seven children in 2 rows of 3 exceed
  // the capacity of 6: three rows are needed, the scroll range is one row step, lastVisible_ is 5
  // and child 6 is excluded.
  const int64_t capacity = static_cast<int64_t>(R) * C;
  if (capacity < n) {
    sideBarShown_ = true;
    if (sideBar_) sideBar_->setScrollRange(wrapMul(static_cast<int32_t>(rowsNeeded - R), stepY));
    firstVisible_ = 0;
    lastVisible_ = static_cast<int32_t>(std::max<int64_t>(capacity, 0) - 1);
    for (int64_t k = 0; k < n; ++k) children[static_cast<size_t>(k)]->setExcluded(k >= capacity);
  } else {
    sideBarShown_ = false;
    if (sideBar_) sideBar_->setScrollRange(0);
    firstVisible_ = 0;
    lastVisible_ = static_cast<int32_t>(n - 1);
    for (const auto& w : children) w->setExcluded(false);
  }
}

void WidgetContainer::layoutGrid() {
  const auto& L = layoutParams_;
  int32_t C = L[5], R = L[4];
  if (C == 0 || R == 0) return;
  int32_t iw = wrapSub(wrapSub(p(5), p(9)), p(11)), ih = wrapSub(wrapSub(p(6), p(10)), p(12));
  int32_t cw = core::checkedDiv(iw, C), ch = core::checkedDiv(ih, R);
  // A cell width of 0 would be the divisor of the remainder below.
  if (cw == 0) return;
  int32_t leftover = core::checkedRem(iw, cw);
  auto children = children_;
  for (const auto& child : children) {
    // Cell data is column, row, column span, row span, then the top, bottom, left and right
    // margins. With cells 20 wide and no padding, column 1, span 2, left margin 3 and right margin
    // 2 give x = 23 and a base width of 40 - 5 = 35. Children without it are left alone.
    const auto* d = child->cellData();
    if (!d) continue;
    const auto& c = *d;
    int32_t x = wrapAdd(wrapAdd(p(9), wrapMul(cw, c[0])), c[6]);
    int32_t y = wrapAdd(wrapAdd(p(10), wrapMul(ch, c[1])), c[4]);
    int32_t w = wrapSub(wrapSub(wrapMul(cw, c[2]), c[6]), c[7]);
    int32_t h = wrapSub(wrapSub(wrapMul(ch, c[3]), c[4]), c[5]);
    if (wrapMul(wrapAdd(c[0], c[2]), cw) == wrapMul(C, cw)) w = wrapAdd(w, wrapAdd(leftover, 1));
    if (child->notifiesBounds()) {
      child->setBounds(x, y, w, h);
    } else {
      child->setBounds(wrapAdd(x, halve(wrapSub(w, child->p(5)))), wrapAdd(y, halve(wrapSub(h, child->p(6)))),
                       child->p(5), child->p(6));
    }
  }
}

void WidgetContainer::layoutBorder() {
  const auto& L = layoutParams_;
  const int32_t W = p(5), H = p(6);
  int32_t x = p(9), y = p(10);
  // fw and fh are the free space, which shrinks with each side placed. Top and bottom go first and
  // span the full inner width, left and right share the height between them, and the centre gets
  // the rest.
  int32_t fw = wrapSub(wrapSub(W, p(9)), p(11)), fh = wrapSub(wrapSub(H, p(10)), p(12));
  auto tc = childByTag(0), bc = childByTag(1), lc = childByTag(2), rc = childByTag(3), cc = childByTag(4);
  auto layoutIf = [](const std::shared_ptr<Widget>& w) {
    if (auto* c = asContainer(w.get()); c && w->isEnabled()) c->applyLayoutKind();
  };
  if (tc) {
    // Set before the nested layout and the measuring, so that both can work with the final width.
    tc->p(5) = fw;
    layoutIf(tc);
    int32_t h = measureHeight(*tc, fw, fh);
    tc->setBounds(x, y, fw, h);
    y = wrapAdd(y, wrapAdd(tc->p(6), L[1]));
    fh = wrapSub(fh, wrapAdd(tc->p(6), L[1]));
  }
  if (bc) {
    bc->p(5) = fw;
    layoutIf(bc);
    int32_t h = measureHeight(*bc, fw, fh);
    bc->setBounds(x, wrapSub(wrapSub(H, h), p(12)), fw, h);
    fh = wrapSub(fh, wrapAdd(bc->p(6), L[2]));
  }
  if (lc) {
    layoutIf(lc);
    int32_t w = measureWidth(*lc, fw);
    // With no height left to share out, the child is as high as it measures.
    int32_t h = fh != 0 ? fh : measureHeight(*lc, w, 0);
    lc->setBounds(x, y, w, h);
    x = wrapAdd(x, wrapAdd(lc->p(5), L[3]));
    fw = wrapSub(fw, wrapAdd(lc->p(5), L[3]));
  }
  if (rc) {
    layoutIf(rc);
    int32_t w = measureWidth(*rc, fw);
    int32_t h = fh != 0 ? fh : measureHeight(*rc, w, 0);
    rc->setBounds(wrapSub(wrapSub(W, w), p(11)), y, w, h);
    fw = wrapSub(fw, wrapAdd(rc->p(5), L[4]));
  }
  if (cc) {
    cc->setBounds(x, y, fw, fh);
    if (auto* c = asContainer(cc.get()); c && cc->isEnabled()) {
      c->applyLayoutKind();
      // The centre's own layout may have resized it to its content, as layoutRow does; this gives
      // it back the free space.
      cc->setBounds(x, y, fw, fh);
    }
  }
  auto el = [](const std::shared_ptr<Widget>& w, int32_t i) { return w ? w->p(i) : 0; };
  // A free width or height of 0 makes the container report the extent its parts add up to as
  // content size, which a parent's measuring then reads.
  if (fw == 0) {
    int32_t sides = wrapAdd(wrapAdd(wrapAdd(L[3], L[4]), wrapAdd(el(lc, 5), el(rc, 5))), el(cc, 5));
    p(14) = std::max(std::max(el(tc, 5), el(bc, 5)), sides);
  }
  if (fh == 0) {
    p(16) = wrapAdd(wrapAdd(wrapAdd(std::max({el(lc, 6), el(rc, 6), el(cc, 6)}), L[1]), wrapAdd(L[2], el(tc, 6))),
                    el(bc, 6));
  }
}

void WidgetContainer::layout() {
  const auto& L = layoutParams_;
  const int32_t sb = sideBarShown_ ? kSideBarWidth : 0;
  const int32_t iw = wrapSub(wrapSub(p(5), p(9)), p(11)), ih = wrapSub(wrapSub(p(6), p(10)), p(12));
  auto children = children_;
  const int32_t n = static_cast<int32_t>(std::min<size_t>(children.size(), INT32_MAX));
  auto sub = [](const std::shared_ptr<Widget>& w) {
    if (auto* c = asContainer(w.get())) c->layout();
  };
  switch (L[3]) {
    case 256:
      if (L[0] == 1) {
        if (n == 0) break;
        // Equal cells across the inner width: 100 with gap 5 and 3 children gives (100 - 10) / 3 =
        // 30, at offsets 0, 35 and 70. A disabled child is skipped but its cell stays empty.
        int32_t cell = core::checkedDiv(wrapSub(iw, wrapMul(n - 1, L[1])), n);
        for (int32_t i = 0; i < n; ++i) {
          Widget& c = *children[static_cast<size_t>(i)];
          if (!c.isEnabled()) continue;
          int32_t cx = wrapAdd(p(9), wrapMul(wrapAdd(cell, L[1]), i));
          if (notifiesBounds()) {
            c.setBounds(cx, c.p(4), cell, c.p(6));
          } else {
            c.setBounds(wrapAdd(cx, halve(wrapSub(cell, c.p(5)))), c.p(4), c.p(5), c.p(6));
          }
          sub(children[static_cast<size_t>(i)]);
        }
      } else if (L[0] == 2) {
        for (const auto& c : children) {
          if (!c->isEnabled()) continue;
          c->setBounds(c->p(3), c->p(4), iw, c->p(6));
          // Leaves room for the side bar when the first pass has decided to show it.
          c->setSize(wrapSub(iw, sb), c->p(6));
          sub(c);
        }
      } else {
        for (const auto& c : children)
          if (c->isEnabled()) sub(c);
      }
      break;
    case 512:
      for (const auto& c : children) {
        if (!c->isEnabled()) continue;
        // The shift is added to the place from the first pass, so this pass needs fresh positions
        // and would shift again if run twice. With inner width 100, a child of 40 at x = 8 moves
        // to 8 + 30 = 38.
        c->setPosition(wrapAdd(c->p(3), halve(wrapSub(iw, c->p(5)))), c->p(4));
        c->setSize(wrapSub(c->p(5), sb), c->p(6));
        sub(c);
      }
      break;
    case 1024:
      for (const auto& c : children) {
        if (!c->isEnabled()) continue;
        c->setPosition(c->p(3), wrapAdd(c->p(4), halve(wrapSub(ih, c->p(6)))));
        sub(c);
      }
      break;
    case 0:
      for (const auto& c : children)
        if (c->isEnabled()) sub(c);
      break;
    default:
      break;
  }
  // Last, as the first pass may have changed this container's own size.
  placeSideBar();
}

// ---- scrolling ----

void WidgetContainer::scrollBy(int32_t dx, int32_t dy) {
  firstVisible_ = -1, lastVisible_ = -1;
  if (sideBar_) {
    int32_t pos = sideBar_->scrollPosition(), range = sideBar_->scrollRange();
    // A positive dy moves the content down, towards the start, so it lowers the scroll position.
    // At either end dy is cut to what is left: at position 10 with range 30, dy = -50 becomes -20
    // and dy = 15 becomes 10.
    int64_t q = static_cast<int64_t>(pos) - dy;
    if (q > range) {
      dy = wrapSub(pos, range);
      sideBar_->setScrollPosition(range);
    } else if (q < 0) {
      sideBar_->setScrollPosition(0);
      dy = pos;
    } else {
      sideBar_->setScrollPosition(static_cast<int32_t>(q));
    }
  }
  auto children = children_;
  const int32_t last = static_cast<int32_t>(children.size()) - 1;
  for (int32_t i = 0; i <= last; ++i) {
    Widget& c = *children[static_cast<size_t>(i)];
    c.setPosition(wrapAdd(c.p(3), dx), wrapAdd(c.p(4), dy));
    bool inside = partialVisible_
                      ? core::Geometry::rectsOverlap(c.p(3), c.p(4), c.p(5), c.p(6), 0, 0, p(5), p(6))
                      : core::Geometry::rectContainsRect(0, 0, p(5), p(6), c.p(3), c.p(4), c.p(5), c.p(6));
    if (inside) {
      c.setExcluded(false);
      if (firstVisible_ == -1) firstVisible_ = i;
      // The range normally closes at the first child outside the view after a visible one; this
      // covers the case where the last child is visible. If no child is inside, both indexes stay
      // -1.
      if (i == last && lastVisible_ == -1) lastVisible_ = i;
    } else {
      c.setExcluded(true);
      if (lastVisible_ == -1 && firstVisible_ != -1) lastVisible_ = i - 1;
    }
  }
  updateAbsolutePositions();
}

void WidgetContainer::scrollDownStep() {
  // Moves the content up by the distance between the last visible child and the next: at y = 40
  // and y = 60 that is -20. Nothing happens at the end or while no child is visible.
  int32_t k = lastVisible_;
  if (k < 0 || static_cast<size_t>(k) + 1 >= children_.size()) return;
  scrollBy(0, wrapSub(checkedChild(k)->p(4), checkedChild(k + 1)->p(4)));
}

void WidgetContainer::scrollUpStep() {
  // The mirror of scrollDownStep, with k as the child just before the first visible one.
  int32_t k = firstVisible_ - 1;
  if (k < 0 || static_cast<size_t>(k) + 1 >= children_.size()) return;
  scrollBy(0, wrapSub(checkedChild(k + 1)->p(4), checkedChild(k)->p(4)));
}

void WidgetContainer::scrollIntoView(const std::shared_ptr<Widget>& from, const std::shared_ptr<Widget>& to) {
  if (!from || !to || from == to) return;
  const int32_t H = p(6);
  const int64_t ty = to->p(4), th = to->p(6);
  // In partial mode a child that crosses the upper or lower edge counts as not excluded, yet still
  // has to be scrolled fully in. In a view 100 high, a child of 20 at y = 90 is such a case.
  const bool straddles = partialVisible_ && ((ty < 0 && ty + th > 0) || (ty < H && ty + th > H));
  if (!to->isExcluded() && !straddles) return;
  // A layout or scroll may have left no range; scrollBy works it out again.
  if (firstVisible_ == -1 || lastVisible_ == -1) {
    scrollBy(0, 2);
    scrollBy(0, -2);
  }
  // No child inside the view: there is no distance to scroll by.
  if (firstVisible_ < 0 || lastVisible_ < 0 || children_.empty()) return;
  auto F = checkedChild(firstVisible_), L = checkedChild(lastVisible_);
  const int32_t fy = from->p(4);
  const bool fromExcluded = from->isExcluded();
  auto lastBottom = wrapAdd(L->p(4), L->p(6));
  int32_t dy;
  // Going to the first child undoes the whole scroll position, which brings the content back to
  // its start.
  if (to == children_.front()) {
    dy = sideBar_ ? sideBar_->scrollPosition() : 0;
  } else if (to == children_.back()) {
    // Lines up the target's bottom with that of the last visible child: with lastBottom 100, a
    // target of 20 at y = 120 gives dy = -40 and ends at 80 to 100.
    dy = wrapSub(wrapSub(lastBottom, to->p(4)), to->p(6));
  } else if (to->p(4) < fy && !fromExcluded) {
    // Moving up from a visible child puts the target's top at the first visible child's, or at the
    // view's edge if it was only cut off.
    dy = straddles ? wrapSub(0, to->p(4)) : wrapSub(F->p(4), to->p(4));
  } else if (to->p(4) < fy) {
    dy = wrapSub(wrapAdd(F->p(4), F->p(6)), to->p(4));
  } else if (!fromExcluded) {
    dy = straddles ? wrapSub(wrapSub(H, to->p(4)), to->p(6)) : wrapSub(wrapSub(lastBottom, to->p(4)), to->p(6));
  } else if (to->p(4) > fy) {
    // When the starting child is out of view too, it is the one moved to the first visible place,
    // and the target follows below it.
    dy = wrapSub(F->p(4), fy);
  } else {
    dy = wrapSub(lastBottom, fy);
  }
  scrollBy(0, dy);
}

void WidgetContainer::scrollToShow(const std::shared_ptr<Widget>& w) {
  if (!sideBar_ || sideBar_->scrollRange() < 1 || children_.empty()) return;
  // Only the position is reset here, so this expects the children at the places a layout gives
  // them.
  sideBar_->setScrollPosition(0);
  scrollIntoView(children_.front(), w);
}

void WidgetContainer::refreshChildFocus() {
  Window* window = findWindow();
  if (!window) window = dynamic_cast<Window*>(this);
  if (!window) return;
  auto focused = window->focusedWidget();
  if (!focused) return;
  auto children = children_;
  for (const auto& child : children) {
    auto* c = asContainer(child.get());
    if (!c) continue;
    // Only the container that directly holds the focus scrolls to it; others show their first
    // child. Deeper holders are reached by the recursion below.
    if (c->indexOfChild(focused.get()) >= 0) {
      c->scrollToShow(focused);
    } else if (!c->children_.empty()) {
      c->scrollToShow(c->children_.front());
    }
    c->refreshChildFocus();
  }
}

// ---- walks and hit tests ----

void WidgetContainer::collectEntries(int32_t kind, std::vector<std::shared_ptr<Widget>>& widgets,
                                     std::vector<int32_t>& handlers) {
  auto children = children_;
  // The two vectors grow together: handlers[i] belongs to widgets[i].
  for (const auto& c : children) {
    if (kind == 1) collectCycle(c, widgets, handlers);
    if (kind == 2) collectMessage(c, widgets, handlers);
  }
}

void WidgetContainer::collectCycle(const std::shared_ptr<Widget>& w, std::vector<std::shared_ptr<Widget>>& widgets,
                                   std::vector<int32_t>& handlers) {
  // A hidden or excluded widget is skipped with its whole subtree, so nothing below it ticks or
  // gets its cycle handler collected.
  if (!w->isVisible() || w->isExcluded()) return;
  if (auto* t = dynamic_cast<TickingWidget*>(w.get()); t && t->isRunning()) t->tick();
  if (int32_t h = w->p(18); h > 0) {
    widgets.push_back(w);
    handlers.push_back(h);
  }
  if (auto* c = asContainer(w.get())) {
    auto children = c->children_;
    for (const auto& child : children) collectCycle(child, widgets, handlers);
    if (c->sideBarShown_ && c->sideBar_) c->sideBar_->tick();
  }
}

void WidgetContainer::collectMessage(const std::shared_ptr<Widget>& w, std::vector<std::shared_ptr<Widget>>& widgets,
                                     std::vector<int32_t>& handlers) {
  // There is no test of visibility here, so hidden and excluded widgets still get their messages.
  if (int32_t h = w->p(21); h > 0) {
    widgets.push_back(w);
    handlers.push_back(h);
  }
  if (auto* c = asContainer(w.get())) {
    auto children = c->children_;
    for (const auto& child : children) collectMessage(child, widgets, handlers);
  }
}

void WidgetContainer::paintBlockContent() {
  if (auto* cp = dynamic_cast<ContentPainter*>(this)) cp->paintContent();
  paintChildContents();
}

void WidgetContainer::paintChildContents() {
  auto children = children_;
  // A parent paints before its children, so theirs goes over it. An excluded child takes its whole
  // subtree out.
  for (const auto& child : children) {
    if (child->isExcluded()) continue;
    if (auto* cp = dynamic_cast<ContentPainter*>(child.get())) cp->paintContent();
    if (auto* c = asContainer(child.get())) c->paintChildContents();
  }
}

bool WidgetContainer::holds(Widget& w, int32_t x, int32_t y) const {
  // The point is in absolute coordinates, so [7] and [8] must be up to date.
  return core::Geometry::pointInRect(w.p(7), w.p(8), w.p(5), w.p(6), x, y);
}

namespace {
bool touchable(Widget& w) { return w.p(27) == 1 || w.p(28) == 1; }
bool chainVisible(const Widget& w) {
  if (!w.isVisible()) return false;
  for (auto c = w.parent(); c; c = c->parent())
    if (!c->isVisible()) return false;
  return true;
}
}  // namespace

std::shared_ptr<Widget> WidgetContainer::hitTest(int32_t x, int32_t y) {
  auto children = children_;
  // From the back, so that of overlapping children the later one, painted over the others, is hit
  // first.
  for (size_t i = children.size(); i-- > 0;) {
    const auto& child = children[i];
    auto* c = asContainer(child.get());
    // A container with no width or no height is searched too, as its children can lie outside its
    // empty box. The order is its children, then its side bar, then the container itself.
    if (c && child->isVisible() && (holds(*child, x, y) || child->p(5) == 0 || child->p(6) == 0)) {
      if (auto r = c->hitTest(x, y)) return r;
      auto s = c->sideBar_;
      if (c->sideBarShown_ && s && touchable(*s) && holds(*s, x, y)) return s;
    }
    if (touchable(*child) && !child->isExcluded() && holds(*child, x, y) && chainVisible(*child)) return child;
  }
  return nullptr;
}

std::shared_ptr<Widget> WidgetContainer::hitTestEnabled(int32_t x, int32_t y) {
  auto children = children_;
  // Goes forward, so the earlier of two overlapping children wins, and reads neither the touch
  // flags nor the enabled flag.
  for (const auto& child : children) {
    auto* c = asContainer(child.get());
    if (c && child->isVisible() && (holds(*child, x, y) || child->p(5) == 0 || child->p(6) == 0)) {
      if (auto r = c->hitTestEnabled(x, y)) return r;
      if (c->sideBarShown_ && c->sideBar_ && holds(*c->sideBar_, x, y)) return c->sideBar_;
    }
    if (!child->isExcluded() && holds(*child, x, y)) {
      if (!c) return child;
      if (auto r = c->hitTestEnabled(x, y)) return r;
      // A container without a hit inside answers for itself only while its side bar is shown;
      // otherwise the search goes on to the next child.
      if (c->sideBarShown_) return child;
    }
  }
  return nullptr;
}

}  // namespace qxn::ui
