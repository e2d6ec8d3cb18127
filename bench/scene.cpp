// The scene layer at 1520 x 720 on the headless GLES context: 200 frames, 100 fills, 50 translucent fills, 50
// image-font numbers, 50 animations, 50 cooldowns (half of them covered), 20 rich texts, two text panels holding
// lines, both notices and the status line, drawn in both passes per frame. The reference in the same run draws the
// same primitives from plain arrays (its rich texts laid out per frame too). Prints frame CPU (mean, p95) against
// the reference and the 16.7 ms budget, and draw calls per frame.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bundle.h"
#include "frame_summary.h"
#include "core/screen_size.h"
#include "gfx/draw_util.h"
#include "gfx/font.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "platform/gl_batch.h"
#include "platform/gl_context.h"
#include "platform/log.h"
#include "res/image_set.h"
#include "script/object.h"
#include "support/res_fixtures.h"
#include "world/scene_layer.h"

namespace {

using namespace qxn;

// The picture strip is 30 frames of 24 px side by side, so 720 x 24. Frame numbers used below are
// either taken modulo kFrames or constants under 30, so they stay inside it.
constexpr int W = 1520, H = 720, kFrameW = 24, kFrameH = 24, kFrames = 30;
// Nanoseconds, like the frame times it is compared with.
constexpr double kBudgetNanos = 16.7e6;

// Swallows the log, so that writing it out adds nothing to the measured frames.
struct Discard : platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

// Opaque pixels that differ from frame to frame. The low byte is the frame number times 8, at most
// 29 * 8 = 232, so it can't spill into the next byte. For x = 50, y = 2 the parts are 350 & 0xFF =
// 0x5E, 18 = 0x12 and 2 * 8 = 0x10, giving 0xFF5E1210.
uint32_t tilePixel(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 7) & 0xFF) << 16 | static_cast<uint32_t>((y * 9) & 0xFF) << 8 |
         static_cast<uint32_t>(x / kFrameW * 8);
}

// What both benchmarks share: graphics draws into screen, and set holds the frames both of them
// draw.
struct Scene {
  std::unique_ptr<platform::GlContext> context;
  std::shared_ptr<gfx::ImageSurface> screen;
  std::shared_ptr<gfx::Graphics> graphics;
  std::shared_ptr<res::ImageSet> set;
};

// The static initialiser builds the scene on the first call, and later calls return the same one.
// It is never deleted, so none of its GL objects are torn down while the program exits.
Scene& scene() {
  static Scene* s = [] {
    // The last argument 0 keeps a driver already set in the environment. This must come before the
    // context is made, because SDL reads the variable when its video part starts.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    bench::useBuildBundle();
    platform::Log::out().setStream(std::make_shared<Discard>());
    auto* made = new Scene;
    // The window can stay tiny, since frames are drawn into the W x H surface made below. Without
    // vsync no frame waits for a display.
    made->context = std::make_unique<platform::GlContext>(
        platform::GlContext::Options{.title = "bench", .width = 64, .height = 64, .hidden = true, .vsync = false});
    gfx::GpuRenderer::init();
    made->screen = gfx::ImageSurface::createMutable(W, H);
    made->graphics = std::make_shared<gfx::Graphics>(made->screen);
    core::ScreenSize::width = W;
    core::ScreenSize::height = H;
    test::RebuildZibDesc d;
    // Frame f starts at x = f * 24, so frame 10 covers x 240 to 263 of the strip.
    for (int f = 0; f < kFrames; ++f) d.frames.push_back({f * kFrameW, 0, kFrameW, kFrameH});
    d.pngs = {test::pngOf(kFrames * kFrameW, kFrameH, tilePixel)};
    made->set = std::make_shared<res::ImageSet>(test::rebuildZib(d));
    world::SceneLayer::setNoticePause([] {});
    return made;
  }();
  return *s;
}

using bench::threadNanos;

// frameNanos holds one thread CPU time per frame, in nanoseconds and in frame order.
struct Result {
  std::vector<int64_t> frameNanos;
  // The mean per frame, not the total of the run.
  double drawCalls = 0;
};
// Keyed by the name given to measure(); main looks up the same names, so a renamed benchmark must
// be renamed there too.
std::map<std::string, Result> gResults;

// Where item i of a kind stands.
int32_t px(int i) { return 20 + (i * 37) % (W - 80); }
// Bands start 70 px apart and an item moves down by at most 59, so start rows of different bands
// never mix. Item 5 of band 3 stands at 20 + 210 + 65 % 60 = 235.
int32_t py(int i, int band) { return 20 + band * 70 + (i * 13) % 60; }

const std::u16string kRich = u"<cffff00>Gold</c> and silver";
const std::u16string kLineA = u"A notice that slides along the upper panel";
const std::u16string kLineB = u"A line of the lower panel";

