#pragma once
// The storage behind every Image, the screen image and the overlay layers.
//
// A mutable surface is a drawing target backed by an RGBA8888 framebuffer (premultiplied), created and cleared
// to transparent the first time it is needed. GPU objects are made and freed on the GL thread only: a surface
// that dies hands its framebuffer to the once-per-frame reclaim.
#include <cstdint>
#include <memory>
#include <span>

namespace qxn::platform {
class GlTexture;
class GlFrameBuffer;
}  // namespace qxn::platform

namespace qxn::gfx {

class ImageSurface {
 public:
  // A drawing target of max(1, w) x max(1, h) pixels; larger than 8192 on a side throws ArgumentError.
  static std::shared_ptr<ImageSurface> createMutable(int width, int height);
  virtual ~ImageSurface();
  ImageSurface(const ImageSurface&) = delete;
  ImageSurface& operator=(const ImageSurface&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  bool isMutable() const { return mutable_; }
  bool isRegion() const { return false; }

  // GL thread. The framebuffer of a mutable surface, created on first call; others throw StateError
  // "Anh: ve vao anh KHONG ve duoc (MIDP nem IllegalStateException)".
  platform::GlFrameBuffer& frameBuffer();
  bool hasFrameBuffer() const { return frameBuffer_ != nullptr; }
  // GL thread. The texture to draw this surface from (a mutable surface's colour texture; flushes the renderer
  // first when the surface is the bound target). Its rows run bottom-up.
  std::shared_ptr<platform::GlTexture> texture();
  // GL thread. Un-premultiplied ARGB of the rectangle (x, y, w, h) into argb[offset + scanLength * j + i].
  // A rectangle outside the surface or an index outside argb throws IndexError.
  void readPixels(std::span<int32_t> argb, int offset, int scanLength, int x, int y, int w, int h);

  static int32_t unpremultiply(int a, int r, int g, int b);
  // Bytes of image memory made since the last forced collection.
  static void addGpuBytes(int64_t bytes);

  // GL thread, once per frame: the heap watch, then the reclaim of surfaces whose images died.
  static void heapWatch();
  static void reclaimDead();
  // Makes the next heap watch force a collection.
  static void forceCollect();

 protected:
  ImageSurface(int width, int height, bool isMutable);

 private:
  int width_, height_;
  bool mutable_;
  std::unique_ptr<platform::GlFrameBuffer> frameBuffer_;
};

}  // namespace qxn::gfx
