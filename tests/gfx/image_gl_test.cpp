// Images and image drawing on a real GLES context: the eight transforms times the nine anchors against a CPU
// reference, RGB arrays, the draw scale, rotated textures, and images from bundle resources and bytes.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "gl_env.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/gl_texture.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

namespace qxn::gfx {
namespace {

using gfx::FrameStats;
using test::readAll;

class ImageGl : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useGlThread();
    ImageSurface::reclaimDead();
    FrameStats::resetForTests();
  }
  void TearDown() override {
    GpuRenderer::flush();
    GpuRenderer::runQueuedTasks();
    GpuRenderer::beginFrame();
    ImageSurface::reclaimDead();
    // Bundle roots point into temporary directories that belong to a test body and are gone by
    // now.
    platform::Files::setBundleRoot({});
  }
};

// A CPU picture: w x h ARGB, row-major.
struct Pic {
  int w = 0, h = 0;
  std::vector<int32_t> px;
  int32_t at(int x, int y) const { return px[static_cast<size_t>(y * w + x)]; }
};

Pic mirrored(const Pic& p) {
  Pic o{p.w, p.h, p.px};
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) o.px[static_cast<size_t>(y * p.w + x)] = p.at(p.w - 1 - x, y);
  return o;
}

// A quarter turn clockwise: the top-left corner goes to the top-right.
Pic turnedClockwise(const Pic& p) {
  // Width and height swap. Each output row y is a source column read from the bottom up: a 3 x 2
  // picture becomes 2 x 3, and its bottom-left pixel (0, 1) lands at (0, 0).
  Pic o{p.h, p.w, std::vector<int32_t>(p.px.size())};
  for (int y = 0; y < o.h; ++y)
    for (int x = 0; x < o.w; ++x) o.px[static_cast<size_t>(y * o.w + x)] = p.at(y, p.h - 1 - x);
  return o;
}

// The device profile's transforms as a mirror (first) and a number of clockwise quarter turns (after it).
Pic transformed(const Pic& p, int transform) {
  struct M {
    bool mirror;
    int turns;
  };
  // Indexed by the transform value, which must be 0 to 7. Entry 1, a mirror and a half turn, is an
  // upside-down flip; entries 4 to 7 have an odd number of quarter turns and so swap width and
  // height.
  const M table[8] = {{false, 0}, {true, 2}, {true, 0}, {false, 2}, {true, 3}, {false, 1}, {false, 3}, {true, 1}};
  Pic o = table[transform].mirror ? mirrored(p) : p;
  for (int i = 0; i < table[transform].turns; ++i) o = turnedClockwise(o);
  return o;
}

// A target of tw x th with the picture's pixels at (x, y), cut to the clip.
std::vector<int32_t> placed(const Pic& p, int tw, int th, int x, int y, int cx0, int cy0, int cx1, int cy1) {
  // Pixels outside the clip or the target stay 0, and the rest are copied without blending, which
  // matches a draw onto a cleared target as long as the picture is opaque.
  std::vector<int32_t> out(static_cast<size_t>(tw * th), 0);
  for (int j = 0; j < p.h; ++j)
    for (int i = 0; i < p.w; ++i) {
      int X = x + i, Y = y + j;
      if (X >= cx0 && X < cx1 && Y >= cy0 && Y < cy1 && X >= 0 && Y >= 0 && X < tw && Y < th)
        out[static_cast<size_t>(Y * tw + X)] = p.at(i, j);
    }
  return out;
}

// Red grows with x, green with y and blue with both, so a swapped, mirrored or shifted pixel is
// visible: (1, 0) is 70, 10, 7 and (0, 1) is 20, 80, 31. Up to 5 x 4 pixels the channels stay
// within a byte and alpha is 255, so no pixel can be mistaken for the cleared 0.
Pic pattern(int w, int h) {
  Pic p{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.px.push_back(static_cast<int32_t>(0xFF000000u | (x * 50 + 20) << 16 | (y * 70 + 10) << 8 | (x * 7 + y * 31)));
  return p;
}

Pic crop(const Pic& p, int x, int y, int w, int h) {
  Pic o{w, h, {}};
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) o.px.push_back(p.at(x + i, y + j));
  return o;
}

