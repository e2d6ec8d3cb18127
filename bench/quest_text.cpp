// Quest texts: the expansion of a 2 KB text with 40 tags and placeholders against copying the same text unit by
// unit, in the same run (goal: at most 4x), and a target refresh of 20 quests with 5 unchanged targets each (goal:
// under 0.5 ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/global_vars.h"
#include "platform/log.h"
#include "ratio_reporter.h"
#include "script/host_objects.h"
#include "script/script_vm.h"
#include "support/quest_objects.h"
#include "tools/etfasm/assembler.h"
#include "world/quest.h"

namespace {

using namespace qxn;

// Log output is dropped here, so writing it out neither costs time in the loops nor mixes with the
// printed results.
struct Discard : platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

constexpr int32_t kQuests = 20, kTargets = 5;

// The four pieces take turns by i % 4, so both tags and both placeholders recur through the text.
// The length is then fixed at 2,048 units, which gives BM_Expand and BM_Copy the same input.
std::u16string questText() {
  const std::u16string pieces[] = {u"<n>8197,Elder:12,34X</n>", u"<m>Sword of the north</m>", u"${v3}",
                                   u"${_name}"};
  std::u16string text;
  for (int i = 0; i < 40; ++i) {
    text += u"Bring the token to the old well and come back before dark, ";
    text += pieces[i % 4];
  }
  text.resize(2048, u'.');
  return text;
}

// The source is built as text, one exported function per target; i = 0 adds target0 with LOADV 0
// and VRET. Eight globals leave room for slot 3, which setUp writes.
std::vector<uint8_t> questProgram() {
  std::string source = ".globals 8\n.func init\nRET\n";
  for (int32_t i = 0; i < kTargets; ++i)
    source += ".func target" + std::to_string(i) + " export\nLOADV " + std::to_string(i) + "\nVRET\n";
  return etfasm::assemble(source).bytes;
}

// The library may call a benchmark function many times, so this starts with a reset and can be
// repeated. It then supplies the name and the global that the text's placeholders refer to.
void setUp() {
  world::Quest::resetForTests();
  core::GlobalVars::set(u"_name", u"Lan");
  world::Quest::create(1, 0, 0, 0, questProgram())->vm()->globals()[3] = 41;
}

void BM_Expand(benchmark::State& state) {
  setUp();
  const std::u16string text = questText();
  for (auto _ : state) benchmark::DoNotOptimize(world::Quest::expandText(1, text));
}

// The output starts empty and reserves nothing, so the string's growth is part of the baseline.
void BM_Copy(benchmark::State& state) {
  const std::u16string text = questText();
  for (auto _ : state) {
    std::u16string out;
    for (char16_t c : text) out += c;
    benchmark::DoNotOptimize(out);
  }
}

void BM_Refresh(benchmark::State& state) {
  setUp();
  auto objects = std::make_shared<test::QuestObjects>();
  world::Quest::setObjectTable(objects);
  script::VectorObject requests;
  const auto program = questProgram();
  for (int32_t q = 0; q < kQuests; ++q) {
    world::Quest::create(100 + q, 0, 0, 0, program);
    objects->texts(q + 1, std::vector<std::u16string>(kTargets, u"Talk to <n>8197,Elder:12,34X</n> ${v3} times"));
    // The first number is the quest's id and the last the key its texts were stored under: q = 0
    // gives 100 and 1.
    requests.add(std::make_shared<script::IntArray>(std::vector<int32_t>{100 + q, 1, 0, 0, q + 1}));
  }
  world::Quest::refreshTargets(requests);  // the first fill
  for (auto _ : state) world::Quest::refreshTargets(requests);
  // The table is set through a static call, so it is cleared before interleaving starts another
  // benchmark.
  world::Quest::setObjectTable(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  platform::Log::out().setStream(std::make_shared<Discard>());
  using Run = void (*)(benchmark::State&);
  const std::pair<const char*, Run> runs[] = {
      {"quest/expand", BM_Expand}, {"quest/copy", BM_Copy}, {"quest/refresh", BM_Refresh}};
  for (const auto& [name, fn] : runs)
    benchmark::RegisterBenchmark(name, fn)->MinTime(0.1)->Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics(
        "min", bench::fastest);
  std::vector<char*> args(argv, argv + argc);
  // Must outlive Initialize, because args holds a pointer into this string.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto a = reporter.times.find("quest/expand"), b = reporter.times.find("quest/copy");
  if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
    std::printf("quest text expansion / unit copy time ratio %.2f (goal at most 4.00)\n", a->second / b->second);
  // No unit was set, so times are in nanoseconds: 250,000 prints as 0.250 ms.
  auto r = reporter.times.find("quest/refresh");
  if (r != reporter.times.end())
    std::printf("quest target refresh of %d x %d unchanged: %.3f ms (goal under 0.500 ms)\n", kQuests, kTargets,
                r->second / 1e6);
  world::Quest::resetForTests();
  benchmark::Shutdown();
  return 0;
}
