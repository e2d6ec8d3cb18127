/*
 * Turns drawing calls made in whole pixels into rectangles, convex polygons, glyphs and textured
 * quads for GpuRenderer, using the colour, font and clip held by each Graphics. A public drawing
 * call made off the GL thread copies that state, queues itself on the copy and returns; the replay
 * then takes the direct path. On the GL thread the target is bound first, because any other
 * Graphics may have bound its own since the last call. Outlines are built in two static buffers,
 * so the polygon code must run on the GL thread only. Image draws first settle whether the source
 * can be sampled directly, needs a snapshot, or is the target itself.
 */
#include "gfx/graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "gfx/font.h"
#include "gfx/glyph_font.h"
#include "gfx/gpu_renderer.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "gfx/texture_atlas.h"
#include "platform/errors.h"
#include "platform/gl_texture.h"
#include "platform/image_codec.h"

namespace qxn::gfx {
namespace {

// Guards only the gScreen pointer, not the state of the Graphics it points to.
std::mutex gScreenMutex;
std::shared_ptr<Graphics> gScreen;

// Work buffers of the polygon-building calls; GL thread only. 128 points of x, y each: the largest outline is an
// arc of 65 points.
float gPointBuffer[256];
// Two buffers are needed because strokeSegment builds its quad in gPointBuffer: an outline being
// walked segment by segment must lie in this one or it would be overwritten.
float gStrokeBuffer[256];

// Text of the StateError thrown on the calling thread for an immutable target; kSelf goes with the
// ArgumentError for an image drawn into itself.
const char* const kImmutable = "Anh: ve vao anh KHONG ve duoc (MIDP nem IllegalStateException)";
const char* const kSelf = "Graphics: ve anh vao chinh no";

// Sums and differences of game ints without overflow: the edges are clamped to the target anyway.
int clampInt(int64_t v) {
  // Callers add in int64 first, so 2147483647 + 10 arrives as 2147483657 and comes back as
  // 2147483647 rather than wrapping to a negative edge.
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// The null check must come before reset(), which reads the target's size for the clip.
Graphics::Graphics(std::shared_ptr<ImageSurface> target) : target_(std::move(target)) {
  if (!target_) throw NullError("Graphics: dich ve la null");
  reset();
}

// Freezes the drawing state for a queued command, so later setColor or setClip style changes on
// this object do not alter it. The constructor's reset() fills in defaults that the lines below
// replace. The target is shared, not copied, and stays alive as long as the command does.
std::shared_ptr<Graphics> Graphics::copyState() const {
  auto g = std::make_shared<Graphics>(target_);
  g->color_ = color_;
  g->font_ = font_;
  g->stroke_ = stroke_;
  g->clipX_ = clipX_;
  g->clipY_ = clipY_;
  g->clipW_ = clipW_;
  g->clipH_ = clipH_;
  std::memcpy(g->clipEdges_, clipEdges_, sizeof(clipEdges_));
  return g;
}

// Back to opaque black, the default font, a solid stroke and a clip covering the whole target.
void Graphics::reset() {
  color_ = static_cast<int>(0xFF000000u);
  font_ = Font::getDefaultFont();
  stroke_ = SOLID;
  tx_ = ty_ = 0;
  setClip(0, 0, target_->width(), target_->height());
}

// Null selects the default font, since drawString dereferences font_ without a check.
void Graphics::setFont(std::shared_ptr<Font> font) { font_ = font ? std::move(font) : Font::getDefaultFont(); }

// True tells the caller to queue its work and return. An immutable target is rejected here, on the
// calling thread, because an exception inside a queued task would only be counted and logged. On
// the GL thread mutability is not checked here; binding the target throws instead.
bool Graphics::offGlThread() const {
  if (GpuRenderer::isGlThread()) return false;
  if (!target_->isMutable()) throw StateError(kImmutable);
  return true;
}

// ---------------------------------------------------------------- clip

void Graphics::setClipEdges(int left, int top, int right, int bottom) {
  // Clamps to the target and turns an inverted rectangle into an empty one: left 50 and right 30
  // give x 50, width 0. The integer fields serve clipRect and the float edges serve the renderer,
  // so both forms have to be updated together.
  int x0 = std::max(0, left), y0 = std::max(0, top);
  int x1 = std::min(target_->width(), right), y1 = std::min(target_->height(), bottom);
  if (x1 < x0) x1 = x0;
  if (y1 < y0) y1 = y0;
  clipX_ = x0;
  clipY_ = y0;
  clipW_ = x1 - x0;
  clipH_ = y1 - y0;
  clipEdges_[0] = static_cast<float>(x0);
  clipEdges_[1] = static_cast<float>(y0);
  clipEdges_[2] = static_cast<float>(x1);
  clipEdges_[3] = static_cast<float>(y1);
}

// Replaces the clip, so it can also grow again. A negative width or height ends up as an empty
// clip.
void Graphics::setClip(int x, int y, int w, int h) {
  setClipEdges(x, y, clampInt(int64_t{x} + w), clampInt(int64_t{y} + h));
}

// Intersects with the current clip and can only shrink it. With a clip of x 10, width 100, a call
// with x 50, width 100 gives left 50 and right min(110, 150) = 110, so width 60.
void Graphics::clipRect(int x, int y, int w, int h) {
  setClipEdges(std::max(clipX_, x), std::max(clipY_, y), clampInt(std::min<int64_t>(int64_t{clipX_} + clipW_, int64_t{x} + w)),
               clampInt(std::min<int64_t>(int64_t{clipY_} + clipH_, int64_t{y} + h)));
}

// ---------------------------------------------------------------- building blocks (GL thread)

uint32_t Graphics::packed() const { return GpuRenderer::packColor(color_); }

void Graphics::bindTarget() { GpuRenderer::bindTarget(target_); }

// Right and bottom edges are exclusive: 2 to 6 covers pixels 2, 3, 4 and 5.
void Graphics::fillEdges(float x0, float y0, float x1, float y1) {
  GpuRenderer::fillRect(x0, y0, x1, y1, clipEdges_, packed());
}

// Both end pixels count, hence the + 1 on straight lines: x 2 to 5 at y 3 fills 2..6 by 3..4, four
// pixels. A segment of zero length takes the first branch and fills one pixel.
void Graphics::strokeSegment(float x0, float y0, float x1, float y1) {
  if (y0 == y1) {
    fillEdges(std::min(x0, x1), y0, std::max(x0, x1) + 1, y0 + 1);
  } else if (x0 == x1) {
    fillEdges(x0, std::min(y0, y1), x0 + 1, std::max(y0, y1) + 1);
  } else {
    // a quad one pixel wide between the pixel centres
    float dx = x1 - x0, dy = y1 - y0;
    // dx and dy are both nonzero here, so the division by len has a nonzero divisor. For dx 3, dy
    // 4 len is 5 and the offset is (-0.4, 0.3), half a pixel long; applied to both sides it makes
    // the line one pixel wide.
    float len = std::sqrt(dx * dx + dy * dy);
    float nx = -dy / len * 0.5f, ny = dx / len * 0.5f;
    float ax = x0 + 0.5f, ay = y0 + 0.5f, bx = x1 + 0.5f, by = y1 + 0.5f;
    float* p = gPointBuffer;
    p[0] = ax + nx; p[1] = ay + ny;
    p[2] = bx + nx; p[3] = by + ny;
    p[4] = bx - nx; p[5] = by - ny;
    p[6] = ax - nx; p[7] = ay - ny;
    GpuRenderer::fillPolygon(p, 4, clipEdges_, packed());
  }
}

// Strokes a closed outline: the index wraps, so the last point is joined to the first. The buffer
// holds at most 128 points.
void Graphics::strokePolyline(const float* points, int n) {
  // drawRoundRect passes gPointBuffer, which strokeSegment overwrites on slanted segments, so the
  // points are moved out first. memmove also allows the points to be in gStrokeBuffer already.
  std::memmove(gStrokeBuffer, points, sizeof(float) * 2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    int j = (i + 1) % n;
    strokeSegment(gStrokeBuffer[2 * i], gStrokeBuffer[2 * i + 1], gStrokeBuffer[2 * j], gStrokeBuffer[2 * j + 1]);
  }
}

int Graphics::roundRectPoints(float x, float y, float w, float h, float arcW, float arcH, float* out) {
  // One radius serves both axes: half the smaller arc size, capped at half the shorter side. For
  // 40 x 20 with arcs 30 and 12 it is min(6, 10) = 6. Below 1, which includes zero and negative
  // arcs, the outline is just the four corners.
  float r = std::min(std::min(arcW, arcH) * 0.5f, std::min(w, h) * 0.5f);
  if (r < 1) {
    float c[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
    std::memcpy(out, c, sizeof(c));
    return 4;
  }
  const float centres[4][2] = {{x + w - r, y + r}, {x + w - r, y + h - r}, {x + r, y + h - r}, {x + r, y + r}};
  const float starts[4] = {-90, 0, 90, 180};
  int k = 0;
  // Walks the corners top right, bottom right, bottom left, top left. With y growing downward, -90
  // degrees points up, so the outline runs clockwise on screen. Seven points per corner, 15
  // degrees apart, make 28 points, so out needs room for 56 floats.
  for (int q = 0; q < 4; ++q) {
    for (int j = 0; j < 7; ++j) {
      double a = (starts[q] + j * 90.0 / 6.0) * std::numbers::pi / 180.0;
      out[2 * k] = centres[q][0] + static_cast<float>(std::cos(a)) * r;
      out[2 * k + 1] = centres[q][1] + static_cast<float>(std::sin(a)) * r;
      ++k;
    }
  }
  return k;
}

int Graphics::arcPoints(float x, float y, float w, float h, int startAngle, int arcAngle, float* out) {
  // Widened before llabs because the absolute value of INT32_MIN does not fit an int. The step
  // count follows the sweep: 20 degrees gives 2, raised to 4; 90 gives 11; 360 gives 45; from 512
  // on it stays at 64. That bounds the result at 65 points.
  int64_t magnitude = std::llabs(int64_t{arcAngle});
  int steps = static_cast<int>(std::max<int64_t>(4, std::min<int64_t>(64, magnitude / 8)));
  for (int j = 0; j <= steps; ++j) {
    double deg = startAngle + static_cast<double>(arcAngle) * j / steps;
    double a = deg * std::numbers::pi / 180.0;
    out[2 * j] = static_cast<float>(x + w / 2 + (w / 2) * std::cos(a));
    // The sine is subtracted because y grows downward, so positive angles run counterclockwise on
    // screen: 0 is the right end of the box and 90 its top.
    out[2 * j + 1] = static_cast<float>(y + h / 2 - (h / 2) * std::sin(a));
  }
  return steps + 1;
}

// ---------------------------------------------------------------- drawing

void Graphics::fillRect(int x, int y, int w, int h) {
  if (w < 1 || h < 1) return;
  // The lambda calls this same method on the state copy. It runs on the GL thread, where
  // offGlThread() returns false, so it draws instead of queueing again. The other drawing methods
  // follow the same pattern.
  if (offGlThread()) {
    GpuRenderer::post([g = copyState(), x, y, w, h] { g->fillRect(x, y, w, h); });
    return;
  }
  bindTarget();
  fillEdges(static_cast<float>(x), static_cast<float>(y), static_cast<float>(int64_t{x} + w),
            static_cast<float>(int64_t{y} + h));
}

void Graphics::drawRect(int x, int y, int w, int h) {
  // Zero is allowed, unlike in fillRect, because the outline covers w + 1 by h + 1 pixels.
  if (w < 0 || h < 0) return;
  if (offGlThread()) {
    GpuRenderer::post([g = copyState(), x, y, w, h] { g->drawRect(x, y, w, h); });
    return;
  }
  bindTarget();
  auto fx = static_cast<float>(x), fy = static_cast<float>(y);
  auto r = static_cast<float>(int64_t{x} + w), b = static_cast<float>(int64_t{y} + h);
  // The top and bottom rows take the corners and the sides run only between them, so with w and h
  // of at least 1 no pixel is blended twice in a translucent colour. For w 3, h 2 at the origin
  // the rows are y 0 and y 2, and the sides fill only y 1.
  fillEdges(fx, fy, r + 1, fy + 1);
  fillEdges(fx, b, r + 1, b + 1);
  fillEdges(fx, fy + 1, fx + 1, b);
  fillEdges(r, fy + 1, r + 1, b);
}

void Graphics::drawLine(int x1, int y1, int x2, int y2) {
  if (offGlThread()) {
    GpuRenderer::post([g = copyState(), x1, y1, x2, y2] { g->drawLine(x1, y1, x2, y2); });
    return;
  }
  bindTarget();
  strokeSegment(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2));
}

void Graphics::fillTriangle(int x1, int y1, int x2, int y2, int x3, int y3) {
  if (offGlThread()) {
    GpuRenderer::post([g = copyState(), x1, y1, x2, y2, x3, y3] { g->fillTriangle(x1, y1, x2, y2, x3, y3); });
    return;
  }
  // The shared buffer may be written only from here on, after the off-thread case has returned.
  bindTarget();
  float* p = gPointBuffer;
  p[0] = static_cast<float>(x1); p[1] = static_cast<float>(y1);
  p[2] = static_cast<float>(x2); p[3] = static_cast<float>(y2);
  p[4] = static_cast<float>(x3); p[5] = static_cast<float>(y3);
  GpuRenderer::fillPolygon(p, 3, clipEdges_, packed());
}

void Graphics::fillRoundRect(int x, int y, int w, int h, int arcW, int arcH) {
  if (w < 1 || h < 1) return;
  if (offGlThread()) {
    GpuRenderer::post([g = copyState(), x, y, w, h, arcW, arcH] { g->fillRoundRect(x, y, w, h, arcW, arcH); });
    return;
  }
  bindTarget();
  int n = roundRectPoints(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h),
                          static_cast<float>(arcW), static_cast<float>(arcH), gPointBuffer);
  GpuRenderer::fillPolygon(gPointBuffer, n, clipEdges_, packed());
}

void Graphics::drawRoundRect(int x, int y, int w, int h, int arcW, int arcH) {
  if (w < 0 || h < 0) return;
  if (offGlThread()) {
    GpuRenderer::post([g = copyState(), x, y, w, h, arcW, arcH] { g->drawRoundRect(x, y, w, h, arcW, arcH); });
    return;
  }
  bindTarget();
  // The outline runs through x + w and y + h, so like drawRect it reaches one pixel further than
  // the filled shape.
  int n = roundRectPoints(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h),
                          static_cast<float>(arcW), static_cast<float>(arcH), gPointBuffer);
  strokePolyline(gPointBuffer, n);
}

void Graphics::fillArc(int x, int y, int w, int h, int startAngle, int arcAngle) {
  if (w < 1 || h < 1 || arcAngle == 0) return;
  if (offGlThread()) {
    GpuRenderer::post([g = copyState(), x, y, w, h, startAngle, arcAngle] {
      g->fillArc(x, y, w, h, startAngle, arcAngle);
    });
    return;
  }
  bindTarget();
  auto fx = static_cast<float>(x), fy = static_cast<float>(y), fw = static_cast<float>(w),
       fh = static_cast<float>(h);
  int n = arcPoints(fx, fy, fw, fh, startAngle, arcAngle, gPointBuffer);
  float cx = fx + fw * 0.5f, cy = fy + fh * 0.5f;
  uint32_t colour = packed();
  // Filled as a fan of triangles around the centre, because a sector wider than 180 degrees is not
  // convex and fillPolygon needs convex input. The outline stays in gPointBuffer while each
  // triangle is built in gStrokeBuffer; a 90 degree arc has 12 points and so 11 triangles.
  for (int i = 0; i + 1 < n; ++i) {
    float* t = gStrokeBuffer;
    t[0] = cx; t[1] = cy;
    t[2] = gPointBuffer[2 * i]; t[3] = gPointBuffer[2 * i + 1];
    t[4] = gPointBuffer[2 * i + 2]; t[5] = gPointBuffer[2 * i + 3];
    GpuRenderer::fillPolygon(t, 3, clipEdges_, colour);
  }
}

void Graphics::drawArc(int x, int y, int w, int h, int startAngle, int arcAngle) {
  if (w < 0 || h < 0 || arcAngle == 0) return;
  if (offGlThread()) {
    GpuRenderer::post([g = copyState(), x, y, w, h, startAngle, arcAngle] {
      g->drawArc(x, y, w, h, startAngle, arcAngle);
    });
    return;
  }
  bindTarget();
  // Built in gStrokeBuffer directly, since strokeSegment uses gPointBuffer for its quads.
  int n = arcPoints(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h),
                    startAngle, arcAngle, gStrokeBuffer);
  // Stops at the last point instead of using strokePolyline, which would join the two ends of the
  // arc.
  for (int i = 0; i + 1 < n; ++i)
    strokeSegment(gStrokeBuffer[2 * i], gStrokeBuffer[2 * i + 1], gStrokeBuffer[2 * i + 2], gStrokeBuffer[2 * i + 3]);
}

