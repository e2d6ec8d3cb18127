#pragma once
// Frames cut from a PNG grid of 8 x 8 cells, each a colour with a dark corner so that transforms show: an image
// set the GL tests draw for real.
#include <memory>
#include <vector>

#include "gfx/frame_source.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "platform/errors.h"
#include "platform/image_codec.h"
#include "script/object.h"
#include "support/fake_frames.h"

namespace qxn::test {

constexpr int kCell = 8, kColumns = 4, kFrames = 8;

// Frames 0 to 7: red, green, blue, yellow, magenta, cyan, orange, grey.
class GridFrames : public script::HostObject, public gfx::ImageFrameSource {
 public:
  GridFrames() {
    const int w = kCell * kColumns, h = kCell * (kFrames / kColumns);
    std::vector<int32_t> argb(static_cast<size_t>(w * h));
    static const int32_t colours[kFrames] = {0xE04040, 0x40E040, 0x4040E0, 0xE0E040,
                                             0xE040E0, 0x40E0E0, 0xF0A020, 0xA0A0A0};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int f = (y / kCell) * kColumns + x / kCell;
        bool corner = x % kCell < 3 && y % kCell < 3;
        argb[static_cast<size_t>(y * w + x)] = static_cast<int32_t>(0xFF000000u | (corner ? 0x202020 : colours[f]));
      }
    auto png = platform::ImageCodec::encodeOpaquePng(w, h, argb.data(), argb.size());
    image_ = gfx::Image::createImage(*png, 0, static_cast<int>(png->size()));
  }
  int32_t frameWidth(int32_t f) override { return check(f), kCell; }
  int32_t frameHeight(int32_t f) override { return check(f), kCell; }
  void drawFrameAnchored(gfx::Graphics& g, int32_t f, int32_t x, int32_t y, int32_t t, int32_t anchor) override {
    check(f);
    placeByAnchor(x, y, kCell, kCell, anchor);
    g.drawRegion(image_, f % kColumns * kCell, f / kColumns * kCell, kCell, kCell, t, x, y, 0);
  }
  void drawFrame(gfx::Graphics& g, int32_t f, int32_t x, int32_t y, int32_t t, int32_t anchor, int32_t w,
                 int32_t h) override {
    check(f);
    if (w < 1 || h < 1) return;
    g.drawImage(gfx::Image::createTransformedRegion(image_, f % kColumns * kCell, f / kColumns * kCell, kCell, kCell,
                                                    t, w, h),
                x, y, anchor);  // the scaled view's displayed size is w x h, so the anchor applies to it
  }

 private:
  static void check(int32_t f) {
    if (f < 0 || f >= kFrames) throw IndexError("frame " + std::to_string(f));
  }
  std::shared_ptr<gfx::Image> image_;
};

}  // namespace qxn::test
