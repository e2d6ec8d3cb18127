#pragma once
// The game's unit of drawable art: numbered frames, each a rectangle of one of up to four source images (or, for a
// palette file, an image of the attached reader), drawn with a transform 0..7 and an anchor. Frame and image
// indexes are checked: an index outside its list is an IndexError for the caller, nothing is drawn.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "gfx/frame_source.h"

namespace qxn::gfx {
class Graphics;
class Image;
}  // namespace qxn::gfx

namespace qxn::res {

class SpriteSet;

class ImageSet : public gfx::ImageFrameSource {
 public:
  // A grid of rows x columns frames over the named PNG resource; ArgumentError for 0 rows or columns, NullError
  // when the resource is missing. The name stays "".
  ImageSet(const std::string& name, int rows, int columns);
  // The named resource's bytes, as the byte constructor; NullError when it is missing.
  explicit ImageSet(const std::string& name);
  // PNG bytes (one frame covering the image) or a packed image-set file.
  explicit ImageSet(std::span<const uint8_t> bytes);
  virtual ~ImageSet();

  virtual void drawFrameAt(gfx::Graphics& g, int frame, int x, int y) { drawFrameAnchored(g, frame, x, y, 0, 20); }
  virtual void drawFrameTransformed(gfx::Graphics& g, int frame, int x, int y, int transform) {
    drawFrameAnchored(g, frame, x, y, transform, 20);
  }
  // The frame stretched to destWidth x destHeight; sizes of 2048 or more draw unstretched.
  void drawFrame(gfx::Graphics& g, int frame, int x, int y, int transform, int anchor, int destWidth,
                 int destHeight) override;
  void drawFrameAnchored(gfx::Graphics& g, int frame, int x, int y, int transform, int anchor) override;
  virtual int frameCount() const;
  // Whether a draw of the frame finds its frame entry and its image (a palette file's frames are its objects), so
  // that callers holding outside references can check them once instead of catching every draw.
  bool frameDrawable(int frame) const;
  virtual int paletteImageCount() const;
  // Unsigned 16 bits of the frame's size.
  int32_t frameWidth(int32_t frame) override;
  int32_t frameHeight(int32_t frame) override;
  virtual void drawSourceRegion(gfx::Graphics& g, const std::shared_ptr<gfx::Image>& image, int frame, int sx, int sy,
                                int w, int h, int transform, int x, int y);

  // The frame's ARGB pixels, row by row; none for a frame without an image (a palette image that fails to
  // decode). Reads pixels back from the GL thread.
  std::optional<std::vector<int32_t>> frameArgb(int frame);

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const std::vector<std::shared_ptr<gfx::Image>>& images() const { return images_; }
  const std::vector<uint64_t>& frames() const { return frames_; }
  const std::shared_ptr<SpriteSet>& spriteSet() const { return spriteSet_; }
  size_t scaledCacheSize() const { return scaledCache_.size(); }

  // Makes global values that hold image sets, animation sets or players drawable by text and the drawing
  // utilities below this floor. Called once at start.
  static void installFrameResolver();

  static constexpr size_t kScaledCacheLimit = 193;
  static void resetLogCounterForTests();

 protected:
  // Packed frame entries (image index, x, y, width, height from the top bits down).
  std::vector<uint64_t>& frameEntries() { return frames_; }

 private:
  void initFromBytes(std::span<const uint8_t> bytes);
  void initGrid(std::shared_ptr<gfx::Image> image, int frameWidth, int frameHeight, int rows, int columns);
  void initFromSpriteSet(const SpriteSet& reader);
  uint64_t entry(int frame) const;
  const std::shared_ptr<gfx::Image>& imageOf(uint64_t entry) const;

  std::vector<std::shared_ptr<gfx::Image>> images_;
  std::vector<uint64_t> frames_;
  std::shared_ptr<SpriteSet> spriteSet_;
  std::string name_;
  std::unordered_map<uint64_t, std::shared_ptr<gfx::Image>> scaledCache_;
};

}  // namespace qxn::res