// Draws the same rectangle four ways, as a region of an immutable and of a mutable image and as a
// whole view of each, and compares the full target with the CPU reference. The reference applies
// transform, anchor, then clip, so a mistake in one of them shows as a pixel difference.
TEST_F(ImageGl, EightTransformsTimesNineAnchorsFromEverySource) {
  const Pic src = pattern(5, 3);
  // the drawn rectangle: 3 x 2 from (1, 1), asymmetric on both axes
  const int rx = 1, ry = 1, rw = 3, rh = 2;
  const Pic rect = crop(src, rx, ry, rw, rh);
  auto immutable = Image::createRGBImage(src.px, src.w, src.h, true);
  auto mutableImg = Image::createImage(src.w, src.h);
  mutableImg->getGraphics()->drawRGB(src.px, 0, src.w, 0, 0, src.w, src.h, true);
  // The mutable image serves as a source from here on, so its pixels are submitted first.
  GpuRenderer::flush();

  const int hs[3] = {Graphics::LEFT, Graphics::HCENTER, Graphics::RIGHT};
  const int vs[3] = {Graphics::TOP, Graphics::VCENTER, Graphics::BOTTOM};
  struct Clip {
    int x, y, w, h;
  };
  // The second clip cuts through the picture: placed at (9, 10) with LEFT and TOP, only pixel (9,
  // 10) falls inside its columns 7 to 9 and rows 8 to 10.
  const Clip clips[2] = {{0, 0, 20, 20}, {7, 8, 3, 3}};
  const int X = 9, Y = 10, TW = 20, TH = 20;
  auto target = Image::createImage(TW, TH);
  int checked = 0;
  for (int t = 0; t < 8; ++t) {
    const Pic want = transformed(rect, t);
    // the same rectangle as a region view of each source, drawn whole with drawImage
    auto viewOfImmutable = Image::createImage(immutable, rx, ry, rw, rh, t);
    auto viewOfMutable = Image::createImage(mutableImg, rx, ry, rw, rh, t);
    ASSERT_EQ(viewOfImmutable->getWidth(), want.w);
    ASSERT_EQ(viewOfImmutable->getHeight(), want.h);
    for (int h : hs)
      for (int v : vs)
        for (const Clip& c : clips) {
          const int anchor = h | v;
          // drawRegion anchors transform 0 only; a whole view is drawn by drawImage, always anchored
          auto anchored = [&](int w, int hh, bool useAnchor, int& ox, int& oy) {
            ox = X;
            oy = Y;
            if (!useAnchor) return;
            // Halves round down: an untransformed 3 x 2 picture at x = 9 starts at 8 for HCENTER
            // and at 6 for RIGHT.
            if (h == Graphics::HCENTER) ox -= w / 2;
            if (h == Graphics::RIGHT) ox -= w;
            if (v == Graphics::VCENTER) oy -= hh / 2;
            if (v == Graphics::BOTTOM) oy -= hh;
          };
          int ox, oy;
          for (int way = 0; way < 4; ++way) {
            SCOPED_TRACE("t=" + std::to_string(t) + " anchor=" + std::to_string(anchor) + " clip=" +
                         std::to_string(c.w) + " way=" + std::to_string(way));
            GpuRenderer::clearFrameBuffer(target->surface()->frameBuffer(), 0);
            auto g = target->getGraphics();
            g->setClip(c.x, c.y, c.w, c.h);
            if (way == 0) g->drawRegion(immutable, rx, ry, rw, rh, t, X, Y, anchor);
            if (way == 1) g->drawRegion(mutableImg, rx, ry, rw, rh, t, X, Y, anchor);
            if (way == 2) g->drawImage(viewOfImmutable, X, Y, anchor);
            if (way == 3) g->drawImage(viewOfMutable, X, Y, anchor);
            GpuRenderer::flush();
            anchored(want.w, want.h, way >= 2 || t == 0, ox, oy);
            ASSERT_EQ(readAll(*target->surface()), placed(want, TW, TH, ox, oy, c.x, c.y, c.x + c.w, c.y + c.h));
            ++checked;
          }
        }
  }
  // Guards against a loop that silently runs short: 8 transforms, 9 anchors, 2 clips and 4 ways
  // make 576.
  EXPECT_EQ(checked, 8 * 9 * 2 * 4);
}

