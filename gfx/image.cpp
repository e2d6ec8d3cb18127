/*
 * Turns sizes, pixel arrays, encoded bytes, bundle resources and streams into Image handles over
 * an ImageSurface, and reads their pixels back. Encoded input from the array, resource and stream
 * overloads meets in decode, which hands the decoded pixels to ImageSurface::fromPixmap. Content
 * that cannot be decoded ends in failed and yields a placeholder, while wrong arguments to the
 * other factories throw. Both view factories end in createTransformedRegion, which records a
 * region instead of copying pixels. getRGB checks its ranges on the calling thread and then hands
 * the read to the GL thread.
 */
#include "gfx/image.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/gl_texture.h"
#include "platform/image_codec.h"

namespace qxn::gfx {
namespace {

// The single zero pixel is passed with processAlpha true; with false, fromRgb would force its
// alpha to 255 and the placeholder would be opaque black.
std::shared_ptr<Image> transparent() {
  const int32_t none = 0;
  return std::make_shared<Image>(ImageSurface::fromRgb(std::span<const int32_t>(&none, 1), 0, 1, 1, 1, true));
}

// A failed image: counted and replaced by a new transparent 1 x 1 image. Not logged: a game that loads many
// missing images would flood the log, and the frame statistics already show the count.
std::shared_ptr<Image> failed(const std::string& /*what*/, const std::string& /*why*/) {
  gfx::FrameStats::giaiMaHong.fetch_add(1, std::memory_order_relaxed);
  return transparent();
}

// A std::exception from the codec or from fromPixmap, which refuses some sizes, is caught here, so
// callers get the placeholder instead.
std::shared_ptr<Image> decode(const uint8_t* data, size_t size, const std::string& what) {
  try {
    std::string why;
    auto img = platform::ImageCodec::decode(data, size, &why);
    if (!img) return failed(what, why);
    platform::Pixmap pm;
    pm.width = img->width;
    pm.height = img->height;
    pm.pixels = std::move(img->rgba);
    return std::make_shared<Image>(ImageSurface::fromPixmap(std::move(pm)));
  } catch (const std::exception& e) {
    return failed(what, e.what());
  }
}

}  // namespace

// The size is copied from the surface once. For a region surface it is the displayed size, not
// that of the source rectangle.
Image::Image(std::shared_ptr<ImageSurface> surface) : surface_(std::move(surface)) {
  if (!surface_) throw NullError("Image: be mat null");
  width_ = surface_->width();
  height_ = surface_->height();
}

std::shared_ptr<Image> Image::createImage(int width, int height) {
  // Refused here because createMutable would quietly raise such a size to 1.
  if (width <= 0 || height <= 0)
    throw ArgumentError("Image.createImage(" + std::to_string(width) + "," + std::to_string(height) + ")");
  return std::make_shared<Image>(ImageSurface::createMutable(width, height));
}

std::shared_ptr<Image> Image::createRGBImage(std::span<const int32_t> argb, int width, int height,
                                             bool processAlpha) {
  return std::make_shared<Image>(ImageSurface::fromRgb(argb, 0, width, width, height, processAlpha));
}

std::shared_ptr<Image> Image::createImage(std::span<const uint8_t> bytes, int offset, int length) {
  const std::string what = "tu " + std::to_string(length) + " byte";
  // The sum is taken in 64 bits: offset 2147483647 with length 1 would overflow an int and could
  // slip past the comparison. A length of 0 passes and is left to the decoder.
  if (offset < 0 || length < 0 || int64_t{offset} + length > static_cast<int64_t>(bytes.size()))
    return failed(what, "doan " + std::to_string(offset) + "+" + std::to_string(length) + " ngoai mang " +
                            std::to_string(bytes.size()));
  return decode(bytes.data() + offset, static_cast<size_t>(length), what);
}

std::shared_ptr<Image> Image::createImage(const std::string& name) {
  try {
    // Resource paths are relative to the bundle root; a name never leads outside it.
    const std::string path = name.starts_with('/') ? name : "/" + name;
    // Exactly one leading slash is removed, so "a/b.png" and "/a/b.png" both resolve as "a/b.png".
    auto file = platform::Files::resolveUnder(platform::Files::bundleRoot(), path.substr(1));
    if (!file) return failed(path, "ten ngoai goi ung dung");
    std::error_code ec;
    // The error_code overload reports a missing file without throwing, and asking for the size
    // first keeps an oversized file from being loaded into memory.
    auto size = std::filesystem::file_size(*file, ec);
    if (ec) return failed(path, "khong co tep");
    if (size > MAX_ENCODED_BYTES) return failed(path, "tep qua lon");
    auto bytes = platform::Files::readAll(*file);
    if (!bytes) return failed(path, "khong doc duoc tep");
    return decode(bytes->data(), bytes->size(), path);
  } catch (const std::exception& e) {
    return failed(name, e.what());
  }
}

std::shared_ptr<Image> Image::createImage(std::istream& in) {
  std::vector<uint8_t> bytes;
  char chunk[8192];
  for (;;) {
    // A short final read still delivers its bytes through gcount; the read after it gives 0 and
    // ends the loop. A stream of 10000 bytes arrives as 8192, 1808, then 0.
    in.read(chunk, sizeof chunk);
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    if (bytes.size() + static_cast<size_t>(n) > MAX_ENCODED_BYTES) return failed("tu luong", "qua lon");
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  // End of input also sets the fail bit, so only bad() tells a real read error from a normal end.
  if (in.bad()) throw FormatError("Image: loi doc luong");
  return decode(bytes.data(), bytes.size(), "tu luong");
}

// The handle itself is shared, so drawing into a mutable image shows through both.
std::shared_ptr<Image> Image::createImage(const std::shared_ptr<Image>& image) { return image; }

std::shared_ptr<Image> Image::createImage(const std::shared_ptr<Image>& image, int x, int y, int width, int height,
                                          int transform) {
  // A 10 x 20 region with transform 5 is displayed as 20 x 10.
  const bool swap = transform >= 4 && transform <= 7;
  return createTransformedRegion(image, x, y, width, height, transform, swap ? height : width,
                                 swap ? width : height);
}

std::shared_ptr<Image> Image::createTransformedRegion(const std::shared_ptr<Image>& image, int x, int y, int width,
                                                      int height, int transform, int displayWidth,
                                                      int displayHeight) {
  if (!image) throw NullError("Image: anh nguon null");
  return std::make_shared<Image>(
      ImageSurface::regionOf(image->surface(), x, y, width, height, transform, displayWidth, displayHeight));
}

bool Image::isMutable() const { return surface_->isMutable(); }

std::shared_ptr<Graphics> Image::getGraphics() const {
  if (!surface_->isMutable()) throw StateError("Image.getGraphics tren anh khong ve duoc");
  return std::make_shared<Graphics>(surface_);
}

void Image::getRGB(std::span<int32_t> argb, int offset, int scanLength, int x, int y, int width, int height) const {
  // An empty rectangle returns before the range checks, so it is accepted at any position.
  if (width < 1 || height < 1) return;
  if (x < 0 || y < 0 || int64_t{x} + width > width_ || int64_t{y} + height > height_)
    throw IndexError("Image.getRGB: vung ngoai anh");
  // Row starts are linear in j, so the first and last rows bound the rest even when scanLength is
  // negative: offset 6, scanLength -3 and height 3 start at 6, 3 and 0.
  for (int j : {0, height - 1}) {
    const int64_t row = int64_t{offset} + int64_t{scanLength} * j;
    if (row < 0 || row + width > static_cast<int64_t>(argb.size()))
      throw IndexError("Image.getRGB: chi so " + std::to_string(row) + " ngoai mang " + std::to_string(argb.size()));
  }
  // The caller waits until the task has run, so its array outlives the task.
  GpuRenderer::runAndWait([surface = surface_, argb, offset, scanLength, x, y, width, height] {
    // A region surface holds no pixels of its own and x, y count displayed pixels, so the read
    // goes to its snapshot.
    std::shared_ptr<ImageSurface> s = surface->isRegion() ? GpuRenderer::snapshotOf(*surface) : surface;
    s->readPixels(argb, offset, scanLength, x, y, width, height);
  });
}

}  // namespace qxn::gfx
