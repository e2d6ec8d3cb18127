/*
 * Draws textured and solid quads into image surfaces through one quad batch, and keeps GL work on
 * the thread that called init. Other threads hand over work with post or runAndWait, and
 * runQueuedTasks runs it. bindTarget opens the batch on a surface and flush closes it; between
 * them, most shapes reach the batch through drawClippedQuad, which clips on the CPU, while
 * fillPolygon and drawQuad feed it directly. Solid fills take white from an atlas page when there
 * is one, so they can share a batch with text and small images. Raw pixels go through a texture
 * pool that beginFrame rewinds.
 */
#include "gfx/gpu_renderer.h"

#include <GLES2/gl2.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "gfx/frame_stats.h"
#include "gfx/glyph_font.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "gfx/texture_atlas.h"
#include "platform/errors.h"
#include "platform/gl_batch.h"
#include "platform/gl_framebuffer.h"
#include "platform/gl_texture.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "platform/threads.h"

namespace qxn::gfx {
namespace {

using gfx::FrameStats;
using platform::GlTexture;
using platform::GlVertex;

// Task queue: any thread posts, the GL thread drains.
std::mutex gQueueMutex;
std::deque<GpuRenderer::Task> gQueue;
// The default id matches no running thread, so isGlThread is false everywhere until init.
std::atomic<std::thread::id> gGlThread{};
// Counts only exceptions that reach runQueuedTasks; those of runAndWait go back to the waiting
// caller instead.
std::atomic<int64_t> gFailedTasks{0};

// Everything below is touched by the GL thread only.
struct RgbSlot {
  std::shared_ptr<GlTexture> texture;
};

struct State {
  std::unique_ptr<platform::GlQuadBatch> batch;
  std::shared_ptr<GlTexture> whiteTexture;
  std::shared_ptr<ImageSurface> target;
  int64_t renderCallsSeen = 0;
  // Weak, so a scale does not keep its surface alive; once the surface is gone the scale applies
  // to nothing.
  std::weak_ptr<ImageSurface> scaledSurface;
  float targetScale = 1.0f;
  const GlTexture* lastTexture = nullptr;
  std::atomic<bool> classify{false};
  // Keyed by address without ownership, so an entry must be removed before its texture is
  // destroyed.
  std::map<const GlTexture*, std::string> textureTags;
  std::map<std::string, int32_t> switchesByTag;
  // Source and destination of the clipping passes, swapped at each pass and kept between calls to
  // avoid allocation.
  std::vector<float> polygonA, polygonB;
  // The atlas pages, and the last texture handed to the batch and the last page among them: a fill samples that
  // page's white block, so it never ends a batch.
  std::unordered_set<const GlTexture*> sharedPages;
  const GlTexture* batchTexture = nullptr;
  const GlTexture* lastPage = nullptr;
  std::vector<RgbSlot> rgbPool;
  std::vector<uint8_t> rgbStaging;  // the pixels of one drawRGB upload
  int rgbSlot = 0;
  GlVertex quad[4];
  State() {
    polygonA.reserve(1024);
    polygonB.reserve(1024);
    classify = platform::ProcessProperties::has("qxn.phanloaitex");
  }
};

// Never destroyed: at process exit there may be no GL context left to free its objects in.
State& st() {
  static State* s = new State;
  return *s;
}

const uint32_t kWhite = platform::packRgba(255, 255, 255, 255);

// Adds the draw calls the batch issued since the last look to the frame counters.
void countRenderCalls() {
  State& s = st();
  // The batch keeps a running total, so only the difference is added: 40 seen and 43 now adds 3.
  int64_t now = s.batch->renderCalls();
  if (now != s.renderCallsSeen) {
    FrameStats::xa.fetch_add(static_cast<int32_t>(now - s.renderCallsSeen), std::memory_order_relaxed);
    s.renderCallsSeen = now;
  }
}

// Runs only when the texture changes, so the map counts switches, not draws. Textures without a
// tag fall under "khac".
void classifyTexture(const GlTexture* texture) {
  State& s = st();
  std::string tag = "khac";
  if (texture == s.whiteTexture.get()) {
    tag = "trang";
  } else if (auto it = s.textureTags.find(texture); it != s.textureTags.end()) {
    tag = it->second;
  }
  ++s.switchesByTag[tag];
}

// The switch is counted in either case; classify only decides whether it is also sorted by tag.
void noteTexture(const GlTexture* texture, bool classify) {
  State& s = st();
  if (texture != s.lastTexture) {
    FrameStats::doiTex.fetch_add(1, std::memory_order_relaxed);
    if (classify && s.classify.load(std::memory_order_relaxed)) classifyTexture(texture);
    s.lastTexture = texture;
  }
}

// Follows which texture the batch holds; a page among them becomes the source of white.
inline void handTexture(const GlTexture* texture) {
  // lastPage is kept when some other texture follows, so later fills go back to the page instead
  // of the white texture.
  State& s = st();
  if (texture == s.batchTexture) return;
  s.batchTexture = texture;
  if (s.sharedPages.count(texture)) s.lastPage = texture;
}

struct WhiteTexel {
  const GlTexture* texture;
  float u, v;
};

// Where solid fills sample white: the page drawn from last, else the page being filled, else the white texture.
WhiteTexel whiteTexel() {
  State& s = st();
  if (s.lastPage) return {s.lastPage, TextureAtlas::WHITE_U, TextureAtlas::WHITE_V};
  if (auto page = TextureAtlas::current(); page && page->texture() && s.sharedPages.count(page->texture().get()))
    return {page->texture().get(), TextureAtlas::WHITE_U, TextureAtlas::WHITE_V};
  // The centre of the 1x1 white texture.
  return {s.whiteTexture.get(), 0.5f, 0.5f};
}

void buildProjection(const ImageSurface& surface) {
  State& s = st();
  // The scale belongs to one surface; others get 1. A surface 480 wide at scale 2 is projected as
  // 240 units, so each unit covers two pixels.
  float scale = (s.scaledSurface.lock().get() == &surface) ? s.targetScale : 1.0f;
  float m[16];
  platform::orthoProjection(m, 0, static_cast<float>(surface.width()) / scale,
                            static_cast<float>(surface.height()) / scale, 0, -1, 1);
  s.batch->setProjection(m);
}

// The batch and the white texture, made once a GL context is current on the GL thread.
void createObjects() {
  State& s = st();
  // Asking SDL for a context before its video is up sets a per-thread error text that is never freed.
  if (s.batch || SDL_WasInit(SDL_INIT_VIDEO) == 0 || !SDL_GL_GetCurrentContext()) return;
  s.batch = std::make_unique<platform::GlQuadBatch>(GpuRenderer::BATCH_SPRITES);
  // The count starts again with the new batch, whose total is what countRenderCalls compares it
  // with.
  s.renderCallsSeen = 0;
  platform::Pixmap white(1, 1);
  white.fill(255, 255, 255, 255);
  s.whiteTexture = std::make_shared<GlTexture>(white);
}

// Gives creation a second chance when init ran before a context was current. Other threads cannot
// create the objects and get the error.
void requireBatch() {
  if (st().batch) return;
  if (GpuRenderer::isGlThread()) createObjects();
  if (!st().batch) throw StateError("Gpu: renderer chua khoi tao (khong co ngu canh GL)");
}

void checkRange(size_t length, int64_t index) {
  // The sign is tested first because a negative index cast to unsigned would become a huge number.
  if (index < 0 || static_cast<uint64_t>(index) >= length)
    throw IndexError("Gpu: chi so " + std::to_string(index) + " ngoai mang " + std::to_string(length));
}

// Premultiplied RGBA bytes of an ARGB pixel.
inline void premultipliedBytes(int32_t p, bool processAlpha, uint8_t* out) {
  // Unsigned, so the shift yields 0 to 255 without sign extension. 0x80FF4000 has alpha 128 and
  // gives the bytes 128, 32, 0, 128; without processAlpha the alpha counts as 255 and the colours
  // stay as they are.
  auto u = static_cast<uint32_t>(p);
  uint32_t a = processAlpha ? u >> 24 : 255;
  out[0] = static_cast<uint8_t>(((u >> 16) & 0xFF) * a / 255);
  out[1] = static_cast<uint8_t>(((u >> 8) & 0xFF) * a / 255);
  out[2] = static_cast<uint8_t>((u & 0xFF) * a / 255);
  out[3] = static_cast<uint8_t>(a);
}

}  // namespace

// ---------------------------------------------------------------- thread rule and task queue

void GpuRenderer::init() {
  // The calling thread becomes the GL thread, so this must run where the context is current or
  // will be.
  gGlThread = std::this_thread::get_id();
  TextureAtlas::setGpuHooks(TextureAtlas::glHooks());
  // without a current context (host logic tested without GL) the objects come at first use
  createObjects();
}

bool GpuRenderer::isGlThread() { return gGlThread.load() == std::this_thread::get_id(); }

void GpuRenderer::post(Task task) {
  // On the GL thread the task runs at once, ahead of anything queued, and its exception reaches
  // the caller. A queued task's exception is only logged and counted.
  if (isGlThread()) {
    task();
    return;
  }
  FrameStats::xepHang.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(gQueueMutex);
  gQueue.push_back(std::move(task));
}

void GpuRenderer::runAndWait(Task task) {
  // Queuing here would deadlock, since this thread is the one that drains the queue.
  if (isGlThread()) {
    task();
    return;
  }
  // One private wait per call; the GL thread sets done under its lock, so a wake-up is never lost.
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  };
  // Shared by the waiter and the queued task, so it lives until the later of the two is done with
  // it.
  auto w = std::make_shared<Wait>();
  {
    std::lock_guard lock(gQueueMutex);
    gQueue.push_back([w, task = std::move(task)] {
      std::exception_ptr err;
      try {
        task();
      } catch (...) {
        err = std::current_exception();
      }
      // the error passes to the waiter whole: after the lock this thread holds no reference to it
      std::lock_guard lk(w->m);
      w->error = std::move(err);
      w->done = true;
      w->cv.notify_all();
    });
  }
  // The caller now blocks until the queue is drained, so it must not hold a lock that the task or
  // one queued before it needs.
  FrameStats::choGl.fetch_add(1, std::memory_order_relaxed);
  std::exception_ptr error;
  {
    std::unique_lock lock(w->m);
    while (!w->done) w->cv.wait_for(lock, std::chrono::milliseconds(50));
    error = std::move(w->error);
  }
  if (error) std::rethrow_exception(error);
}

