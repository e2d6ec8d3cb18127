/*
 * Turns resource or file bytes into numbered frames and draws them plain, transformed or
 * stretched. The bytes end up in one of two states: packed 64-bit entries in frames_ over images_
 * (a grid, a PNG, or a sprite file rebuilt as images), or a reader attached as spriteSet_. Frame
 * methods test spriteSet_ first and otherwise go through entry() and imageOf(), which check the
 * indexes. Stretched frames are kept in scaledCache_.
 */
#include "res/image_set.h"

#include <algorithm>
#include <any>
#include <atomic>

#include "core/draw_counters.h"
#include "core/log_limit.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/animation_player.h"
#include "res/animation_set.h"
#include "res/resource_manager.h"
#include "res/sprite_set.h"

namespace qxn::res {

namespace {

std::atomic<int> stretchLogs{0};
constexpr int kStretchLogLimit = 300;

std::vector<uint8_t> resourceBytes(const std::string& name) {
  auto bytes = ResourceManager::current()->getResourceBytes(name);
  if (!bytes) throw NullError("no resource " + name);
  return std::move(*bytes);
}

// Moves (x, y) from the anchor point to the top-left of a dw x dh box.
void anchorBox(int& x, int& y, int dw, int dh, int anchor) {
  if (anchor & gfx::Graphics::HCENTER) x -= dw / 2;
  else if (anchor & gfx::Graphics::RIGHT) x -= dw;
  if (anchor & gfx::Graphics::VCENTER) y -= dh / 2;
  else if (anchor & gfx::Graphics::BOTTOM) y -= dh;
}

// Sign-extends, so a stored size of 0xFFFF comes back as -1 and the w < 1 tests treat the frame as
// empty; frameWidth and frameHeight mask the same bits and give 65535.
int16_t field(uint64_t e, int shift) { return static_cast<int16_t>(e >> shift & 0xFFFF); }
// Only 14 bits, because the top two bits of an entry hold the image index.
int sourceX(uint64_t e) { return static_cast<int>(e >> 48 & 0x3FFF); }

}  // namespace

ImageSet::ImageSet(const std::string& name, int rows, int columns) {
  if (rows < 1 || columns < 1) throw ArgumentError("image grid needs rows and columns");
  auto bytes = resourceBytes(name);
  auto image = gfx::Image::createImage(bytes, 0, static_cast<int>(bytes.size()));
  // The sizes come from a script: never more frames than the image has pixels.
  if (int64_t{rows} * columns > int64_t{image->getWidth()} * image->getHeight())
    throw ArgumentError("image grid " + std::to_string(rows) + " x " + std::to_string(columns) + " over a " +
                        std::to_string(image->getWidth()) + " x " + std::to_string(image->getHeight()) + " image");
  // Division drops the remainder: 100 pixels over 3 columns gives frames 33 wide and leaves the
  // last pixel column out of the grid.
  initGrid(image, image->getWidth() / columns, image->getHeight() / rows, rows, columns);
}

ImageSet::ImageSet(const std::string& name) : name_(name) { initFromBytes(resourceBytes(name)); }

ImageSet::ImageSet(std::span<const uint8_t> bytes) { initFromBytes(bytes); }

ImageSet::~ImageSet() = default;

void ImageSet::initFromBytes(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kPng[4] = {0x89, 'P', 'N', 'G'};
  // Input shorter than four bytes that matches as far as it goes, empty input included, takes the
  // PNG branch and is refused there as too short.
  size_t prefix = std::min<size_t>(bytes.size(), 4);
  if (std::equal(bytes.begin(), bytes.begin() + prefix, kPng)) {
    if (bytes.size() < 4) throw FormatError("image bytes too short");
    auto image = gfx::Image::createImage(bytes, 0, static_cast<int>(bytes.size()));
    initGrid(image, image->getWidth(), image->getHeight(), 1, 1);
    return;
  }
  // A reader that rebuilt its images is only copied from and then released; any other stays
  // attached and serves later draws and size queries.
  auto reader = std::make_shared<SpriteSet>(bytes, name_);
  if (reader->isPngRebuild()) initFromSpriteSet(*reader);
  else spriteSet_ = std::move(reader);
}

void ImageSet::initGrid(std::shared_ptr<gfx::Image> image, int fw, int fh, int rows, int columns) {
  images_ = {std::move(image)};
  frames_.clear();
  const int count = rows * columns;  // checked by the callers
  frames_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Frames run left to right, then down. With 3 columns of 32 x 16 frames, frame 4 is column 1,
    // row 1, so its entry is 0x0020001000200010: x 32, y 16, width 32, height 16.
    uint64_t x = static_cast<uint64_t>(fw * (i % columns)) & 0xFFFF, y = static_cast<uint64_t>(fh * (i / columns)) & 0xFFFF;
    frames_.push_back(x << 48 | y << 32 | (static_cast<uint64_t>(fw) & 0xFFFF) << 16 | (static_cast<uint64_t>(fh) & 0xFFFF));
  }
}

