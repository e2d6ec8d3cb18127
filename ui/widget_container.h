#pragma once
// A widget that holds other widgets: child order is paint order. Lays its children out by a kind (row, list,
// grids, border) and a mode pass, scrolls them by moving them, collects their event handlers, hit-tests them and
// destroys them with their handlers run depth first. Layout parameters L[0..5]: L[0] kind, L[3] also the mode.
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/side_bar.h"
#include "ui/widget.h"

namespace qxn::ui {

class WidgetContainer : public Widget {
 public:
  static constexpr int32_t kSideBarWidth = 54;

  // --- children ---
  virtual std::shared_ptr<script::ObjectArray> childPropertyArrays() const;
  virtual std::vector<std::shared_ptr<Widget>> childArray() const { return children_; }
  virtual std::shared_ptr<script::IntArray> childPropsAt(int32_t index) const;
  virtual std::shared_ptr<Widget> childAt(int32_t index) const;
  virtual void addClones(const Widget& templ, int32_t n);
  virtual void moveChildToEnd(int32_t index);
  virtual void moveChildToStart(int32_t index);
  virtual void setSideBar(const std::shared_ptr<SideBar>& s);
  virtual std::shared_ptr<SideBar> sideBar() const { return sideBar_; }
  virtual void addChildTagged(const std::shared_ptr<Widget>& w, int32_t tag);
  // ArgumentError for this container itself or a widget whose subtree holds it: the tree would hold a cycle.
  virtual void addChild(const std::shared_ptr<Widget>& w);
  virtual void insertChild(const std::shared_ptr<Widget>& w, int32_t index);
  virtual int32_t indexOfChild(const Widget* w) const;
  std::shared_ptr<Widget> childByTag(int32_t tag) const;
  size_t childCount() const { return children_.size(); }

  // --- scrolling ---
  virtual void scrollIntoView(const std::shared_ptr<Widget>& from, const std::shared_ptr<Widget>& to);
  virtual void scrollDownStep();
  virtual void scrollUpStep();
  virtual void autoScrollStep() {}
  virtual void refreshChildFocus();
  virtual void scrollToShow(const std::shared_ptr<Widget>& w);
  virtual void scrollBy(int32_t dx, int32_t dy);

  // --- destruction ---
  virtual void removeChild(const std::shared_ptr<Widget>& w);
  virtual void removeAllChildren();
  virtual void updateAbsolutePositions();
  // Kind 1 cycle entries, kind 2 message entries of the subtree (not of the container itself).
  virtual void collectEntries(int32_t kind, std::vector<std::shared_ptr<Widget>>& widgets,
                              std::vector<int32_t>& handlers);
  virtual void destroy();
  virtual void setPaintAsBlock(bool v) { paintAsBlock_ = v; }
  bool paintsAsBlock() const { return paintAsBlock_; }
  virtual void paintBlockContent();
  virtual std::shared_ptr<Widget> hitTest(int32_t x, int32_t y);
  virtual std::shared_ptr<Widget> hitTestEnabled(int32_t x, int32_t y);

  // --- layout ---
  virtual void setLayoutParams(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);
  virtual void setRowLayout(int32_t gap, int32_t mode);
  virtual void setStretchLayout(int32_t gap, int32_t mode);
  virtual void setGridLayout(int32_t rows, int32_t columns);
  virtual void setLayoutKind8(int32_t gapX, int32_t gapY, int32_t cellWidth, int32_t cellHeight);
  virtual void setGridLayoutKind16(int32_t rows, int32_t columns);
  virtual void setLayoutKind17(int32_t a, int32_t b, int32_t c, int32_t d);
  const std::array<int32_t, 6>& layoutParams() const { return layoutParams_; }
  // The kind pass, then the mode pass.
  virtual void applyLayout();
  // The mode pass and the side bar's placement.
  virtual void layout();
  virtual void layoutGrid();
  virtual void layoutBorder();
  // The kind pass alone.
  void applyLayoutKind();
  int32_t measureWidth(Widget& c, int32_t limit);
  int32_t measureHeight(Widget& c, int32_t width, int32_t limit);
  void placeGridCells(int32_t x0, int32_t y0, int32_t iw, int32_t ih, int32_t cw, int32_t ch, int32_t R, int32_t C);

  int32_t firstVisible() const { return firstVisible_; }
  int32_t lastVisible() const { return lastVisible_; }
  bool isSideBarShown() const { return sideBarShown_; }
  void setSideBarShown(bool v) { sideBarShown_ = v; }
  bool isPartialVisible() const { return partialVisible_; }
  void setPartialVisible(bool v) { partialVisible_ = v; }

  // --- overrides ---
  std::shared_ptr<Widget> cloneFor(const std::shared_ptr<script::VMGame>& vm) const override;
  void moveBy(int32_t dx, int32_t dy) override;
  void setBounds(int32_t x, int32_t y, int32_t w, int32_t h) override;
  void setPosition(int32_t x, int32_t y) override;

  // Guards the list layout's resize of its own container, for every container of the process.
  static std::recursive_mutex& containerLock();

 protected:
  WidgetContainer(const std::shared_ptr<script::VMGame>& owner, int32_t kind, std::shared_ptr<script::IntArray> props,
                  std::u16string name);
  friend class Widget;

 private:
  void attachChild(const std::shared_ptr<Widget>& w);
  void checkAttachable(const std::shared_ptr<Widget>& w) const;
  std::shared_ptr<Widget> checkedChild(int32_t index) const;
  void layoutRow();
  void layoutList();
  void layoutGridByCount();
  void layoutGridBySize();
  void placeSideBar();
  Window* windowForFocus();
  // A widget's destruction steps; a container's subtree first.
  void destroyWidget(const std::shared_ptr<Widget>& w, Window* window);
  void destroyFully(WidgetContainer& c, Window* window);
  void destroyChildren(Window* window);
  void destroyOne(Widget& w, Window* window);
  static void collectCycle(const std::shared_ptr<Widget>& w, std::vector<std::shared_ptr<Widget>>& widgets,
                           std::vector<int32_t>& handlers);
  static void collectMessage(const std::shared_ptr<Widget>& w, std::vector<std::shared_ptr<Widget>>& widgets,
                             std::vector<int32_t>& handlers);
  void paintChildContents();
  bool holds(Widget& w, int32_t x, int32_t y) const;

  std::vector<std::shared_ptr<Widget>> children_;
  std::shared_ptr<SideBar> sideBar_;
  std::array<int32_t, 6> layoutParams_{};
  int32_t firstVisible_ = -1, lastVisible_ = -1;
  bool sideBarShown_ = false, paintAsBlock_ = false, partialVisible_ = false;
};

}  // namespace qxn::ui
