// One world tick of 300 units (a third of them other players, sorted on every tenth tick) against the same unit
// updates called from a plain vector, in the same run: the time ratio is the world's own cost per tick (the
// removals pass, the sort, the walks by index, icons, exits and transients). Goal: at most 1.2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "world/game_world.h"
#include "world/other_units.h"
#include "world/unit_view.h"
#include "world/world_clock.h"

namespace {

using namespace qxn;

struct Discard : platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

// A little work per update, the same for both runs.
int64_t gWork = 0;

class BenchNpc : public world::Npc {
 public:
  using Npc::Npc;
  void update() override { gWork += view().x() ^ uid(); }
};
class BenchPlayer : public world::OtherPlayer {
 public:
  using OtherPlayer::OtherPlayer;
  void update() override { gWork += view().x() ^ uid(); }
};

class TickClock : public world::WorldClock {
 public:
  int64_t monoMillis() override { return 0; }
  int64_t wallMillis() override { return 0; }
  int32_t serverTime() override { return 0; }
  int32_t uptimeMillis() override { return 0; }
  int32_t tick() override { return ticks; }
  int32_t ticks = 0;
};

std::vector<std::shared_ptr<world::Unit>> makeUnits() {
  std::vector<std::shared_ptr<world::Unit>> units;
  for (int32_t i = 0; i < 300; ++i) {
    std::shared_ptr<world::Unit> u;
    if (i % 3 == 0) {
      auto p = world::Unit::make<BenchPlayer>(i, 1000 + i);
      p->setLastSeen((i * 7919) % 301);
      u = p;
    } else {
      u = world::Unit::make<BenchNpc>(static_cast<int8_t>(3), i, 1000 + i);
    }
    u->view().setPosition(i * 3, i * 5);
    units.push_back(u);
  }
  return units;
}

void BM_WorldTick(benchmark::State& state) {
  auto clock = std::make_shared<TickClock>();
  world::WorldClock::install(clock);
  auto w = std::make_shared<world::GameWorld>();
  for (const auto& u : makeUnits()) w->addUnit(u);
  for (auto _ : state) {
    ++clock->ticks;
    w->update();
  }
  benchmark::DoNotOptimize(gWork);
  world::WorldClock::reset();
}

void BM_PlainVector(benchmark::State& state) {
  std::vector<std::shared_ptr<world::Unit>> units = makeUnits();
  for (auto _ : state) {
    for (const auto& u : units) u->update();
  }
  benchmark::DoNotOptimize(gWork);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  platform::Log::out().setStream(std::make_shared<Discard>());
  using Run = void (*)(benchmark::State&);
  const std::pair<const char*, Run> runs[] = {{"world/tick", BM_WorldTick}, {"world/plain_vector", BM_PlainVector}};
  for (const auto& [name, fn] : runs)
    benchmark::RegisterBenchmark(name, fn)->MinTime(0.1)->Repetitions(11)->ReportAggregatesOnly(true);
  // The machine is shared: repetitions interleaved, so that a busy moment hits both alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto a = reporter.times.find("world/tick"), b = reporter.times.find("world/plain_vector");
  if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
    std::printf("world tick / plain vector time ratio %.2f (goal at most 1.20)\n", a->second / b->second);
  benchmark::Shutdown();
  return 0;
}