void ImageSet::initFromSpriteSet(const SpriteSet& reader) {
  images_ = reader.rebuiltImages();
  const auto& t = reader.frameTable();
  frames_.clear();
  // Two table ints make one entry: image index and x above y, then width above height. They pass
  // through uint32_t because sign extension of a negative second int would fill the upper half
  // with ones.
  for (size_t i = 0; i + 1 < t.size(); i += 2) {
    uint32_t a = static_cast<uint32_t>(t[i]), b = static_cast<uint32_t>(t[i + 1]);
    frames_.push_back(static_cast<uint64_t>(a >> 16) << 48 | static_cast<uint64_t>(a & 0xFFFF) << 32 | b);
  }
}

uint64_t ImageSet::entry(int frame) const {
  if (frame < 0 || static_cast<size_t>(frame) >= frames_.size())
    throw IndexError("frame " + std::to_string(frame) + " of " + std::to_string(frames_.size()));
  return frames_[frame];
}

const std::shared_ptr<gfx::Image>& ImageSet::imageOf(uint64_t e) const {
  size_t index = e >> 62;
  if (index >= images_.size()) throw IndexError("image " + std::to_string(index));
  return images_[index];
}

int ImageSet::frameCount() const {
  return spriteSet_ ? spriteSet_->imageObjectCount() : static_cast<int>(frames_.size());
}

bool ImageSet::frameDrawable(int frame) const {
  // True here covers only the range; imageAt can still come back null for the object, which
  // drawFrame and frameArgb handle themselves.
  if (spriteSet_) return frame >= 0 && frame < spriteSet_->imageObjectCount();
  if (frame < 0 || static_cast<size_t>(frame) >= frames_.size()) return false;
  size_t index = frames_[static_cast<size_t>(frame)] >> 62;
  return index < images_.size() && images_[index];
}

int ImageSet::paletteImageCount() const { return spriteSet_ ? spriteSet_->imageCount() : 0; }

int32_t ImageSet::frameWidth(int32_t frame) {
  if (spriteSet_) return spriteSet_->imageWidth(frame);
  return static_cast<int>(entry(frame) >> 16 & 0xFFFF);
}

int32_t ImageSet::frameHeight(int32_t frame) {
  if (spriteSet_) return spriteSet_->imageHeight(frame);
  return static_cast<int>(entry(frame) & 0xFFFF);
}

void ImageSet::drawFrameAnchored(gfx::Graphics& g, int frame, int x, int y, int transform, int anchor) {
  if (spriteSet_) {
    ++core::DrawCounters::imageDrawCount;
    spriteSet_->draw(g, frame, x, y, transform, anchor);
    return;
  }
  uint64_t e = entry(frame);
  const auto& image = imageOf(e);
  int w = field(e, 16), h = field(e, 0);
  // Transforms 4 to 7 turn the frame on its side, so a 20 x 30 frame fills a 30 x 20 box, and the
  // anchor must work on that box.
  int dw = transform < 4 ? w : h, dh = transform < 4 ? h : w;
  anchorBox(x, y, dw, dh, anchor);
  drawSourceRegion(g, image, frame, sourceX(e), field(e, 32), w, h, transform, x, y);
}

void ImageSet::drawSourceRegion(gfx::Graphics& g, const std::shared_ptr<gfx::Image>& image, int, int sx, int sy,
                                int w, int h, int transform, int x, int y) {
  ++core::DrawCounters::imageDrawCount;
  g.drawRegion(image, sx, sy, w, h, transform, x, y, 20);
}

