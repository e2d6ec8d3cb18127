/*
 * Keeps copied pixel arrays in a process-wide table and draws parts of them as rotated squares on
 * the screen. Registering turns a name and number into an id, and drawing looks the entry up by
 * that id. A draw from another thread packs its arguments into a task and runs again on the GL
 * thread, where the texture is built from the stored pixels before its first use.
 */
#include "gfx/image_texture_registry.h"

#include <cmath>
#include <mutex>
#include <numbers>

#include "core/utf.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "platform/gl_texture.h"

namespace qxn::gfx {
namespace {

struct Registry {
  // Guards both maps and the counter. An entry's pixels and texture are used outside it, by
  // drawRotated on the GL thread.
  std::mutex mutex;
  std::map<std::u16string, int32_t> byKey;
  std::map<int32_t, std::shared_ptr<ImageTextureRegistry::RegisteredImage>> byId;
  int32_t lastId = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The returned reference keeps the entry alive after the lock is released, even if resetForTests
// empties the maps.
std::shared_ptr<ImageTextureRegistry::RegisteredImage> entryOf(int32_t id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.byId.find(id);
  return it == r.byId.end() ? nullptr : it->second;
}

// Turns the tiny residue of cos(90 degrees), about 6e-17, into exactly 0; 0.70710678 becomes
// 0.7071.
float roundedTo4(double v) { return static_cast<float>(std::floor(v * 10000.0 + 0.5) / 10000.0); }

}  // namespace

std::u16string ImageTextureRegistry::keyOf(std::u16string_view name, int32_t number) {
  std::u16string key(name);
  // The separator keeps pairs apart: without it, "a1" with 2 and "a" with 12 would both give
  // "a12".
  key.push_back(u'\0');
  key += core::fromUtf8(std::to_string(number));
  return key;
}

int32_t ImageTextureRegistry::registerImage(std::u16string_view name, int32_t number,
                                            const std::vector<int32_t>* pixels, int32_t width, int32_t height) {
  std::u16string key = keyOf(name, number);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.byKey.find(key);
  if (it != r.byKey.end()) return it->second;
  if (!pixels || width < 1 || height < 1) return -1;
  // Multiplied in 64 bits, since 65536 x 65536 would not fit in 32 and could slip past the size
  // check.
  const int64_t count = int64_t{width} * height;
  if (count > static_cast<int64_t>(pixels->size())) return -1;
  auto entry = std::make_shared<RegisteredImage>();
  entry->pixels.assign(pixels->begin(), pixels->begin() + count);
  entry->width = width;
  entry->height = height;
  int32_t id = ++r.lastId;
  r.byKey.emplace(std::move(key), id);
  r.byId.emplace(id, std::move(entry));
  return id;
}

std::pair<float, float> ImageTextureRegistry::rotation(int32_t degrees) {
  const double rad = degrees * std::numbers::pi / 180.0;
  return {roundedTo4(std::cos(rad)), roundedTo4(std::sin(rad))};
}

void ImageTextureRegistry::RotatedDrawTask::run() const {
  drawRotated(n, id, srcX, srcY, srcW, srcH, centreX, centreY, side, degrees);
}

void ImageTextureRegistry::drawRotated(int32_t n, int32_t id, int32_t srcX, int32_t srcY, int32_t srcW,
                                       int32_t srcH, double centreX, double centreY, int32_t side,
                                       int32_t degrees) {
  if (!GpuRenderer::isGlThread()) {
    RotatedDrawTask task{n, id, srcX, srcY, srcW, srcH, centreX, centreY, side, degrees};
    GpuRenderer::post([task] { task.run(); });
    return;
  }
  std::shared_ptr<Graphics> g = Graphics::screenGraphics();
  std::shared_ptr<RegisteredImage> entry = entryOf(id);
  if (!g || !entry || side < 1) return;
  if (!entry->texture) {
    entry->texture = GpuRenderer::createTexture(entry->pixels, entry->width, entry->height);
    entry->pixels = {};
  }
  auto [c, s] = rotation(degrees);
  const auto w = static_cast<float>(entry->width), h = static_cast<float>(entry->height);
  const float uLeft = static_cast<float>(srcX) / w, vTop = static_cast<float>(srcY) / h;
  // Edges are fractions of the image size: srcX 16 and srcW 16 in a 64-pixel width give 0.25 to
  // 0.5. The 64-bit sum cannot overflow.
  const float uRight = static_cast<float>(int64_t{srcX} + srcW) / w;
  const float vBottom = static_cast<float>(int64_t{srcY} + srcH) / h;
  g->drawRotatedTexture(*entry->texture, uLeft, vTop, uRight, vBottom, centreX, centreY, side, c, s);
}

int32_t ImageTextureRegistry::lastId() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.lastId;
}

bool ImageTextureRegistry::hasTexture(int32_t id) {
  std::shared_ptr<RegisteredImage> e = entryOf(id);
  return e && e->texture != nullptr;
}

void ImageTextureRegistry::resetForTests() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.byKey.clear();
  r.byId.clear();
  // Ids start again at 1, so one handed out earlier may now name another image.
  r.lastId = 0;
}

}  // namespace qxn::gfx