// Every position, colour and count here is repeated by hand in BM_ReferenceScene. A change on one
// side alone leaves the two drawing different pictures, and the ratio then means nothing.
void buildLayer(world::SceneLayer& layer, const std::shared_ptr<res::ImageSet>& set) {
  const int32_t s = layer.registerImageSet(set);
  // Even items go to layer 100 and odd ones to layer 0, so each pass draws 100 images.
  for (int i = 0; i < 200; ++i) layer.addItemKind2(i % 2 ? 0 : 100, s, i % kFrames, px(i), py(i, 0), 0, 20);
  // The low byte runs from 0x80 to 0xE3, so adding i never carries into the next colour part.
  for (int i = 0; i < 100; ++i) layer.addItemKind4(0, 0x204080 + i, px(i), py(i, 1), 30, 20);
  // i * 5000 reaches 245,000 at most, which stays below bit 24 and leaves the alpha of 0x80 alone.
  for (int i = 0; i < 50; ++i)
    layer.addItemKind19(100, static_cast<int32_t>(0x80000000u) | (i * 5000), px(i), py(i, 2), 40, 24);
  // The values run from 1000 to 2813, so each number has four digits to draw.
  for (int i = 0; i < 50; ++i) layer.addItemKind7(0, s, 0, px(i), py(i, 3), 1, 20, 1000 + i * 37);
  // Two frames per animation. The reference shows each for four drawn frames, which is its frame %
  // 8 >= 4.
  for (int i = 0; i < 50; ++i)
    layer.addItemKind9(0, s, px(i), py(i, 4), 0, 20, 3,
                       std::make_shared<script::IntArray>(std::vector<int32_t>{i % kFrames, (i + 1) % kFrames}));
  // Odd items are the covered ones; the reference lays a 24 x 12 translucent block over their
  // lower half.
  for (int i = 0; i < 50; ++i)
    layer.addItemKind11(100, s, i % kFrames, px(i), py(i, 5), 20, i, i % 2, 12, static_cast<int32_t>(0xA0000000u));
  for (int i = 0; i < 20; ++i)
    layer.addFontTextDefault(kRich, px(i * 3), py(i, 6), 0, 20, 1, 0, 0xFFFFFF, 0, 100);
  const int32_t a = layer.addItemOfKindDefault(300, 0, 900, 30, 0, 0, static_cast<int32_t>(0xC0000040u));
  const int32_t b = layer.addItemKind13(300, 0, 900, 56, 0, 0, static_cast<int32_t>(0xC0400000u));
  // The reference takes 710 as the bottom of the stack: the 56 px panel stands at 654 and the 30
  // px panel on top of it at 624.
  layer.onProgramLoaded(H - 10);
  layer.appendTextN(b, kLineB, 0xFFFFFF, 5);
  layer.appendTextN(b, kLineB, 0xC0FFC0, 5);
  layer.appendTextM(a, kLineA, 0xFFC0C0, 5);
  layer.addTextItem(s, 1, 0xFFFF00, u"notice", 0, s, 0, 12);
  layer.addItemKind16(s, 2, s, 0, 34, 0);
  // The notice queued above is put into its slot by hand, with the x the reference draws at. The
  // list must not be empty here, so this has to follow addTextItem; the number notice below
  // depends on addItemKind16 in the same way.
  layer.textNoticeSlot = layer.queuedTextNotices()[0];
  layer.textNoticeSlot->counter = 5, layer.textNoticeSlot->x = 1300, layer.textNoticeSlot->height = 30;
  layer.numberNoticeSlot = layer.queuedNumberNotices()[0];
  layer.numberNoticeSlot->counter = 5, layer.numberNoticeSlot->x = 1380, layer.numberNoticeSlot->height = 30;
  layer.configureRootItem(1500, 700, 0xFFFFFF, 0, 40, 0);
  layer.statusItem->obj1 = script::makeString(u"Town(2,-1)");
  layer.state = world::SceneLayer::stateRunning;
}

// Drawing leaves its own clip, colour and font behind, so each frame starts from the same state.
void beginFrame(Scene& s) {
  s.graphics->reset();
  s.graphics->setFont(gfx::TextSettings::defaultFont());
  s.graphics->setClip(0, 0, W, H);
}

// The flush hands over what is still batched, and glFinish returns only when GL has carried it
// out. Without it, work of one frame could be charged to a later one.
void endFrame() {
  gfx::GpuRenderer::flush();
  glFinish();
}

