// 50 units chasing 50 others across a 128 x 128-cell maze (48-pixel cells), each re-planning once a tick: the
// units' chase (plan, waypoints, the first step of the walk) against the same 50 path searches made directly on
// the map view. Prints the ratio (goal at most 1.15) and the tick time against an 80 ms tick (goal under 10 %).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/log.h"
#include "ratio_reporter.h"
#include "script/vm_game.h"
#include "support/map_view_fixture.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/unit.h"
#include "world/unit_view.h"
#include "world/world_settings.h"

namespace {

using namespace qxn;

constexpr int kCells = 128, kCell = 48, kChasers = 50;
constexpr double kTickNanos = 80e6;

struct Discard : platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

class Walker : public world::Unit {
 public:
  Walker(int32_t id) : Unit(NPC_A, id, id) {}
  void draw(gfx::Graphics&, int32_t, int32_t) override {}
  bool isReady() override { return true; }
};

// A maze of one-cell corridors (walls are tile 1) carved by a seeded depth-first walk, with a tenth of the walls
// knocked through so that chases have more than one way.
test::MapLayout maze() {
  test::MapLayout m;
  m.cellWidth = m.cellHeight = kCell;
  m.grid = test::gridOf(kCells, kCells, 1);
  m.tileTable = {{0, 0}, {0, 1}};
  m.kinds = {test::ObjectKind{16, 16, 0, 0, {1}, {{0, 0, 10, 10}}}};
  std::mt19937 rng(41);
  std::vector<std::pair<int, int>> stack{{1, 1}};
  m.grid[1][1] = 0;
  const int dr[4] = {-2, 2, 0, 0}, dc[4] = {0, 0, -2, 2};
  while (!stack.empty()) {
    auto [r, c] = stack.back();
    int order[4] = {0, 1, 2, 3};
    std::shuffle(order, order + 4, rng);
    bool moved = false;
    for (int i : order) {
      const int nr = r + dr[i], nc = c + dc[i];
      if (nr < 1 || nc < 1 || nr >= kCells - 1 || nc >= kCells - 1 || m.grid[nr][nc] == 0) continue;
      m.grid[(r + nr) / 2][(c + nc) / 2] = 0;
      m.grid[nr][nc] = 0;
      stack.push_back({nr, nc});
      moved = true;
      break;
    }
    if (!moved) stack.pop_back();
  }
  for (int r = 1; r < kCells - 1; ++r)
    for (int c = 1; c < kCells - 1; ++c)
      if (m.grid[r][c] == 1 && rng() % 10 == 0) m.grid[r][c] = 0;
  return m;
}

struct Stage {
  std::shared_ptr<world::GameWorld> world = std::make_shared<world::GameWorld>();
  std::shared_ptr<world::MapView> map;
  std::vector<std::shared_ptr<Walker>> chasers, targets;
  // Each tick's start points: the chasers go back there, so every tick searches the same 50 ways.
  std::vector<std::array<int32_t, 2>> starts;

  Stage() {
    script::VMGame::setGameThread();
    test::MapLayout m = maze();
    map = std::make_shared<world::MapView>(test::stageOf(m));
    map->attach(world);
    world->setMapView(map);
    world::GameWorld::setInstance(world);
    std::vector<std::array<int32_t, 2>> open;
    for (int r = 0; r < kCells; ++r)
      for (int c = 0; c < kCells; ++c)
        if (m.grid[r][c] == 0) open.push_back({c * kCell + kCell / 2, r * kCell + kCell / 2});
    std::mt19937 rng(7);
    auto pick = [&] { return open[rng() % open.size()]; };
    for (int i = 0; i < kChasers; ++i) {
      auto t = world::Unit::make<Walker>(1000 + i);
      const auto at = pick();
      t->view().setPosition(at[0], at[1]);
      world->addUnit(t);
      targets.push_back(t);
      auto u = world::Unit::make<Walker>(i + 1);
      starts.push_back(pick());
      u->view().setPosition(starts.back()[0], starts.back()[1]);
      world->addUnit(u);
      chasers.push_back(u);
    }
  }
};

Stage& stage() {
  static Stage* s = new Stage;
  return *s;
}

// One tick of the world's chasers: each re-plans toward its target and takes the path's first step.
void chase(benchmark::State& state) {
  Stage& s = stage();
  for (auto _ : state) {
    for (int i = 0; i < kChasers; ++i) {
      world::Unit& u = *s.chasers[i];
      u.view().setPosition(s.starts[i][0], s.starts[i][1]);
      benchmark::DoNotOptimize(u.chaseUnit(0, -1, s.targets[i], nullptr, true));
      u.update();
    }
  }
}

// The same searches straight on the map view.
void direct(benchmark::State& state) {
  Stage& s = stage();
  const int32_t hw = s.map->halfCellWidth(), hh = s.map->halfCellHeight();
  for (auto _ : state) {
    for (int i = 0; i < kChasers; ++i) {
      const auto& t = *s.targets[i];
      auto path = s.map->findPath(s.starts[i][0] / hw, s.starts[i][1] / hh, t.view().x() / hw, t.view().y() / hh,
                                  world::Unit::NPC_A);
      benchmark::DoNotOptimize(path);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::Log::out().setStream(std::make_shared<Discard>());
  Stage& s = stage();
  int found = 0;
  for (int i = 0; i < kChasers; ++i) found += s.chasers[i]->chaseUnit(0, -1, s.targets[i], nullptr, true) ? 1 : 0;
  std::printf("paths: %d of %d chases find a way through the %d x %d maze\n", found, kChasers, kCells, kCells);
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> runs[] = {{"paths/chase", chase}, {"paths/direct", direct}};
  for (auto [name, fn] : runs)
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
  // The machine is shared: repetitions of both runs interleaved, so that a busy moment hits them alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto c = reporter.times.find("paths/chase"), d = reporter.times.find("paths/direct");
  if (c != reporter.times.end() && d != reporter.times.end() && d->second > 0) {
    // times are in the benchmarks' unit (ms)
    std::printf("paths: chase tick %.2fx the direct searches (goal at most 1.15x)\n", c->second / d->second);
    std::printf("paths: chase tick %.2f ms, %.1f %% of an 80 ms tick (goal under 10 %%)\n", c->second,
                100.0 * c->second * 1e6 / kTickNanos);
  }
  benchmark::Shutdown();
  return 0;
}