// ---------------------------------------------------------------- text

int Graphics::textBaseline(float lineHeight, float capHeight, int anchor, int y) {
  // BASELINE wins over the other flags, then BOTTOM, then VCENTER; anything else counts as top. d
  // becomes the vertical middle of the line, and the baseline lies half a capital's height below
  // it.
  if (anchor & BASELINE) return y;
  float d = static_cast<float>(y);
  if (anchor & BOTTOM) d = static_cast<float>(y) - lineHeight / 2;
  else if (!(anchor & VCENTER)) d = static_cast<float>(y) + lineHeight / 2;
  // Rounds to the nearest pixel, with halves going up the screen. Top anchor at y 100, line height
  // 16, cap height 10: d is 108, then ceil(112.5) = 113.
  const float r = std::ceil(d + capHeight / 2 - 0.5f);
  // Casting a float outside the int range is undefined, so both ends are caught first. INT32_MAX
  // as a float rounds to 2147483648, which no longer fits, hence the >= in the next test.
  if (!(r > static_cast<float>(INT32_MIN))) return r != r ? 0 : INT32_MIN;  // NaN gives 0, as a cast would
  if (r >= static_cast<float>(INT32_MAX)) return INT32_MAX;
  return static_cast<int>(r);
}

void Graphics::drawString(std::u16string_view text, int x, int y, int anchor) {
  if (text.empty()) return;
  if (offGlThread()) {
    // The text is copied into the command because the view's characters may be gone before the
    // task runs.
    GpuRenderer::post([g = copyState(), t = std::u16string(text), x, y, anchor] { g->drawString(t, x, y, anchor); });
    return;
  }
  if (anchor == 0) anchor = TOP | LEFT;
  GlyphFont& gf = *font_->glyphFont();
  float sx = static_cast<float>(x);
  // Left-aligned text needs no measuring. Advances are in 1/64 pixel and are summed as integers: a
  // sum of 1280 is 20 pixels, so HCENTER moves the start left by 10 and RIGHT by 20. HCENTER wins
  // if both flags are set.
  if (anchor & (HCENTER | RIGHT)) {
    int64_t sum = 0;
    for (char16_t c : text) sum += gf.advance(c);
    const float w = static_cast<float>(sum) / 64.0f;
    sx = (anchor & HCENTER) ? static_cast<float>(x) - w / 2 : static_cast<float>(x) - w;
  }
  const int baseline = textBaseline(static_cast<float>(font_->getHeight()), gf.capHeight(), anchor, y);
  bindTarget();
  // A glyph rendered on first use goes into unused space of an atlas page: quads already batched from that page
  // still sample what they were drawn with, so nothing needs a flush.
  const uint32_t colour = packed();
  float pen = sx;
  for (char16_t c : text) {
    const Glyph& g = GpuRenderer::glyphOf(gf, c);
    // A glyph without a page texture draws nothing but still moves the pen below.
    if (g.page && g.page->texture()) {
      // Only the drawn position is rounded; the pen keeps its fraction so errors do not add up.
      // With advances of 6.5 the pen goes 0, 6.5, 13 and the glyphs are placed from 0, 7, 13.
      GpuRenderer::drawGlyph(*g.page->texture(), std::floor(pen + 0.5f) + static_cast<float>(g.left),
                             static_cast<float>(int64_t{baseline} - g.top), g, clipEdges_, colour);
    }
    pen += static_cast<float>(gf.advance(c)) / 64.0f;
  }
  // One pixel high, starting one pixel below the baseline, across the full advance width.
  if (font_->isUnderlined()) {
    const auto b = static_cast<float>(baseline);
    fillEdges(sx, b + 1, pen, b + 2);
  }
}

