/*
 * Turns the bytes of a packed image file into drawable images. The constructor reads the whole
 * file through one ByteReader and the third byte picks the layout: one rebuilds and decodes its
 * images at once, the other only stores palettes and index data. For the latter, drawing goes
 * through decode(), which calls argbOf() for the pixels and keeps the image or the failure per
 * frame. These caches are written while drawing and no lock is taken, so calls on one set must not
 * overlap.
 */
#include "res/sprite_set.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "core/draw_counters.h"
#include "core/log_limit.h"
#include "core/gzip_inflater.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "platform/errors.h"
#include "platform/image_codec.h"
#include "platform/log.h"

namespace qxn::res {

namespace {

// Both counters are shared by all sets, so the limit bounds the log lines of the whole process,
// not of one file.
std::atomic<int> rangeLogs{0};
std::atomic<int> decodeLogs{0};
constexpr int kLogLimit = 40;
// One count byte and up to 255 entries of six bytes.
constexpr size_t kFrameTableCap = 1 + 255 * 6;
// Decoded pixels a PNG-rebuild file may hold in all: 256 MiB of RGBA, sixteen 2048 x 2048 images.
constexpr int64_t kMaxFilePixels = int64_t{64} << 20;

}  // namespace

// Big-endian reads over the file that fail with EofError past the end, plus the lenient read of blocks the format
// takes "as far as the data go" (missing bytes stay 0).
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> b) : b_(b) {}
  size_t remaining() const { return b_.size() - pos_; }
  uint8_t u8() {
    if (pos_ >= b_.size()) throw EofError();
    return b_[pos_++];
  }
  // The high byte is read in its own statement because C++ does not fix the order in which the
  // operands of | are evaluated; two reads in one expression could swap the bytes.
  uint16_t u16() {
    uint16_t hi = u8();
    return static_cast<uint16_t>(hi << 8 | u8());
  }
  int32_t i32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | u8();
    return static_cast<int32_t>(v);
  }
  // The length is checked before the vector is allocated, so an oversized count from the file
  // fails without reserving memory for it.
  std::vector<uint8_t> exact(size_t n) {
    if (n > remaining()) throw EofError();
    std::vector<uint8_t> out(b_.begin() + pos_, b_.begin() + pos_ + n);
    pos_ += n;
    return out;
  }
  std::vector<uint8_t> lenient(size_t n) {
    std::vector<uint8_t> out(n, 0);
    size_t take = std::min(n, remaining());
    std::copy_n(b_.begin() + pos_, take, out.begin());
    pos_ += take;
    return out;
  }
  void skip(size_t n) {
    if (n > remaining()) throw EofError();
    pos_ += n;
  }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

SpriteSet::SpriteSet(std::span<const uint8_t> bytes, std::string name) : name_(std::move(name)) {
  ByteReader in(bytes);
  // A file shorter than three bytes reads as zeros here, takes the palette branch and fails there
  // with EofError on the first count.
  auto magic = in.lenient(3);
  if (magic[2] == 'M') {
    pngRebuild_ = true;
    readPngRebuild(in);
    return;
  }
  // The version is also the number of bytes per palette index, which argbOf() relies on.
  version_ = magic[1] == 'J' ? 2 : magic[1] == 'K' ? 3 : 1;
  flagE_ = magic[2] == 'E';
  readPalette(in);
  size_t objects = palettes_.size() * images_.size();
  decoded_.assign(objects, nullptr);
  failed_.assign(objects, false);
}

