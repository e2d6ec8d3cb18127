/*
 * Turns PNG and JPEG bytes into RGBA pixels and RGBA pixels into PNG bytes, through libpng's
 * simplified API and libjpeg. The general decode picks a path by signature, and both paths hold
 * the header's dimensions against the shared limits before a pixel buffer is allocated. A refusal
 * comes back as an empty optional with its reason in the caller's error string, which stays
 * untouched on success. libjpeg leaves a fatal error by a jump, so its calls sit in one helper
 * that returns a bool. Nothing is kept between calls.
 */
#include "platform/image_codec.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared first
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <jpeglib.h>
#include <jerror.h>

namespace qxn::platform {
namespace {

void fail(std::string* error, const std::string& why) {
  if (error) *error = why;
}

// mgr must stay the first member: libjpeg only knows a jpeg_error_mgr pointer, and jpegErrorExit
// casts that pointer back to the whole struct to reach jump and message.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// cinfo still holds the message code and its parameters.
void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

// Warnings pass, but data that ends early is an error: the rest of the picture would be made up.
void jpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpegErrorExit(cinfo);
}

// Kept free of C++ objects with destructors between setjmp and the library calls that may jump back.
bool readJpeg(const uint8_t* data, size_t size, DecodedImage& out, std::string& why) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  // The handlers are in place before jpeg_create_decompress, because that call can already report
  // an error through them.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegMessage;
  err.message[0] = '\0';
  // setjmp gives 0 when armed and 1 when jpegErrorExit jumps back, so this one block cleans up
  // after a fatal error in the calls below. out may be partly filled by then; decodeJpeg drops it.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    why = err.message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!ImageCodec::sizeAllowed(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    why = "image too large";
    return false;
  }
  // Must be set between jpeg_read_header, which fills in the defaults, and jpeg_start_decompress,
  // which fixes the output format. JCS_EXT_RGBA is a libjpeg-turbo extension that writes four
  // bytes a pixel with an opaque alpha.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 4) {
    jpeg_destroy_decompress(&cinfo);
    why = "unexpected component count";
    return false;
  }
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  // jpeg_read_scanlines advances output_scanline itself, so the row address follows from it: in a
  // picture 100 wide, row 3 starts at byte 3 * 100 * 4 = 1200.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgba.data() + static_cast<size_t>(cinfo.output_scanline) * out.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // Reads on to the end marker, so data cut off after the last row can still fail here through
  // jpegMessage.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// libpng sizes a chunk's buffer by its length before it reads the chunk, so a few bytes that claim a 2 GB chunk
// would allocate 2 GB: every chunk up to IEND must fit in the data. The reason when one does not.
std::optional<std::string> chunkPastTheData(const uint8_t* data, size_t size) {
  // Starts after the 8-byte signature. The caller must pass at least 8 bytes, or size - at would
  // wrap around.
  size_t at = 8;
  while (size - at >= 8) {
    const uint32_t length = uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 |
                            data[at + 3];
    const std::string type(reinterpret_cast<const char*>(data + at + 4), 4);
    // Subtracts from what is left instead of adding to length, so a huge claimed length cannot
    // wrap the sum. The second test keeps room for the 4-byte CRC and runs only once the payload
    // is known to fit.
    if (length > size - at - 8 || size - at - 8 - length < 4)
      return "png: chunk " + type + " of " + std::to_string(length) + " bytes runs past the data";
    if (type == "IEND") break;
    // A chunk is its payload plus 12 bytes of length, type and CRC: a 13-byte IHDR at 8 puts the
    // next chunk at 33. The check above keeps at within size.
    at += 12 + length;
  }
  return std::nullopt;
}

}  // namespace