void Graphics::drawSubstring(std::u16string_view text, int offset, int length, int x, int y, int anchor) {
  // The sum is taken in int64 so a huge offset plus length cannot wrap past the test. A length of
  // zero passes and draws nothing.
  if (offset < 0 || length < 0 || int64_t{offset} + length > static_cast<int64_t>(text.size()))
    throw IndexError("Graphics.drawSubstring: offset " + std::to_string(offset) + " length " +
                     std::to_string(length) + " ngoai chuoi " + std::to_string(text.size()));
  drawString(text.substr(static_cast<size_t>(offset), static_cast<size_t>(length)), x, y, anchor);
}

// The view points at the parameter itself, which works for queued drawing only because drawString
// copies the text.
void Graphics::drawChar(char16_t ch, int x, int y, int anchor) { drawString(std::u16string_view(&ch, 1), x, y, anchor); }

void Graphics::drawChars(std::span<const char16_t> chars, int offset, int length, int x, int y, int anchor) {
  // Checked before the pointer arithmetic below, which must stay inside the span.
  if (offset < 0 || length < 0 || int64_t{offset} + length > static_cast<int64_t>(chars.size()))
    throw IndexError("Graphics.drawChars: offset " + std::to_string(offset) + " length " + std::to_string(length) +
                     " ngoai mang " + std::to_string(chars.size()));
  drawString(std::u16string_view(chars.data() + offset, static_cast<size_t>(length)), x, y, anchor);
}