// Runs until the queue is empty, including tasks added meanwhile. The lock is released before each
// task so that other threads can post during a long one, and a task that throws does not stop the
// rest.
void GpuRenderer::runQueuedTasks() {
  for (;;) {
    Task t;
    {
      std::lock_guard lock(gQueueMutex);
      if (gQueue.empty()) return;
      t = std::move(gQueue.front());
      gQueue.pop_front();
    }
    try {
      t();
    } catch (const std::exception& e) {
      gFailedTasks.fetch_add(1, std::memory_order_relaxed);
      platform::Log::out().println(std::string("[gpu] tac vu GL nem loi: ") + e.what());
    } catch (...) {
      gFailedTasks.fetch_add(1, std::memory_order_relaxed);
      platform::Log::out().println("[gpu] tac vu GL nem loi");
    }
  }
}

int64_t GpuRenderer::failedTasks() { return gFailedTasks.load(); }

size_t GpuRenderer::queuedTasks() {
  std::lock_guard lock(gQueueMutex);
  return gQueue.size();
}

// The pool is used from the start again, so textures returned by uploadRgb in the last frame may
// be overwritten from here on.
void GpuRenderer::beginFrame() { st().rgbSlot = 0; }

void GpuRenderer::resetForTests() {
  State& s = st();
  // flush makes GL calls, so on another thread the target is just dropped.
  if (isGlThread() && s.batch) flush();
  s.target.reset();
  s.scaledSurface.reset();
  s.targetScale = 1.0f;
  s.lastTexture = nullptr;
  s.batchTexture = nullptr;
  s.switchesByTag.clear();
  s.rgbSlot = 0;
  // No thread counts as the GL thread after this; init must be called again before drawing. The
  // batch and the white texture are kept.
  gGlThread = std::thread::id{};
  std::lock_guard lock(gQueueMutex);
  gQueue.clear();
}

