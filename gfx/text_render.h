#pragma once
// The game's rich text: markup laid out into segments, line breaking, plain wrap, and text drawing with the
// game's outline effect. Markup comes from scripts and the server: whatever it holds, malformed constructs are
// drawn as text, and nothing here throws out of a layout or a draw.
//
// Markup: "<c" + 1..8 hex digits + ">" starts a coloured run (then "{x}" never outlines it, "{d}" always does);
// "</" + two characters ends it; "<i>" + int + "</i>" is a number in the image digit font; "{#" + global + ","
// + frame [+ "," + global2 + "," + frame2] + "}" is an inline frame of an image set or animation; '\n' breaks the
// line, '\r' is dropped and '|' marks the next run (element 4) without being drawn.
//
// Every drawing call also measures: with a null Graphics it draws nothing and returns the end x.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/text_metrics.h"
#include "gfx/text_segment.h"

namespace qxn::gfx {

class Graphics;

class TextMeasure {
 public:
  // How much wider the character-by-character sum is than the text measured whole (0 or more for real fonts).
  static int32_t stringWidth(const TextMetrics& font, std::u16string_view text);
};

class TextRender {
 public:
  static constexpr int CACHE_SLOTS = 16;
  static constexpr size_t CACHE_STRINGS = 2048;
  // Longer texts are laid out on every call rather than held.
  static constexpr size_t CACHE_MAX_TEXT = 4096;
  // A font's map is also emptied before it would hold more than about this much: 4096 newlines are 4096 segments.
  static constexpr size_t CACHE_SLOT_BYTES = size_t{16} << 20;
  static constexpr int32_t CACHE_WIDTH = 100000;

  // A break is allowed before these, after the closing set; the plain wrap never starts a line with the third.
  static constexpr std::u16string_view OPENING = u"([\uFF08\u3010\u300C\u300A\u201C";
  static constexpr std::u16string_view CLOSING =
      u",.;:!?)]%\u2026\uFF09\u3011\u300D\u300B\u201D\u3001\u3002\uFF0C\uFF01\uFF1F\uFF1A\uFF1B";
  static constexpr std::u16string_view NOT_FIRST =
      u",.?:\"!;\uFF0C\u3002\uFF1F\uFF1A\u201C\u201D\uFF01\uFF1B";

  // ---- layout ----
  // resolveFrames false keeps an inline frame's markup in element 2 (for callers that rebuild text).
  static SegmentList layoutRichText(std::u16string_view text, int32_t width, const TextMetrics& font,
                                    bool resolveFrames);
  // The unwrapped layout for drawing, shared; the list never changes once returned.
  static SharedSegments parseCached(std::u16string_view text, const TextMetrics& font);
  // One markup string per line.
  static std::vector<std::u16string> wrapRichText(std::u16string_view text, int32_t width, const TextMetrics& font);
  static std::vector<std::u16string> wrapRichTextLines(std::u16string_view text, int32_t width,
                                                       const TextMetrics& font, bool flag);
  // Whether the '<' at index opens markup.
  static bool isTagStart(std::u16string_view text, size_t index);
  // Between the first "<i>" and the first "</i>" after it; none when either is missing.
  static std::optional<std::u16string> iconCode(std::u16string_view text);
  static bool isImageSegment(const TextSegment& segment) { return segment.isImageSegment(); }

  // ---- line breaking ----
  // The x of the pending run on the next line after backing off to a segment boundary (0 when the pending run
  // alone moves), or -1 when there is none. Moves the segments after the boundary to line + 1.
  static int32_t breakLineAt(SegmentList& segments, int32_t line, int32_t x, int32_t runWidth, int32_t width,
                             const TextMetrics& font, std::u16string_view source, size_t index,
                             std::u16string_view pending);
  // The characters after index up to the next ' ' or '\n', markup left out.
  static std::u16string wordAfter(std::u16string_view source, size_t index);
  static bool movedTextOverflows(int32_t start, int32_t width, const SegmentList& segments, size_t first,
                                 std::u16string_view head, std::u16string_view mid, std::u16string_view tail,
                                 const TextMetrics& font);
  static int32_t movedTextExcess(const SegmentList& segments, size_t first, std::u16string_view head,
                                 std::u16string_view mid, std::u16string_view tail, const TextMetrics& font);
  static std::vector<std::u16string> wrapPlainText(std::u16string_view text, int32_t width, const TextMetrics& font);
  // Non-empty elements, each but the last followed by '\n'.
  static std::u16string joinLines(const std::vector<std::u16string>& lines);
  static std::u16string concat(const std::vector<std::u16string>& parts);

  // ---- drawing ----
  static int32_t drawRichText(Graphics* g, std::u16string_view text, int32_t x, int32_t y, int32_t colour,
                              int32_t outlineColour, bool outline, int32_t anchor);
  static int32_t drawRichTextWithFont(Graphics* g, std::u16string_view text, int32_t x, int32_t y, int32_t colour,
                                      int32_t outlineColour, bool outline, int32_t anchor, const TextMetrics& font);
  // One line of runs from x on; the segments' own lines and x are not read.
  static int32_t drawSegments(Graphics* g, const SegmentList& segments, int32_t x, int32_t y, int32_t colour,
                              int32_t outlineColour, bool outline, int32_t anchor);
  static int32_t drawSegmentsWithFont(Graphics* g, const SegmentList& segments, int32_t x, int32_t y,
                                      int32_t colour, int32_t outlineColour, bool outline, int32_t anchor,
                                      const TextMetrics& font);
  // The glyphs come from the Graphics' font; only the advance from `font`.
  static int32_t drawRun(Graphics* g, std::u16string_view text, int32_t x, int32_t y, int32_t anchor,
                         int32_t colour, int32_t outlineColour, bool outline, bool flag, const TextMetrics& font);
  static void drawOutlinedString(Graphics& g, std::u16string_view text, int32_t x, int32_t y, int32_t colour,
                                 int32_t outlineColour, int32_t anchor);
  // The whole effect inside the box whose top-left is (x, y).
  static void drawOutlinedStringInBox(Graphics& g, std::u16string_view text, int32_t x, int32_t y, int32_t colour,
                                      int32_t outlineColour, int32_t anchor);
  static void drawPlainString(Graphics& g, std::u16string_view text, int32_t x, int32_t y, int32_t anchor);
  static int32_t outlinedStringWidth(std::u16string_view text, const TextMetrics& font);
  static int32_t outlinedFontHeight(const TextMetrics& font);
  // Raised by a x b / 100 pixels, anchored HCENTER | BOTTOM.
  static void drawRisingText(Graphics& g, int32_t x, int32_t y, std::u16string_view text, int32_t colour, int32_t a,
                             int32_t b, int32_t n, bool outlined);

  // The widest of the strings in the default font: as rich text when `rich`, else measured whole. 0 for none.
  static int32_t widestString(const std::vector<std::u16string>* strings, bool rich);

  // Tests: empties the cache and frees its slots; forgets the failures already printed.
  static void resetForTests();
  // How many inline-frame and run failures have been caught (each distinct one is printed once).
  static int64_t failureCount();
};

}  // namespace qxn::gfx
