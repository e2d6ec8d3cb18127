#pragma once
// The storage behind every Image, the screen image and the overlay layers. Three kinds:
//  - immutable: premultiplied RGBA8888 pixels in CPU memory until first drawn; then they move into a slot of a
//    shared atlas page (at most 512 x 512) or into a texture of their own, and the CPU copy is dropped;
//  - mutable: a drawing target backed by an RGBA8888 framebuffer, created and cleared to transparent on first use;
//  - region: a view of a rectangle of another surface with one of the eight transforms; no pixels of its own.
//
// Surfaces may be made on any thread; everything that touches OpenGL runs on the GL thread. Ownership is by
// reference count: the last release only queues the surface, and the once-per-frame reclaim on the GL thread
// frees its GPU objects and pixels. Anything that still needs a surface (a queued draw, a region view, a
// snapshot's owner) holds a reference, so a surface is never freed while it is in use.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace qxn::platform {
class GlTexture;
class GlFrameBuffer;
struct Pixmap;
}  // namespace qxn::platform

namespace qxn::gfx {

class TextureAtlas;
class AtlasSlot;

// Source of the used-memory figure of the heap watch.
class MemoryMeter {
 public:
  virtual ~MemoryMeter() = default;
  virtual int64_t usedBytes() = 0;
};

// The process's resident memory (from /proc/self/statm), the nearest thing to a managed heap's used bytes.
class HeapMeter : public MemoryMeter {
 public:
  int64_t usedBytes() override;
};

class ImageSurface {
 public:
  static constexpr int MAX_SIDE = 8192;
  static constexpr int64_t ALLOCATION_TRIGGER = 0x4000000;   // 64 MiB of new image memory
  static constexpr int64_t HEAP_GROWTH_TRIGGER = 0x8000000;  // 128 MiB above the low-water mark
  static constexpr int64_t MIN_COLLECT_SPACING_MS = 3000;

  // A drawing target of max(1, w) x max(1, h) pixels; larger than MAX_SIDE on a side throws ArgumentError.
  static std::shared_ptr<ImageSurface> createMutable(int width, int height);
  // An immutable surface that takes the straight RGBA8888 pixels and premultiplies them in place. A pixmap whose
  // buffer does not match its size, or larger than the decoder's cap, throws ArgumentError.
  static std::shared_ptr<ImageSurface> fromPixmap(platform::Pixmap pixmap);
  // An immutable surface of max(1, w) x max(1, h) from ARGB ints: pixel (i, j) is argb[offset + scanLength * j + i];
  // alpha is forced to 255 unless processAlpha. Every index is checked before anything is allocated (IndexError);
  // sizes past the decoder's cap throw ArgumentError.
  static std::shared_ptr<ImageSurface> fromRgb(std::span<const int32_t> argb, int offset, int scanLength, int width,
                                               int height, bool processAlpha);
  // A view of (x, y, w, h) of the parent with a transform (0..7), displayed at max(1, dw) x max(1, dh). The
  // rectangle is not checked against the parent (drawing samples the parent's texture, never CPU memory).
  static std::shared_ptr<ImageSurface> regionOf(std::shared_ptr<ImageSurface> parent, int x, int y, int width,
                                                int height, int transform, int displayWidth, int displayHeight);

  ImageSurface(const ImageSurface&) = delete;
  ImageSurface& operator=(const ImageSurface&) = delete;

  // Any thread: fixed at creation.
  int width() const { return width_; }
  int height() const { return height_; }
  bool isMutable() const { return mutable_; }
  bool isRegion() const { return parent_ != nullptr; }
  const std::shared_ptr<ImageSurface>& parent() const { return parent_; }
  int regionX() const { return regionX_; }
  int regionY() const { return regionY_; }
  int regionWidth() const { return regionWidth_; }
  int regionHeight() const { return regionHeight_; }
  int regionTransform() const { return regionTransform_; }

  // GL thread: where the pixels sit inside the texture (inside the atlas border; 0 outside the atlas).
  int atlasX() const { return atlasX_; }
  int atlasY() const { return atlasY_; }
  const std::shared_ptr<TextureAtlas>& atlasPage() const { return atlasPage_; }
  bool hasPixmap() const { return pixmap_ != nullptr; }

  // GL thread. The framebuffer of a mutable surface, created on first call; others throw StateError
  // "Anh: ve vao anh KHONG ve duoc (MIDP nem IllegalStateException)".
  platform::GlFrameBuffer& frameBuffer();
  bool hasFrameBuffer() const { return frameBuffer_ != nullptr; }
  // GL thread. The texture to draw this surface from: a mutable surface's colour texture (rows bottom-up; flushes
  // the renderer first when the surface is the bound target), or an immutable surface's atlas page or own
  // texture, uploaded on first call. A region has none (StateError).
  std::shared_ptr<platform::GlTexture> texture();
  // GL thread. Un-premultiplied ARGB of the rectangle (x, y, w, h) into argb[offset + scanLength * j + i].
  // A rectangle outside the surface or an index outside argb throws IndexError before anything is read.
  void readPixels(std::span<int32_t> argb, int offset, int scanLength, int x, int y, int w, int h);

  // GL thread: the renderer's cached copy of a region view.
  const std::shared_ptr<ImageSurface>& snapshot() const { return snapshot_; }
  void setSnapshot(std::shared_ptr<ImageSurface> s) { snapshot_ = std::move(s); }

  // Pixel operations. premultiply works in place on RGBA8888 bytes.
  static void premultiply(platform::Pixmap& pixmap);
  static int32_t pixelToArgb(const uint8_t rgba[4]);
  static int32_t unpremultiply(int a, int r, int g, int b);

  // Bytes of image memory made since the last forced collection.
  static void addGpuBytes(int64_t bytes);
  static int64_t allocatedBytes();

  // GL thread, once per frame: the heap watch, then the reclaim of surfaces that are no longer referenced.
  static void heapWatch();
  static void reclaimDead();
  // The memory warning: the next heap watch collects, however soon after the previous one.
  static void forceCollect();
  // Surfaces released and waiting for the reclaim.
  static size_t pendingDead();

  // Tests: the meter and the collection (default: the process's resident memory; giving back free heap pages).
  static void setMemoryMeter(std::shared_ptr<MemoryMeter> meter);
  static void setCollector(std::function<void()> collect);
  // Tests: the heap watch back to its start (meter, collector, marks, switch read again from the properties).
  static void resetHeapWatchForTests();
  static int64_t lowWaterMark();

 private:
  ImageSurface(int width, int height, bool isMutable);
  ~ImageSurface();
  static std::shared_ptr<ImageSurface> adopt(ImageSurface* s);
  // Frees a temporary surface's framebuffer at once (read-back), instead of at the next reclaim.
  void disposeFrameBufferNow();

  int width_, height_;
  bool mutable_;
  std::unique_ptr<platform::Pixmap> pixmap_;
  std::shared_ptr<platform::GlTexture> texture_;
  bool ownTexture_ = false;
  std::unique_ptr<platform::GlFrameBuffer> frameBuffer_;
  std::shared_ptr<TextureAtlas> atlasPage_;
  std::shared_ptr<AtlasSlot> atlasSlot_;
  int atlasX_ = 0, atlasY_ = 0;
  std::shared_ptr<ImageSurface> parent_;
  int regionX_ = 0, regionY_ = 0, regionWidth_ = 0, regionHeight_ = 0, regionTransform_ = 0;
  std::shared_ptr<ImageSurface> snapshot_;
};

}  // namespace qxn::gfx