TEST_F(ImageGl, PartialAndTransformedDrawsOfARegionViewUseOneSnapshot) {
  const Pic src = pattern(5, 4);
  auto img = Image::createRGBImage(src.px, 5, 4, true);
  auto view = Image::createImage(img, 1, 0, 3, 4, 5);  // ROT90: displayed 4 x 3
  const Pic shown = transformed(crop(src, 1, 0, 3, 4), 5);
  auto target = Image::createImage(8, 8);
  auto g = target->getGraphics();
  // The rectangle is given in the view's displayed coordinates, 4 x 3 after the turn, and its own
  // transform is applied on top of the view's; the reference therefore crops shown, not src.
  g->drawRegion(view, 1, 1, 2, 2, 6, 0, 0, 0);  // a transformed part of the view
  g->drawRegion(view, 0, 0, 4, 3, 3, 4, 4, 0);
  GpuRenderer::flush();
  // Both draws share one materialised copy of the view; a count of 2 would mean the second draw
  // built its own.
  EXPECT_EQ(FrameStats::hienThuc, 1);
  auto want = placed(transformed(crop(shown, 1, 1, 2, 2), 6), 8, 8, 0, 0, 0, 0, 8, 8);
  auto second = placed(transformed(shown, 3), 8, 8, 4, 4, 0, 0, 8, 8);
  // The two draws cover separate areas, columns 0 to 1 and 4 to 7, and opaque pixels are never 0,
  // so merging by nonzero value is exact.
  for (size_t i = 0; i < want.size(); ++i)
    if (second[i] != 0) want[i] = second[i];
  EXPECT_EQ(readAll(*target->surface()), want);
  std::vector<int32_t> got(12);
  view->getRGB(got, 0, 4, 0, 0, 4, 3);
  EXPECT_EQ(got, shown.px);
}

// A script may pass any transform: outside 0..7 a view keeps its size and draws its rectangle untransformed.
TEST_F(ImageGl, RegionViewWithAnUnknownTransformDrawsItsRectangleAsIs) {
  const Pic src = pattern(5, 3);
  auto img = Image::createRGBImage(src.px, 5, 3, true);
  const Pic rect = crop(src, 1, 1, 3, 2);
  for (int t : {8, -1, 1000}) {
    SCOPED_TRACE(t);
    auto view = Image::createImage(img, 1, 1, 3, 2, t);
    ASSERT_EQ(view->getWidth(), 3);
    ASSERT_EQ(view->getHeight(), 2);
    auto target = Image::createImage(6, 6);
    target->getGraphics()->drawImage(view, 1, 2, 0);
    GpuRenderer::flush();
    EXPECT_EQ(readAll(*target->surface()), placed(rect, 6, 6, 1, 2, 0, 0, 6, 6));
    std::vector<int32_t> got(6);
    view->getRGB(got, 0, 3, 0, 0, 3, 2);
    EXPECT_EQ(got, rect.px);
  }
}

TEST_F(ImageGl, RegionChecksAndDrawingIntoItself) {
  auto img = Image::createImage(10, 6);
  auto other = Image::createImage(4, 4);
  auto g = other->getGraphics();
  EXPECT_NO_THROW(g->drawRegion(img, 6, 2, 4, 4, 0, 0, 0, 0));  // xSrc + w = width
  try {
    // 7 + 4 = 11 passes the width of 10 by one, where 6 + 4 just fits; the message is checked too,
    // which EXPECT_THROW cannot do.
    g->drawRegion(img, 7, 2, 4, 4, 0, 0, 0, 0);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Area out of Image");
  }
  EXPECT_THROW(g->drawRegion(img, -1, 0, 2, 2, 0, 0, 0, 0), ArgumentError);
  EXPECT_THROW(g->drawRegion(img, 0, 5, 2, 2, 0, 0, 0, 0), ArgumentError);
  EXPECT_NO_THROW(g->drawRegion(img, 0, 5, 0, 2, 0, 0, 0, 0));  // empty: nothing, no check
  EXPECT_NO_THROW(g->drawImage(nullptr, 0, 0, 0));
  try {
    img->getGraphics()->drawImage(img, 0, 0, 0);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Graphics: ve anh vao chinh no");
  }
  auto view = Image::createImage(img, 0, 0, 10, 6, 0);
  // A view of the image reads the same pixels, so it is refused like the image itself.
  EXPECT_THROW(img->getGraphics()->drawImage(view, 0, 0, 0), ArgumentError);
}