void ImageSet::drawFrame(gfx::Graphics& g, int frame, int x, int y, int transform, int anchor, int destWidth,
                         int destHeight) {
  if (destWidth < 1 || destHeight < 1) return;
  if (core::underLimit(stretchLogs, kStretchLogLimit))
    platform::Log::out().println("[SCDF] fid=" + std::to_string(frame) + " dest=" + std::to_string(destWidth) + "x" +
                                 std::to_string(destHeight) + " trans=" + std::to_string(transform) +
                                 " anchor=" + std::to_string(anchor) + " zib=" + (spriteSet_ ? "true" : "false"));
  // The cache key gives each size 11 bits, so 2048 would spill into the field above it. The
  // fallback gets the untouched x and y, since it applies the anchor itself.
  if (destWidth > 2047 || destHeight > 2047) {
    drawFrameAnchored(g, frame, x, y, transform, anchor);
    return;
  }
  // The wanted size is measured before the turn: 100 x 50 with transform 5 covers a box 50 wide
  // and 100 high.
  int dw = transform < 4 ? destWidth : destHeight, dh = transform < 4 ? destHeight : destWidth;
  int left = x, top = y;
  anchorBox(left, top, dw, dh, anchor);
  // Height takes bits 0 to 10, width 11 to 21, transform 22 to 24 and the frame the rest: frame 3,
  // transform 5 at 100 x 50 gives 121839666. The anchor is left out because it only moves the
  // picture.
  uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(transform)) << 22) |
                 (static_cast<uint64_t>(static_cast<uint32_t>(frame)) << 25) |
                 (static_cast<uint64_t>(destWidth) << 11) | static_cast<uint64_t>(destHeight);
  if (auto it = scaledCache_.find(key); it != scaledCache_.end()) {
    g.drawImage(it->second, left, top, 20);
    return;
  }
  std::shared_ptr<gfx::Image> source;
  int sx = 0, sy = 0, w = 0, h = 0;
  if (spriteSet_) {
    source = spriteSet_->imageAt(frame);
    if (!source) {
      platform::Log::out().println("[SCDF-NULLFI] fid=" + std::to_string(frame));
      drawFrameAnchored(g, frame, x, y, transform, anchor);
      return;
    }
    w = source->getWidth();
    h = source->getHeight();
  } else {
    uint64_t e = entry(frame);
    source = imageOf(e);
    sx = sourceX(e);
    sy = field(e, 32);
    w = field(e, 16);
    h = field(e, 0);
  }
  if (w < 1 || h < 1) return;
  auto stretched = gfx::Image::createTransformedRegion(source, sx, sy, w, h, transform, destWidth, destHeight);
  // A full cache is emptied whole, so it holds at most kScaledCacheLimit images and frames still
  // in use are stretched again on their next draw.
  if (scaledCache_.size() >= kScaledCacheLimit) scaledCache_.clear();
  scaledCache_[key] = stretched;
  g.drawImage(stretched, left, top, 20);
}

std::optional<std::vector<int32_t>> ImageSet::frameArgb(int frame) {
  std::shared_ptr<gfx::Image> image;
  int sx = 0, sy = 0, w = 0, h = 0;
  if (spriteSet_) {
    image = spriteSet_->imageAt(frame);
    if (!image) return std::nullopt;
    w = image->getWidth();
    h = image->getHeight();
  } else {
    uint64_t e = entry(frame);
    image = imageOf(e);
    sx = sourceX(e);
    sy = field(e, 32);
    w = field(e, 16);
    h = field(e, 0);
  }
  if (w < 1 || h < 1) return std::vector<int32_t>{};
  std::vector<int32_t> argb(static_cast<size_t>(w) * h);
  // The row stride is w, so pixel (2, 1) of a frame 10 wide lands at index 12.
  image->getRGB(argb, 0, w, sx, sy, w, h);
  return argb;
}

void ImageSet::installFrameResolver() {
  // The pointer form of any_cast answers null on a mismatch and matches only the exact held type,
  // so a shared_ptr to a subclass is not taken for an ImageSet. A null player falls through to
  // direct().
  gfx::FrameResolver::install([](const std::any& value) -> gfx::ResolvedFrames {
    if (const auto* s = std::any_cast<std::shared_ptr<ImageSet>>(&value)) return {*s, nullptr};
    if (const auto* a = std::any_cast<std::shared_ptr<AnimationSet>>(&value)) return {nullptr, *a};
    if (const auto* p = std::any_cast<std::shared_ptr<AnimationPlayer>>(&value))
      if (*p) return {nullptr, (*p)->animationSet()};
    return gfx::FrameResolver::direct(value);
  });
}

void ImageSet::resetLogCounterForTests() { stretchLogs = 0; }

}  // namespace qxn::res
