/*
 * Draws what the plain graphics calls do not offer: translucent fills, framed boxes, speech
 * bubbles, stretched and tiled frames, image digits, cell grids and recoloured or scaled image
 * copies. Fills are built from cached one-colour images, a row at first and a taller strip once a
 * colour has been in steady use; both caches are shared and have their own mutex. Fills, nested
 * frames, tiles and viewport grids first work out which parts can be seen, in 64-bit arithmetic,
 * and loop over those alone. Text, digits and frames come from image sets passed in or held by the
 * text settings.
 */
#include "gfx/draw_util.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>

#include "core/int32_ops.h"
#include "core/screen_size.h"
#include "gfx/failure_log.h"
#include "gfx/frame_source.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/image_codec.h"

namespace qxn::gfx {

using core::wrapAdd;
using core::wrapMul;
using core::wrapSub;

namespace {

// drawCell reports here, and failureCount reads the total.
FailureLog& failures() {
  static FailureLog log("[ve] ");
  return log;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, so a position far off the screen
// cannot reappear on it.
int32_t clampInt(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Rounds toward minus infinity, unlike '/'.
int64_t floorDiv(int64_t a, int64_t b) {
  // The division truncates toward zero: -5 / 16 gives 0 with a remainder, and taking one off makes
  // it -1. -32 / 16 leaves no remainder and stays -2.
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The negated floor of the negated value: for 17 and 16, floorDiv(-17, 16) is -2, which gives 2.
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// Puts the clip back when the scope ends, early returns and exceptions included. Without it, the
// narrowing by clipRect would go on cutting whatever is drawn next.
struct SavedClip {
  explicit SavedClip(Graphics& g)
      : g_(g), x_(g.getClipX()), y_(g.getClipY()), w_(g.getClipWidth()), h_(g.getClipHeight()) {}
  ~SavedClip() { g_.setClip(x_, y_, w_, h_); }
  Graphics& g_;
  int x_, y_, w_, h_;
};

// The clip as [x0, x1) x [y0, y1).
struct ClipBox {
  // A snapshot: build it after clipRect, since later changes of the clip do not reach it. The ends
  // are summed in 64 bits and so cannot overflow.
  explicit ClipBox(const Graphics& g)
      : x0(g.getClipX()), y0(g.getClipY()), x1(int64_t{g.getClipX()} + g.getClipWidth()),
        y1(int64_t{g.getClipY()} + g.getClipHeight()) {}
  int64_t x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Keeps the low 32 bits, which wrap after about 49.7 days. Compare these times through
// elapsedSince, not with '<'.
int32_t nowMillis() { return static_cast<int32_t>(static_cast<uint64_t>(platform::Clock::get().monotonicMillis())); }

std::shared_ptr<Image> solidImage(int32_t argb, int32_t width, int32_t height) {
  std::vector<int32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), argb);
  return Image::createRGBImage(pixels, width, height, true);
}

// ---------------------------------------------------------------- row images: colour -> screen-wide row

class RowImages {
 public:
  // Returns the cached row and marks it as most recently used, or makes one. A cached row keeps
  // the width the screen had when it was made, so a change of screen width needs
  // clearTranslucentCache.
  std::shared_ptr<Image> get(int32_t argb) {
    std::lock_guard lock(mutex_);
    auto it = map_.find(argb);
    if (it != map_.end()) {
      // splice relinks the node without invalidating iterators, so the one stored in the map stays
      // good.
      order_.splice(order_.begin(), order_, it->second.second);
      return it->second.first;
    }
    int32_t width = std::max(1, core::ScreenSize::width.load());
    std::shared_ptr<Image> image = solidImage(argb, width, 1);
    // Room is made before the insertion, so the map does not grow past the limit. The map entry
    // goes first because its key is read from the list's last node.
    if (map_.size() >= DrawUtil::MAX_ROW_COLOURS) {
      // a fill still drawing the dropped image holds its own reference; the surface goes with the reclaim
      map_.erase(order_.back());
      order_.pop_back();
    }
    order_.push_front(argb);
    map_.emplace(argb, std::make_pair(image, order_.begin()));
    return image;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    map_.clear();
    order_.clear();
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return map_.size();
  }

 private:
  std::mutex mutex_;
  std::list<int32_t> order_;  // most recently used first
  // Holds the same colours as order_, each with its place there, so that a hit need not search the
  // list.
  std::unordered_map<int32_t, std::pair<std::shared_ptr<Image>, std::list<int32_t>::iterator>> map_;
};

RowImages& rowImages() {
  static RowImages r;
  return r;
}

// ---------------------------------------------------------------- strips: colours drawn again and again

struct Strip {
  int32_t colour = 0;
  std::shared_ptr<Image> image;
  int32_t lastUse = 0;
};

// A colour requested while no strip existed for it. since marks the start of its present run of
// requests, lastRequest the latest of them.
struct Candidate {
  int32_t colour = 0;
  int32_t since = 0;
  int32_t lastRequest = 0;
};

// Entries below the two counts are in use. The mutex covers both arrays and both counts.
struct StripTables {
  std::mutex mutex;
  Strip strips[DrawUtil::STRIPS];
  int stripCount = 0;
  Candidate candidates[DrawUtil::CANDIDATES];
  int candidateCount = 0;
};

StripTables& stripTables() {
  static StripTables t;
  return t;
}

}  // namespace

// ---------------------------------------------------------------- translucent fills

int32_t DrawUtil::elapsedSince(int32_t now, int32_t then) {
  // The subtraction wraps along with the clock: from 2147483647 to -2147483648 is 1 ms. A negative
  // result means the entry is too old to measure or lies ahead of now; it counts as the greatest
  // age, so the entry is among the first to be replaced.
  int32_t d = wrapSub(now, then);
  return d < 0 ? 0x7FFFFFFF : d;
}

std::shared_ptr<Image> DrawUtil::rowImage(int32_t argb) { return rowImages().get(argb); }

size_t DrawUtil::rowImageCount() { return rowImages().size(); }

// Returns null until the colour has earned a strip, and the caller then draws single rows. The
// first request just enters the colour as a candidate; later ones must keep coming for EARN_MS.
// This way a colour used briefly, as in a fade, does not cost an image. An existing strip is
// returned with the width it was made with, whatever width is asked for now.
std::shared_ptr<Image> DrawUtil::translucentStrip(int32_t argb, int32_t width) {
  StripTables& t = stripTables();
  std::lock_guard lock(t.mutex);
  int32_t now = nowMillis();
  for (int i = 0; i < t.stripCount; ++i) {
    if (t.strips[i].colour == argb) {
      t.strips[i].lastUse = now;
      return t.strips[i].image;
    }
  }
  for (int i = 0; i < t.candidateCount; ++i) {
    Candidate& c = t.candidates[i];
    if (c.colour != argb) continue;
    // A pause longer than REQUEST_GAP_MS starts the run again, so scattered requests do not add up
    // to EARN_MS.
    if (elapsedSince(now, c.lastRequest) > REQUEST_GAP_MS) c.since = now;
    c.lastRequest = now;
    if (elapsedSince(now, c.since) < EARN_MS) return nullptr;
    int slot = t.stripCount;
    // With all slots taken, the strip unused for longest gives way, but not before it has rested
    // for STRIP_KEEP_MS. Otherwise more steady colours than slots would push each other out and
    // rebuild images all the time.
    if (slot == STRIPS) {
      slot = 0;
      for (int k = 1; k < STRIPS; ++k) {
        if (elapsedSince(now, t.strips[k].lastUse) > elapsedSince(now, t.strips[slot].lastUse)) slot = k;
      }
      if (elapsedSince(now, t.strips[slot].lastUse) < STRIP_KEEP_MS) return nullptr;
    } else {
      ++t.stripCount;
    }
    t.strips[slot] = Strip{argb, solidImage(argb, std::max(1, width), STRIP_ROWS), now};
    return t.strips[slot].image;
  }
  int slot = t.candidateCount;
  // A full table gives up the candidate not asked for the longest, with no minimum rest; if that
  // colour returns, its run begins anew.
  if (slot == CANDIDATES) {
    slot = 0;
    for (int k = 1; k < CANDIDATES; ++k) {
      if (elapsedSince(now, t.candidates[k].lastRequest) > elapsedSince(now, t.candidates[slot].lastRequest)) slot = k;
    }
  } else {
    ++t.candidateCount;
  }
  t.candidates[slot] = Candidate{argb, now, now};
  return nullptr;
}

void DrawUtil::clearStrips() {
  StripTables& t = stripTables();
  std::lock_guard lock(t.mutex);
  // The entries are reset as well as the counts, since a leftover entry would keep its image
  // alive.
  for (Strip& s : t.strips) s = Strip{};
  t.stripCount = 0;
  t.candidateCount = 0;
}

void DrawUtil::clearTranslucentCache() {
  rowImages().clear();
  clearStrips();
}

// Opaque colours go straight to fillRect and fully transparent ones draw nothing; the rest are
// laid down as cached images. The opaque path leaves its colour set in g, the others do not touch
// it.
void DrawUtil::fillTranslucentRect(Graphics& g, int32_t argb, int32_t x, int32_t y, int32_t w, int32_t h) {
  // Shifted as unsigned: 0x80000000 gives 128, where a signed shift would give -128.
  uint32_t alpha = static_cast<uint32_t>(argb) >> 24;
  if (alpha == 255) {
    g.setColor(argb & 0xFFFFFF);
    g.fillRect(x, y, w, h);
    return;
  }
  if (alpha == 0) return;
  SavedClip saved(g);
  std::shared_ptr<Image> row = rowImage(argb);
  // The images have the row's width and a strip has STRIP_ROWS rows, so it is this clip that cuts
  // them to w and trims the last strip to h.
  g.clipRect(x, y, w, h);
  ClipBox clip(g);
  // Asked for before the empty-clip test, so fills outside the clip also count toward a strip.
  // Fills of a single row do not ask, as a strip would save them nothing.
  std::shared_ptr<Image> strip = h > 1 ? translucentStrip(argb, row->getWidth()) : nullptr;
  if (clip.empty() || h <= 0) return;
  // only the rows (or strips) that reach the clip: the same pixels at any height
  if (strip) {
    // With strips of 16 rows, y = 10, h = 40 and a clip of rows 30 to 44, first is floor(20 / 16)
    // = 1 and end is min(3, 3), so strips are drawn at rows 26 and 42.
    int64_t first = std::max<int64_t>(0, floorDiv(clip.y0 - y, STRIP_ROWS));
    int64_t end = std::min<int64_t>(ceilDiv(h, STRIP_ROWS), ceilDiv(clip.y1 - y, STRIP_ROWS));
    for (int64_t k = first; k < end; ++k) {
      g.drawImage(strip, x, clampInt(y + k * STRIP_ROWS), Graphics::TOP | Graphics::LEFT);
    }
  } else {
    // For y = 100, h = 50 and a clip of rows 120 to 129, i runs from 20 to 29.
    int64_t first = std::max<int64_t>(0, clip.y0 - y);
    int64_t end = std::min<int64_t>(h, clip.y1 - y);
    for (int64_t i = first; i < end; ++i) g.drawImage(row, x, clampInt(y + i), Graphics::TOP | Graphics::LEFT);
  }
}

// ---------------------------------------------------------------- boxes

void DrawUtil::drawNestedFrame(Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h,
                               std::span<const int32_t> colours) {
  if (colours.empty()) return;
  g.setColor(colours[0]);
  // One short in both directions because the outermost outline, when there is a second colour,
  // paints the last column and row itself.
  g.fillRect(x, y, wrapSub(w, 1), wrapSub(h, 1));
  // rectangle i covers columns x + i .. x + w - 1 - i and rows y + i .. y + h - 1 - i; only those whose outline
  // reaches the clip are drawn, and none past the middle (drawRect draws nothing for a negative side)
  ClipBox clip(g);
  if (clip.empty()) return;
  // colours[0] is the fill and outline i uses colours[i + 1], hence size - 2; with one colour last
  // is -1 and no outline is drawn.
  int64_t last = std::min<int64_t>(static_cast<int64_t>(colours.size()) - 2,
                                   std::min((int64_t{w} - 1) / 2, (int64_t{h} - 1) / 2));
  int64_t first = std::max<int64_t>(0, std::min({clip.x0 - x, int64_t{x} + w - clip.x1, clip.y0 - y,
                                                 int64_t{y} + h - clip.y1}));
  for (int64_t i = first; i <= last; ++i) {
    int64_t left = x + i, top = y + i, right = int64_t{x} + w - 1 - i, bottom = int64_t{y} + h - 1 - i;
    // Outlines shrink inward, so once one has passed an edge of the clip the deeper ones have too,
    // and the loop can end.
    if (left >= clip.x1 || top >= clip.y1 || right < clip.x0 || bottom < clip.y0) break;
    g.setColor(colours[static_cast<size_t>(i + 1)]);
    g.drawRect(clampInt(left), clampInt(top), clampInt(int64_t{w} - 2 * i - 1), clampInt(int64_t{h} - 2 * i - 1));
  }
}

// The default palette gives the fill and then four outlines, from the outside in. drawRect reaches
// one pixel beyond the width it is given, so with x = 0 and w = 20 outline 0 lies on columns 0 and
// 20 and outline 3 on columns 3 and 17. drawNestedFrame, in contrast, stays within w.
void DrawUtil::drawStyledBox(Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h, int32_t) {
  const int32_t* p = defaultBoxPalette;
  g.setColor(p[0]);
  g.fillRect(x, y, w, h);
  for (int i = 0; i < 4; ++i) {
    g.setColor(p[i + 1]);
    g.drawRect(wrapAdd(x, i), wrapAdd(y, i), wrapSub(w, 2 * i), wrapSub(h, 2 * i));
  }
}

void DrawUtil::drawPaletteBox(Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h) {
  drawStyledBox(g, x, y, w, h, 0);
}

// One frame, drawn as the upper left corner, serves all four: transform 2 mirrors it left to
// right, 1 turns it upside down and 3 does both. None of these swaps its sides, so the same fw and
// fh place every corner.
void DrawUtil::drawFrameCorners(Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h,
                                const std::shared_ptr<ImageFrameSource>& set, int32_t frame) {
  if (!set) return;
  int32_t fw = set->frameWidth(frame), fh = set->frameHeight(frame);
  int32_t right = wrapSub(wrapAdd(x, w), fw), bottom = wrapSub(wrapAdd(y, h), fh);
  set->drawFrameTransformed(g, frame, x, y, 0);
  set->drawFrameTransformed(g, frame, right, y, 2);
  set->drawFrameTransformed(g, frame, x, bottom, 1);
  set->drawFrameTransformed(g, frame, right, bottom, 3);
}

// The tail's lower right corner sits at (x, y) and the box is built upward from there. A first
// pass measures the lines, then come the size and position, the body, the border, the frames and
// last the text on top. A null line is left blank but keeps its row.
void DrawUtil::drawSpeechBubble(Graphics& g, int32_t x, int32_t y,
                                const std::vector<std::optional<std::u16string>>* lines,
                                const std::shared_ptr<ImageFrameSource>& set) {
  if (!lines || !set) return;
  const int32_t cw = set->frameWidth(BUBBLE_CORNER_FRAME), ch = set->frameHeight(BUBBLE_CORNER_FRAME);
  const int32_t tw = set->frameWidth(BUBBLE_TAIL_FRAME), th = set->frameHeight(BUBBLE_TAIL_FRAME);
  const int32_t lh = TextSettings::defaultFontHeight();
  const int32_t n = static_cast<int32_t>(std::min<size_t>(lines->size(), INT32_MAX));
  int32_t textWidth = 0;
  for (const auto& line : *lines) {
    // Without a Graphics this just yields the width. The outline flag is on here for every line,
    // whether or not the line is later drawn with it.
    if (line) textWidth = std::max(textWidth, TextRender::drawRichText(nullptr, *line, 0, 0, 0, 0, true, 0));
  }
  // in 64 bits: frame sizes and positions come from outside
  const int64_t W = std::max<int64_t>(int64_t{textWidth} + 2 * cw, 2 * int64_t{cw} + 18);
  // The 14 leaves 7 rows above the text, which starts at by + 7, and 7 below: two lines of 12 need
  // 38 rows. Two corner heights are the least, so that the corners do not overlap.
  const int64_t H = std::max<int64_t>(int64_t{n} * lh + 14, 2 * int64_t{ch});
  const int64_t tailX = int64_t{x} - tw;
  int64_t bx = int64_t{x} - cw - W / 2;
  // These two shifts keep the tail's gap, columns tailX + 2 to tailX + 19, within the straight
  // part of the lower border. The minimum of 18 columns between the corners in W lets both
  // conditions hold at once. With cw = 5, tw = 10, x = 100 and W = 28, tailX is 90 and bx starts
  // at 81; the right end, 103, falls short of 109, so bx becomes 87 and the straight part covers
  // 92 to 109.
  if (tailX + 2 < bx + cw) bx = tailX + 2 - cw;
  if (bx + W - 1 - cw < tailX + 19) bx = tailX + cw + 20 - W;
  const int64_t ty = int64_t{y} - th;
  // Puts the lower border, which lies at by + H - 3, on row ty, where the tail begins.
  const int64_t by = ty - (H - 3);
  auto I = clampInt;

  // The middle, upper and lower parts meet without overlapping; a translucent colour would show
  // darker where two of them covered the same pixels.
  fillTranslucentRect(g, BUBBLE_BODY, I(bx + 3), I(by + ch), I(W - 6), I(H - 2 * ch));
  fillTranslucentRect(g, BUBBLE_BODY, I(bx + cw), I(by + 3), I(W - 2 * cw), I(ch - 3));
  fillTranslucentRect(g, BUBBLE_BODY, I(bx + cw), I(ty + 3 - ch), I(W - 2 * cw), I(ch - 3));

  g.setColor(BUBBLE_BORDER);
  g.fillRect(I(bx + cw), I(by + 2), I(W - 2 * cw), 1);
  // The lower border comes in two pieces, leaving 18 columns open for the tail.
  g.fillRect(I(bx + cw), I(ty), I(tailX + 2 - bx - cw), 1);
  g.fillRect(I(tailX + 20), I(ty), I(W + bx - cw - tailX - 20), 1);
  g.fillRect(I(bx + 2), I(by + ch), 1, I(H - 2 * ch));
  g.fillRect(I(bx + W - 3), I(by + ch), 1, I(H - 2 * ch));

  set->drawFrameAnchored(g, BUBBLE_TAIL_FRAME, x, I(ty), 3, Graphics::RIGHT | Graphics::TOP);
  drawFrameCorners(g, I(bx), I(by), I(W), I(H), set, BUBBLE_CORNER_FRAME);

  g.setColor(0);
  for (int32_t i = 0; i < n; ++i) {
    const auto& line = (*lines)[static_cast<size_t>(i)];
    if (!line) continue;
    // The marker anywhere in the line turns the outline on for the whole line.
    bool outline = line->find(u"{x}") != std::u16string::npos;
    TextRender::drawRichText(&g, *line, I(bx + cw), I(by + 7 + int64_t{i} * lh), 0, 0, outline,
                             Graphics::TOP | Graphics::LEFT);
  }
}

void DrawUtil::drawHorizontalStretch(Graphics& g, int32_t x, int32_t y, int32_t width,
                                     const std::shared_ptr<ImageFrameSource>& set, int32_t frame,
                                     int32_t transform) {
  if (!set) return;
  // Transforms 4 to 7 swap the frame's sides, so its natural height is then its width: a frame 8
  // wide and 20 high is drawn 8 high under transform 5.
  int32_t height = transform >= 4 && transform <= 7 ? set->frameWidth(frame) : set->frameHeight(frame);
  set->drawFrame(g, frame, x, y, transform, Graphics::TOP | Graphics::LEFT, width, height);
}

void DrawUtil::drawVerticalStretch(Graphics& g, int32_t x, int32_t y, int32_t height,
                                   const std::shared_ptr<ImageFrameSource>& set, int32_t frame, int32_t transform) {
  if (!set) return;
  // The same swap for the other side: that 8 x 20 frame keeps a width of 20 under transform 5.
  int32_t width = transform >= 4 && transform <= 7 ? set->frameHeight(frame) : set->frameWidth(frame);
  set->drawFrame(g, frame, x, y, transform, Graphics::TOP | Graphics::LEFT, width, height);
}

// Repeats the frame from the upper left corner and lets the clip cut the last column and row. The
// step stays the untransformed frame size even for transforms that swap the sides.
void DrawUtil::tileCell(Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h,
                        const std::shared_ptr<ImageFrameSource>& set, int32_t frame, int32_t transform) {
  if (!set) return;
  const int64_t fw = set->frameWidth(frame), fh = set->frameHeight(frame);
  if (fw <= 0 || fh <= 0) return;
  // Rounded up so that a partial cell is included: w = 50 with frames 16 wide gives 4 columns, the
  // last showing 2 pixels.
  const int64_t cols = ceilDiv(w, fw), rows = ceilDiv(h, fh);
  SavedClip saved(g);
  g.clipRect(x, y, w, h);
  ClipBox clip(g);
  if (clip.empty()) return;
  // the cells whose drawn frame reaches the clip (transforms 4..7 draw it with its sides swapped)
  const bool swapped = transform >= 4 && transform <= 7;
  const int64_t dw = swapped ? fh : fw, dh = swapped ? fw : fh;
  // The first column whose right end passes the clip's left edge. With frames 16 wide and a clip
  // starting 40 pixels in, floor(24 / 16) + 1 = 2, and column 2 covers 32 to 47.
  const int64_t c0 = std::max<int64_t>(0, floorDiv(clip.x0 - x - dw, fw) + 1);
  const int64_t c1 = std::min<int64_t>(cols, ceilDiv(clip.x1 - x, fw));
  const int64_t r0 = std::max<int64_t>(0, floorDiv(clip.y0 - y - dh, fh) + 1);
  const int64_t r1 = std::min<int64_t>(rows, ceilDiv(clip.y1 - y, fh));
  for (int64_t r = r0; r < r1; ++r) {
    for (int64_t c = c0; c < c1; ++c) {
      set->drawFrameTransformed(g, frame, clampInt(x + c * fw), clampInt(y + r * fh), transform);
    }
  }
}

// ---------------------------------------------------------------- digit font and glyphs

int32_t DrawUtil::digitIndex(char16_t c) {
  // The result is the glyph's distance from the font's base frame, so these cases must match the
  // order of the frames. A character outside the set gives -1.
  if (c >= u'0' && c <= u'9') return c - u'0';
  switch (c) {
    case u'+': return 10;
    case u'-': return 11;
    case u'/': return 12;
    case u'(': return 13;
    case u')': return 14;
    default: return -1;
  }
}

// Spaces all glyphs by the base frame's width and returns the total advance; with a null g it
// measures without drawing. A character the font lacks leaves a gap of normal width.
int32_t DrawUtil::drawImageFontText(Graphics* g, const std::shared_ptr<ImageFrameSource>& set, int32_t base,
                                    std::u16string_view text, int32_t x, int32_t y, int32_t spacing,
                                    int32_t anchor) {
  if (!set) return 0;
  int32_t fw = set->frameWidth(base);
  int32_t fh = set->frameHeight(base);
  int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  // The anchor shift leaves spacing out, while the returned advance counts it after each
  // character, the last included. Three glyphs of width 8 with spacing 1 move left by 12 when
  // centred and return 27.
  int32_t whole = wrapMul(fw, n);
  if (anchor & Graphics::HCENTER) {
    x = wrapSub(x, whole / 2);
  } else if (anchor & Graphics::RIGHT) {
    x = wrapSub(x, whole);
  }
  if (anchor & Graphics::VCENTER) {
    y = wrapSub(y, fh / 2);
  } else if (anchor & Graphics::BOTTOM) {
    y = wrapSub(y, fh);
  }
  int32_t advance = wrapAdd(fw, spacing);
  if (g) {
    for (char16_t c : text) {
      int32_t index = digitIndex(c);
      if (index >= 0) set->drawFrameAt(*g, wrapAdd(base, index), x, y);
      x = wrapAdd(x, advance);
    }
  }
  return wrapMul(n, advance);
}

// The sign comes first, as 10 or 11, the same numbers digitIndex gives '+' and '-'. -305 becomes
// 11, 3, 0, 5 and zero becomes 10, 0.
std::vector<int32_t> DrawUtil::digitsOf(int32_t n) {
  std::vector<int32_t> out{n >= 0 ? 10 : 11};
  // Widened before the negation, because -2147483648 has no positive counterpart in 32 bits.
  uint64_t magnitude = n >= 0 ? static_cast<uint64_t>(n) : static_cast<uint64_t>(-static_cast<int64_t>(n));
  std::vector<int32_t> digits;
  // The body runs before the test, so that zero still yields a digit.
  do {
    digits.push_back(static_cast<int32_t>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  out.insert(out.end(), digits.rbegin(), digits.rend());
  return out;
}

void DrawUtil::drawDigitGlyphs(Graphics& g, int32_t x, int32_t y, std::span<const int32_t> glyphs, int32_t kind,
                               int32_t a, int32_t b, int32_t) {
  std::shared_ptr<ImageFrameSource> set = TextSettings::iconImageSet();
  if (!set) return;
  // Each kind is a separate set of glyph frames, digitKindStride frames after the one before.
  int32_t base = wrapAdd(TextSettings::digitBaseFrame.load(), wrapMul(kind, TextSettings::digitKindStride.load()));
  int32_t count = static_cast<int32_t>(std::min<size_t>(glyphs.size(), INT32_MAX));
  // Centring takes the base glyph's width for all of them, while the loop steps by each glyph's
  // own; the row is exactly centred when the widths agree.
  int32_t left = wrapSub(x, wrapMul(count, set->frameWidth(base)) / 2);
  // Raises the glyphs by b percent of a: 40 and 50 move them up 20 rows.
  int32_t top = wrapSub(y, wrapMul(a, b) / 100);
  for (int32_t d : glyphs) {
    int32_t frame = wrapAdd(base, d);
    set->drawFrameAt(g, frame, left, top);
    left = wrapAdd(left, set->frameWidth(frame));
  }
}

// ---------------------------------------------------------------- cell grids

namespace {

// Cell (r, c) of both grids, when both have it: downloaded rows may be ragged.
bool cellOf(const DrawUtil::ByteRows& frames, const DrawUtil::ByteRows& transforms, int64_t r, int64_t c,
            int32_t& frame, int32_t& transform) {
  // On false the two outputs are left unset, so a caller has to skip the cell.
  if (r < 0 || c < 0 || static_cast<uint64_t>(r) >= frames.size() || static_cast<uint64_t>(r) >= transforms.size())
    return false;
  const auto& fr = frames[static_cast<size_t>(r)];
  const auto& tr = transforms[static_cast<size_t>(r)];
  if (static_cast<uint64_t>(c) >= fr.size() || static_cast<uint64_t>(c) >= tr.size()) return false;
  frame = fr[static_cast<size_t>(c)];
  transform = tr[static_cast<size_t>(c)];
  return true;
}

void drawCell(ImageFrameSource& set, Graphics& g, int32_t frame, int64_t x, int64_t y, int32_t transform) {
  // Caught for each cell, since an exception passing out of here would end the caller's loop and
  // lose the rest of the grid.
  try {
    set.drawFrameAnchored(g, frame, clampInt(x), clampInt(y), transform, 0);
  } catch (...) {
    // a frame the set lacks: the cell stays empty
    failures().report("o luoi", std::current_exception());
  }
}

}  // namespace

void DrawUtil::drawCellGrid(const std::shared_ptr<ImageFrameSource>& set, const ByteRows& frames,
                            const ByteRows& transforms, int32_t cellWidth, int32_t cellHeight, Graphics& g,
                            int32_t x0, int32_t y0) {
  if (!set || frames.empty() || cellWidth <= 0 || cellHeight <= 0) return;
  // The first row sets the number of columns: longer rows are cut to it, and cells missing from
  // shorter ones are skipped.
  const size_t cols = frames[0].size();
  for (size_t r = 0; r < frames.size(); ++r) {
    for (size_t c = 0; c < cols; ++c) {
      int32_t frame, transform;
      if (!cellOf(frames, transforms, static_cast<int64_t>(r), static_cast<int64_t>(c), frame, transform)) continue;
      drawCell(*set, g, frame, x0 + static_cast<int64_t>(c) * cellWidth, y0 + static_cast<int64_t>(r) * cellHeight,
               transform);
    }
  }
}

void DrawUtil::drawCellGridAtOrigin(const std::shared_ptr<ImageFrameSource>& set, const ByteRows& frames,
                                    const ByteRows& transforms, int32_t cellWidth, int32_t cellHeight,
                                    Graphics& g) {
  drawCellGrid(set, frames, transforms, cellWidth, cellHeight, g, 0, 0);
}

// Draws the part of the grid seen through a vw x vh view at the origin. (cx, cy) is the grid pixel
// to centre on, and near an edge the view stops at that edge.
void DrawUtil::drawCellGridViewport(const std::shared_ptr<ImageFrameSource>& set, const ByteRows& frames,
                                    const ByteRows& transforms, int32_t cx, int32_t cy, int32_t vw, int32_t vh,
                                    int32_t cellWidth, int32_t cellHeight, Graphics& g) {
  if (!set || frames.empty() || cellWidth <= 0 || cellHeight <= 0) return;
  const int64_t cw = cellWidth, ch = cellHeight;
  const int64_t cols = static_cast<int64_t>(frames[0].size()), rows = static_cast<int64_t>(frames.size());
  auto start = [](int64_t centre, int64_t view, int64_t cells, int64_t cell) {
    const int64_t whole = cells * cell;
    // For 10 cells of 16 pixels and a view of 100: centre 30 gives 0, centre 80 gives 30, and
    // centre 120 gives 60, the last start that still fills the view.
    if (centre < view / 2) return int64_t{0};
    if (whole - centre < view / 2) return whole - view;  // negative when the view is larger than the grid
    return centre - view / 2;
  };
  const int64_t left = start(cx, vw, cols, cw), top = start(cy, vh, rows, ch);
  // '/' and '%' both truncate, so left == firstCol * cw + ox holds for negative values too. A left
  // of 30 with cells of 16 gives firstCol 1 and ox 14, so the first column is drawn at -14. A left
  // of -40 gives -2 and -8, which puts column 0 at 40.
  const int64_t ox = left % cw, oy = top % ch;
  const int64_t firstCol = left / cw, firstRow = top / ch;
  // The part of the first cell hidden by ox is added before rounding up: a view of 100 with ox 14
  // needs 8 columns, where 100 alone would give 7.
  const int64_t nCols = ceilDiv(vw + ox, cw), nRows = ceilDiv(vh + oy, ch);
  // only the view's cells that lie in the grid
  const int64_t i0 = std::max<int64_t>(0, -firstCol), i1 = std::min(nCols, cols - firstCol);
  const int64_t j0 = std::max<int64_t>(0, -firstRow), j1 = std::min(nRows, rows - firstRow);
  for (int64_t j = j0; j < j1; ++j) {
    for (int64_t i = i0; i < i1; ++i) {
      int32_t frame, transform;
      if (!cellOf(frames, transforms, firstRow + j, firstCol + i, frame, transform)) continue;
      drawCell(*set, g, frame, i * cw - ox, j * ch - oy, transform);
    }
  }
}

// ---------------------------------------------------------------- image copies

std::vector<int32_t> DrawUtil::scaleMap(int32_t from, int32_t to) {
  // Entry d of the result is the source index to copy for target index d. A source length below 1
  // yields zeros, a target length below 1 an empty map.
  std::vector<int32_t> map(static_cast<size_t>(std::max(0, to)), 0);
  if (from < 1 || to < 1) return map;
  const int64_t m = std::max(from, to);
  int64_t dest = 0, src = 0, accS = 0, accD = 0;
  // Both indices advance by accumulated remainders. The carry needs more than m, so the first step
  // moves neither, and m + 1 steps are required to reach the end. When shrinking, later writes to
  // one target replace earlier ones: 4 to 2 gives 1, 3. Growing 2 to 4 gives 0, 0, 1, 1.
  for (int64_t i = 0; i <= m; ++i) {
    // The limit of from - 1 matters to scaleImage, which uses the entries as indices without
    // checking them.
    if (dest < to) map[static_cast<size_t>(dest)] = static_cast<int32_t>(std::min<int64_t>(src, from - 1));
    accS += from;
    accD += to;
    if (accS > m) {
      ++src;
      accS -= m;
    }
    if (accD > m) {
      ++dest;
      accD -= m;
    }
  }
  return map;
}

// Takes the nearest source pixel, without blending. The target size is checked before any buffer
// is allocated for it.
std::shared_ptr<Image> DrawUtil::scaleImage(const std::shared_ptr<Image>& image, int32_t width, int32_t height) {
  if (!image) throw NullError("scaleImage: anh null");
  if (width < 1 || height < 1 || !platform::ImageCodec::sizeAllowed(width, height)) {
    throw ArgumentError("scaleImage: kich thuoc " + std::to_string(width) + "x" + std::to_string(height));
  }
  const int32_t w = image->getWidth(), h = image->getHeight();
  std::vector<int32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  image->getRGB(pixels, 0, w, 0, 0, w, h);
  const std::vector<int32_t> rowMap = scaleMap(h, height), colMap = scaleMap(w, width);
  std::vector<int32_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
  const size_t stride = static_cast<size_t>(width);
  for (size_t k = 0; k < static_cast<size_t>(height); ++k) {
    int32_t* dst = &out[k * stride];
    // Map entries do not decrease, so equal source rows are neighbours and the finished row above
    // can be copied. Growing from 2 rows to 4 makes rows 1 and 3 such copies.
    if (k > 0 && rowMap[k] == rowMap[k - 1]) {
      std::copy(dst - stride, dst, dst);
      continue;
    }
    const int32_t* src = &pixels[static_cast<size_t>(rowMap[k]) * static_cast<size_t>(w)];
    for (size_t i = 0; i < stride; ++i) dst[i] = src[colMap[i]];
  }
  return Image::createRGBImage(out, width, height, true);
}

int32_t DrawUtil::offsetColor(int32_t pixel, int32_t delta) {
  // White serves as the transparent colour: transparent white stays as it is, and opaque white
  // turns into it without taking the offset.
  if (pixel == 0x00FFFFFF) return pixel;
  if (pixel == static_cast<int32_t>(0xFFFFFFFFu)) return 0x00FFFFFF;
  // The offset is added to the pixel as one 32-bit number, so carries pass between channels:
  // 0xFF1020FF plus 1 is 0xFF102100.
  return wrapAdd(pixel, delta);
}

std::shared_ptr<Image> DrawUtil::offsetImageColors(const std::shared_ptr<Image>& image, int32_t delta) {
  if (!image) throw NullError("offsetImageColors: anh null");
  const int32_t w = image->getWidth(), h = image->getHeight();
  std::vector<int32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  image->getRGB(pixels, 0, w, 0, 0, w, h);
  // Works on the copied pixels, so the source image keeps its colours.
  for (int32_t& p : pixels) p = offsetColor(p, delta);
  return Image::createRGBImage(pixels, w, h, true);
}

void DrawUtil::resetForTests() {
  clearTranslucentCache();
  failures().reset();
}

int64_t DrawUtil::failureCount() { return failures().total(); }

}  // namespace qxn::gfx