// Times each frame from beginFrame to endFrame on the calling thread's CPU clock. Old times are
// cleared first, so if a benchmark is repeated only its last run reaches main. The draw function
// gets the frame number, counted from 0.
template <class Draw>
void measure(benchmark::State& state, const char* name, Draw draw) {
  Scene& s = scene();
  Result& r = gResults[name];
  r.frameNanos.clear();
  // The batch's counter runs on across benchmarks, so only the difference belongs to this one.
  const int64_t calls0 = gfx::GpuRenderer::batch().renderCalls();
  int64_t frames = 0;
  for (auto _ : state) {
    const int64_t cpu0 = threadNanos();
    beginFrame(s);
    draw(*s.graphics, static_cast<int32_t>(frames));
    endFrame();
    r.frameNanos.push_back(threadNanos() - cpu0);
    ++frames;
  }
  r.drawCalls = static_cast<double>(gfx::GpuRenderer::batch().renderCalls() - calls0) / static_cast<double>(frames);
  state.counters["draw_calls"] = r.drawCalls;
}

void BM_SceneLayer(benchmark::State& state) {
  Scene& s = scene();
  world::SceneLayer layer;
  buildLayer(layer, s.set);
  measure(state, "scene", [&](gfx::Graphics& g, int32_t frame) {
    // the panel line keeps scrolling in from the right, panel B holds its pair
    layer.frameCount = frame % 80;
    if (layer.panelA) layer.panelA->stamp = 0;
    if (layer.panelB) layer.panelB->stamp = layer.frameCount;
    // The two ranges take in both layers used by buildLayer, 0 and 100.
    layer.draw(g, 0, 99);
    layer.draw(g, 100, 999);
  });
}

