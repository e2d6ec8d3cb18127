#pragma once
// The device profile's drawing context. One Graphics draws into one surface through the GPU renderer.
//
// State getters and setters act at once on any thread. Drawing calls on the GL thread draw at once; on any other
// thread they take a copy of the state and queue the call for the GL thread. Unlike the published profile,
// translate does nothing, the stroke style is stored but lines are solid, setColor(r, g, b) masks each
// component, and every colour is opaque.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace qxn::platform {
class GlTexture;
}

namespace qxn::gfx {

class ImageSurface;
class Font;
class Image;

class Graphics {
 public:
  // Anchors and the like keep the device profile's values.
  static constexpr int HCENTER = 1, VCENTER = 2, LEFT = 4, RIGHT = 8, TOP = 16, BOTTOM = 32, BASELINE = 64;
  static constexpr int SOLID = 0, DOTTED = 1;

  explicit Graphics(std::shared_ptr<ImageSurface> target);
  virtual ~Graphics() = default;

  // A new Graphics on the same target with the same state (used to defer drawing).
  std::shared_ptr<Graphics> copyState() const;

  // Opaque black, default font, solid stroke, no translation, clip = the whole target.
  virtual void reset();
  std::shared_ptr<ImageSurface> target() const { return target_; }

  virtual int getColor() const { return color_ & 0xFFFFFF; }
  // The alpha byte of rgb is ignored: drawing is opaque.
  virtual void setColor(int rgb) { color_ = static_cast<int>(static_cast<uint32_t>(rgb) | 0xFF000000u); }
  virtual void setColor(int r, int g, int b) { setColor((r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF)); }
  virtual int getRedComponent() const { return (color_ >> 16) & 0xFF; }
  virtual int getGreenComponent() const { return (color_ >> 8) & 0xFF; }
  virtual int getBlueComponent() const { return color_ & 0xFF; }
  virtual void setGrayScale(int v) { setColor(v, v, v); }
  virtual int getGrayScale() const { return (getRedComponent() + getGreenComponent() + getBlueComponent()) / 3; }
  // A null font means the default font.
  virtual void setFont(std::shared_ptr<Font> font);
  virtual std::shared_ptr<Font> getFont() const { return font_; }
  virtual void setStrokeStyle(int style) { stroke_ = style; }
  virtual int getStrokeStyle() const { return stroke_; }
  // Coordinates are never translated.
  virtual void translate(int, int) {}
  int getTranslateX() const { return tx_; }
  int getTranslateY() const { return ty_; }

  virtual void setClip(int x, int y, int w, int h);
  virtual void clipRect(int x, int y, int w, int h);
  int getClipX() const { return clipX_ - tx_; }
  int getClipY() const { return clipY_ - ty_; }
  int getClipWidth() const { return clipW_; }
  int getClipHeight() const { return clipH_; }
  // The clip as {left, top, right, bottom} in target pixels, what the renderer clips against.
  const float* clipEdges() const { return clipEdges_; }

  // Drawing (int32 arguments; silently nothing for the sizes each call rejects).
  virtual void fillRect(int x, int y, int w, int h);
  virtual void drawRect(int x, int y, int w, int h);
  virtual void drawLine(int x1, int y1, int x2, int y2);
  virtual void fillTriangle(int x1, int y1, int x2, int y2, int x3, int y3);
  virtual void fillRoundRect(int x, int y, int w, int h, int arcW, int arcH);
  virtual void drawRoundRect(int x, int y, int w, int h, int arcW, int arcH);
  virtual void fillArc(int x, int y, int w, int h, int startAngle, int arcAngle);
  virtual void drawArc(int x, int y, int w, int h, int startAngle, int arcAngle);
  virtual void copyArea(int, int, int, int, int, int, int) {}

  // Text in the current font and colour; anchor 0 means TOP | LEFT. Empty text draws and defers nothing.
  virtual void drawString(std::u16string_view text, int x, int y, int anchor);
  // The length characters from offset; a range outside the text throws IndexError on the calling thread.
  virtual void drawSubstring(std::u16string_view text, int offset, int length, int x, int y, int anchor);
  virtual void drawChar(char16_t ch, int x, int y, int anchor);
  virtual void drawChars(std::span<const char16_t> chars, int offset, int length, int x, int y, int anchor);