// ---------------------------------------------------------------- targets

void GpuRenderer::bindTarget(const std::shared_ptr<ImageSurface>& surface) {
  if (!isGlThread()) {
    FrameStats::ngoaiLuong.fetch_add(1, std::memory_order_relaxed);
    throw StateError("Gpu: ve tu luong " + platform::currentThreadName() +
                     " — chi duoc goi tren luong GL. Tren iOS dieu nay lam CHET app.");
  }
  if (!surface) throw NullError("Gpu: dich ve la null");
  requireBatch();
  State& s = st();
  // Repeated calls for the same surface leave the batch open, so consecutive draws can still be
  // merged.
  if (s.target == surface) return;
  // The quads still queued belong to the old target and must be drawn before another framebuffer
  // is bound.
  flush();
  platform::GlFrameBuffer& fb = surface->frameBuffer();
  fb.bind();
  buildProjection(*surface);
  s.batch->begin();
  // Set last: if a step above throws, no surface counts as bound and the next call starts afresh.
  s.target = surface;
}

void GpuRenderer::setTargetScale(const std::shared_ptr<ImageSurface>& surface, float scale) {
  State& s = st();
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!(scale > 0)) throw ArgumentError("Gpu: ti le ve phai duong");
  if (scale == s.targetScale && s.scaledSurface.lock() == surface) return;
  // Only one surface has a scale at a time; naming a new one puts the previous one back to 1 at
  // its next binding.
  s.scaledSurface = surface;
  s.targetScale = scale;
  if (surface && s.target == surface) buildProjection(*surface);
}

