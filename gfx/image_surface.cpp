/*
 * Stores the pixels behind images and moves them between main memory and the GPU. Immutable pixels
 * start as a premultiplied pixmap, which texture() uploads on first use and then drops; mutable
 * surfaces get a framebuffer on first use, and regions only refer to a parent. Creation and the
 * last release may happen on any thread: a released surface waits in a shared queue until
 * reclaimDead deletes it on the GL thread. Creation and upload also feed a byte counter that
 * heapWatch combines with measured memory use to decide when to run the collector.
 */
#include "gfx/image_surface.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/texture_atlas.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/gl_framebuffer.h"
#include "platform/gl_texture.h"
#include "platform/image_codec.h"
#include "platform/properties.h"

namespace qxn::gfx {
namespace {

using gfx::FrameStats;

const char* const kImmutable = "Anh: ve vao anh KHONG ve duoc (MIDP nem IllegalStateException)";

// Surfaces whose last reference went away, freed on the GL thread by the next reclaim. Never destroyed: a
// surface released during exit must still find it.
struct DeadQueue {
  std::mutex mutex;
  std::vector<ImageSurface*> surfaces;
};
DeadQueue& deadQueue() {
  static auto* q = new DeadQueue;
  return *q;
}

// The heap watch's state; the class lock of the bookkeeping.
struct HeapWatch {
  // Guards the fields below except collectRequested, which is atomic so that forceCollect can set
  // it without locking.
  std::mutex mutex;
  int64_t allocatedBytes = 0;
  // Starting at the maximum makes the first reading the mark, so the first measured growth is 0.
  int64_t lowWaterMark = INT64_MAX;
  // INT64_MIN would not do here, since subtracting it from the current time would overflow.
  int64_t lastCollectMs = -(int64_t{1} << 61);  // so that the first check passes
  std::optional<bool> heapTriggerDisabled;     // "qxn.khonggomheap", read on first use
  std::atomic<bool> collectRequested{false};
  std::shared_ptr<MemoryMeter> meter = std::make_shared<HeapMeter>();
  std::function<void()> collect;
};
HeapWatch& watch() {
  static auto* w = new HeapWatch;
  return *w;
}

// Without a tracing collector every unreferenced surface is already queued for the reclaim; what a collection
// can still do is hand the heap's free pages back, so the meter sees the memory drop.
void defaultCollect() { malloc_trim(0); }

// A failed exchange reloads prev, so the loop compares again and stops once another thread has
// stored a value at least as large.
void raiseMax(std::atomic<int64_t>& target, int64_t value) {
  int64_t prev = target.load(std::memory_order_relaxed);
  while (value > prev && !target.compare_exchange_weak(prev, value, std::memory_order_relaxed)) {
  }
}

void checkSide(int width, int height) {
  if (width > ImageSurface::MAX_SIDE || height > ImageSurface::MAX_SIDE)
    throw ArgumentError("Anh: kich thuoc " + std::to_string(width) + "x" + std::to_string(height) + " qua lon");
}

// Each row [offset + scanLength * j, + w) must lie inside an array of `size`; rows are linear in j, so the first
// and the last row decide.
void checkRows(size_t size, int offset, int scanLength, int w, int h, const char* what) {
  // Needs h of at least 1, since h = 0 would test row -1; callers deal with empty rectangles
  // first. With size 12, scanLength 4 and w 4, three rows end exactly at 12 and pass, while a
  // fourth would end at 16 and throw.
  for (int j : {0, h - 1}) {
    int64_t row = int64_t{offset} + int64_t{scanLength} * j;
    if (row < 0 || row + w > static_cast<int64_t>(size))
      throw IndexError(std::string(what) + ": chi so " + std::to_string(row) + " ngoai mang " + std::to_string(size));
  }
}

}  // namespace

// ---------------------------------------------------------------- heap meter

int64_t HeapMeter::usedBytes() {
  // Read every frame: plain system calls, no stream objects.
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  // One byte is left free for the terminator that sscanf needs.
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  long long size = 0, resident = 0;
  if (std::sscanf(buf, "%lld %lld", &size, &resident) != 2) return 0;
  // The second field of statm is the resident size in pages, so 25000 pages of 4096 bytes give
  // 102400000.
  return static_cast<int64_t>(resident) * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

// ---------------------------------------------------------------- creation (any thread)

std::shared_ptr<ImageSurface> ImageSurface::adopt(ImageSurface* s) {
  // The last release queues the surface; reclaimDead deletes it on the GL thread.
  return std::shared_ptr<ImageSurface>(s, [](ImageSurface* dead) {
    // This runs on whichever thread drops the last reference, so it makes no GL call and only
    // stores the pointer. The object stays intact until reclaimDead deletes it.
    DeadQueue& q = deadQueue();
    std::lock_guard lock(q.mutex);
    q.surfaces.push_back(dead);
  });
}

ImageSurface::ImageSurface(int width, int height, bool isMutable)
    : width_(width), height_(height), mutable_(isMutable) {}

// No framebuffer is made and no bytes are counted yet; both happen in frameBuffer() when the
// surface is first used on the GL thread.
std::shared_ptr<ImageSurface> ImageSurface::createMutable(int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  checkSide(width, height);
  return adopt(new ImageSurface(width, height, true));
}

std::shared_ptr<ImageSurface> ImageSurface::fromPixmap(platform::Pixmap pixmap) {
  if (!platform::ImageCodec::sizeAllowed(pixmap.width, pixmap.height))
    throw ArgumentError("Anh: kich thuoc " + std::to_string(pixmap.width) + "x" + std::to_string(pixmap.height) +
                        " khong hop le");
  // The code that copies, uploads or reads these pixels relies on tightly packed rows of four
  // bytes per pixel, so a buffer of another length is refused.
  if (pixmap.pixels.size() != static_cast<size_t>(pixmap.width) * static_cast<size_t>(pixmap.height) * 4)
    throw ArgumentError("Anh: bo dem diem anh khong khop kich thuoc");
  // Stored pixels are premultiplied from here on, which is why readPixels divides the alpha out
  // again.
  premultiply(pixmap);
  auto owned = std::make_unique<platform::Pixmap>(std::move(pixmap));
  int64_t bytes = static_cast<int64_t>(owned->pixels.size());
  auto s = adopt(new ImageSurface(owned->width, owned->height, false));
  s->pixmap_ = std::move(owned);
  addGpuBytes(bytes);
  return s;
}

std::shared_ptr<ImageSurface> ImageSurface::fromRgb(std::span<const int32_t> argb, int offset, int scanLength,
                                                    int width, int height, bool processAlpha) {
  const int w = std::max(1, width), h = std::max(1, height);
  if (!platform::ImageCodec::sizeAllowed(w, h))
    throw ArgumentError("Anh: kich thuoc " + std::to_string(w) + "x" + std::to_string(h) + " qua lon");
  // A zero size gives a 1 x 1 surface that reads nothing from the array.
  const bool reads = width >= 1 && height >= 1;
  if (reads) checkRows(argb.size(), offset, scanLength, w, h, "Anh.fromRgb");
  platform::Pixmap pm(w, h);
  if (reads) {
    for (int j = 0; j < h; ++j) {
      // Computed in 64 bits, and a negative scanLength walks upward through the array; checkRows
      // has already bounded both ends.
      const int64_t row = int64_t{offset} + int64_t{scanLength} * j;
      uint8_t* out = &pm.pixels[static_cast<size_t>(j) * static_cast<size_t>(w) * 4];
      for (int i = 0; i < w; ++i, out += 4) {
        auto p = static_cast<uint32_t>(argb[static_cast<size_t>(row + i)]);
        uint32_t a = processAlpha ? p >> 24 : 255;
        // Premultiplies with truncation: red 200 at alpha 128 becomes 200 * 128 / 255 = 100. With
        // alpha 255 the component is unchanged.
        out[0] = static_cast<uint8_t>(((p >> 16) & 0xFF) * a / 255);
        out[1] = static_cast<uint8_t>(((p >> 8) & 0xFF) * a / 255);
        out[2] = static_cast<uint8_t>((p & 0xFF) * a / 255);
        out[3] = static_cast<uint8_t>(a);
      }
    }
  }
  auto owned = std::make_unique<platform::Pixmap>(std::move(pm));
  auto s = adopt(new ImageSurface(w, h, false));
  s->pixmap_ = std::move(owned);
  addGpuBytes(int64_t{w} * h * 4);
  return s;
}

std::shared_ptr<ImageSurface> ImageSurface::regionOf(std::shared_ptr<ImageSurface> parent, int x, int y, int width,
                                                     int height, int transform, int displayWidth,
                                                     int displayHeight) {
  if (!parent) throw NullError("Anh: vung cua anh null");
  const int dw = std::max(1, displayWidth), dh = std::max(1, displayHeight);
  checkSide(dw, dh);  // a snapshot of this size may be made
  // The surface's own width and height are the displayed size; the source rectangle is kept apart
  // in the region fields, and drawing scales from one to the other.
  auto s = adopt(new ImageSurface(dw, dh, false));
  s->parent_ = std::move(parent);
  s->regionX_ = x;
  s->regionY_ = y;
  s->regionWidth_ = width;
  s->regionHeight_ = height;
  s->regionTransform_ = transform;
  return s;
}

// ---------------------------------------------------------------- freeing (GL thread, from reclaimDead)

ImageSurface::~ImageSurface() {
  // A pixmap still present here means the surface was never uploaded, because texture() drops it
  // after a successful upload.
  if (pixmap_) {
    pixmap_.reset();
    FrameStats::pixmap.fetch_add(1, std::memory_order_relaxed);
  }
  // The slot goes back to the atlas, but the page's texture is shared with other surfaces, so it
  // is neither untagged nor counted as a freed texture.
  if (atlasSlot_) {
    atlasSlot_->release();
    atlasSlot_.reset();
    FrameStats::thuHoi.fetch_add(1, std::memory_order_relaxed);
  }
  atlasPage_.reset();
  // Draws already batched may still refer to this texture, so they are flushed before it goes.
  // Untagging needs the pointer and therefore comes before the reset.
  if (ownTexture_ && texture_) {
    GpuRenderer::flush();
    GpuRenderer::untagTexture(texture_.get());
    FrameStats::tex.fetch_sub(1, std::memory_order_relaxed);
    FrameStats::thuHoi.fetch_add(1, std::memory_order_relaxed);
  }
  texture_.reset();
  if (frameBuffer_) {
    GpuRenderer::flush();
    GpuRenderer::untagTexture(frameBuffer_->colorTexture().get());
    frameBuffer_.reset();
    FrameStats::tex.fetch_sub(1, std::memory_order_relaxed);
    FrameStats::thuHoi.fetch_add(1, std::memory_order_relaxed);
  }
  // These only queue the snapshot and the parent; the reclaim frees them in the same pass.
  snapshot_.reset();
  parent_.reset();
}

// Frees the GPU memory of a temporary target at once instead of waiting for the next reclaim. The
// destructor then finds no framebuffer, so the texture count is not lowered twice.
void ImageSurface::disposeFrameBufferNow() {
  if (!frameBuffer_) return;
  GpuRenderer::flush();
  GpuRenderer::untagTexture(frameBuffer_->colorTexture().get());
  frameBuffer_.reset();
  FrameStats::tex.fetch_sub(1, std::memory_order_relaxed);
}

void ImageSurface::reclaimDead() {
  DeadQueue& q = deadQueue();
  // Repeats until the queue is empty because deleting a surface may queue its parent or snapshot.
  // For a view whose parent has no other owner, the first pass deletes the view, the second the
  // parent, and the third finds nothing.
  for (;;) {
    std::vector<ImageSurface*> batch;
    {
      std::lock_guard lock(q.mutex);
      if (q.surfaces.empty()) return;
      // The batch is taken out under the lock and deleted outside it: a destructor that releases a
      // parent runs the queueing deleter, which locks this same mutex and would deadlock.
      batch.swap(q.surfaces);
    }
    for (ImageSurface* s : batch) delete s;
  }
}

// Counts what is queued right now; parents and snapshots still held by a queued surface are not
// included.
size_t ImageSurface::pendingDead() {
  DeadQueue& q = deadQueue();
  std::lock_guard lock(q.mutex);
  return q.surfaces.size();
}

// ---------------------------------------------------------------- GPU side (GL thread)

platform::GlFrameBuffer& ImageSurface::frameBuffer() {
  if (frameBuffer_) return *frameBuffer_;
  if (!mutable_) throw StateError(kImmutable);
  // Making a framebuffer changes the GL binding: what is batched for the bound target goes out first.
  GpuRenderer::flush();
  // Held in a local until it is cleared, so an exception on the way leaves the surface without a
  // framebuffer and a later call starts over.
  auto fb = std::make_unique<platform::GlFrameBuffer>(width_, height_);
  addGpuBytes(static_cast<int64_t>(width_) * height_ * 4);
  if (GpuRenderer::classifyTextures())
    GpuRenderer::tagTexture(fb->colorTexture().get(),
                            "fbo-" + std::to_string(width_) + "x" + std::to_string(height_));
  // A new colour texture has undefined contents, so it must be cleared before anything is drawn
  // into it or read from it.
  GpuRenderer::clearFrameBuffer(*fb, 0);
  frameBuffer_ = std::move(fb);
  FrameStats::tex.fetch_add(1, std::memory_order_relaxed);
  return *frameBuffer_;
}

std::shared_ptr<platform::GlTexture> ImageSurface::texture() {
  if (mutable_) {
    // When the surface is both source and bound target, its batched draws must reach the
    // framebuffer first, or the texture would lack them.
    if (GpuRenderer::isBound(this)) {
      GpuRenderer::flush();
      FrameStats::nguonLaDich.fetch_add(1, std::memory_order_relaxed);
    }
    return frameBuffer().colorTexture();
  }
  if (texture_) return texture_;
  // A region has no pixels to upload, so callers have to resolve it to its parent or a snapshot
  // before asking for a texture.
  if (parent_) throw StateError("Anh: vung anh khong co texture rieng");
  if (!pixmap_) throw StateError("Anh: anh da mat diem anh");
  if (TextureAtlas::fits(width_, height_)) {
    AtlasPixels px(width_, height_);
    std::memcpy(px.pixels.data(), pixmap_->pixels.data(), pixmap_->pixels.size());
    AtlasPlacement placed = TextureAtlas::add(px);
    if (!placed.page->texture()) {
      // Nothing has been stored in the surface yet, so giving the slot back undoes the placement;
      // the pixmap is still there for another attempt.
      placed.slot->release();
      throw StateError("Anh: trang atlas khong co texture");
    }
    // The slot is kept so that the destructor can release it, and atlasX_ and atlasY_ record where
    // the pixels landed in the page.
    atlasPage_ = placed.page;
    atlasSlot_ = placed.slot;
    texture_ = placed.page->texture();
    atlasX_ = placed.x;
    atlasY_ = placed.y;
    if (GpuRenderer::classifyTextures()) GpuRenderer::tagTexture(texture_.get(), "atlas");
  } else {
    texture_ = std::make_shared<platform::GlTexture>(*pixmap_, platform::GlTexture::Filter::Linear);
    // Marks the texture as belonging to this surface alone, which is what makes the destructor
    // flush, untag and count it.
    ownTexture_ = true;
    addGpuBytes(static_cast<int64_t>(width_) * height_ * 4);
    FrameStats::tex.fetch_add(1, std::memory_order_relaxed);
    if (GpuRenderer::classifyTextures()) GpuRenderer::tagTexture(texture_.get(), "anh>512");
  }
  // Dropped only after the upload has succeeded. Later reads have to come from the GPU.
  pixmap_.reset();
  FrameStats::taiLen.fetch_add(1, std::memory_order_relaxed);
  return texture_;
}

void ImageSurface::readPixels(std::span<int32_t> argb, int offset, int scanLength, int x, int y, int w, int h) {
  // Comparing x with width_ - w avoids the overflow that x + w could have; w is known not to be
  // negative by then. In a surface 10 wide, a read of 4 may start at x = 6 at most.
  if (w < 0 || h < 0 || x < 0 || y < 0 || x > width_ - w || y > height_ - h)
    throw IndexError("Anh: vung doc ngoai anh");
  // Must precede checkRows, which needs at least one row.
  if (w == 0 || h == 0) return;
  checkRows(argb.size(), offset, scanLength, w, h, "Anh.readPixels");
  auto out = [&](int i, int j) -> int32_t& {
    return argb[static_cast<size_t>(int64_t{offset} + int64_t{scanLength} * j + i)];
  };

  // Pixels not yet uploaded are read straight from memory, with no GL work.
  if (pixmap_) {
    const int pw = pixmap_->width;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        out(i, j) = pixelToArgb(&pixmap_->pixels[(static_cast<size_t>(y + j) * pw + static_cast<size_t>(x + i)) * 4]);
    return;
  }

  std::shared_ptr<ImageSurface> temp;
  platform::GlFrameBuffer* fb = nullptr;
  int readX = x, readY = y;
  if (mutable_) {
    fb = &frameBuffer();
  } else {
    // An uploaded or region surface is drawn 1:1 into a temporary target first.
    temp = createMutable(w, h);
    // The target is exactly w x h and the region is drawn at its origin, so the read below starts
    // at 0, 0 instead of x, y.
    Graphics g(temp);
    g.drawSurfaceRegion(*this, x, y, w, h, 0, 0, 0);
    fb = &temp->frameBuffer();
    readX = readY = 0;
  }
  // Draws still in the batch, including the copy just made, must be executed before the pixels are
  // read.
  GpuRenderer::flush();
  // GL counts rows from the bottom. In a target 100 high, y = 10 and h = 20 start at 100 - 10 - 20
  // = 70 and cover GL rows 70 to 89; row 89 is the image's row 10, which is why the loop takes the
  // last row first.
  std::vector<uint8_t> bytes = fb->readPixels(readX, fb->height() - readY - h, w, h);
  FrameStats::docLai.fetch_add(1, std::memory_order_relaxed);
  for (int j = 0; j < h; ++j) {
    const uint8_t* src = &bytes[static_cast<size_t>(h - 1 - j) * static_cast<size_t>(w) * 4];  // GL rows run bottom-up
    for (int i = 0; i < w; ++i, src += 4) out(i, j) = unpremultiply(src[3], src[0], src[1], src[2]);
  }
  if (temp) temp->disposeFrameBufferNow();
}

// ---------------------------------------------------------------- pixel operations

void ImageSurface::premultiply(platform::Pixmap& pixmap) {
  uint8_t* p = pixmap.pixels.data();
  for (size_t k = 0, n = pixmap.pixels.size() / 4; k < n; ++k, p += 4) {
    const uint32_t a = p[3];
    // Opaque pixels need no change, so they are skipped.
    if (a == 255) continue;
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    p[0] = static_cast<uint8_t>(p[0] * a / 255);
    p[1] = static_cast<uint8_t>(p[1] * a / 255);
    p[2] = static_cast<uint8_t>(p[2] * a / 255);
  }
}

int32_t ImageSurface::pixelToArgb(const uint8_t rgba[4]) { return unpremultiply(rgba[3], rgba[0], rgba[1], rgba[2]); }

int32_t ImageSurface::unpremultiply(int a, int r, int g, int b) {
  // Full transparency carries no colour, and returning here also keeps the division below from
  // dividing by zero.
  if (a <= 0) return 0;
  auto pack = [](uint32_t aa, uint32_t rr, uint32_t gg, uint32_t bb) {
    return static_cast<int32_t>(aa << 24 | rr << 16 | gg << 8 | bb);
  };
  if (a >= 255) return pack(255, static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b));
  // Truncation makes the round trip inexact: 200 at alpha 128 was stored as 100 and comes back as
  // 100 * 255 / 128 = 199. The limit of 255 catches a component larger than its alpha, such as 200
  // at alpha 100, which would give 510.
  auto un = [a](int c) { return static_cast<uint32_t>(std::min(255, c * 255 / a)); };
  return pack(static_cast<uint32_t>(a), un(r), un(g), un(b));
}

// ---------------------------------------------------------------- heap watch

void ImageSurface::addGpuBytes(int64_t bytes) {
  HeapWatch& w = watch();
  std::lock_guard lock(w.mutex);
  // This is a running total of allocations, not of live memory: freeing subtracts nothing, and
  // pixels uploaded to their own texture count once as a pixmap and once as a texture. A
  // collection sets it back to 0.
  w.allocatedBytes += bytes;
}

int64_t ImageSurface::allocatedBytes() {
  HeapWatch& w = watch();
  std::lock_guard lock(w.mutex);
  return w.allocatedBytes;
}

int64_t ImageSurface::lowWaterMark() {
  HeapWatch& w = watch();
  std::lock_guard lock(w.mutex);
  return w.lowWaterMark;
}

void ImageSurface::heapWatch() {
  HeapWatch& w = watch();
  std::shared_ptr<MemoryMeter> meter;
  std::function<void()> collectFn;
  {
    std::lock_guard lock(w.mutex);
    // Meter and collector are copied so that they can run without the lock; they may be slow or
    // call functions here that take it. The shared pointer also keeps the meter alive if another
    // thread replaces it.
    meter = w.meter;
    collectFn = w.collect ? w.collect : defaultCollect;
    // The property is looked up once and remembered until the watch is reset.
    if (!w.heapTriggerDisabled) w.heapTriggerDisabled = platform::ProcessProperties::has("qxn.khonggomheap");
  }
  const int64_t used = meter->usedBytes();
  bool collect = false, byHeap = false;
  {
    std::lock_guard lock(w.mutex);
    const int64_t now = platform::Clock::get().monotonicNanos() / 1000000;
    // Lowering the mark before measuring growth keeps the difference from being negative.
    if (used < w.lowWaterMark) w.lowWaterMark = used;
    const bool timeOk = now - w.lastCollectMs >= MIN_COLLECT_SPACING_MS;
    const bool growth = !*w.heapTriggerDisabled && used - w.lowWaterMark >= HEAP_GROWTH_TRIGGER;
    const bool requested = w.collectRequested.load();
    // An explicit request ignores both the minimum spacing and the thresholds.
    if (requested) collect = true;
    else if (timeOk) collect = w.allocatedBytes >= ALLOCATION_TRIGGER || growth;
    // Must be worked out before allocatedBytes is cleared below, or an allocation-driven
    // collection would be counted as heap-driven.
    byHeap = collect && !requested && w.allocatedBytes < ALLOCATION_TRIGGER;
    if (collect) {
      // Cleared before the collector runs, so bytes added during the collection count towards the
      // next one.
      w.allocatedBytes = 0;
      w.collectRequested = false;
      w.lastCollectMs = now;
    }
  }
  if (!collect) return;
  const int64_t t0 = platform::Clock::get().monotonicNanos();
  collectFn();
  const int64_t ns = platform::Clock::get().monotonicNanos() - t0;
  FrameStats::gomEp.fetch_add(1, std::memory_order_relaxed);
  if (byHeap) FrameStats::theoHeap.fetch_add(1, std::memory_order_relaxed);
  raiseMax(FrameStats::gomEpMaxNanos, ns);
  const int64_t after = meter->usedBytes();
  std::lock_guard lock(w.mutex);
  // The mark moves to the level left after collecting, even if that is higher. With a mark of 50,
  // a level of 80 that cannot be reduced would otherwise keep measuring the same growth of 30.
  w.lowWaterMark = after;
}

void ImageSurface::forceCollect() {
  // Only raises the flag; the collection itself runs in the next heapWatch call, on that caller's
  // thread.
  watch().collectRequested = true;
  FrameStats::canhBao.fetch_add(1, std::memory_order_relaxed);
}

void ImageSurface::setMemoryMeter(std::shared_ptr<MemoryMeter> meter) {
  HeapWatch& w = watch();
  std::lock_guard lock(w.mutex);
  // A null meter restores the default one, so heapWatch can call the meter without a check.
  w.meter = meter ? std::move(meter) : std::make_shared<HeapMeter>();
}

void ImageSurface::setCollector(std::function<void()> collect) {
  HeapWatch& w = watch();
  std::lock_guard lock(w.mutex);
  // An empty function is accepted; heapWatch then uses defaultCollect.
  w.collect = std::move(collect);
}

void ImageSurface::resetHeapWatchForTests() {
  HeapWatch& w = watch();
  std::lock_guard lock(w.mutex);
  // These values repeat the initial ones in HeapWatch, so the two places have to change together.
  w.allocatedBytes = 0;
  w.lowWaterMark = INT64_MAX;
  w.lastCollectMs = -(int64_t{1} << 61);
  w.heapTriggerDisabled.reset();
  w.collectRequested = false;
  w.meter = std::make_shared<HeapMeter>();
  w.collect = nullptr;
}

}  // namespace qxn::gfx