  // A whole image, its box placed by the anchor (HCENTER / RIGHT, VCENTER / BOTTOM; the rest leave (x, y) as the
  // top-left). Drawn untinted. A null image draws nothing.
  virtual void drawImage(const std::shared_ptr<Image>& image, int x, int y, int anchor);
  // A rectangle of an image with one of the eight transforms. The anchor applies to transform 0 only: for 1..7
  // (x, y) is the top-left of the transformed box. A rectangle outside the image throws ArgumentError
  // "Area out of Image" on the calling thread.
  virtual void drawRegion(const std::shared_ptr<Image>& image, int xSrc, int ySrc, int w, int h, int transform,
                          int x, int y, int anchor);
  // ARGB pixels, row j from argb[offset + stride * j] (stride = scanLength, or w when it is 0; negative walks
  // upward), opaque unless processAlpha; no anchor. Rows outside the array throw IndexError on the calling thread.
  virtual void drawRGB(std::span<const int32_t> argb, int offset, int scanLength, int x, int y, int w, int h,
                       bool processAlpha);
  // GL thread: a textured square of side `side` centred on (cx, cy), rotated by (cos, sin); culled, not clipped.
  virtual void drawRotatedTexture(const platform::GlTexture& texture, float uLeft, float vTop, float uRight,
                                  float vBottom, double cx, double cy, int side, float cos, float sin);
  // Everything drawn into this target afterwards is magnified by num / den (clip included); one target at a time.
  virtual void setTargetScale(int numerator, int denominator);

  // GL thread: a rectangle of any surface 1:1 with a transform, its top-left at (x, y); no anchor, no range
  // check. Drawing a surface into itself throws ArgumentError "Graphics: ve anh vao chinh no".
  void drawSurfaceRegion(ImageSurface& source, int xSrc, int ySrc, int w, int h, int transform, int x, int y);

  // The baseline of text whose line box of lineHeight has its top (TOP or no vertical anchor), centre (VCENTER)
  // or bottom (BOTTOM) at y; the text is centred on its cap height in that box. BASELINE gives y itself.
  static int textBaseline(float lineHeight, float capHeight, int anchor, int y);

  // The screen graphics of the paint under way (set by the host around each canvas paint).
  static std::shared_ptr<Graphics> screenGraphics();
  static void setScreenGraphics(std::shared_ptr<Graphics> g);

  // GL thread: the building blocks of the primitives, in target pixels.
  void bindTarget();
  void fillEdges(float x0, float y0, float x1, float y1);
  void strokeSegment(float x0, float y0, float x1, float y1);
  // Outline points of a round rectangle and of an arc into the point buffer; return the point count.
  static int roundRectPoints(float x, float y, float w, float h, float arcW, float arcH, float* out);
  static int arcPoints(float x, float y, float w, float h, int startAngle, int arcAngle, float* out);

 private:
  // Off the GL thread a drawing call is queued; a target that can never be drawn into is refused here, on the
  // calling thread, rather than later inside the GL thread's drain.
  bool offGlThread() const;
  // Whether drawing this rectangle of source would read the target itself.
  bool readsOwnTarget(const ImageSurface& source, int xSrc, int ySrc, int w, int h, int transform) const;
  void setClipEdges(int left, int top, int right, int bottom);
  void strokePolyline(const float* points, int n);
  uint32_t packed() const;

  std::shared_ptr<ImageSurface> target_;
  std::shared_ptr<Font> font_;
  int color_ = static_cast<int>(0xFF000000u);
  int stroke_ = SOLID;
  int tx_ = 0, ty_ = 0;
  int clipX_ = 0, clipY_ = 0, clipW_ = 0, clipH_ = 0;
  float clipEdges_[4] = {0, 0, 0, 0};
};

}  // namespace qxn::gfx