TEST_F(ImageGl, RgbArraysStridesAndAlpha) {
  auto target = Image::createImage(4, 3);
  auto g = target->getGraphics();
  // processAlpha off: alpha 0 with red 255 is opaque red; scan length 0 reads rows of width w
  std::vector<int32_t> rows = {0x00FF0000, 0x0000FF00, static_cast<int32_t>(0xFF0000FF), 0x7F112233};
  // With a scan length of 0 the second row starts at index 2, one width on, rather than at index 0
  // again.
  g->drawRGB(rows, 0, 0, 0, 0, 2, 2, false);
  // a negative stride walks upward from the last row
  g->drawRGB(rows, 2, -2, 2, 0, 2, 2, true);
  GpuRenderer::flush();
  auto px = readAll(*target->surface());
  EXPECT_EQ(px[0], static_cast<int32_t>(0xFFFF0000));
  EXPECT_EQ(px[1], static_cast<int32_t>(0xFF00FF00));
  EXPECT_EQ(px[4], static_cast<int32_t>(0xFF0000FF));
  EXPECT_EQ(px[5], static_cast<int32_t>(0xFF112233));
  EXPECT_EQ(px[2], static_cast<int32_t>(0xFF0000FF));  // row 1 of the array, on top
  EXPECT_EQ(px[6], 0);                                 // alpha 0 stays transparent
  // Only the alpha is compared, since un-premultiplying a half-transparent colour may not give
  // back its exact bytes.
  EXPECT_EQ(static_cast<uint32_t>(px[3]) >> 24, 0x7Fu);
  // Rows of 2 with stride 2 from offset 1 reach index 1 + 2 + 1 = 4, one past the array's last, 3;
  // the next call's second row would start at -2.
  EXPECT_THROW(g->drawRGB(rows, 1, 2, 0, 0, 2, 2, true), IndexError);
  EXPECT_THROW(g->drawRGB(rows, 0, -2, 0, 0, 2, 2, true), IndexError);
  // The width is refused before the array range is looked at: four values are also far too few for
  // 9000 pixels, yet the error is ArgumentError and not IndexError.
  EXPECT_THROW(g->drawRGB(rows, 0, 1, 0, 0, 9000, 1, true), ArgumentError);
  EXPECT_NO_THROW(g->drawRGB({}, 0, 0, 0, 0, 2, 2, true));  // no array: nothing
}

TEST_F(ImageGl, DrawScaleMagnifiesEverythingDrawnIntoTheTarget) {
  auto target = Image::createImage(8, 8);
  auto g = target->getGraphics();
  g->setTargetScale(0, 1);  // nothing
  g->setTargetScale(2, 1);
  g->setColor(0xFFFFFF);
  // At scale 2 / 1 the rectangle from (1, 1), 2 wide and 1 high, covers columns 2 to 5 and rows 2
  // to 3.
  g->fillRect(1, 1, 2, 1);
  GpuRenderer::flush();
  auto px = readAll(*target->surface());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(px[static_cast<size_t>(y * 8 + x)] != 0, x >= 2 && x < 6 && y >= 2 && y < 4) << x << "," << y;
  // A new scale replaces the old one; were they multiplied, 2 / 2 would leave the scale at 2 and
  // pixel (1, 1), index 9, would stay clear.
  g->setTargetScale(2, 2);  // back to 1
  GpuRenderer::clearFrameBuffer(target->surface()->frameBuffer(), 0);
  g->fillRect(1, 1, 1, 1);
  GpuRenderer::flush();
  px = readAll(*target->surface());
  EXPECT_NE(px[9], 0);
  EXPECT_EQ(px[10], 0);
}

TEST_F(ImageGl, RotatedTextureTurnsAboutItsCentre) {
  std::vector<int32_t> argb = {static_cast<int32_t>(0xFFFF0000), static_cast<int32_t>(0xFF00FF00),
                               static_cast<int32_t>(0xFF0000FF), static_cast<int32_t>(0xFFFFFFFF)};
  auto tex = GpuRenderer::createTexture(argb, 2, 2);
  auto target = Image::createImage(4, 4);
  auto g = target->getGraphics();
  g->drawRotatedTexture(*tex, 0, 0, 1, 1, 2, 2, 2, 0, 1);  // a quarter turn clockwise on screen
  GpuRenderer::flush();
  auto px = readAll(*target->surface());
  EXPECT_EQ(px[1 * 4 + 1], argb[2]);  // the bottom-left texel comes to the top-left
  EXPECT_EQ(px[1 * 4 + 2], argb[0]);
  EXPECT_EQ(px[2 * 4 + 2], argb[1]);
  EXPECT_EQ(px[2 * 4 + 1], argb[3]);
  EXPECT_EQ(px[0], 0);
}

