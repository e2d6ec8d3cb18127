/*
 * Exercises decoding and PNG encoding entirely in memory. PNG input comes from the codec's own
 * encoder, while JPEG input is made with libjpeg directly. Damaged input is derived from those
 * valid images by cutting them or rewriting header bytes, so each case differs from a good file in
 * a known place. Refusals are read from the empty result, in some cases together with the reason
 * text.
 */
#include "platform/image_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>

#include "support/heap_use.h"

using qxn::platform::ImageCodec;

namespace {

// On failure it records a test failure and returns an empty vector, so callers never dereference
// an empty result.
std::vector<uint8_t> encodePng(int w, int h, const std::vector<uint8_t>& rgba) {
  auto png = ImageCodec::encodePng(w, h, rgba.data(), rgba.size());
  EXPECT_TRUE(png);
  return png ? *png : std::vector<uint8_t>();
}

// Compresses a single-colour image by writing the same row for each scanline. With a null buffer
// and zero size, jpeg_mem_dest allocates the output itself; mem and memSize are final only after
// jpeg_finish_compress, and the caller must free the buffer because jpeg_destroy_compress doesn't.
std::vector<uint8_t> encodeJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&c, &mem, &memSize);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int x = 0; x < w; ++x) {
    row[x * 3] = r;
    row[x * 3 + 1] = g;
    row[x * 3 + 2] = b;
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(mem, mem + memSize);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

}  // namespace

TEST(ImageCodec, PngRoundTripKeepsStraightAlpha) {
  // The third pixel is blue with alpha 0 and the fourth is 10, 20, 30 at alpha 40: a detour
  // through premultiplied colour would lose the first and round the second.
  std::vector<uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40, 1, 2, 3, 4, 5, 6, 7, 8};
  auto png = encodePng(3, 2, px);
  auto img = ImageCodec::decode(png.data(), png.size());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 3);
  EXPECT_EQ(img->height, 2);
  EXPECT_EQ(img->rgba, px);
}

TEST(ImageCodec, JpegDecodesToOpaquePixels) {
  auto jpg = encodeJpeg(16, 8, 200, 100, 50);
  auto img = ImageCodec::decode(jpg.data(), jpg.size());
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, 16);
  ASSERT_EQ(img->height, 8);
  for (size_t i = 0; i < img->rgba.size(); i += 4) {
    // JPEG goes through YCbCr and rounds even at quality 100, hence the tolerance; alpha has to be
    // exact.
    EXPECT_NEAR(img->rgba[i], 200, 2);
    EXPECT_NEAR(img->rgba[i + 1], 100, 2);
    EXPECT_NEAR(img->rgba[i + 2], 50, 2);
    ASSERT_EQ(img->rgba[i + 3], 255);
  }
}

TEST(ImageCodec, BrokenAndOversizedInputIsRefused) {
  std::vector<uint8_t> px(4 * 4 * 4, 7);
  auto png = encodePng(4, 4, px);
  auto jpg = encodeJpeg(64, 64, 1, 2, 3);
  std::string why;
  EXPECT_FALSE(ImageCodec::decode(nullptr, 0, &why));
  EXPECT_FALSE(ImageCodec::decode(reinterpret_cast<const uint8_t*>("GIF89a"), 6, &why));
  EXPECT_EQ(why, "unknown image format");
  // 8 bytes are the signature alone, and 20 end inside IHDR, just after the width.
  for (size_t cut : {8ul, 20ul, png.size() / 2})
    EXPECT_FALSE(ImageCodec::decode(png.data(), cut, &why)) << cut;
  // libjpeg by itself only warns when data ends early and fills in the rest, so the codec has to
  // turn that into a refusal.
  for (size_t cut : {3ul, 20ul, jpg.size() / 2, jpg.size() - 40}) EXPECT_FALSE(ImageCodec::decode(jpg.data(), cut, &why)) << cut;

  // a header claiming 60000 x 60000 is refused before anything is allocated
  auto huge = png;
  // 0xEA60 is 60000. The fields start at 16: 8 bytes of signature, 4 of chunk length and 4 of
  // chunk type.
  const uint8_t dims[8] = {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60};
  std::memcpy(huge.data() + 16, dims, 8);  // IHDR width and height (its CRC is now wrong too)
  EXPECT_FALSE(ImageCodec::decode(huge.data(), huge.size(), &why));
  // Both the side and the area are limited: 8193 x 1 has few pixels but too long a side, while
  // 8192 x 8192 is refused at 67,108,864 pixels and 4096 x 4096 passes with 16,777,216.
  EXPECT_FALSE(ImageCodec::sizeAllowed(8193, 1));
  EXPECT_FALSE(ImageCodec::sizeAllowed(8192, 8192));
  EXPECT_TRUE(ImageCodec::sizeAllowed(4096, 4096));
  EXPECT_FALSE(ImageCodec::sizeAllowed(0, 5));
}

