#pragma once
// Widgets that draw frames of image sets: an item slot with a count badge and a translucent cover, a number in
// digit glyphs, and a panel drawn as a colour frame with four image corners.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/widget_container.h"
#include "ui/widget_kinds.h"
#include "ui/widget_style.h"

namespace qxn::ui {

using Colours = std::optional<std::vector<int32_t>>;
using Name = std::optional<std::u16string>;

class IconSlot : public Widget, public ContentPainter {
 public:
  virtual void setImage(const Colours& colours, const Name& imageSetName, int32_t frame, int32_t transform,
                        int32_t anchor);
  virtual void setBadgeDigits(const Name& imageSetName, int32_t base, int32_t spacing, int32_t rightInset,
                              int32_t bottomInset);
  virtual void setBackground(const Colours& colours) { background_.colours = colours; }
  virtual void setCount(int32_t v) { count_ = v; }
  // A frame of 0 or more also sets the content size, and the size while the width is 0. NullError without a set;
  // a frame the set cannot measure fails before anything changes.
  virtual void setFrame(int32_t frame);
  virtual void setOverlay(bool on, int32_t argb) { overlay_ = on, overlayColour_ = argb; }
  void paintContent() override;
  std::shared_ptr<Widget> cloneFor(const std::shared_ptr<script::VMGame>& vm) const override;

  int32_t frame() const { return frame_; }
  int32_t count() const { return count_; }
  // The centred image's transform and anchor, and the badge's layout, as scripts set and read them.
  virtual void setTransform(int32_t v) { iconTransform_ = v; }
  virtual void setAnchor(int32_t v) { iconAnchor_ = v; }
  int32_t badgeBase() const { return badgeBase_; }
  int32_t badgeSpacing() const { return badgeSpacing_; }
  int32_t badgeRightInset() const { return badgeRightInset_; }
  int32_t badgeBottomInset() const { return badgeBottomInset_; }

 protected:
  using Widget::Widget;
  friend class Widget;

 private:
  static std::optional<std::pair<int32_t, int32_t>> frameSize(gfx::ImageFrameSource* set, int32_t frame);
  void storeFrame(int32_t frame, const std::optional<std::pair<int32_t, int32_t>>& size);

  Background background_;  // colours only
  std::shared_ptr<gfx::ImageFrameSource> iconSet_, digitSet_;
  int32_t frame_ = 0, iconTransform_ = 0, iconAnchor_ = 0;
  int32_t badgeBase_ = 0, badgeSpacing_ = 0, badgeRightInset_ = 0, badgeBottomInset_ = 0, count_ = 0;
  bool overlay_ = false;
  int32_t overlayColour_ = 0;
};

class NumberLabel : public Widget, public ContentPainter {
 public:
  // Without a name nothing changes.
  virtual void setDigitStyle(const Name& imageSetName, bool showSign, int32_t positiveBase, int32_t negativeBase,
                             int32_t spacing, int32_t anchor);
  // FormatError for a text that is no decimal int: the raw text is kept for the paint, the value is not changed.
  virtual void setValue(const Name& s);
  void paintContent() override;
  std::shared_ptr<Widget> cloneFor(const std::shared_ptr<script::VMGame>& vm) const override;

  const Name& text() const { return text_; }
  int32_t value() const { return value_; }
  // The decimal int of s, or none (no digits, other characters, or outside the int range).
  static std::optional<int32_t> parseInt(std::u16string_view s);

 protected:
  using Widget::Widget;
  friend class Widget;

 private:
  std::shared_ptr<gfx::ImageFrameSource> digitSet_;
  Name text_;
  int32_t value_ = 0, positiveBase_ = 0, negativeBase_ = 0, glyphSpacing_ = 0, anchor_ = 0;
  bool showSign_ = false;
};

class ImagePanel : public WidgetContainer, public ContentPainter {
 public:
  virtual void setImage(const Colours& colours, const Name& imageSetName, int32_t frame);
  void paintContent() override;
  std::shared_ptr<Widget> cloneFor(const std::shared_ptr<script::VMGame>& vm) const override;

 protected:
  ImagePanel(const std::shared_ptr<script::VMGame>& owner, int32_t kind, std::shared_ptr<script::IntArray> props,
             std::u16string name)
      : WidgetContainer(owner, kind, std::move(props), std::move(name)) {}
  friend class Widget;

 private:
  Background background_;
};

}  // namespace qxn::ui