// ---------------------------------------------------------------- images from resources and bytes

std::vector<uint8_t> encodePng(const Pic& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(p.w);
  image.height = static_cast<png_uint_32>(p.h);
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba;
  for (int32_t v : p.px) {
    auto u = static_cast<uint32_t>(v);
    // libpng's RGBA format wants the bytes in that order in memory, whatever the machine's byte
    // order: 0x80FF8000 becomes FF 80 00 80.
    rgba.insert(rgba.end(), {static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u),
                             static_cast<uint8_t>(u >> 24)});
  }
  png_alloc_size_t size = 0;
  // With a null buffer this call only reports the size needed; the second call encodes into a
  // buffer of that size.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// A w x h JPEG of one grey level (flat, so lossy coding keeps it within a step or two).
std::vector<uint8_t> encodeJpeg(int w, int h, uint8_t grey) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler has to be in place before jpeg_create_compress, which may already report
  // through it; the standard one ends the process on a fatal error.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so it is set first, and the quality comes after because
  // the defaults would overwrite it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3, grey);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // libjpeg allocates buf with malloc and settles buf and size in jpeg_finish_compress, so the
  // copy comes after that call and the buffer is released here with free.
  std::vector<uint8_t> out(buf, buf + size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // function returns.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(ImageGl, BundlePngAndJpegDecode) {
  test::TempDir bundle;
  Pic pic = pattern(3, 2);
  pic.px[1] = 0x00000000;
  pic.px[2] = static_cast<int32_t>(0x80FF8000);
  writeFile(bundle.path() / "img/a.png", encodePng(pic));
  writeFile(bundle.path() / "img/b.jpg", encodeJpeg(9, 5, 0x80));
  platform::Files::setBundleRoot(bundle.path());
  test::StdioCapture log;

  auto png = Image::createImage("/img/a.png");
  auto same = Image::createImage("img/a.png");  // with or without the leading slash
  ASSERT_EQ(png->getWidth(), 3);
  EXPECT_FALSE(png->isMutable());
  std::vector<int32_t> got(6), got2(6);
  png->getRGB(got, 0, 3, 0, 0, 3, 2);
  same->getRGB(got2, 0, 3, 0, 0, 3, 2);
  EXPECT_EQ(got, got2);
  for (size_t i = 0; i < 6; ++i) {
    // Half-transparent pixel 2 is checked apart with a tolerance: multiplying its colour by alpha
    // and back can shift it by a step.
    if (i == 2) continue;
    EXPECT_EQ(got[i], pic.px[i]) << i;
  }
  EXPECT_EQ(static_cast<uint32_t>(got[2]) >> 24, 0x80u);
  EXPECT_NEAR(static_cast<int>((static_cast<uint32_t>(got[2]) >> 16) & 0xFF), 255, 2);

  auto jpg = Image::createImage("img/b.jpg");
  ASSERT_EQ(jpg->getWidth(), 9);
  ASSERT_EQ(jpg->getHeight(), 5);
  std::vector<int32_t> j(45);
  jpg->getRGB(j, 0, 9, 0, 0, 9, 5);
  for (int32_t p : j) {
    EXPECT_EQ(static_cast<uint32_t>(p) >> 24, 0xFFu);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x80, 3);
  }
  // drawn through the GPU they read the same
  auto target = Image::createImage(9, 5);
  target->getGraphics()->drawImage(jpg, 0, 0, 0);
  GpuRenderer::flush();
  EXPECT_EQ(readAll(*target->surface()), j);
  EXPECT_EQ(FrameStats::giaiMaHong, 0);
  EXPECT_EQ(log.out(), "");
}

