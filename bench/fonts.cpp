// A 2,000-glyph screen of Latin, Vietnamese and CJK text through the glyph cache, cold (every glyph rasterised on
// first use) and warm (all cached), against FreeType rasterising the same screen directly with no cache; then the
// same screen drawn through Graphics on a headless GLES context, cold and warm, with its draw calls.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "bundle.h"
#include "gfx/font.h"
#include "gfx/frame_stats.h"
#include "gfx/glyph_font.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "gfx/text/screen_text.h"
#include "platform/files.h"
#include "platform/gl_context.h"
#include "platform/gl_framebuffer.h"

namespace {

using qxn::gfx::GlyphFont;
using Clock = std::chrono::steady_clock;

// Passes walk the text one UTF-16 unit at a time, so this is the number of glyph lookups in one
// pass, not of different glyphs.
constexpr size_t kGlyphs = 2000;
constexpr int kPixelSize = 22;

// Built on the first call and kept, so the cached passes and the FreeType reference go through the
// same characters in the same order.
const std::u16string& screen() {
  static const std::u16string text = qxn::test::screenText(kGlyphs);
  return text;
}

// Each benchmark leaves its result here for main to print. The library may run a function several
// times with different iteration counts; each run overwrites its fields, so the last one stands.
// The -1 values mark a GL benchmark that never drew.
struct Figures {
  double coldMs = 0, warmUs = 0, directMs = 0;
  int64_t coldRendered = 0, warmRendered = 0;
  double glColdMs = 0, glWarmMs = 0;
  int glColdCalls = -1, glWarmCalls = -1;
  int64_t glSecondDrawRendered = -1;
} figures;

// Fresh caches each pass; the faces are opened before the clock runs, so a pass is rasterising and packing only.
void BM_ScreenCold(benchmark::State& state) {
  // Timed by hand beside the library's own clock, because main needs the mean for its ratios. Both
  // clocks leave out the reset and the opening of faces.
  double total = 0;
  int64_t rendered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The reset comes before get(), so the font used below belongs to the emptied caches.
    GlyphFont::resetForTests();
    auto gf = GlyphFont::get(kPixelSize, false);
    gf->advance(u'中');  // opens the fallback face
    gf->advance(u'→');   // and the symbol face
    state.ResumeTiming();
    auto t0 = Clock::now();
    for (char16_t c : screen()) benchmark::DoNotOptimize(&gf->glyph(c));
    total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // Read as it stands, not as a difference like in the warm pass, so it relies on the reset
    // having started the count again.
    rendered = GlyphFont::renderCount();
  }
  figures.coldMs = total / static_cast<double>(state.iterations());
  figures.coldRendered = rendered;
  state.counters["rasterised/pass"] = static_cast<double>(rendered);
}

void BM_ScreenWarm(benchmark::State& state) {
  GlyphFont::resetForTests();
  auto gf = GlyphFont::get(kPixelSize, false);
  // Fills the cache before the clock starts. The count is read after this, so any rasterising it
  // reports later happened in the timed loop.
  for (char16_t c : screen()) gf->glyph(c);
  const int64_t before = GlyphFont::renderCount();
  auto t0 = Clock::now();
  for (auto _ : state) {
    for (char16_t c : screen()) benchmark::DoNotOptimize(&gf->glyph(c));
  }
  figures.warmUs =
      std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  figures.warmRendered = GlyphFont::renderCount() - before;
  state.counters["rasterised/pass"] = static_cast<double>(figures.warmRendered);
}

// Reference: FreeType loading and rendering every glyph of the screen, faces chosen as the glyph fonts choose them.
void BM_FreeTypeDirect(benchmark::State& state) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  // The order matters: the choice below uses index 0 as the main face, 1 as the fallback and 2 as
  // the symbol face.
  const char* names[] = {"font/Roboto-Regular.ttf", "font/DroidSansFallback.ttf",
                         "font/NotoSansSymbols-Regular-Subsetted.ttf"};
  FT_Face faces[3] = {};
  for (int i = 0; i < 3; ++i) {
    auto path = (qxn::platform::Files::bundleRoot() / names[i]).string();
    if (FT_New_Face(lib, path.c_str(), 0, &faces[i]) != 0) {
      state.SkipWithError("cannot open the bundle's fonts");
      return;
    }
    // A width of 0 tells FreeType to use the height for both, giving the 22 pixel size the cached
    // passes use.
    FT_Set_Pixel_Sizes(faces[i], 0, kPixelSize);
  }
  auto t0 = Clock::now();
  for (auto _ : state) {
    for (char16_t c : screen()) {
      FT_Face f = faces[0];
      if (FT_Get_Char_Index(f, c) == 0) {
        // Index 0 means the face lacks the character. The symbol face is taken only if it has the
        // character and the fallback does not; a character missing from all three stays with the
        // fallback and renders its missing-glyph shape.
        f = FT_Get_Char_Index(faces[1], c) != 0 || FT_Get_Char_Index(faces[2], c) == 0 ? faces[1] : faces[2];
      }
      // The default load brings in an outline without rasterising it, so the render call is
      // needed. Each load reuses the face's single glyph slot, so nothing carries over to the next
      // character.
      if (FT_Load_Char(f, c, FT_LOAD_DEFAULT) == 0) FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(f->glyph->bitmap.buffer);
    }
  }
  figures.directMs =
      std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  // Faces go before the library, since closing the library also destroys the faces still open in
  // it.
  for (FT_Face f : faces) FT_Done_Face(f);
  FT_Done_FreeType(lib);
}

