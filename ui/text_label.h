#pragma once
// One line of text: an optional background, an ellipsis when the text does not fit, rich-text markup drawn
// flattened to one line, and a marquee that scrolls text wider than the label once a frame.
#include <optional>
#include <string>
#include <vector>

#include "ui/widget.h"
#include "ui/widget_kinds.h"
#include "ui/widget_style.h"

namespace qxn::ui {

class TextLabel : public Widget, public ContentPainter, public TickingWidget {
 public:
  using Text = std::optional<std::u16string>;

  // Line breaks (CR, LF, '|') become at most one blank, never doubling a blank beside them.
  static std::u16string flatten(std::u16string_view text);

  virtual void setTextStyle(Text text, bool outlined, int32_t colour, int32_t outlineColour, int32_t anchor);
  virtual void setAlwaysScroll(bool v);
  virtual void setBackground(const std::optional<std::vector<int32_t>>& colours, const Text& imageSetName,
                             int32_t frame);
  virtual Text getText() const { return text_; }
  virtual void setText(Text s);
  virtual void setRichText(bool v);
  virtual void setEllipsis(bool on, int32_t width);
  void paintContent() override;
  void tick() override;
  bool isRunning() const override { return running_ && scrollNeeded_; }
  void setRunning(bool v) override;
  void setTickParam(int32_t v) override { scrollStep_ = v; }
  virtual void resetScroll() { scrollOffset_ = 0; }
  virtual bool isMarqueeLoop() const { return wrap_; }
  virtual void setMarqueeLoop(bool v) { wrap_ = v; }
  virtual void scrollTo(int32_t percent);
  virtual void setScrollOffset(int32_t v) { scrollOffset_ = v; }
  virtual int32_t getScrollOffset() const { return scrollOffset_; }
  // Single fields as scripts set them: none of them measures again.
  virtual void setOutlined(bool v) { outlined_ = v; }
  virtual void setColour(int32_t v) { colour_ = v; }
  virtual void setOutlineColour(int32_t v) { outlineColour_ = v; }
  virtual void setAnchor(int32_t v) { anchor_ = v; }
  virtual void setBackgroundColours(const std::optional<std::vector<int32_t>>& colours) {
    background_.colours = colours;
  }
  virtual void setBackgroundFrame(int32_t frame) { background_.frame = frame; }

  std::shared_ptr<Widget> cloneFor(const std::shared_ptr<script::VMGame>& vm) const override;
  void setFont(std::shared_ptr<gfx::Font> font) override;
  void setBounds(int32_t x, int32_t y, int32_t w, int32_t h) override;

  int32_t textWidth() const { return textWidth_; }
  int32_t textHeight() const { return textHeight_; }
  // Scripts record a content height of their own; the next measure writes over it.
  void setTextHeight(int32_t v) { textHeight_ = v; }
  bool scrollNeeded() const { return scrollNeeded_; }
  bool atRest() const { return atRest_; }
  bool hasMarkup();
  const std::u16string& flatText();

 protected:
  using Widget::Widget;
  friend class Widget;

 private:
  void plainMeasure();
  int32_t widthMeasure();
  void cut();
  void resetMarquee();
  int32_t innerWidth() const;

  Text text_;
  int32_t colour_ = 0, outlineColour_ = 0, anchor_ = 0;
  bool outlined_ = false, rich_ = true, ellipsis_ = false;
  int32_t textWidth_ = 0, textHeight_ = 0;
  // Cached for the text's value: whether it holds markup, and its flattened form once asked for.
  std::optional<std::u16string> markupOf_;
  bool hasMarkup_ = false;
  std::optional<std::u16string> flat_;
  Background background_;
  int32_t scrollOffset_ = 0, scrollStep_ = 3;
  bool atRest_ = false, wrap_ = true, alwaysScroll_ = false, running_ = false, scrollNeeded_ = false;
  std::array<int32_t, 4> screenRect_{}, clip_{};
};

}  // namespace qxn::ui