// Both limits apply: 8192 x 2048 is exactly kMaxPixels and passes, 8192 x 2049 is refused though
// each side fits. The sides are tested first, so the product is taken of small numbers only.
bool ImageCodec::sizeAllowed(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

std::optional<DecodedImage> ImageCodec::decode(const uint8_t* data, size_t size, std::string* error) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (data && size >= 8 && std::memcmp(data, kPng, 8) == 0) return decodePng(data, size, error);
  if (data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return decodeJpeg(data, size, error);
  fail(error, "unknown image format");
  return std::nullopt;
}

std::optional<DecodedImage> ImageCodec::decodePng(const uint8_t* data, size_t size, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // Runs before libpng sees the data. Shorter input has no chunk to walk and is left for libpng to
  // refuse.
  if (data && size >= 8) {
    if (auto why = chunkPastTheData(data, size)) {
      fail(error, *why);
      return std::nullopt;
    }
  }
  if (!data || !png_image_begin_read_from_memory(&image, data, size)) {
    fail(error, std::string("png: ") + image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  if (!sizeAllowed(image.width, image.height)) {
    png_image_free(&image);
    fail(error, "image too large");
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  DecodedImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A null background and a stride of 0 mean no compositing and tightly packed rows from the top,
  // the layout DecodedImage promises.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    fail(error, std::string("png: ") + image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<uint8_t>> ImageCodec::encodePng(int width, int height, const uint8_t* rgba, size_t size,
                                                          std::string* error) {
  if (width < 1 || height < 1 || !sizeAllowed(width, height)) {
    fail(error, "png: size " + std::to_string(width) + "x" + std::to_string(height) + " not allowed");
    return std::nullopt;
  }
  const size_t stride = static_cast<size_t>(width) * 4;
  // The length must match exactly: 2 x 3 pixels have a stride of 8 and need 24 bytes. libpng gets
  // no buffer length, so this test is what keeps it from reading past the end.
  if (!rgba || size != stride * static_cast<size_t>(height)) {
    fail(error, "png: " + std::to_string(size) + " bytes for " + std::to_string(width) + "x" +
                    std::to_string(height));
    return std::nullopt;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  // First the size the encoder needs, then the encoding into a buffer of that size.
  png_alloc_size_t needed = 0;
  if (!png_image_write_to_memory(&image, nullptr, &needed, 0, rgba, static_cast<png_int_32>(stride), nullptr)) {
    fail(error, std::string("png: ") + image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  std::vector<uint8_t> out(needed);
  // needed goes in as the capacity and comes back as the bytes written, hence the resize below.
  if (!png_image_write_to_memory(&image, out.data(), &needed, 0, rgba, static_cast<png_int_32>(stride), nullptr)) {
    fail(error, std::string("png: ") + image.message);
    png_image_free(&image);
    return std::nullopt;
  }
  png_image_free(&image);
  out.resize(needed);
  return out;
}

std::optional<std::vector<uint8_t>> ImageCodec::encodeOpaquePng(int width, int height, const int32_t* argb,
                                                                size_t count, std::string* error) {
  // The null pixel pointer makes encodePng refuse whatever the sizes are, so this path cannot
  // encode by accident.
  if (!argb || width < 1 || height < 1 || !sizeAllowed(width, height) ||
      count != static_cast<size_t>(width) * static_cast<size_t>(height))
    return encodePng(width, height, nullptr, count * 4, error);  // the same refusal and reason
  std::vector<uint8_t> rgba(count * 4);
  for (size_t i = 0; i < count; ++i) {
    // Unsigned, so the shifts bring in no sign bits. 0x80FF2010 becomes the bytes FF 20 10 FF: the
    // 80 is dropped.
    const auto v = static_cast<uint32_t>(argb[i]);
    rgba[4 * i] = static_cast<uint8_t>(v >> 16);
    rgba[4 * i + 1] = static_cast<uint8_t>(v >> 8);
    rgba[4 * i + 2] = static_cast<uint8_t>(v);
    rgba[4 * i + 3] = 255;
  }
  return encodePng(width, height, rgba.data(), rgba.size(), error);
}

std::optional<DecodedImage> ImageCodec::decodeJpeg(const uint8_t* data, size_t size, std::string* error) {
  if (!data || size == 0) {
    fail(error, "jpeg: no data");
    return std::nullopt;
  }
  DecodedImage out;
  std::string why;
  if (!readJpeg(data, size, out, why)) {
    fail(error, "jpeg: " + why);
    return std::nullopt;
  }
  return out;
}

}  // namespace qxn::platform