// ---------------------------------------------------------------- images

namespace {

// The anchor's offset of a w x h box (integer halves), saturated into int32.
void anchorBox(int& x, int& y, int w, int h, int anchor) {
  // Zero leaves x, y as the top-left corner. HCENTER wins over RIGHT and VCENTER over BOTTOM. At x
  // 100 a box 15 wide centres to 100 - 7 = 93.
  if (anchor == 0) return;
  int64_t ax = x, ay = y;
  if (anchor & Graphics::HCENTER) ax -= w / 2;
  else if (anchor & Graphics::RIGHT) ax -= w;
  if (anchor & Graphics::VCENTER) ay -= h / 2;
  else if (anchor & Graphics::BOTTOM) ay -= h;
  x = clampInt(ax);
  y = clampInt(ay);
}

}  // namespace

bool Graphics::readsOwnTarget(const ImageSurface& source, int xSrc, int ySrc, int w, int h, int transform) const {
  // Tells on the calling thread whether drawSurfaceRegion would sample the texture it draws into.
  // A whole, untransformed region is drawn straight from its parent, so a parent equal to the
  // target counts; other region draws read a snapshot. The condition must stay in step with the
  // one in drawSurfaceRegion.
  if (&source == target_.get()) return true;
  const bool whole = xSrc == 0 && ySrc == 0 && w == source.width() && h == source.height() && transform == 0;
  return source.isRegion() && whole && source.parent().get() == target_.get();
}