bool GpuRenderer::isBound(const ImageSurface* surface) { return surface && st().target.get() == surface; }

void GpuRenderer::flush() {
  State& s = st();
  // A target is set exactly while the batch is open, so without one there is nothing to end.
  if (!s.target) return;
  s.batch->end();
  // Counted after end, which issues the draws that were still pending.
  countRenderCalls();
  platform::GlFrameBuffer::unbind();
  s.target.reset();
}

void GpuRenderer::clearFrameBuffer(platform::GlFrameBuffer& frameBuffer, int32_t argb) {
  // Quads queued earlier must reach their surface before the clear, or they would appear on top of
  // it. Afterwards no target is bound, so drawing needs bindTarget again.
  flush();
  auto u = static_cast<uint32_t>(argb);
  float a = static_cast<float>(u >> 24);
  frameBuffer.bind();
  // The clear colour is premultiplied as well. 65025 is 255 * 255: red 255 at alpha 128 gives
  // 32640 / 65025, about 0.502, the same as the alpha.
  glClearColor(static_cast<float>((u >> 16) & 0xFF) * a / 65025.0f, static_cast<float>((u >> 8) & 0xFF) * a / 65025.0f,
               static_cast<float>(u & 0xFF) * a / 65025.0f, a / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  platform::GlFrameBuffer::unbind();
}

// ---------------------------------------------------------------- drawing

uint32_t GpuRenderer::packColor(int32_t argb) {
  auto u = static_cast<uint32_t>(argb);
  uint32_t a = u >> 24;
  // Premultiplied with integer division: 0x80FF0000 packs as 128, 0, 0, 128.
  return platform::packRgba(((u >> 16) & 0xFF) * a / 255, ((u >> 8) & 0xFF) * a / 255, (u & 0xFF) * a / 255, a);
}

void GpuRenderer::drawClippedQuad(const GlTexture& texture, float x0, float y0, float x1, float y1, float uStart,
                                  float dudx, float dudy, float vStart, float dvdx, float dvdy, const float clip[4],
                                  uint32_t colour) {
  // clip holds left, top, right and bottom in the target's drawing units.
  float cx0 = std::max(x0, clip[0]), cy0 = std::max(y0, clip[1]);
  float cx1 = std::min(x1, clip[2]), cy1 = std::min(y1, clip[3]);
  // The negated tests drop an empty overlap and also a quad with a NaN coordinate.
  if (!(cx0 < cx1) || !(cy0 < cy1)) return;
  requireBatch();
  State& s = st();
  auto corner = [&](GlVertex& v, float x, float y) {
    v.x = x;
    v.y = y;
    v.color = colour;
    // Texture coordinates follow the distance from the uncut corner, so clipping trims the picture
    // instead of squeezing it. With x0 = 10, a cut at 14, uStart 0.25 and dudx 0.01, u becomes
    // 0.29.
    v.u = uStart + dudx * (x - x0) + dudy * (y - y0);
    v.v = vStart + dvdx * (x - x0) + dvdy * (y - y0);
  };
  corner(s.quad[0], cx0, cy1);
  corner(s.quad[1], cx0, cy0);
  corner(s.quad[2], cx1, cy0);
  corner(s.quad[3], cx1, cy1);
  noteTexture(&texture, true);
  handTexture(&texture);
  s.batch->draw(texture.id(), s.quad);
  // Handing over a quad can make the batch issue earlier ones, so the total is looked at after
  // each draw.
  countRenderCalls();
  FrameStats::lenh.fetch_add(1, std::memory_order_relaxed);
}

void GpuRenderer::fillRect(float x0, float y0, float x1, float y1, const float clip[4], uint32_t colour) {
  requireBatch();
  // Picked after requireBatch, which may only now have made the white texture. The zero gradients
  // passed below keep all corners on this one texel, however the rectangle is clipped.
  const WhiteTexel w = whiteTexel();
  drawClippedQuad(*w.texture, x0, y0, x1, y1, w.u, 0, 0, w.v, 0, 0, clip, colour);
}

// Cuts the polygon by one axis-aligned line and returns the number of points left. The two vectors
// must differ, because the destination is cleared before the source is read.
int GpuRenderer::clipPolygon(const std::vector<float>& source, int n, std::vector<float>& destination, int axis,
                             float edge, bool keepGreater) {
  destination.clear();
  if (n <= 0) return 0;
  if (static_cast<size_t>(n) * 2 > source.size()) throw IndexError("Gpu: da giac ngan hon so diem");
  // A point exactly on the edge counts as inside, so a polygon that only touches the clip is not
  // split there.
  auto inside = [&](float c) { return keepGreater ? c >= edge : c <= edge; };
  int k = 0;
  for (int i = 0; i < n; ++i) {
    int j = (i + 1) % n;
    float ax = source[2 * i], ay = source[2 * i + 1];
    float bx = source[2 * j], by = source[2 * j + 1];
    float a = axis == 0 ? ax : ay;
    float b = axis == 0 ? bx : by;
    bool inA = inside(a);
    if (inA) {
      destination.push_back(ax);
      destination.push_back(ay);
      ++k;
    }
    if (inA != inside(b)) {
      // The two ends lie on different sides, so b - a is not zero. For an edge at 10 between 4 and
      // 16, t is 0.5.
      float t = (edge - a) / (b - a);
      float px = ax + (bx - ax) * t, py = ay + (by - ay) * t;
      // Set to the exact edge, because the interpolated value may be off by a rounding error.
      if (axis == 0) px = edge;
      else py = edge;
      destination.push_back(px);
      destination.push_back(py);
      ++k;
    }
  }
  return k;
}

void GpuRenderer::fillPolygon(const float* points, int n, const float clip[4], uint32_t colour) {
  if (n < 3 || n > 128 || !points) return;
  requireBatch();
  State& s = st();
  s.polygonA.assign(points, points + 2 * n);
  // Left, top, right, bottom in turn. Four passes swap the vectors an even number of times, so the
  // result ends in polygonA.
  int m = clipPolygon(s.polygonA, n, s.polygonB, 0, clip[0], true);
  m = clipPolygon(s.polygonB, m, s.polygonA, 1, clip[1], true);
  m = clipPolygon(s.polygonA, m, s.polygonB, 0, clip[2], false);
  m = clipPolygon(s.polygonB, m, s.polygonA, 1, clip[3], false);
  if (m < 3) return;
  const std::vector<float>& p = s.polygonA;
  const WhiteTexel white = whiteTexel();
  handTexture(white.texture);
  // A triangle fan around point 0, which fits convex shapes: 5 points give 3 triangles. The batch
  // takes quads, so the last corner is repeated and the second half has no area.
  for (int i = 1; i + 1 < m; ++i) {
    auto set = [&](GlVertex& v, int idx) {
      v.x = p[2 * idx];
      v.y = p[2 * idx + 1];
      v.color = colour;
      v.u = white.u;
      v.v = white.v;
    };
    set(s.quad[0], 0);
    set(s.quad[1], i);
    set(s.quad[2], i + 1);
    set(s.quad[3], i + 1);
    s.batch->draw(white.texture->id(), s.quad);
    countRenderCalls();
  }
  // The whole polygon counts as one command, however many triangles it took.
  FrameStats::lenh.fetch_add(1, std::memory_order_relaxed);
}

void GpuRenderer::drawTextureRegion(const GlTexture& texture, int textureWidth, int textureHeight, bool flipV,
                                    float srcX, float srcY, float srcW, float srcH, float drawW, float drawH,
                                    int transform, float x, float y, const float clip[4], uint32_t colour) {
  if (textureWidth <= 0 || textureHeight <= 0 || drawW == 0 || drawH == 0) return;
  if (transform < 0 || transform > 7) transform = 0;
  // Texture coordinate per drawn pixel: a source 32 wide drawn 64 wide from a texture of 256 gives
  // 1/512, so scaling needs no separate step.
  float su = srcW / drawW / static_cast<float>(textureWidth);
  float sv = srcH / drawH / static_cast<float>(textureHeight);
  float bu = srcX / static_cast<float>(textureWidth);
  float bv = srcY / static_cast<float>(textureHeight);
  float uStart = bu, dudx = 0, dudy = 0, vStart = bv, dvdx = 0, dvdy = 0;
  // Bit 0 reverses v, bit 1 reverses u and bit 2 swaps the axes. Transform 5 starts at the
  // source's bottom-left, reads v backwards along x and u along y: a quarter turn clockwise.
  switch (transform) {
    case 0: dudx = su; dvdy = sv; break;
    case 1: dudx = su; vStart = bv + drawH * sv; dvdy = -sv; break;
    case 2: uStart = bu + drawW * su; dudx = -su; dvdy = sv; break;
    case 3: uStart = bu + drawW * su; dudx = -su; vStart = bv + drawH * sv; dvdy = -sv; break;
    case 4: dudy = su; dvdx = sv; break;
    case 5: dudy = su; vStart = bv + drawH * sv; dvdx = -sv; break;
    case 6: uStart = bu + drawW * su; dudy = -su; dvdx = sv; break;
    case 7: uStart = bu + drawW * su; dudy = -su; vStart = bv + drawH * sv; dvdx = -sv; break;
  }
  if (flipV) {
    // Mirrors v over the whole texture, 0.25 to 0.75; the gradients change sign so that they still
    // run along the same source rows.
    vStart = 1.0f - vStart;
    dvdx = -dvdx;
    dvdy = -dvdy;
  }
  // Transforms 4 to 7 exchange the sides: a 32x16 draw fills a box 16 wide and 32 high.
  float boxW = transform < 4 ? drawW : drawH;
  float boxH = transform < 4 ? drawH : drawW;
  drawClippedQuad(texture, x, y, x + boxW, y + boxH, uStart, dudx, dudy, vStart, dvdx, dvdy, clip, colour);
}

void GpuRenderer::drawQuad(const GlTexture& texture, const float corners[8], const float texCoords[8],
                           const float clip[4], uint32_t colour) {
  // The clip is compared with the bounding box only: a quad wholly outside is skipped, one that is
  // partly outside goes to the batch uncut.
  float minX = corners[0], maxX = corners[0], minY = corners[1], maxY = corners[1];
  for (int i = 1; i < 4; ++i) {
    minX = std::min(minX, corners[2 * i]);
    maxX = std::max(maxX, corners[2 * i]);
    minY = std::min(minY, corners[2 * i + 1]);
    maxY = std::max(maxY, corners[2 * i + 1]);
  }
  if (maxX <= clip[0] || maxY <= clip[1] || minX >= clip[2] || minY >= clip[3]) return;
  requireBatch();
  State& s = st();
  for (int i = 0; i < 4; ++i) {
    s.quad[i].x = corners[2 * i];
    s.quad[i].y = corners[2 * i + 1];
    s.quad[i].color = colour;
    s.quad[i].u = texCoords[2 * i];
    s.quad[i].v = texCoords[2 * i + 1];
  }
  noteTexture(&texture, false);
  handTexture(&texture);
  s.batch->draw(texture.id(), s.quad);
  countRenderCalls();
  FrameStats::lenh.fetch_add(1, std::memory_order_relaxed);
}

void GpuRenderer::drawGlyph(const GlTexture& texture, float x, float y, const Glyph& glyph, const float clip[4],
                            uint32_t colour) {
  // Also protects the divisions by w and h below. x and y are the top-left of the bitmap, not the
  // pen position, so the caller adds the glyph's offsets.
  if (glyph.width <= 0 || glyph.height <= 0) return;
  const auto w = static_cast<float>(glyph.width), h = static_cast<float>(glyph.height);
  drawClippedQuad(texture, x, y, x + w, y + h, glyph.uLeft, (glyph.uRight - glyph.uLeft) / w, 0, glyph.vTop, 0,
                  (glyph.vBottom - glyph.vTop) / h, clip, colour);
}

// ---------------------------------------------------------------- textures

std::shared_ptr<GlTexture> GpuRenderer::textureOf(ImageSurface& surface) { return surface.texture(); }

bool GpuRenderer::isMutable(const ImageSurface& surface) { return surface.isMutable(); }

const Glyph& GpuRenderer::glyphOf(GlyphFont& font, char16_t ch) { return font.glyph(ch); }

void GpuRenderer::addSharedPage(const GlTexture* texture) {
  // Stored as a bare address: the owner must call removeSharedPage before the texture is
  // destroyed.
  if (texture) st().sharedPages.insert(texture);
}

void GpuRenderer::removeSharedPage(const GlTexture* texture) {
  State& s = st();
  s.sharedPages.erase(texture);
  // Without this, whiteTexel would go on handing out the removed page, and handTexture could take
  // a new texture at the same address for the old one.
  if (s.lastPage == texture) s.lastPage = nullptr;
  if (s.batchTexture == texture) s.batchTexture = nullptr;
}

std::shared_ptr<ImageSurface> GpuRenderer::snapshotOf(ImageSurface& region) {
  if (region.snapshot()) return region.snapshot();
  // Drawing a region of a region needs its parent's snapshot, which needs its own parent's, and so on: make them
  // from the top of the chain down, so a chain a script built view by view never costs a stack frame per view.
  std::vector<ImageSurface*> chain;
  // For C, a region of B, which is a region of the plain surface A, this collects only B: A is not
  // a region and ends the walk.
  for (ImageSurface* p = region.parent().get(); p && p->isRegion() && !p->snapshot(); p = p->parent().get())
    chain.push_back(p);
  // Taken from the top down, each call finds its parent's snapshot already made, so its own chain
  // is empty and the recursion goes one level deep.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) snapshotOf(**it);
  auto snap = ImageSurface::createMutable(region.width(), region.height());
  {
    Graphics g(snap);
    g.drawSurfaceRegion(region, 0, 0, region.width(), region.height(), 0, 0, 0);
  }
  // The copy may still be waiting in the batch; it is drawn before the snapshot is stored and
  // given out.
  flush();
  region.setSnapshot(snap);
  FrameStats::hienThuc.fetch_add(1, std::memory_order_relaxed);
  return snap;
}

std::shared_ptr<GlTexture> GpuRenderer::uploadRgb(std::span<const int32_t> argb, int offset, int scanLength,
                                                  int width, int height, bool processAlpha) {
  if (width < 1 || height < 1) throw ArgumentError("Gpu: kich thuoc RGB sai");
  if (width > 8192 || height > 8192) throw ArgumentError("Gpu: anh RGB qua lon");
  // Every index is checked before anything is uploaded.
  for (int j = 0; j < height; ++j) {
    // 64-bit, so large offsets cannot wrap. Checking the first and last index of a row covers
    // those between, and a negative scanLength is allowed as long as its rows stay inside the
    // array.
    int64_t row = static_cast<int64_t>(offset) + static_cast<int64_t>(scanLength) * j;
    checkRange(argb.size(), row);
    checkRange(argb.size(), row + width - 1);
  }
  State& s = st();
  // Each call in a frame gets its own texture, since the batch may still hold draws that use the
  // earlier ones.
  if (s.rgbSlot == static_cast<int>(s.rgbPool.size())) s.rgbPool.emplace_back();
  RgbSlot& slot = s.rgbPool[static_cast<size_t>(s.rgbSlot)];
  if (!slot.texture || slot.texture->width() < width || slot.texture->height() < height) {
    int w = width, h = height;
    if (slot.texture) {
      // Queued quads may refer to the old texture, so they are drawn before it is freed.
      flush();
      // A slot grows but does not shrink: 100x20 asked for 50x60 becomes 100x60, so mixed sizes
      // soon stop causing new textures.
      w = std::max(width, slot.texture->width());
      h = std::max(height, slot.texture->height());
      untagTexture(slot.texture.get());
      slot.texture.reset();
    }
    slot.texture = std::make_shared<GlTexture>(w, h, nullptr, GlTexture::Filter::Linear);
  }
  // Only the used rectangle goes up, with one more column and row copied from its right and bottom edges where
  // the pooled texture is larger: a magnified draw samples half a texel past the edge, and must meet the edge's
  // own colour there (as at a texture's border), never what an earlier, larger call left.
  const int upW = std::min(width + 1, slot.texture->width());
  const int upH = std::min(height + 1, slot.texture->height());
  std::vector<uint8_t>& px = s.rgbStaging;
  px.resize(static_cast<size_t>(upW) * static_cast<size_t>(upH) * 4);
  const size_t rowBytes = static_cast<size_t>(upW) * 4;
  for (int j = 0; j < height; ++j) {
    // With a negative scanLength the unsigned product wraps, but the sum comes back to the index
    // checked above: offset 20, scanLength -10 and row 2 give 0.
    size_t row = static_cast<size_t>(offset) + static_cast<size_t>(scanLength) * static_cast<size_t>(j);
    uint8_t* out = &px[static_cast<size_t>(j) * rowBytes];
    for (int i = 0; i < width; ++i) premultipliedBytes(argb[row + static_cast<size_t>(i)], processAlpha, out + 4 * i);
    if (upW > width) std::memcpy(out + 4 * width, out + 4 * (width - 1), 4);
  }
  if (upH > height) {
    // Copies the extra column along with the row, so the corner texel is filled too.
    std::memcpy(&px[static_cast<size_t>(height) * rowBytes], &px[static_cast<size_t>(height - 1) * rowBytes],
                rowBytes);
  }
  slot.texture->upload(0, 0, upW, upH, px.data());
  FrameStats::taiLen.fetch_add(1, std::memory_order_relaxed);
  FrameStats::drawRgb.fetch_add(1, std::memory_order_relaxed);
  // Moved on only after the upload, so a call that throws leaves the slot to the next one.
  ++s.rgbSlot;
  return slot.texture;
}

std::shared_ptr<GlTexture> GpuRenderer::createTexture(std::span<const int32_t> argb, int width, int height) {
  if (width < 1 || height < 1 || width > 8192 || height > 8192) throw ArgumentError("Gpu: kich thuoc texture sai");
  // Computed after the size check, so it is at most 8192 * 8192 = 67108864.
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (count > argb.size()) throw IndexError("Gpu: mang ARGB ngan hon " + std::to_string(count));
  platform::Pixmap pm(width, height);
  for (size_t k = 0; k < count; ++k) premultipliedBytes(argb[k], true, &pm.pixels[k * 4]);
  auto t = std::make_shared<GlTexture>(pm, GlTexture::Filter::Linear);
  FrameStats::taiLen.fetch_add(1, std::memory_order_relaxed);
  return t;
}

// ---------------------------------------------------------------- host and statistics access

platform::GlQuadBatch& GpuRenderer::batch() {
  requireBatch();
  return *st().batch;
}

uint32_t GpuRenderer::whitePacked() { return kWhite; }

const std::shared_ptr<GlTexture>& GpuRenderer::whiteTexture() {
  requireBatch();
  return st().whiteTexture;
}

bool GpuRenderer::classifyTextures() { return st().classify.load(std::memory_order_relaxed); }

void GpuRenderer::setClassifyTextures(bool on) { st().classify = on; }

void GpuRenderer::tagTexture(const GlTexture* texture, const std::string& tag) {
  if (texture) st().textureTags[texture] = tag;
}

void GpuRenderer::untagTexture(const GlTexture* texture) {
  State& s = st();
  s.textureTags.erase(texture);
  // A new texture may get the same address; if the old one were still remembered, the switch to it
  // would go uncounted.
  if (s.lastTexture == texture) s.lastTexture = nullptr;
}

// The live map rather than a copy: later texture switches change what the caller sees.
std::map<std::string, int32_t>& GpuRenderer::switchesByTag() { return st().switchesByTag; }

}  // namespace qxn::gfx
