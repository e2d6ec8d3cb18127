// Wrapping 4 KB of mixed Vietnamese and CJK rich text at 600 px with the game's default font, against ICU's line
// BreakIterator walking every break of the same text in the same run. Repetitions of both are interleaved and the
// medians compared; prints the ratio (goal: at most 1.0x, the layout staying linear).
#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bundle.h"
#include "gfx/font.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"

namespace {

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

void BM_WrapRichText(benchmark::State& state) {
  std::shared_ptr<qxn::gfx::Font> font = qxn::gfx::TextSettings::defaultFont();
  qxn::gfx::TextRender::wrapRichText(text(), 600, *font);  // glyph advances cached before the clock runs
  size_t lines = 0;
  for (auto _ : state) {
    auto out = qxn::gfx::TextRender::wrapRichText(text(), 600, *font);
    lines = out.size();
    benchmark::DoNotOptimize(out.data());
  }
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
  for (auto _ : state) {
    it->setText(s);
    breaks = 0;
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) ++breaks;
    benchmark::DoNotOptimize(breaks);
  }
  state.counters["breaks"] = breaks;
}

// Console output plus the median time of every benchmark, for the ratio.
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
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> runs[] = {{"wrapRichText", BM_WrapRichText}, {"icuLineBreaks", BM_IcuLineBreaks}};
  for (auto [name, fn] : runs)
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.05)
        ->Repetitions(21)
        ->ReportAggregatesOnly(true);
  // The machine is shared: repetitions of both interleaved, so that a busy moment hits them alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ours = reporter.times.find("wrapRichText"), icu = reporter.times.find("icuLineBreaks");
  if (ours != reporter.times.end() && icu != reporter.times.end() && icu->second > 0) {
    std::printf("wrapRichText of 4 KB at 600 px: %.1f us, ICU line breaks: %.1f us (median CPU times), ratio %.2fx (goal <= 1.0x)\n",
                ours->second, icu->second, ours->second / icu->second);
  }
  benchmark::Shutdown();
  return 0;
}