void Graphics::drawImage(const std::shared_ptr<Image>& image, int x, int y, int anchor) {
  if (!image) return;
  const int w = image->getWidth(), h = image->getHeight();
  if (offGlThread()) {
    // Checked before queueing so the error reaches the caller. The lambda then holds the image,
    // which keeps it alive until it is drawn.
    if (readsOwnTarget(*image->surface(), 0, 0, w, h, 0)) throw ArgumentError(kSelf);
    GpuRenderer::post([g = copyState(), image, x, y, anchor] { g->drawImage(image, x, y, anchor); });
    return;
  }
  // Comes after the queueing branch, which passes on the raw x and y, so the anchor is applied
  // exactly once.
  anchorBox(x, y, w, h, anchor);
  drawSurfaceRegion(*image->surface(), 0, 0, w, h, 0, x, y);
}

void Graphics::drawRegion(const std::shared_ptr<Image>& image, int xSrc, int ySrc, int w, int h, int transform,
                          int x, int y, int anchor) {
  if (!image || w < 1 || h < 1) return;
  // An empty size has already returned quietly; a rectangle reaching outside the image throws,
  // with sums in int64 so they cannot wrap.
  if (xSrc < 0 || ySrc < 0 || int64_t{xSrc} + w > image->getWidth() || int64_t{ySrc} + h > image->getHeight())
    throw ArgumentError("Area out of Image");
  if (offGlThread()) {
    if (readsOwnTarget(*image->surface(), xSrc, ySrc, w, h, transform)) throw ArgumentError(kSelf);
    GpuRenderer::post([g = copyState(), image, xSrc, ySrc, w, h, transform, x, y, anchor] {
      g->drawRegion(image, xSrc, ySrc, w, h, transform, x, y, anchor);
    });
    return;
  }
  // With any other transform the anchor is not applied, and x, y is the top-left of the
  // transformed result.
  if (transform == 0) anchorBox(x, y, w, h, anchor);
  drawSurfaceRegion(*image->surface(), xSrc, ySrc, w, h, transform, x, y);
}