void SpriteSet::readPngRebuild(ByteReader& in) {
  size_t tableLength = in.u16();
  auto table = core::GzipInflater::gunzip(in.lenient(tableLength), kFrameTableCap);
  ByteReader t(table);
  int f = t.u8();
  frameTable_.reserve(2 * static_cast<size_t>(f));
  for (int i = 0; i < f; ++i) {
    // Each declarator is evaluated completely before the next, so the four reads follow the file
    // order. An entry with x = 16, y = 32, w = 8, h = 9 is stored as 0x00100020 and 0x00080009.
    int32_t x = t.u16(), y = t.u16(), w = t.u8(), h = t.u8();
    frameTable_.push_back(x << 16 | y);
    frameTable_.push_back(w << 16 | h);
  }
  int m = in.u8();
  size_t shared = in.u16();
  auto block = in.exact(shared);
  // Every image may use the one shared block, so a few bytes each can declare full-size images: the file's
  // decoded pixels are capped in total, counted from the IHDR sizes before anything is decoded, and images of the
  // same bytes share one decode.
  std::vector<std::vector<uint8_t>> owns;
  std::map<std::vector<uint8_t>, std::shared_ptr<gfx::Image>> decodedOnce;
  int64_t pixels = 0;
  for (int i = 0; i < m; ++i) {
    size_t n = in.u16();
    // A PNG starts with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes together. The size
    // reads below and the split at 33 when rebuilding depend on this minimum.
    if (n < 33) throw FormatError("packed image shorter than its PNG header");
    owns.push_back(in.lenient(n));
    const auto& own = owns.back();
    // Bytes seen before are not counted again, since the second loop decodes them just once.
    if (!decodedOnce.emplace(own, nullptr).second) continue;
    // The IHDR size (bytes 16..23); one the codec refuses becomes the 1 x 1 placeholder.
    auto be32 = [&](size_t at) {
      return int64_t{own[at]} << 24 | int64_t{own[at + 1]} << 16 | int64_t{own[at + 2]} << 8 | own[at + 3];
    };
    int64_t w = be32(16), h = be32(20);
    pixels += platform::ImageCodec::sizeAllowed(w, h) ? w * h : 1;
    // Exactly the cap is still accepted: sixteen different 2048 x 2048 images add up to 67108864
    // pixels and pass, one more pixel throws.
    if (pixels > kMaxFilePixels)
      throw FormatError("packed images hold more than " + std::to_string(kMaxFilePixels) + " pixels");
  }
  // Decoding waits for this second loop so that the total of all images is known to fit first. The
  // results keep file order, and repeated images appear as the same pointer.
  for (const auto& own : owns) {
    auto& image = decodedOnce[own];
    if (!image) {
      std::vector<uint8_t> png;
      png.reserve(shared + own.size());
      // The shared block goes directly behind IHDR, which PNG requires to be the first chunk, and
      // the image's own remaining chunks follow it.
      png.insert(png.end(), own.begin(), own.begin() + 33);
      png.insert(png.end(), block.begin(), block.end());
      png.insert(png.end(), own.begin() + 33, own.end());
      image = gfx::Image::createImage(png, 0, static_cast<int>(png.size()));
    }
    rebuiltImages_.push_back(image);
  }
}

void SpriteSet::readPalette(ByteReader& in) {
  int p = in.u8();
  for (int i = 0; i < p; ++i) {
    int32_t c = in.i32();
    if (c < 0) throw FormatError("negative palette size");
    in.skip(4);
    // Dividing what is left avoids multiplying the count: with 10 bytes left, 2 colours pass and 3
    // throw, before the vector is allocated.
    if (static_cast<size_t>(c) > in.remaining() / 4) throw EofError();
    std::vector<int32_t> colours(static_cast<size_t>(c));
    for (auto& colour : colours) colour = in.i32();
    palettes_.push_back(std::move(colours));
  }
  int m = in.u8();
  for (int i = 0; i < m; ++i) {
    PaletteImage img;
    int32_t length = in.i32();
    // The length covers the pixel data plus 6, matching the four tag bytes and the two single
    // bytes after them. A length of 106 therefore means 100 data bytes; the sizes, the flag byte
    // and the optional extra value are not part of it.
    if (length < 6) throw FormatError("palette image record shorter than its header");
    auto tag = in.exact(4);
    img.compressed = tag[1] == 'A';
    img.unused1 = static_cast<int8_t>(in.u8());
    img.unused2 = static_cast<int8_t>(in.u8());
    // Ten bits are kept, so a side is at most 1023 and argbOf() never needs more than 1023 * 1023
    // * 3 bytes for an image.
    img.width = in.u16() & 0x3FF;
    img.height = in.u16() & 0x3FF;
    if (in.u8() == 1) img.extra = in.i32();
    img.data = in.exact(static_cast<size_t>(length) - 6);
    images_.push_back(std::move(img));
  }
}

const SpriteSet::PaletteImage& SpriteSet::imageFor(int n) const {
  if (images_.empty()) throw ArithmeticError("/ by zero");
  // This must come before the cast: a negative n would become a huge unsigned value and the modulo
  // would quietly pick some image.
  if (n < 0) throw IndexError("image " + std::to_string(n));
  return images_[static_cast<size_t>(n) % images_.size()];
}

int SpriteSet::imageWidth(int n) const { return imageFor(n).width; }
int SpriteSet::imageHeight(int n) const { return imageFor(n).height; }

std::shared_ptr<gfx::Image> SpriteSet::imageAt(int n) {
  if (n < 0 || n >= imageObjectCount())
    throw IndexError("frame " + std::to_string(n) + " of " + std::to_string(imageObjectCount()));
  // decode() indexes its tables without a check, which is why the range test has to precede it.
  return decode(n);
}