TEST_F(ImageGl, MissingCorruptOrOutsideImagesAreTransparentCountedAndSilent) {
  test::TempDir root;
  const auto bundle = root.path() / "bundle";
  auto png = encodePng(pattern(4, 4));
  writeFile(bundle / "broken.png", std::vector<uint8_t>(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)));
  writeFile(bundle / "junk.png", {1, 2, 3, 4, 5});
  writeFile(root.path() / "secret.png", png);  // outside the bundle
  std::filesystem::create_directories(bundle / "dir");
  platform::Files::setBundleRoot(bundle);
  test::StdioCapture log;
  // The two secret.png names lead to a complete image, so they fail for lying outside the bundle
  // and not for their content. After one leading slash is removed, the fifth name is still an
  // absolute path.
  const std::string names[] = {"missing.png", "/broken.png", "junk.png", "../secret.png", "//" + (root.path() / "secret.png").string(), "dir"};
  int n = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto img = Image::createImage(name);
    EXPECT_EQ(img->getWidth(), 1);
    EXPECT_EQ(img->getHeight(), 1);
    int32_t p = 7;
    img->getRGB(std::span<int32_t>(&p, 1), 0, 1, 0, 0, 1, 1);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(FrameStats::giaiMaHong, ++n);
  }
  // bytes: undecodable, truncated, and a range outside the array
  EXPECT_EQ(Image::createImage(std::span<const uint8_t>(png), 0, 20)->getWidth(), 1);
  // Offset 4 with the full length runs 4 bytes past the end; a range that does not fit counts as a
  // decode failure instead of throwing.
  EXPECT_EQ(Image::createImage(std::span<const uint8_t>(png), 4, static_cast<int>(png.size()))->getWidth(), 1);
  EXPECT_EQ(Image::createImage(std::span<const uint8_t>(png), 0, static_cast<int>(png.size()))->getWidth(), 4);
  std::vector<uint8_t> framed(3, 0);
  framed.insert(framed.end(), png.begin(), png.end());
  EXPECT_EQ(Image::createImage(std::span<const uint8_t>(framed), 3, static_cast<int>(png.size()))->getWidth(), 4);
  std::istringstream stream(std::string(png.begin(), png.end()));
  EXPECT_EQ(Image::createImage(stream)->getHeight(), 4);
  // Only the truncated and the ill-fitting range add to the count; the shifted copy and the stream
  // decode in full.
  EXPECT_EQ(FrameStats::giaiMaHong, n + 2);
  EXPECT_EQ(log.out(), "");
  EXPECT_EQ(log.err(), "");
}

TEST_F(ImageGl, ImageBasics) {
  try {
    Image::createImage(0, 10);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Image.createImage(0,10)");
  }
  auto img = Image::createImage(30, 10);
  EXPECT_TRUE(img->isMutable());
  EXPECT_EQ(Image::createImage(img), img);
  auto g1 = img->getGraphics(), g2 = img->getGraphics();
  EXPECT_NE(g1, g2);
  EXPECT_EQ(g1->target(), g2->target());
  auto view = Image::createImage(img, 0, 0, 30, 10, 6);
  EXPECT_EQ(view->getWidth(), 10);
  EXPECT_EQ(view->getHeight(), 30);
  EXPECT_FALSE(view->isMutable());
  EXPECT_THROW(view->getGraphics(), StateError);
  auto scaled = Image::createTransformedRegion(img, 0, 0, 30, 10, 0, 60, 5);
  EXPECT_EQ(scaled->getWidth(), 60);
  std::vector<int32_t> none(4, 9);
  img->getRGB(none, 0, 2, 0, 0, 0, 2);  // width 0: nothing at all
  EXPECT_EQ(none, std::vector<int32_t>(4, 9));
  // Column 29 plus a width of 2 is 31, past the 30 columns; the next call ends at index 1 + 2 + 1
  // = 4 in an array of 4.
  EXPECT_THROW(img->getRGB(none, 0, 2, 29, 0, 2, 2), IndexError);  // outside the image
  EXPECT_THROW(img->getRGB(none, 1, 2, 0, 0, 2, 2), IndexError);   // outside the array
  EXPECT_THROW(Image::createRGBImage(none, 3, 2, true), IndexError);
  // An empty size gives a 1 x 1 image, unlike createImage(0, 10) above, which throws.
  EXPECT_EQ(Image::createRGBImage(none, 0, 0, true)->getWidth(), 1);
}

}  // namespace
}  // namespace qxn::gfx
