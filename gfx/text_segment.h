#pragma once
// One laid-out piece of rich text, a fixed record whose elements scripts read by index:
//   0 line, 1 colour (none = the drawer's, -1 = inline frame), 2 text or frame source, 3 x on the line,
//   4 bar flag (runs) or frame number (inline frames), 5 outline override (runs: 1 never, 2 always) or second
//   source, 6 x offset of the second frame, 7 its frame number.
// Runs and one-frame inline frames have 6 elements, two-frame inline frames 8. A segment never changes once made:
// lists of them are shared by the GL and game threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gfx/frame_source.h"

namespace qxn::gfx {

class TextSegment {
 public:
  using Content = std::variant<std::u16string, std::shared_ptr<ImageFrameSource>, std::shared_ptr<AnimationFrameSource>>;
  using Fifth = std::variant<std::monostate, int32_t, std::shared_ptr<ImageFrameSource>>;

  // A text run (also an icon-number run, whose text is the whole markup).
  static TextSegment run(int32_t line, std::optional<int32_t> colour, std::u16string text, int32_t x, bool bar,
                         std::optional<int32_t> outlineOverride = std::nullopt);
  // An inline frame: 6 elements, or 8 when `eight` (the second source's elements stay empty unless given).
  static TextSegment frame(int32_t line, Content source, int32_t x, int32_t frame, bool eight = false,
                           std::shared_ptr<ImageFrameSource> second = nullptr, int32_t secondOffset = 0,
                           int32_t secondFrame = 0);

  int size() const { return size_; }
  int32_t line() const { return line_; }
  const std::optional<int32_t>& colour() const { return colour_; }
  const Content& content() const { return content_; }
  // Element 2 when it is a string, else null.
  const std::u16string* text() const { return std::get_if<std::u16string>(&content_); }
  int32_t x() const { return x_; }
  const std::optional<int32_t>& fourth() const { return fourth_; }
  const Fifth& fifth() const { return fifth_; }
  const std::optional<int32_t>& sixth() const { return sixth_; }
  const std::optional<int32_t>& seventh() const { return seventh_; }

  bool isImageSegment() const { return colour_ && *colour_ == -1; }
  bool bar() const { return !isImageSegment() && fourth_ == 1; }
  // Element 5 of a run when it is an int.
  std::optional<int32_t> outlineOverride() const;
  std::shared_ptr<ImageFrameSource> secondSource() const;

  TextSegment movedTo(int32_t line, int32_t x) const;
  TextSegment withText(std::u16string text, int32_t x) const;
  TextSegment withOverride(int32_t value) const;

  bool operator==(const TextSegment&) const = default;
  // For test failures and logs: "{0, 0xff0000, "cd", 12, null, null}".
  std::string describe() const;

 private:
  TextSegment() = default;
  int size_ = 6;
  int32_t line_ = 0;
  std::optional<int32_t> colour_;
  Content content_;
  int32_t x_ = 0;
  std::optional<int32_t> fourth_;
  Fifth fifth_;
  std::optional<int32_t> sixth_, seventh_;
};

using SegmentList = std::vector<TextSegment>;
using SharedSegments = std::shared_ptr<const SegmentList>;

}  // namespace qxn::gfx
