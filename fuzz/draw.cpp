// Cell grids from arbitrary data: frame and transform rows of any shapes and values, views and cell sizes, drawn
// through both grid calls on a recording Graphics. Nothing may be read outside the rows, divided by zero or loop
// without bound.
#include <cstdint>
#include <cstring>
#include <memory>

#include "gfx/draw_util.h"
#include "fuzz_input.h"
#include "platform/log.h"
#include "support/fake_frames.h"
#include "support/recording_graphics.h"

namespace {

using namespace qxn;

using fuzz::NullStream;
using fuzz::Reader;

gfx::DrawUtil::ByteRows rows(Reader& r) {
  gfx::DrawUtil::ByteRows out(r.byte() % 12);
  for (auto& row : out) {
    row.resize(r.byte() % 12);
    for (int8_t& v : row) v = static_cast<int8_t>(r.byte());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    platform::Log::err().setStream(std::make_shared<NullStream>());
    return true;
  }();
  (void)quiet;
  static auto set = std::make_shared<test::FakeImageSet>(std::vector<std::pair<int, int>>{
      {16, 16}, {8, 24}, {0, 5}, {1, 1}, {INT32_MAX, 3}, {32, 32}, {16, 16}, {5, 0}});
  Reader r{data, size};
  auto frames = rows(r);
  auto transforms = rows(r);
  // small cell sizes are likelier than huge ones, but both come
  auto side = [&r] {
    uint8_t k = r.byte();
    return k < 200 ? static_cast<int32_t>(k) - 20 : r.int32();
  };
  int32_t cw = side(), ch = side();
  int32_t cx = r.int32(), cy = r.int32(), vw = side(), vh = side(), x0 = r.int32(), y0 = r.int32();
  static test::RecordingGraphics g(320, 240);
  g.clear();
  gfx::DrawUtil::drawCellGrid(set, frames, transforms, cw, ch, g, x0, y0);
  gfx::DrawUtil::drawCellGridAtOrigin(set, frames, transforms, cw, ch, g);
  gfx::DrawUtil::drawCellGridViewport(set, frames, transforms, cx, cy, vw, vh, cw, ch, g);
  return 0;
}
