#pragma once
// The device profile's drawing context.
#include <cstdint>
#include <memory>

namespace qxn::gfx {

class ImageSurface;

class Graphics {
 public:
  // Anchors and the like keep the device profile's values.
  static constexpr int HCENTER = 1, VCENTER = 2, LEFT = 4, RIGHT = 8, TOP = 16, BOTTOM = 32, BASELINE = 64;
  static constexpr int SOLID = 0, DOTTED = 1;

  explicit Graphics(std::shared_ptr<ImageSurface> target);
  virtual ~Graphics() = default;

  // Opaque black, default font, solid stroke, no translation, clip = the whole target.
  void reset();
  std::shared_ptr<ImageSurface> target() const { return target_; }

  int getColor() const { return color_; }
  void setColor(int rgb) { color_ = rgb & 0xFFFFFF; }
  int getTranslateX() const { return tx_; }
  int getTranslateY() const { return ty_; }
  int getClipX() const { return clipX_ - tx_; }
  int getClipY() const { return clipY_ - ty_; }
  int getClipWidth() const { return clipW_; }
  int getClipHeight() const { return clipH_; }

  // The screen graphics of the paint under way (set by the host around each canvas paint).
  static std::shared_ptr<Graphics> screenGraphics();
  static void setScreenGraphics(std::shared_ptr<Graphics> g);

 private:
  std::shared_ptr<ImageSurface> target_;
  int color_ = 0;
  int stroke_ = SOLID;
  int tx_ = 0, ty_ = 0;
  int clipX_ = 0, clipY_ = 0, clipW_ = 0, clipH_ = 0;
};

}  // namespace qxn::gfx