// The screen through Graphics into the 1520 x 720 screen image; glFinish so the GPU's part is in the time.
struct GlScreen {
  // Declared first so that it is destroyed last, after the surface and the font.
  std::unique_ptr<qxn::platform::GlContext> context;
  std::shared_ptr<qxn::gfx::ImageSurface> surface;
  std::vector<std::u16string> lines = qxn::test::screenLines();

  // Both GL benchmarks call this and share one context. After a failed creation the context stays
  // null, so the next call tries again.
  bool open() {
    if (context) return true;
    try {
      // The window can be tiny and hidden because drawing goes to the surface below. Without
      // vsync, frame times are not held to a display's refresh rate.
      context = std::make_unique<qxn::platform::GlContext>(
          qxn::platform::GlContext::Options{.title = "bench", .width = 64, .height = 64, .hidden = true, .vsync = false});
    } catch (const std::exception&) {
      return false;
    }
    qxn::gfx::GpuRenderer::init();
    surface = qxn::gfx::ImageSurface::createMutable(1520, 720);
    return true;
  }
  // A font made after the caches were reset measures and draws through the new glyph font.
  std::shared_ptr<qxn::gfx::Font> font;
  // Draw calls of one frame.
  int frame() {
    using qxn::gfx::FrameStats;
    qxn::gfx::GpuRenderer::clearFrameBuffer(surface->frameBuffer(), 0);
    // A running total, so a frame's calls are the difference. The flush has to come before the
    // second reading, or draws still waiting in the batch would be missed.
    const int before = FrameStats::xa;
    qxn::gfx::Graphics g(surface);
    g.setColor(0xFFFFFF);
    g.setFont(font);
    for (size_t i = 0; i < lines.size(); ++i)
      g.drawString(lines[i], 0, static_cast<int>(i) * qxn::test::kScreenLineStep, 0);
    qxn::gfx::GpuRenderer::flush();
    glFinish();
    return FrameStats::xa - before;
  }
} gl;

void BM_GlScreenCold(benchmark::State& state) {
  if (!gl.open()) {
    state.SkipWithError("no GLES context");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GlyphFont::resetForTests();
    auto gf = GlyphFont::get(kPixelSize, false);
    gf->advance(u'中');
    gf->advance(u'→');
    gl.font = qxn::gfx::Font::getFont(0, 0, qxn::gfx::Font::SIZE_MEDIUM);
    state.ResumeTiming();
    auto t0 = Clock::now();
    figures.glColdCalls = gl.frame();
    total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  figures.glColdMs = total / static_cast<double>(state.iterations());
  state.counters["draw calls"] = figures.glColdCalls;
}

void BM_GlScreenWarm(benchmark::State& state) {
  if (!gl.open()) {
    state.SkipWithError("no GLES context");
    return;
  }
  GlyphFont::resetForTests();
  gl.font = qxn::gfx::Font::getFont(0, 0, qxn::gfx::Font::SIZE_MEDIUM);
  // The first frame fills the caches and the second is checked for glyphs rasterised again; only
  // then does the clock start, so the loop times repeat frames alone.
  gl.frame();
  const int64_t before = GlyphFont::renderCount();
  gl.frame();
  figures.glSecondDrawRendered = GlyphFont::renderCount() - before;
  auto t0 = Clock::now();
  for (auto _ : state) figures.glWarmCalls = gl.frame();
  figures.glWarmMs =
      std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.counters["draw calls"] = figures.glWarmCalls;
  state.counters["rasterised on 2nd draw"] = static_cast<double>(figures.glSecondDrawRendered);
}

BENCHMARK(BM_ScreenCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlScreenCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlScreenWarm)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a driver already set in the environment. This has to be in place before a
  // benchmark creates the context.
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  qxn::bench::useBuildBundle();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The cold pass's count is to be read against this number, since a repeated character can come
  // from the cache.
  std::set<char16_t> distinct(screen().begin(), screen().end());
  std::printf("screen: %zu glyphs, %zu distinct\n", screen().size(), distinct.size());
  std::printf("cold pass: %.3f ms, %lld glyphs rasterised\n", figures.coldMs,
              static_cast<long long>(figures.coldRendered));
  std::printf("warm pass: %.1f us, %lld glyphs rasterised\n", figures.warmUs,
              static_cast<long long>(figures.warmRendered));
  // Still 0 if the FreeType benchmark was filtered out or could not open its fonts, which would
  // leave nothing to divide by.
  if (figures.directMs > 0) {
    // The factor 1000 turns milliseconds into microseconds: 5 ms direct against 50 us warm gives 5
    // * 1000 / 50 = 100.
    std::printf("FreeType direct, no cache: %.3f ms; cold/direct %.2f, direct/warm %.0f\n", figures.directMs,
                figures.coldMs / figures.directMs, figures.directMs * 1000.0 / figures.warmUs);
  }
  if (figures.glWarmCalls >= 0) {
    std::printf("GL screen through Graphics: cold frame %.3f ms (%d draw calls), warm frame %.3f ms (%d draw calls)\n",
                figures.glColdMs, figures.glColdCalls, figures.glWarmMs, figures.glWarmCalls);
    std::printf("GL screen: glyphs rasterised again by the second draw: %lld\n",
                static_cast<long long>(figures.glSecondDrawRendered));
  }
  return 0;
}