std::vector<int32_t> SpriteSet::argbOf(int n) {
  if (n < 0 || n >= imageObjectCount())
    throw IndexError("frame " + std::to_string(n) + " of " + std::to_string(imageObjectCount()));
  size_t m = images_.size();
  // With 3 images and 2 palettes, frame 4 is image 1 (4 % 3) in palette 1 (4 / 3).
  auto& img = images_[n % m];
  const auto& palette = palettes_[n / m];
  size_t indexSize = static_cast<size_t>(version_);
  size_t pixels = static_cast<size_t>(img.width) * img.height;
  size_t need = pixels * indexSize;
  if (img.compressed) {
    // Never more than the image needs: a small member cannot inflate into a large allocation.
    img.data = core::GzipInflater::gunzip(img.data, need);
    // Cleared only after inflation succeeded, so data that failed to inflate stay marked as
    // compressed, and the other palettes reuse the inflated bytes.
    img.compressed = false;
  }
  ++core::DrawCounters::paletteDecodeCount;
  // This one check lets the loop below advance through the data without testing for the end.
  if (img.data.size() < need) throw IndexError("pixel data too short");
  std::vector<int32_t> argb(pixels);
  const uint8_t* d = img.data.data();
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t index = 0;
    // Indices are big-endian: with version 2 the bytes 01 02 give index 258.
    for (size_t k = 0; k < indexSize; ++k) index = index << 8 | *d++;
    if (index >= palette.size()) throw IndexError("palette index " + std::to_string(index));
    argb[i] = palette[index];
  }
  return argb;
}

// Returns the kept image, or null at once for a frame that failed before.
std::shared_ptr<gfx::Image> SpriteSet::decode(int n) {
  if (decoded_[n]) return decoded_[n];
  if (failed_[n]) return nullptr;
  try {
    auto& img = images_[n % images_.size()];
    auto image = gfx::Image::createRGBImage(argbOf(n), img.width, img.height, true);
    // No other palette will need the bytes.
    if (palettes_.size() == 1) std::vector<uint8_t>().swap(img.data);
    decoded_[n] = image;
    return image;
  } catch (const std::exception& e) {
    // Remembering the failure keeps a broken frame from being decoded and logged again on each
    // draw.
    failed_[n] = true;
    if (core::underLimit(decodeLogs, kLogLimit))
      platform::Log::out().println("[X-ANH-LUOI] " + platform::Log::escape(name_) + " o=" + std::to_string(n) + " " +
                                   platform::Log::escape(e.what()));
    return nullptr;
  }
}

void SpriteSet::draw(gfx::Graphics& g, int n, int x, int y, int transform, int anchor) {
  if (n < 0 || n >= imageObjectCount()) {
    if (core::underLimit(rangeLogs, kLogLimit))
      platform::Log::out().println("[X-ANH-RONG] " + platform::Log::escape(name_) + " o=" + std::to_string(n) +
                                   " co=" + std::to_string(imageObjectCount()));
    return;
  }
  auto image = decode(n);
  if (!image) return;
  int w = imageWidth(n), h = imageHeight(n);
  // Transforms from 4 up swap the sides, so the anchor must use the drawn size: a 30 x 10 image
  // with transform 5 and HCENTER moves left by 5, not 15.
  int dw = transform < 4 ? w : h, dh = transform < 4 ? h : w;
  if (anchor & gfx::Graphics::HCENTER) x -= dw / 2;
  else if (anchor & gfx::Graphics::RIGHT) x -= dw;
  if (anchor & gfx::Graphics::VCENTER) y -= dh / 2;
  else if (anchor & gfx::Graphics::BOTTOM) y -= dh;
  // The anchor is already worked into x and y, so the same fixed value is passed on whatever the
  // caller gave. The region keeps the untransformed w and h.
  if (transform == 0) g.drawImage(image, x, y, 20);
  else g.drawRegion(image, 0, 0, w, h, transform, x, y, 20);
}

namespace {
// Channels are clamped separately so that none carries into its neighbour: 0xFF10F080 with delta
// 30 becomes 0xFF2EFF9E.
int32_t shift(int32_t colour, int delta) {
  auto ch = [&](int s) { return std::clamp(static_cast<int>((colour >> s) & 0xFF) + delta, 0, 255) << s; };
  return static_cast<int32_t>((static_cast<uint32_t>(colour) & 0xFF000000u) | ch(16) | ch(8) | ch(0));
}
}  // namespace

// Limiting n keeps 3 * n from overflowing and changes no result, as a delta of 255 already
// saturates each channel.
int32_t SpriteSet::brighten(int32_t colour, int n) { return shift(colour, 3 * std::clamp(n, -1000, 1000)); }
int32_t SpriteSet::darken(int32_t colour, int n) { return shift(colour, -3 * std::clamp(n, -1000, 1000)); }

void SpriteSet::resetLogCountersForTests() {
  rangeLogs = 0;
  decodeLogs = 0;
}

}  // namespace qxn::res
