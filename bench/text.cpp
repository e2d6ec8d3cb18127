// Wrapping rich text at 600 px with the game's default font, against ICU's line BreakIterator walking every break
// of the same text in the same run: 4 KB of mixed Vietnamese and CJK with spaces, then two shapes without spaces
// (short coloured CJK runs, and a Vietnamese/CJK mix) at 4K, 16K and 64K units. The form overlay's text block on
// zero-width and CJK text at the same sizes, against the same ICU walk. Repetitions are interleaved and the
// medians compared; prints each ratio (goal: at most 1.0x, flat per unit from 4K to 64K).
#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bundle.h"
#include "gfx/font.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "midp/form_overlay.h"

namespace {

std::u16string repeated(std::initializer_list<std::u16string_view> pieces, size_t units) {
  std::u16string out;
  for (size_t i = 0; out.size() < units; ++i) out += *(pieces.begin() + i % pieces.size());
  out.resize(units);
  return out;
}

std::u16string mixed(size_t units) {
  return repeated({u"Chào mừng bạn đến với thế giới ", u"<cFF0000>{d}Hiệp sĩ</c> ", u"đã nhận được ",
                   u"<c00FF00>vật phẩm hiếm</c>, ", u"欢迎来到游戏世界。", u"<cFFFF00>（任务）</c>",
                   u"请前往主城领取奖励，", u"người chơi cấp cao ", u"“提示”：", u"kinh nghiệm ",
                   u"<c3399FF>{x}bang hội</c>!", u"\n"},
                  units);
}

// Short coloured runs of CJK, never a space.
std::u16string colouredCjk(size_t units) {
  return repeated({u"<cFF0000>获得奖</c>", u"<c00FF00>（玩家）励</c>"}, units);
}

// Vietnamese and CJK without a space or a line end.
std::u16string spacelessMix(size_t units) {
  return repeated({u"Chàomừngbạnđến", u"欢迎来到游戏世界。", u"<cFF0000>Hiệpsĩ</c>", u"请前往主城领取奖励，",
                   u"ngườichơicấpcao", u"“提示”："},
                  units);
}

std::u16string zeroWidth(size_t units) { return std::u16string(units, u'\u200B'); }

std::u16string cjk(size_t units) { return repeated({u"欢迎来到游戏世界请前往主城领取奖励"}, units); }

// One shape at one size: our side and ICU's over the same text.
struct Shape {
  std::string name;
  std::u16string text;
  bool form;  // the form overlay's text block rather than the rich-text wrap
};

std::vector<Shape>& shapes() {
  static std::vector<Shape> all;
  return all;
}

void BM_Ours(benchmark::State& state, const Shape* shape) {
  std::shared_ptr<qxn::gfx::Font> font = qxn::gfx::TextSettings::defaultFont();
  auto once = [&] {
    if (shape->form) return static_cast<size_t>(qxn::midp::FormOverlay::textBlock(nullptr, shape->text, font, 0, 0, 0, 600));
    return qxn::gfx::TextRender::wrapRichText(shape->text, 600, *font).size();
  };
  size_t result = once();  // glyph advances cached before the clock runs
  for (auto _ : state) {
    result = once();
    benchmark::DoNotOptimize(result);
  }
  state.counters[shape->form ? "height" : "lines"] = static_cast<double>(result);
}

void BM_Icu(benchmark::State& state, const Shape* shape) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createLineInstance(icu::Locale("vi"), status));
  if (U_FAILURE(status)) {
    state.SkipWithError("no ICU line break iterator");
    return;
  }
  icu::UnicodeString s(reinterpret_cast<const UChar*>(shape->text.data()), static_cast<int32_t>(shape->text.size()));
  int32_t breaks = 0;
  for (auto _ : state) {
    it->setText(s);
    breaks = 0;
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) ++breaks;
    benchmark::DoNotOptimize(breaks);
  }
  state.counters["breaks"] = breaks;
}

// Console output plus the median time of every benchmark, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times[r.run_name.function_name] = r.GetAdjustedCPUTime();  // a busy machine preempts; CPU time steadies
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  qxn::bench::useBuildBundle();
  auto& all = shapes();
  all.push_back({"wrapRichText/mixed/4K", mixed(4096), false});
  for (size_t units : {4096u, 16384u, 65536u}) {
    const std::string size = "/" + std::to_string(units / 1024) + "K";
    all.push_back({"wrapRichText/colouredCjk" + size, colouredCjk(units), false});
    all.push_back({"wrapRichText/spacelessMix" + size, spacelessMix(units), false});
    all.push_back({"formTextBlock/zeroWidth" + size, zeroWidth(units), true});
    all.push_back({"formTextBlock/cjk" + size, cjk(units), true});
  }
  for (const Shape& shape : all) {
    for (bool icu : {false, true}) {
      benchmark::RegisterBenchmark((shape.name + (icu ? "/icu" : "/ours")).c_str(), icu ? BM_Icu : BM_Ours, &shape)
          ->Unit(benchmark::kMicrosecond)
          ->MinTime(0.05)
          ->Repetitions(11)
          ->ReportAggregatesOnly(true);
    }
  }
  // The machine is shared: repetitions interleaved, so that a busy moment hits both sides alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nmedian CPU times at 600 px against ICU's line breaks over the same text (goal <= 1.0x, flat per unit):\n");
  for (const Shape& shape : all) {
    auto ours = reporter.times.find(shape.name + "/ours"), icu = reporter.times.find(shape.name + "/icu");
    if (ours == reporter.times.end() || icu == reporter.times.end() || icu->second <= 0) continue;
    std::printf("  %-28s %10.1f us  ICU %10.1f us  ratio %5.2fx  %6.1f ns per unit\n", shape.name.c_str(), ours->second,
                icu->second, ours->second / icu->second, 1000.0 * ours->second / static_cast<double>(shape.text.size()));
  }
  benchmark::Shutdown();
  return 0;
}
