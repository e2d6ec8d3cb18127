// Map views from generated packages mutated by the input: built, updated, drawn on the recording Graphics, swept,
// searched, and fed minimap tables from the input. Failures of the package or stage readers are fine; a crash, a
// hang, undefined behaviour in the view or a paint of a built view that throws is not.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "core/world_frame.h"
#include "gfx/gpu_renderer.h"
#include "gfx/image_surface.h"
#include "gfx/text_settings.h"
#include "platform/log.h"
#include "support/map_view_fixture.h"
#include "support/recording_graphics.h"
#include "world/map_view.h"

namespace {

using namespace qxn;

struct Discard : platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

// Hands out the input front to back. Past the end each read gives 0, so a short input still
// completes the whole run, and at_ never passes the end of the data.
class Input {
 public:
  explicit Input(std::span<const uint8_t> data) : data_(data) {}
  int byte() { return at_ < data_.size() ? data_[at_++] : 0; }
  // One byte is drawn, so the result stays below 256 however large n is: range(400) - 200 gives
  // -200 to 55. For n of zero or less it returns 0 without using up a byte, which also keeps the
  // modulo from dividing by zero.
  int range(int n) { return n <= 0 ? 0 : byte() % n; }
  // The top byte is widened to unsigned first, so that a value of 0x80 or more moves into the sign
  // bit without signed overflow.
  int32_t word() { return static_cast<int32_t>(static_cast<uint32_t>(byte()) << 24 | byte() << 16 | byte() << 8 | byte()); }
  size_t left() const { return data_.size() - at_; }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

// Whatever the package holds, the view checked it when it was built: a paint that throws is a finding.
template <typename Paint>
void mustNotThrow(const char* what, Paint paint) {
  try {
    paint();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s threw: %s\n", what, e.what());
    // Aborting makes the fuzzer stop and keep the input that led here.
    std::abort();
  }
}

}  // namespace

// libFuzzer calls this once before the first input, so the log sink and the frame size hold for
// every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Log::out().setStream(std::make_shared<Discard>());
  core::WorldFrame::width = 1520;
  core::WorldFrame::height = 720;
  return 0;
}