void Graphics::drawRGB(std::span<const int32_t> argb, int offset, int scanLength, int x, int y, int w, int h,
                       bool processAlpha) {
  if (w < 1 || h < 1 || argb.data() == nullptr) return;
  // Must precede the w * h allocation for the queued copy.
  if (!platform::ImageCodec::sizeAllowed(w, h))
    throw ArgumentError("Graphics.drawRGB: " + std::to_string(w) + "x" + std::to_string(h) + " qua lon");
  // A scan length of 0 means the rows are packed tightly.
  const int stride = scanLength != 0 ? scanLength : w;
  // Row starts change linearly with j, so if the first and last rows fit, all rows between them do
  // too. This holds for a negative stride as well: offset 6, stride -3, w 3, h 3 starts rows at 6,
  // 3 and 0.
  for (int j : {0, h - 1}) {
    const int64_t row = int64_t{offset} + int64_t{stride} * j;
    if (row < 0 || row + w > static_cast<int64_t>(argb.size()))
      throw IndexError("Graphics.drawRGB: chi so " + std::to_string(row) + " ngoai mang " +
                       std::to_string(argb.size()));
  }
  if (offGlThread()) {
    // The command owns a compact copy: later changes to the caller's array do not reach it.
    std::vector<int32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int j = 0; j < h; ++j) {
      const auto row = static_cast<size_t>(int64_t{offset} + int64_t{stride} * j);
      std::copy_n(argb.begin() + static_cast<std::ptrdiff_t>(row), w, pixels.begin() + static_cast<std::ptrdiff_t>(j) * w);
    }
    GpuRenderer::post([g = copyState(), pixels = std::move(pixels), x, y, w, h, processAlpha] {
      // The copy is packed, so the replay uses offset 0 and scan length w instead of the caller's
      // values.
      g->drawRGB(pixels, 0, w, x, y, w, h, processAlpha);
    });
    return;
  }
  std::shared_ptr<platform::GlTexture> tex = GpuRenderer::uploadRgb(argb, offset, stride, w, h, processAlpha);
  bindTarget();
  // The pooled texture may be larger than w x h, so its real size is passed for the texture
  // coordinates and only the top-left part is drawn. White leaves the pixel colours unchanged.
  GpuRenderer::drawTextureRegion(*tex, tex->width(), tex->height(), false, 0, 0, static_cast<float>(w),
                                 static_cast<float>(h), static_cast<float>(w), static_cast<float>(h), 0,
                                 static_cast<float>(x), static_cast<float>(y), clipEdges_, GpuRenderer::whitePacked());
}

