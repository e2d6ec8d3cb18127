// Wrapping 4 KB of mixed Vietnamese and CJK rich text at 600 px with the game's default font, against ICU's line
// BreakIterator walking every break of the same text in the same run. Prints the ratio (goal: at most 1.0x, the
// layout staying linear).
#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "gfx/font.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::u16string& text() {
  static const std::u16string t = [] {
    const std::u16string pieces[] = {
        u"Chào mừng bạn đến với thế giới ",
        u"<cFF0000>{d}Hiệp sĩ</c> ",
        u"đã nhận được ",
        u"<c00FF00>vật phẩm hiếm</c>, ",
        u"欢迎来到游戏世界。",
        u"<cFFFF00>（任务）</c>",
        u"请前往主城领取奖励，",
        u"người chơi cấp cao ",
        u"“提示”：",
        u"kinh nghiệm ",
        u"<c3399FF>{x}bang hội</c>!",
        u"\n",
    };
    std::u16string out;
    for (size_t i = 0; out.size() < 4096; ++i) out += pieces[i % std::size(pieces)];
    out.resize(4096);
    return out;
  }();
  return t;
}

double oursUs = 0, icuUs = 0;

void BM_WrapRichText(benchmark::State& state) {
  std::shared_ptr<qxn::gfx::Font> font = qxn::gfx::TextSettings::defaultFont();
  qxn::gfx::TextRender::wrapRichText(text(), 600, *font);  // glyph advances cached before the clock runs
  size_t lines = 0;
  auto t0 = Clock::now();
  for (auto _ : state) {
    auto out = qxn::gfx::TextRender::wrapRichText(text(), 600, *font);
    lines = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  oursUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.counters["lines"] = static_cast<double>(lines);
}

void BM_IcuLineBreaks(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createLineInstance(icu::Locale("vi"), status));
  if (U_FAILURE(status)) {
    state.SkipWithError("no ICU line break iterator");
    return;
  }
  icu::UnicodeString s(reinterpret_cast<const UChar*>(text().data()), static_cast<int32_t>(text().size()));
  int32_t breaks = 0;
  auto t0 = Clock::now();
  for (auto _ : state) {
    it->setText(s);
    breaks = 0;
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) ++breaks;
    benchmark::DoNotOptimize(breaks);
  }
  icuUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / static_cast<double>(state.iterations());
  state.counters["breaks"] = breaks;
}

BENCHMARK(BM_WrapRichText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IcuLineBreaks)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (icuUs > 0) {
    std::printf("wrapRichText of 4 KB at 600 px: %.1f us, ICU line breaks: %.1f us, ratio %.2fx (goal <= 1.0x)\n", oursUs,
                icuUs, oursUs / icuUs);
  }
  return 0;
}
