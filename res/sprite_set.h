#pragma once
// Reader of packed image-set files. Two layouts: PNG-rebuild (a frame table and PNGs sharing one block of chunks,
// decoded at once and handed to the image set) and palette (ARGB palettes and palette-indexed images, each decoded
// on first use against one palette; frame n is image n mod m in palette n div m). The file is server or store
// data: every count and length is checked against what is left, and inflation is capped by what the format needs.
// A PNG-rebuild file may hold 64 M decoded pixels in all (FormatError past that); images of the same bytes share
// one decode.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qxn::gfx {
class Graphics;
class Image;
}  // namespace qxn::gfx

namespace qxn::res {

class ByteReader;

class SpriteSet {
 public:
  // Reads the whole file; EofError / FormatError / IndexError when it cannot be read (see the .cpp).
  explicit SpriteSet(std::span<const uint8_t> bytes, std::string name = "");
  virtual ~SpriteSet() = default;

  virtual bool isPngRebuild() const { return pngRebuild_; }
  virtual const std::vector<std::shared_ptr<gfx::Image>>& rebuiltImages() const { return rebuiltImages_; }
  // Two ints per frame: x << 16 | y, width << 16 | height.
  virtual const std::vector<int32_t>& frameTable() const { return frameTable_; }
  virtual void drawAt(gfx::Graphics& g, int n, int x, int y, int transform) { draw(g, n, x, y, transform, 20); }
  // Logs and skips a frame out of range; a frame that does not decode draws nothing.
  virtual void draw(gfx::Graphics& g, int n, int x, int y, int transform, int anchor);
  // The decoded image of frame n, or null when it failed to decode; IndexError outside 0 .. objects - 1.
  virtual std::shared_ptr<gfx::Image> imageAt(int n);
  // Of image n mod m; ArithmeticError without images, IndexError for n < 0.
  virtual int imageWidth(int n) const;
  virtual int imageHeight(int n) const;
  // Frame n's ARGB pixels from its stored palette (inflating the image's data on first need); throws what the
  // decode would fail with. Used by the decode and by pixel readers that need no image.
  std::vector<int32_t> argbOf(int n);
  virtual int imageObjectCount() const { return paletteCount() * imageCount(); }
  virtual int imageCount() const { return static_cast<int>(images_.size()); }
  virtual int paletteCount() const { return static_cast<int>(palettes_.size()); }
  // Recorded for scripts; decoding always uses the stored palettes.
  virtual void setBrighten(int n) { setPending(1, n); }
  virtual void setDarken(int n) { setPending(2, n); }
  virtual void setOrMask(int c) { setPending(3, c); }
  virtual void setGrayscale() { setPending(5, 0); }

  int version() const { return version_; }
  bool flagE() const { return flagE_; }
  int pendingTransform() const { return pendingTransform_; }
  int transformOperand() const { return transformOperand_; }
  const std::string& name() const { return name_; }

  // Red, green and blue each moved by 3n and clamped to 0..255; alpha kept.
  static int32_t brighten(int32_t colour, int n);
  static int32_t darken(int32_t colour, int n);

  // Tests: the two log counters back to 0.
  static void resetLogCountersForTests();

 private:
  struct PaletteImage {
    int width = 0, height = 0;
    int8_t unused1 = 0, unused2 = 0;
    int32_t extra = 0;
    std::vector<uint8_t> data;
    bool compressed = false;
  };
  void readPngRebuild(ByteReader& in);
  void readPalette(ByteReader& in);
  void setPending(int t, int operand) {
    pendingTransform_ = t;
    transformOperand_ = operand;
  }
  std::shared_ptr<gfx::Image> decode(int n);
  const PaletteImage& imageFor(int n) const;

  std::string name_;
  bool pngRebuild_ = false;
  bool flagE_ = false;
  int version_ = 1;
  std::vector<std::shared_ptr<gfx::Image>> rebuiltImages_;
  std::vector<int32_t> frameTable_;
  std::vector<std::vector<int32_t>> palettes_;
  std::vector<PaletteImage> images_;
  // Per object: null (not yet decoded), an image, or failed_[n].
  std::vector<std::shared_ptr<gfx::Image>> decoded_;
  std::vector<bool> failed_;
  int pendingTransform_ = 0;
  int transformOperand_ = 0;
};

}  // namespace qxn::res