void Graphics::drawRotatedTexture(const platform::GlTexture& texture, float uLeft, float vTop, float uRight,
                                  float vBottom, double cx, double cy, int side, float cos, float sin) {
  const double half = side / 2.0;
  // corners before rotation, relative to the centre (y grows downward), with their texture coordinates
  const double d[4][2] = {{-half, half}, {-half, -half}, {half, -half}, {half, half}};
  const float tc[8] = {uLeft, vBottom, uLeft, vTop, uRight, vTop, uRight, vBottom};
  float corners[8];
  for (int i = 0; i < 4; ++i) {
    // Rotates each corner about the centre; a positive angle turns clockwise on screen. With side
    // 2, centre (10, 10), cos 0 and sin 1, the top-left corner (-1, -1) lands at (11, 9), the top
    // right. There is no queueing here, so the caller must be on the GL thread.
    corners[2 * i] = static_cast<float>(cx + d[i][0] * cos - d[i][1] * sin);
    corners[2 * i + 1] = static_cast<float>(cy + d[i][0] * sin + d[i][1] * cos);
  }
  bindTarget();
  GpuRenderer::drawQuad(texture, corners, tc, clipEdges_, GpuRenderer::whitePacked());
}

void Graphics::setTargetScale(int numerator, int denominator) {
  // Values below 1 leave the scale as it was. Otherwise 3 over 2 makes one drawing unit cover 1.5
  // target pixels.
  if (numerator < 1 || denominator < 1) return;
  const float scale =
      numerator == denominator ? 1.0f : static_cast<float>(numerator) / static_cast<float>(denominator);
  if (!GpuRenderer::isGlThread()) {
    // acts on this Graphics' own target when it runs
    GpuRenderer::post([t = target_, scale] { GpuRenderer::setTargetScale(t, scale); });
    return;
  }
  GpuRenderer::setTargetScale(target_, scale);
}

