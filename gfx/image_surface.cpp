#include "gfx/image_surface.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/gpu_renderer.h"
#include "host/frame_stats.h"
#include "platform/errors.h"
#include "platform/gl_framebuffer.h"
#include "platform/gl_texture.h"

namespace qxn::gfx {
namespace {

using host::FrameStats;

constexpr int kMaxSide = 8192;
const char* const kImmutable = "Anh: ve vao anh KHONG ve duoc (MIDP nem IllegalStateException)";

// GPU objects of dead surfaces, freed on the GL thread by the next reclaim. Never destroyed: at process exit
// there may be no GL context left to free them in.
struct Dead {
  std::mutex mutex;
  std::vector<std::unique_ptr<platform::GlFrameBuffer>> frameBuffers;
};
Dead& dead() {
  static Dead* d = new Dead;
  return *d;
}

std::mutex gBytesMutex;
int64_t gAllocatedBytes = 0;
std::atomic<bool> gCollectRequested{false};

}  // namespace

std::shared_ptr<ImageSurface> ImageSurface::createMutable(int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (width > kMaxSide || height > kMaxSide)
    throw ArgumentError("Anh: kich thuoc " + std::to_string(width) + "x" + std::to_string(height) + " qua lon");
  struct Made : ImageSurface {
    Made(int w, int h) : ImageSurface(w, h, true) {}
  };
  return std::make_shared<Made>(width, height);
}

ImageSurface::ImageSurface(int width, int height, bool isMutable)
    : width_(width), height_(height), mutable_(isMutable) {}

ImageSurface::~ImageSurface() {
  if (frameBuffer_) {
    Dead& d = dead();
    std::lock_guard lock(d.mutex);
    d.frameBuffers.push_back(std::move(frameBuffer_));
  }
}

platform::GlFrameBuffer& ImageSurface::frameBuffer() {
  if (frameBuffer_) return *frameBuffer_;
  if (!mutable_) throw StateError(kImmutable);
  auto fb = std::make_unique<platform::GlFrameBuffer>(width_, height_);
  addGpuBytes(static_cast<int64_t>(width_) * height_ * 4);
  if (GpuRenderer::classifyTextures())
    GpuRenderer::tagTexture(fb->colorTexture().get(),
                            "fbo-" + std::to_string(width_) + "x" + std::to_string(height_));
  GpuRenderer::clearFrameBuffer(*fb, 0);
  frameBuffer_ = std::move(fb);
  FrameStats::tex.fetch_add(1, std::memory_order_relaxed);
  return *frameBuffer_;
}

std::shared_ptr<platform::GlTexture> ImageSurface::texture() {
  if (!mutable_) throw StateError("Anh: chua co texture");
  if (GpuRenderer::isBound(this)) {
    GpuRenderer::flush();
    FrameStats::nguonLaDich.fetch_add(1, std::memory_order_relaxed);
  }
  return frameBuffer().colorTexture();
}

int32_t ImageSurface::unpremultiply(int a, int r, int g, int b) {
  if (a <= 0) return 0;
  auto pack = [](uint32_t aa, uint32_t rr, uint32_t gg, uint32_t bb) {
    return static_cast<int32_t>(aa << 24 | rr << 16 | gg << 8 | bb);
  };
  if (a >= 255) return pack(255, static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b));
  auto un = [a](int c) { return static_cast<uint32_t>(std::min(255, c * 255 / a)); };
  return pack(static_cast<uint32_t>(a), un(r), un(g), un(b));
}

void ImageSurface::readPixels(std::span<int32_t> argb, int offset, int scanLength, int x, int y, int w, int h) {
  if (w < 0 || h < 0 || x < 0 || y < 0 || x > width_ - w || y > height_ - h)
    throw IndexError("Anh: vung doc ngoai anh");
  if (w == 0 || h == 0) return;
  // every destination index is checked before the read
  for (int j = 0; j < h; j += (h > 1 ? h - 1 : 1)) {
    int64_t row = static_cast<int64_t>(offset) + static_cast<int64_t>(scanLength) * j;
    if (row < 0 || row + w > static_cast<int64_t>(argb.size())) throw IndexError("Anh: mang ARGB qua ngan");
  }
  platform::GlFrameBuffer& fb = frameBuffer();
  GpuRenderer::flush();
  std::vector<uint8_t> bytes = fb.readPixels(x, fb.height() - y - h, w, h);
  FrameStats::docLai.fetch_add(1, std::memory_order_relaxed);
  for (int j = 0; j < h; ++j) {
    const uint8_t* src = &bytes[static_cast<size_t>(h - 1 - j) * static_cast<size_t>(w) * 4];
    size_t row = static_cast<size_t>(static_cast<int64_t>(offset) + static_cast<int64_t>(scanLength) * j);
    for (int i = 0; i < w; ++i) {
      const uint8_t* p = src + 4 * i;
      argb[row + static_cast<size_t>(i)] = unpremultiply(p[3], p[0], p[1], p[2]);
    }
  }
}

void ImageSurface::addGpuBytes(int64_t bytes) {
  std::lock_guard lock(gBytesMutex);
  gAllocatedBytes += bytes;
}

void ImageSurface::heapWatch() {
  // Without a tracing collector a forced collection has nothing of its own to do: released surfaces are already
  // queued for the reclaim. The memory warning is still honoured and counted.
  if (!gCollectRequested.exchange(false)) return;
  auto start = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(gBytesMutex);
    gAllocatedBytes = 0;
  }
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  FrameStats::gomEp.fetch_add(1, std::memory_order_relaxed);
  int64_t prev = FrameStats::gomEpMaxNanos.load();
  while (ns > prev && !FrameStats::gomEpMaxNanos.compare_exchange_weak(prev, ns)) {
  }
}

void ImageSurface::reclaimDead() {
  std::vector<std::unique_ptr<platform::GlFrameBuffer>> doomed;
  {
    Dead& d = dead();
    std::lock_guard lock(d.mutex);
    doomed.swap(d.frameBuffers);
  }
  if (doomed.empty()) return;
  GpuRenderer::flush();
  for (auto& fb : doomed) {
    GpuRenderer::untagTexture(fb->colorTexture().get());
    fb.reset();
    FrameStats::tex.fetch_sub(1, std::memory_order_relaxed);
    FrameStats::thuHoi.fetch_add(1, std::memory_order_relaxed);
  }
}

void ImageSurface::forceCollect() {
  gCollectRequested = true;
  FrameStats::canhBao.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qxn::gfx
