#pragma once
// Decoding of PNG and JPEG bytes into straight (not premultiplied) RGBA8888 pixels, rows top to bottom, and
// encoding of such pixels as PNG.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxn::platform {

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

class ImageCodec {
 public:
  // Largest side and pixel count a decoded image may have; larger images are refused before any allocation.
  static constexpr int kMaxSide = 8192;
  static constexpr int64_t kMaxPixels = int64_t{4096} * 4096;

  // PNG or JPEG by the leading bytes; none (with the reason in *error when given) for anything else or any fault,
  // among them a PNG chunk longer than the data left.
  static std::optional<DecodedImage> decode(const uint8_t* data, size_t size, std::string* error = nullptr);
  static std::optional<DecodedImage> decodePng(const uint8_t* data, size_t size, std::string* error = nullptr);
  static std::optional<DecodedImage> decodeJpeg(const uint8_t* data, size_t size, std::string* error = nullptr);
  static bool sizeAllowed(int64_t width, int64_t height);
  // An 8-bit RGBA PNG of width x height pixels from rgba (rows top down, width * height * 4 bytes); none (with the
  // reason in *error when given) for a size that is not allowed or a buffer of another length.
  static std::optional<std::vector<uint8_t>> encodePng(int width, int height, const uint8_t* rgba, size_t size,
                                                       std::string* error = nullptr);
  // The same from width * height 0xAARRGGBB ints (rows top down), written opaque: the alpha bytes are ignored.
  static std::optional<std::vector<uint8_t>> encodeOpaquePng(int width, int height, const int32_t* argb, size_t count,
                                                             std::string* error = nullptr);
};

}  // namespace qxn::platform