// ---------------------------------------------------------------- surfaces (GL thread)

void Graphics::drawSurfaceRegion(ImageSurface& source, int xSrc, int ySrc, int w, int h, int transform, int x,
                                 int y) {
  // Sampling a texture while drawing into it is undefined in OpenGL, so the source must differ
  // from the target.
  if (&source == target_.get()) throw ArgumentError(kSelf);
  const uint32_t white = GpuRenderer::whitePacked();
  if (source.isRegion()) {
    const bool whole = xSrc == 0 && ySrc == 0 && w == source.width() && h == source.height() && transform == 0;
    if (!whole) {
      // The snapshot already holds the region's pixels with its transform applied.
      std::shared_ptr<ImageSurface> snap = GpuRenderer::snapshotOf(source);
      drawSurfaceRegion(*snap, xSrc, ySrc, w, h, transform, x, y);
      return;
    }
    std::shared_ptr<ImageSurface> p = source.parent();
    // A parent that is itself a region is replaced by its snapshot, leaving a single offset and
    // transform to apply below. The comparison with the target follows, since p may have changed.
    if (p->isRegion()) p = GpuRenderer::snapshotOf(*p);
    if (p.get() == target_.get()) throw ArgumentError(kSelf);
    // A transform outside 0..7 draws as 0, so it must not swap the sides either: the view was made unswapped.
    const int rt = source.regionTransform() >= 0 && source.regionTransform() <= 7 ? source.regionTransform() : 0;
    // the displayed size before the transform
    const int dw = rt < 4 ? source.width() : source.height();
    // Transforms 4 to 7 swap the sides, so the view's size is swapped back. A 10 x 20 source
    // rectangle under transform 5 is seen as 20 x 10; dw is then 10 and dh 20, and the renderer
    // turns it.
    const int dh = rt < 4 ? source.height() : source.width();
    std::shared_ptr<platform::GlTexture> tex = GpuRenderer::textureOf(*p);
    bindTarget();
    // Mutable surfaces are framebuffer textures with rows bottom-up, so isMutable() serves as the
    // flip flag. The atlas offset moves the region's coordinates to where the parent lies within
    // its texture.
    GpuRenderer::drawTextureRegion(*tex, tex->width(), tex->height(), p->isMutable(),
                                   static_cast<float>(int64_t{source.regionX()} + p->atlasX()),
                                   static_cast<float>(int64_t{source.regionY()} + p->atlasY()),
                                   static_cast<float>(source.regionWidth()), static_cast<float>(source.regionHeight()),
                                   static_cast<float>(dw), static_cast<float>(dh), rt, static_cast<float>(x),
                                   static_cast<float>(y), clipEdges_, white);
    return;
  }
  std::shared_ptr<platform::GlTexture> tex = GpuRenderer::textureOf(source);
  bindTarget();
  GpuRenderer::drawTextureRegion(*tex, tex->width(), tex->height(), source.isMutable(),
                                 static_cast<float>(int64_t{xSrc} + source.atlasX()),
                                 static_cast<float>(int64_t{ySrc} + source.atlasY()), static_cast<float>(w),
                                 static_cast<float>(h), static_cast<float>(w), static_cast<float>(h), transform,
                                 static_cast<float>(x), static_cast<float>(y), clipEdges_, white);
}

// ---------------------------------------------------------------- screen graphics

std::shared_ptr<Graphics> Graphics::screenGraphics() {
  // Returns its own reference, so the caller's Graphics stays alive even if another thread
  // replaces the screen one.
  std::lock_guard lock(gScreenMutex);
  return gScreen;
}

void Graphics::setScreenGraphics(std::shared_ptr<Graphics> g) {
  std::lock_guard lock(gScreenMutex);
  gScreen = std::move(g);
}

}  // namespace qxn::gfx