// The same primitives from plain arrays, in the same order of passes.
void BM_ReferenceScene(benchmark::State& state) {
  Scene& s = scene();
  res::ImageSet& set = *s.set;
  std::shared_ptr<gfx::ImageFrameSource> source = s.set;
  std::vector<std::u16string> numbers;
  for (int i = 0; i < 50; ++i) {
    const std::string n = std::to_string(1000 + i * 37);
    numbers.emplace_back(n.begin(), n.end());
  }
  const gfx::TextMetrics& font = *gfx::TextSettings::defaultFont();
  // The width is far beyond what either line needs, so neither wraps. Both are laid out once,
  // outside the timed frames.
  const gfx::SegmentList lineA = gfx::TextRender::layoutRichText(kLineA, 100000, font, true);
  const gfx::SegmentList lineB = gfx::TextRender::layoutRichText(kLineB, 100000, font, true);
  const int32_t bY = H - 10 - 56, aY = bY - 30;
  // Rows must not overlap, or the translucent colour would blend twice there. With h = 30, seven
  // inset rows cover y to y + 6, the body of h - 7 = 23 rows covers y + 7 to y + 29, and the
  // single row lies at y + 30.
  auto backdrop = [](gfx::Graphics& g, int32_t colour, int32_t x, int32_t y, int32_t w, int32_t h) {
    static constexpr int32_t top[7] = {6, 4, 3, 2, 2, 1, 1};
    const int32_t left = x - 7, width = w + 6;
    for (int i = 0; i < 7; ++i) gfx::DrawUtil::fillTranslucentRect(g, colour, left + top[i], y + i, width - 2 * top[i], 1);
    gfx::DrawUtil::fillTranslucentRect(g, colour, left, y + h, width, 1);
    gfx::DrawUtil::fillTranslucentRect(g, colour, left, y + 7, width, h + 1 - 8);
  };
  auto panels = [&](gfx::Graphics& g, bool upper, int32_t frame) {
    if (!upper) {
      backdrop(g, static_cast<int32_t>(0xC0000040u), 300, aY, 900, 30);
      backdrop(g, static_cast<int32_t>(0xC0400000u), 300, bY, 900, 56);
      return;
    }
    g.setClip(300, aY, 900, 30);
    gfx::TextRender::drawSegments(&g, lineA, 300 + 900 - frame * 4, aY + 15 - 14, 0xFFC0C0, 0, false, 20);
    g.setClip(0, 0, W, H);
    g.setClip(300, bY, 900, 56);
    gfx::TextRender::drawSegments(&g, lineB, 300, bY + 14 - 14 + 2, 0xFFFFFF, 0, false, 20);
    gfx::TextRender::drawSegments(&g, lineB, 300, bY + 28 + 14 - 14 + 2, 0xC0FFC0, 0, false, 20);
    // Back to the full screen, or whatever is drawn next would be cut to the panel.
    g.setClip(0, 0, W, H);
  };
  // Draws one layer range in the order buildLayer adds its items, so that overlaps match. Only the
  // images are spread over both layers and need the test per item; the other kinds belong wholly
  // to one pass.
  auto pass = [&](gfx::Graphics& g, int32_t lo, int32_t hi, int32_t frame) {
    const bool upper = lo >= 100;
    auto in = [&](int32_t layer) { return layer >= lo && layer <= hi; };
    for (int i = 0; i < 200; ++i)
      if (in(i % 2 ? 0 : 100)) set.drawFrameAnchored(g, i % kFrames, px(i), py(i, 0), 0, 20);
    if (!upper)
      for (int i = 0; i < 100; ++i) {
        g.setColor(0x204080 + i);
        g.fillRect(px(i), py(i, 1), 30, 20);
      }
    if (upper)
      for (int i = 0; i < 50; ++i)
        gfx::DrawUtil::fillTranslucentRect(g, static_cast<int32_t>(0x80000000u) | (i * 5000), px(i), py(i, 2), 40, 24);
    if (!upper)
      for (int i = 0; i < 50; ++i) gfx::DrawUtil::drawImageFontText(&g, source, 0, numbers[i], px(i), py(i, 3), 1, 20);
    // Item 49 at frame 5 shows (49 + 1) % 30 = 20, the second entry of its pair {19, 20} in
    // buildLayer.
    if (!upper)
      for (int i = 0; i < 50; ++i) set.drawFrameAnchored(g, (i + (frame % 8 >= 4)) % kFrames, px(i), py(i, 4), 0, 20);
    if (upper)
      for (int i = 0; i < 50; ++i) {
        set.drawFrameAnchored(g, i % kFrames, px(i), py(i, 5), 0, 20);
        if (i % 2) gfx::DrawUtil::fillTranslucentRect(g, static_cast<int32_t>(0xA0000000u), px(i), py(i, 5) + 12, 24, 12);
      }
    if (upper)
      for (int i = 0; i < 20; ++i) {
        const gfx::SegmentList segments = gfx::TextRender::layoutRichText(kRich, W, font, true);
        gfx::TextRender::drawSegmentsWithFont(&g, segments, px(i * 3), py(i, 6), 0xFFFFFF, 0, true, 20, font);
      }
    // the panels in the list, the notices and the status line, then the panels again
    panels(g, upper, frame);
    if (!upper) {
      const int32_t base = aY;
      // The pieces of a notice stand side by side, 24 px apart, which is the width of one frame:
      // 1300 and 1324 here, 1380, 1404 and 1428 below.
      set.drawFrameAnchored(g, 1, 1300, base - 30, 0, 36);
      gfx::TextRender::drawOutlinedString(g, u"notice", 1324, base - 30, 0xFFFF00, 0, 36);
      set.drawFrameAnchored(g, 10, 1324 - 72, base - 29, 0, 36);
      gfx::DrawUtil::drawImageFontText(&g, source, 0, u"12", 1324, base - 29, 0, 40);
      set.drawFrameAnchored(g, 2, 1380, base, 0, 36);
      set.drawFrameAnchored(g, 10, 1404, base, 0, 36);
      gfx::DrawUtil::drawImageFontText(&g, source, 0, u"34", 1428, base, 0, 36);
      gfx::TextRender::drawOutlinedString(g, u"Town(2,-1)", 1489, 700, 0xFFFFFF, 0, 40);
    }
    panels(g, upper, frame);
  };
  measure(state, "reference", [&](gfx::Graphics& g, int32_t frame) {
    pass(g, 0, 99, frame % 80);
    pass(g, 100, 999, frame % 80);
  });
}

// A fixed count gives both sides the same 600 frames and so the same mix of scroll positions.
BENCHMARK(BM_SceneLayer)->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceScene)->Iterations(600)->Unit(benchmark::kMillisecond);

using bench::Summary;
using bench::summarise;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The lookup adds an empty entry when a filter left the benchmark out, and the test below then
  // skips the report. Adding the second entry doesn't disturb the first reference, as map nodes
  // stay in place.
  const Result& a = gResults["scene"];
  const Result& b = gResults["reference"];
  if (!a.frameNanos.empty() && !b.frameNanos.empty()) {
    const Summary x = summarise(a.frameNanos), y = summarise(b.frameNanos);
    std::printf("scene: frame CPU mean %.2f ms (%.2fx the reference's %.2f ms), p95 %.2f ms (%.2fx the reference's "
                "%.2f ms); p95 %.2fx the 16.7 ms budget (goals: at most 1.3x, p95 within the budget)\n",
                x.mean / 1e6, x.mean / y.mean, y.mean / 1e6, x.p95 / 1e6, x.p95 / y.p95, y.p95 / 1e6,
                x.p95 / kBudgetNanos);
    std::printf("scene: %.1f draw calls per frame, reference %.1f (goal: no more)\n", a.drawCalls, b.drawCalls);
  }
  benchmark::Shutdown();
  return 0;
}
