#pragma once
// Composite drawing on Graphics for the game's windows, overlays, maps and floating numbers: translucent fills
// (Graphics only fills opaquely), framed and palette boxes, corners and a speech bubble from image-set frames,
// stretched and tiled frames, the image digit font and digit glyphs, cell grids, and scaled or colour-shifted
// image copies.
//
// Sizes and grids come from scripts and downloaded map data: loops visit only what the clip can show, and a grid
// cell that is missing, misshapen or names a frame the set lacks is skipped.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qxn::gfx {

class Graphics;
class Image;
class ImageFrameSource;

class DrawUtil {
 public:
  static constexpr int32_t STRIP_ROWS = 16;
  static constexpr int STRIPS = 32;
  static constexpr int CANDIDATES = 64;
  // Row images kept, one per colour, least recently used dropped first.
  static constexpr size_t MAX_ROW_COLOURS = 256;
  // A colour earns a strip after this long of requests with gaps of at most REQUEST_GAP_MS; a strip used within
  // STRIP_KEEP_MS is never evicted.
  static constexpr int32_t EARN_MS = 500, REQUEST_GAP_MS = 250, STRIP_KEEP_MS = 2000;
  // Fill, then four borders from outside in.
  static constexpr int32_t defaultBoxPalette[5] = {0xF9D597, 0xC07425, 0xE2A45C, 0xE3B366, 0xE8C590};
  static constexpr int32_t BUBBLE_BODY = static_cast<int32_t>(0xAAFAFFE5u), BUBBLE_BORDER = 0x3E0000;
  static constexpr int32_t BUBBLE_TAIL_FRAME = 13, BUBBLE_CORNER_FRAME = 14;

  // ---- translucent fills ----
  // Alpha 255 fills opaquely, 0 draws nothing; otherwise rows (or cached 16-row strips) of the colour are drawn
  // as images inside the rectangle. The clip is restored.
  static void fillTranslucentRect(Graphics& g, int32_t argb, int32_t x, int32_t y, int32_t w, int32_t h);
  // The cached strip of the colour, or null until the colour has earned one.
  static std::shared_ptr<Image> translucentStrip(int32_t argb, int32_t width);
  // Drops the row images and the strips (the screen size changed).
  static void clearTranslucentCache();
  static void clearStrips();
  // now - then, or 0x7FFFFFFF when that is negative.
  static int32_t elapsedSince(int32_t now, int32_t then);
  static size_t rowImageCount();
  // The row image of a colour, made at the current screen width when missing.
  static std::shared_ptr<Image> rowImage(int32_t argb);

  // ---- boxes ----
  // A fill in colours[0], then 1-pixel rectangles inset by one in each further colour; no colours, nothing.
  static void drawNestedFrame(Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h,
                              std::span<const int32_t> colours);
  // Style 0, the default palette, is the only style; other numbers draw it too.
  static void drawStyledBox(Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h, int32_t style);
  static void drawPaletteBox(Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h);
  // One frame at the four corners, mirrored into place.
  static void drawFrameCorners(Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h,
                               const std::shared_ptr<ImageFrameSource>& set, int32_t frame);
  // A translucent bubble holding the lines (rich text, black), its tail pointing at (x, y); null lines are
  // skipped. Nothing without lines or a set.
  static void drawSpeechBubble(Graphics& g, int32_t x, int32_t y, const std::vector<std::optional<std::u16string>>* lines,
                               const std::shared_ptr<ImageFrameSource>& set);
  static void drawHorizontalStretch(Graphics& g, int32_t x, int32_t y, int32_t width,
                                    const std::shared_ptr<ImageFrameSource>& set, int32_t frame, int32_t transform);
  static void drawVerticalStretch(Graphics& g, int32_t x, int32_t y, int32_t height,
                                  const std::shared_ptr<ImageFrameSource>& set, int32_t frame, int32_t transform);
  // The frame repeated over the rectangle from its top-left; the clip is restored.
  static void tileCell(Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h,
                       const std::shared_ptr<ImageFrameSource>& set, int32_t frame, int32_t transform);

  // ---- digit font and digit glyphs ----
  // Frame offset from the base frame of a character of the image digit font: '0'..'9' 0..9, '+' 10, '-' 11,
  // '/' 12, '(' 13, ')' 14, anything else -1 (it advances like a glyph but draws nothing).
  static int32_t digitIndex(char16_t c);
  // The text in frames of `set` from `base`; every glyph is placed and advanced by the base frame's size plus the
  // spacing (the spacing is not part of the anchored width). Returns n x (frame width + spacing); 0 without a set.
  // A null Graphics only measures. A base frame the set lacks throws IndexError.
  static int32_t drawImageFontText(Graphics* g, const std::shared_ptr<ImageFrameSource>& set, int32_t base,
                                   std::u16string_view text, int32_t x, int32_t y, int32_t spacing, int32_t anchor);
  // 10 (n >= 0) or 11 (n < 0), then the decimal digits of |n|.
  static std::vector<int32_t> digitsOf(int32_t n);
  // Glyphs of kind `kind` of the icon image set, centred on x by the kind's base width, tops a x b / 100 above y;
  // n is not read.
  static void drawDigitGlyphs(Graphics& g, int32_t x, int32_t y, std::span<const int32_t> glyphs, int32_t kind,
                              int32_t a, int32_t b, int32_t n);

  // ---- cell grids: rows of frame numbers and of transforms, row 0's length the column count ----
  using ByteRows = std::vector<std::vector<int8_t>>;
  static void drawCellGrid(const std::shared_ptr<ImageFrameSource>& set, const ByteRows& frames,
                           const ByteRows& transforms, int32_t cellWidth, int32_t cellHeight, Graphics& g,
                           int32_t x0, int32_t y0);
  static void drawCellGridAtOrigin(const std::shared_ptr<ImageFrameSource>& set, const ByteRows& frames,
                                   const ByteRows& transforms, int32_t cellWidth, int32_t cellHeight, Graphics& g);
  // The view of vw x vh grid pixels centred on (cx, cy), kept inside the grid, drawn at the Graphics' origin.
  static void drawCellGridViewport(const std::shared_ptr<ImageFrameSource>& set, const ByteRows& frames,
                                   const ByteRows& transforms, int32_t cx, int32_t cy, int32_t vw, int32_t vh,
                                   int32_t cellWidth, int32_t cellHeight, Graphics& g);

  // ---- image copies ----
  // Nearest neighbour. Sides below 1 or more pixels than an image may have throw ArgumentError.
  static std::shared_ptr<Image> scaleImage(const std::shared_ptr<Image>& image, int32_t width, int32_t height);
  // Source row (or column) of each of the `to` output rows, from `from` rows.
  static std::vector<int32_t> scaleMap(int32_t from, int32_t to);
  // Each pixel offsetColor'ed.
  static std::shared_ptr<Image> offsetImageColors(const std::shared_ptr<Image>& image, int32_t delta);
  // Transparent white stays, opaque white becomes transparent white, any other pixel p becomes p + delta.
  static int32_t offsetColor(int32_t pixel, int32_t delta);

  // Tests: the caches emptied and the failures forgotten.
  static void resetForTests();
  static int64_t failureCount();
};

}  // namespace qxn::gfx
