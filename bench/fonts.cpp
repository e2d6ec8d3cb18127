// A 2,000-glyph screen of Latin, Vietnamese and CJK text through the glyph cache, cold (every glyph rasterised on
// first use) and warm (all cached), against FreeType rasterising the same screen directly with no cache.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "gfx/font.h"
#include "gfx/glyph_font.h"
#include "platform/files.h"

namespace {

using qxn::gfx::GlyphFont;
using Clock = std::chrono::steady_clock;

constexpr size_t kGlyphs = 2000;
constexpr int kPixelSize = 22;

std::u16string screenText() {
  const std::u16string lines[] = {
      u"Nhiệm vụ: tiêu diệt mười con quái vật ở rừng Thanh Lâm rồi trở về gặp trưởng làng. ",
      u"Quest reward: 500 gold, 3 healing potions and a rare sword of the northern wind. ",
      u"Bạn nhận được phần thưởng đặc biệt từ sự kiện mùa xuân! Hãy kiểm tra hộp thư. ",
      u"世界频道：今天晚上八点在主城广场举行帮派战争，请各位成员准时参加，奖励丰厚。",
      u"系统公告：新版本已经上线，修复了多个问题并增加了新的地图、装备与宠物系统。",
      u"Đội trưởng: mọi người chuẩn bị, chúng ta sẽ vào phó bản sau năm phút nữa. ",
  };
  std::u16string text;
  for (size_t i = 0; text.size() < kGlyphs; ++i) text += lines[i % std::size(lines)];
  text.resize(kGlyphs);
  return text;
}

const std::u16string& screen() {
  static const std::u16string text = screenText();
  return text;
}

struct Figures {
  double coldMs = 0, warmUs = 0, directMs = 0;
  int64_t coldRendered = 0, warmRendered = 0;
} figures;

// Fresh caches each pass; the faces are opened before the clock runs, so a pass is rasterising and packing only.
void BM_ScreenCold(benchmark::State& state) {
  double total = 0;
  int64_t rendered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GlyphFont::resetForTests();
    auto gf = GlyphFont::get(kPixelSize, false);
    gf->advance(u'中');  // opens the fallback face
    gf->advance(u'→');   // and the symbol face
    state.ResumeTiming();
    auto t0 = Clock::now();
    for (char16_t c : screen()) benchmark::DoNotOptimize(&gf->glyph(c));
    total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    rendered = GlyphFont::renderCount();
  }
  figures.coldMs = total / static_cast<double>(state.iterations());
  figures.coldRendered = rendered;
  state.counters["rasterised/pass"] = static_cast<double>(rendered);
}

void BM_ScreenWarm(benchmark::State& state) {
  GlyphFont::resetForTests();
  auto gf = GlyphFont::get(kPixelSize, false);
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
  const char* names[] = {"font/Roboto-Regular.ttf", "font/DroidSansFallback.ttf",
                         "font/NotoSansSymbols-Regular-Subsetted.ttf"};
  FT_Face faces[3] = {};
  for (int i = 0; i < 3; ++i) {
    auto path = (qxn::platform::Files::bundleRoot() / names[i]).string();
    if (FT_New_Face(lib, path.c_str(), 0, &faces[i]) != 0) {
      state.SkipWithError("cannot open the bundle's fonts");
      return;
    }
    FT_Set_Pixel_Sizes(faces[i], 0, kPixelSize);
  }
  auto t0 = Clock::now();
  for (auto _ : state) {
    for (char16_t c : screen()) {
      FT_Face f = faces[0];
      if (FT_Get_Char_Index(f, c) == 0) {
        f = FT_Get_Char_Index(faces[1], c) != 0 || FT_Get_Char_Index(faces[2], c) == 0 ? faces[1] : faces[2];
      }
      if (FT_Load_Char(f, c, FT_LOAD_DEFAULT) == 0) FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(f->glyph->bitmap.buffer);
    }
  }
  figures.directMs =
      std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  for (FT_Face f : faces) FT_Done_Face(f);
  FT_Done_FreeType(lib);
}

BENCHMARK(BM_ScreenCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeDirect)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (!std::getenv("QXN_BUNDLE")) {
    std::error_code ec;
    fs::path beside = fs::canonical("/proc/self/exe", ec).parent_path().parent_path() / "bundle";
    if (!ec && fs::exists(beside)) qxn::platform::Files::setBundleRoot(beside);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::set<char16_t> distinct(screen().begin(), screen().end());
  std::printf("screen: %zu glyphs, %zu distinct\n", screen().size(), distinct.size());
  std::printf("cold pass: %.3f ms, %lld glyphs rasterised\n", figures.coldMs,
              static_cast<long long>(figures.coldRendered));
  std::printf("warm pass: %.1f us, %lld glyphs rasterised\n", figures.warmUs,
              static_cast<long long>(figures.warmRendered));
  if (figures.directMs > 0) {
    std::printf("FreeType direct, no cache: %.3f ms; cold/direct %.2f, direct/warm %.0f\n", figures.directMs,
                figures.coldMs / figures.directMs, figures.directMs * 1000.0 / figures.warmUs);
  }
  return 0;
}
