#pragma once
// A longer text wrapped into lines, as many shown as fit, scrolled by line or by page; an attached side bar is
// kept informed of the scroll range and position.
#include <optional>
#include <string>
#include <vector>

#include "ui/widget_container.h"
#include "ui/widget_kinds.h"
#include "ui/widget_style.h"

namespace qxn::ui {

class TextArea : public WidgetContainer, public ContentPainter {
 public:
  using Text = std::optional<std::u16string>;

  virtual void setTextStyle(Text text, int32_t colour, bool outlined);
  virtual void setLineSpacing(int32_t v) { lineSpacing_ = v; }
  virtual void setBackground(const std::optional<std::vector<int32_t>>& colours, const Text& imageSetName,
                             int32_t frame);
  virtual void setText(Text text);
  virtual Text getText() const { return text_; }
  // Single fields as scripts set and read them: none of them wraps again.
  virtual void setColour(int32_t v) { colour_ = v; }
  virtual void setOutlined(bool v) { outlined_ = v; }
  virtual int32_t lineSpacing() const { return lineSpacing_; }
  virtual void setBackgroundColours(const std::optional<std::vector<int32_t>>& colours) {
    background_.colours = colours;
  }
  virtual void setBackgroundFrame(int32_t frame) { background_.frame = frame; }
  // The paint's step: line i starts i x (font height + spacing) below the first; the wrapped lines span that step
  // each, less the spacing after the last (0 without lines).
  virtual int32_t lineOffset(int32_t line) const;
  virtual int32_t wrappedHeight() const;
  // The line after the last one to draw. ArithmeticError when the font's baseline plus spacing plus 2 is 0.
  virtual int32_t lastLine() const;
  void paintContent() override;
  virtual int32_t preferredWidth() const;
  virtual int32_t preferredHeight(int32_t width) const;

  std::shared_ptr<Widget> cloneFor(const std::shared_ptr<script::VMGame>& vm) const override;
  void setFont(std::shared_ptr<gfx::Font> font) override;
  void setBounds(int32_t x, int32_t y, int32_t w, int32_t h) override;
  void scrollDownStep() override;
  void scrollUpStep() override;
  void autoScrollStep() override;

  // Wraps the text again and recounts. ArithmeticError when the font height plus spacing is 0: then nothing
  // changes.
  void rewrap();

  const std::vector<std::u16string>& lines() const { return lines_; }
  int32_t lineCount() const { return lineCount_; }
  int32_t visibleLines() const { return visibleLines_; }
  int32_t maxTopLine() const { return maxTopLine_; }
  int32_t topLine() const { return topLine_; }
  int32_t pageIndex() const { return pageIndex_; }
  int32_t pageCount() const { return pageCount_; }

  // A value scripts keep on the area: nothing reads it, clones copy it.
  int32_t keptValue() const { return keptValue_; }
  void setKeptValue(int32_t v) { keptValue_ = v; }

 protected:
  TextArea(const std::shared_ptr<script::VMGame>& owner, int32_t kind, std::shared_ptr<script::IntArray> props,
           std::u16string name);
  friend class Widget;

 private:
  std::vector<std::u16string> wrapTo(int32_t width) const;
  void reportPosition();

  Text text_;
  std::vector<std::u16string> lines_;
  int32_t colour_ = 0, lineSpacing_ = 0;
  bool outlined_ = false;
  int32_t lineCount_ = 0, visibleLines_ = 0, maxTopLine_ = 0, topLine_ = 0, pageIndex_ = 0, pageCount_ = 0;
  Background background_;
  int32_t keptValue_ = 0;
};

}  // namespace qxn::ui