// A chunk whose length runs past the data is refused before the decoder sizes a buffer by it: 261 bytes must not
// ask for gigabytes.
TEST(ImageCodec, ChunkLengthsPastTheDataAreRefusedBeforeAnyAllocation) {
  std::vector<uint8_t> px(4 * 4 * 4, 7);
  const auto png = encodePng(4, 4, px);
  ASSERT_GT(png.size(), 33u);
  // The second length is exactly 1 MiB, so a buffer of that size would already break the limit
  // below. The last two don't fit a signed 32-bit integer, and adding a few bytes to the largest
  // would wrap in 32 bits.
  for (uint32_t length : {0x7A00000Eu, 0x00100000u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    // 33 is 8 bytes of signature plus 25 of IHDR: length, type, 13 of data and CRC. With the
    // 8-byte header added, 220 bytes of filler remain.
    std::vector<uint8_t> bad(png.begin(), png.begin() + 33);  // signature and IHDR
    const uint8_t header[8] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 't', 'E', 'X', 't'};
    bad.insert(bad.end(), header, header + 8);
    bad.resize(261, 'a');
    qxn::test::HeapUse heap;
    std::string why;
    EXPECT_FALSE(ImageCodec::decode(bad.data(), bad.size(), &why));
    EXPECT_FALSE(why.empty());
    // The allocation limit is checked only where heap use is watched; the refusal is checked
    // either way.
    if (qxn::test::HeapUse::watched()) {
      EXPECT_LT(heap.largest(), size_t{1} << 20);
    }
  }
  // The chunk walk keeps what is sound: a whole file, and bytes after its end.
  auto tail = png;
  tail.insert(tail.end(), 20, 0xEE);
  EXPECT_TRUE(ImageCodec::decode(tail.data(), tail.size()));
}

TEST(ImageCodec, EncoderRefusesSizesAndBuffersThatDoNotMatch) {
  std::vector<uint8_t> px(4 * 3 * 2, 9);
  std::string why;
  EXPECT_FALSE(ImageCodec::encodePng(3, 2, px.data(), px.size() - 1, &why));
  EXPECT_EQ(why, "png: 23 bytes for 3x2");
  EXPECT_FALSE(ImageCodec::encodePng(3, 2, nullptr, px.size(), &why));
  // Zero bytes do match 0 x 2, so the size itself must be the reason to refuse.
  EXPECT_FALSE(ImageCodec::encodePng(0, 2, px.data(), 0, &why));
  EXPECT_FALSE(ImageCodec::encodePng(-3, -2, px.data(), px.size(), &why));  // the product would match
  EXPECT_FALSE(ImageCodec::encodePng(8193, 1, px.data(), px.size(), &why));
  auto png = ImageCodec::encodePng(3, 2, px.data(), px.size(), &why);
  ASSERT_TRUE(png);
  EXPECT_EQ(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8), 0);
}

TEST(ImageCodec, OpaqueEncodingOfArgbIgnoresTheAlpha) {
  // Two of the pixels have alpha 0 and one has 0x80, yet all must come back as 255 with their
  // colours unscaled. The last argument of the encoder counts pixels, not bytes, so 3 is too few
  // for 2 x 2.
  const int32_t argb[] = {static_cast<int32_t>(0x80FF0000), 0x0000FF00, static_cast<int32_t>(0xFF0000FF),
                          0x00123456};
  auto png = ImageCodec::encodeOpaquePng(2, 2, argb, 4);
  ASSERT_TRUE(png);
  auto img = ImageCodec::decode(png->data(), png->size());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->rgba, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0x12, 0x34, 0x56, 255}));
  std::string why;
  EXPECT_FALSE(ImageCodec::encodeOpaquePng(2, 2, argb, 3, &why));
  EXPECT_FALSE(why.empty());
}