// The order of the reads is the input format: a read added or moved in the middle changes what all
// later bytes of a saved input mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Surfaces the last run let go wait for the frame that frees them, as in the client.
  qxn::gfx::ImageSurface::reclaimDead();
  Input in({data, size});
  // MapView keeps settings in statics, some of them set further down. The reset comes before
  // those, so that an input behaves the same alone as after others.
  world::MapView::resetStaticsForTests();
  test::MapLayout m;
  m.terrain = in.byte() & 1;
  m.cellWidth = 1 + in.range(64);
  m.cellHeight = 1 + in.range(64);
  int rows = 1 + in.range(24), columns = 1 + in.range(24);
  m.grid = test::gridOf(rows, columns, 0);
  // Cells are -1 to 2 on terrain maps and 0 to 7 otherwise. They are drawn apart from the table
  // below, which may be empty.
  for (auto& row : m.grid)
    for (auto& c : row) c = m.terrain ? in.range(4) - 1 : in.range(8);
  m.tileTable.clear();
  for (int i = 0, n = in.range(10); i < n; ++i) m.tileTable.push_back({in.range(6), in.byte()});
  m.base = in.range(5) - 1;
  m.seed = in.word();
  for (int l = 0, n = in.range(4); l < n; ++l) {
    std::vector<std::pair<int, int>> frames;
    for (int f = 0, k = in.range(8); f < k; ++f) frames.push_back({in.range(7), in.range(50)});
    m.terrainLayers.push_back(frames);
    m.terrainAttributes.push_back({in.byte(), in.byte(), in.byte()});
  }
  for (int k = 0, n = in.range(4); k < n; ++k) {
    test::ObjectKind kind{1 + in.range(60), 1 + in.range(60), in.range(100) - 50, in.range(100) - 50, {}, {}};
    for (int s = 0, t = in.range(4); s < t; ++s) kind.ticks.push_back(in.range(16));
    for (int b = 0, t = in.range(3); b < t; ++b)
      kind.boxes.push_back({in.range(400) - 200, in.range(400) - 200, in.range(256), in.range(256)});
    m.kinds.push_back(kind);
  }
  // Both are at least 1, and at most 24 * 64 = 1536, so the modulo bounds made from them are
  // positive.
  int mapW = columns * m.cellWidth, mapH = rows * m.cellHeight;
  for (auto& layer : m.layers)
    for (int i = 0, n = in.range(6); i < n; ++i)
      layer.push_back({in.range(6), in.range(mapW + 200) - 100, in.range(mapH + 200) - 100});
  for (int i = 0, n = in.range(3); i < n; ++i) m.exits.push_back({i, in.range(mapW), in.range(mapH), 0, "e"});
  // The rest of the input flips bytes of the entries.
  std::vector<std::pair<int, int>> flips;
  // Offsets are kept to 0 to 65535, so they are never negative when they are cast and reduced to
  // the size of an entry.
  for (int i = 0, n = in.range(8); i < n; ++i) flips.push_back({in.word() & 0xFFFF, in.byte()});
  // Only flips with an odd offset act, judged before the modulo: offset 7 in an entry of 5 bytes
  // changes byte 2, and offset 6 changes nothing. The flips are captured by reference and must
  // outlive the building of the stage.
  m.mutate = [&](const std::string&, test::Bytes& bytes) {
    for (auto [at, value] : flips)
      if (!bytes.empty() && (at & 1)) bytes[static_cast<size_t>(at) % bytes.size()] ^= static_cast<uint8_t>(value);
  };
  std::vector<int32_t> palette, settings;
  for (int i = 0, n = in.range(40); i < n; ++i) palette.push_back(in.word());
  for (int i = 0, n = in.range(24); i < n; ++i) settings.push_back(i == 7 ? in.range(300) - 20 : in.word());
  world::MapView::setMinimapTables(palette, settings);
  world::MapView::minimapShown = in.byte() & 1;
  world::MapView::animateObjects = in.byte() & 1;
  world::MapView::latencyLevel = in.range(6) - 1;

  std::shared_ptr<res::MapStageData> stage;
  try {
    // Flipped bytes may make the readers refuse the package, which ends the run normally.
    // Exceptions after this point are not expected, and those outside mustNotThrow are not caught
    // at all.
    stage = test::stageOf(m);
  } catch (const std::exception&) {
    return 0;
  }
  auto view = std::make_shared<world::MapView>(stage);
  auto world = std::make_shared<test::FakeWorld>();
  world->own = std::make_shared<test::FakeUnit>(0, in.range(mapW), in.range(mapH));
  // With the own unit in it the list is not empty, which the call to back() in the loop below
  // relies on.
  world->unitList.push_back(world->own);
  for (int i = 0, n = in.range(12); i < n; ++i) {
    auto u = world->add(1 + in.range(7), in.range(mapW + 100) - 50, in.range(mapH + 100) - 50);
    u->marker = in.byte() & 1;
    for (int c = 0, k = in.range(3); c < k; ++c) u->colours.push_back(in.word());
    u->blocks = in.byte() & 1;
    u->map = 7;
  }
  for (int i = 0, n = in.range(5); i < n; ++i)
    world->transient.push_back(std::make_shared<test::FakeUnit>(4, in.range(mapW), in.range(mapH)));
  world->playerLimit = in.range(4);
  view->attach(world);
  view->buffered = in.byte() & 1;
  test::RecordingGraphics g;
  for (int step = 0; step < 4; ++step) {
    int32_t cx = in.range(mapW + 400) - 1200, cy = in.range(mapH + 400) - 600;
    // The tick comes from the step and not from a clock, so a failing input can be replayed
    // exactly.
    gfx::TextSettings::tickCount = step;
    view->update(cx, cy);
    // Set afresh before each draw, so that buffered painting is also recorded.
    view->setBufferGraphicsForTests(std::make_shared<test::RecordingGraphics>());
    mustNotThrow("draw", [&] { view->draw(g, cx, cy); });
    g.clear();
    (void)view->sweepAgainstGrid(in.word() % 5000, in.word() % 5000, in.range(100), in.range(100), in.range(5), 0,
                                 in.word() % 5000, in.word() % 5000, in.range(100));
    (void)view->sweepAgainstUnits(in.word() % 5000, in.word() % 5000, in.range(100), in.range(100), in.range(5), 0,
                                  in.word() % 5000, in.word() % 5000, in.range(100));
    (void)view->findPath(in.range(60) - 5, in.range(60) - 5, in.range(60) - 5, in.range(60) - 5, in.range(2));
    (void)view->isWalkable(in.word() % 3000, in.word() % 3000);
    (void)view->findTarget(in.byte() & 1);
    (void)view->nextTargetAfter(world->unitList.back());
  }
  // Half the inputs release the view first, so restore is tried both after a release and on a view
  // still in use.
  if (in.byte() & 1) view->release();
  view->restore();
  view->buildMinimap();
  mustNotThrow("drawMinimap", [&] { view->drawMinimap(g, 10, 10); });
  // No GL thread runs here, so drawing queued for one is dropped before the next run.
  gfx::GpuRenderer::resetForTests();
  return 0;
}
