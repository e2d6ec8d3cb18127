#pragma once
// RGBA8888 textures and the CPU pixel buffers uploaded into them. GL thread only.
#include <cstdint>
#include <memory>
#include <vector>

namespace qxn::platform {

// A CPU image of RGBA8888 bytes, rows top to bottom.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4
  Pixmap() = default;
  Pixmap(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0) {}
  void fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
};

class GlTexture {
 public:
  enum class Filter { Nearest, Linear };
  // An RGBA8888 texture of the given size; pixels may be null (contents undefined until written).
  GlTexture(int width, int height, const uint8_t* rgba, Filter filter = Filter::Linear);
  explicit GlTexture(const Pixmap& pixmap, Filter filter = Filter::Linear)
      : GlTexture(pixmap.width, pixmap.height, pixmap.pixels.data(), filter) {}
  ~GlTexture();
  GlTexture(const GlTexture&) = delete;
  GlTexture& operator=(const GlTexture&) = delete;

  // Replaces the rectangle (x, y, w, h) with rows of w RGBA pixels.
  void upload(int x, int y, int w, int h, const uint8_t* rgba);
  void setFilter(Filter filter);
  unsigned id() const { return id_; }
  // Bytes sent to textures since the start (creation with pixels and uploads), all textures.
  static int64_t uploadedBytes();
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  unsigned id_ = 0;
  int width_, height_;
};

}  // namespace qxn::platform
