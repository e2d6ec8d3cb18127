// The world-view handlers against decoding the same bytes alone, in the same run: a 194 of 255 entering NPC
// records (each unit made, registered and its details asked for) and 500 195s for known units (position, move
// and state: each a server move). The ratios are the handlers' own cost over reading the fields. Goal: that 194
// under 1 ms, a tenth of one 10 ms step of the drain's budget.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "net/net_manager.h"
#include "net/net_message.h"
#include "net/net_session.h"
#include "platform/log.h"
#include "ratio_reporter.h"
#include "support/memory_connection.h"
#include "world/game_world.h"
#include "world/other_units.h"
#include "world/own_role.h"
#include "world/unit_view.h"
#include "world/world_sync.h"

namespace {

using namespace qxn;

// Swallows log output, so that no terminal writes fall into the timed sections.
struct Discard : platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

// 255 is the most that the list's one-byte count can hold.
constexpr int32_t kRecords = 255, kUpdates = 500;

// Highest byte first: 10000 is written as 0, 0, 39, 16. The cast makes the shift work on the bit
// pattern for negative values too.
void put32(std::vector<uint8_t>& b, int32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> s));
}
// Keeps the low 16 bits, high byte first: 300 becomes 1, 44.
void put16(std::vector<uint8_t>& b, int32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// Two bytes of message number, a count byte, then 11 bytes per record (1 + 4 + 4 + 2), 2808 in
// all. BM_ViewListDecode repeats this layout read by read, so change both together.
std::vector<uint8_t> viewList() {
  std::vector<uint8_t> b{0, 194, static_cast<uint8_t>(kRecords)};
  for (int32_t i = 0; i < kRecords; ++i) {
    b.push_back(3);
    put32(b, i);
    put32(b, 10000 + i);
    put16(b, 57);
  }
  return b;
}

std::vector<std::vector<uint8_t>> updates() {
  std::vector<std::vector<uint8_t>> all;
  for (int32_t i = 0; i < kUpdates; ++i) {
    std::vector<uint8_t> b{0, 195, 0xD3};
    // Wraps round the ids of viewList, so each update meets a listed unit. Updates 255 to 499 hit
    // the first 245 units a second time.
    put32(b, 10000 + i % kRecords);
    put16(b, 5);
    put16(b, 100 + i % 50);
    put16(b, 60 + i % 40);
    b.push_back(45);
    put32(b, 4096 + i);
    b.push_back(4);
    // Two 16-bit halves in one int, written as the bytes 0, 120, 0, 70.
    put32(b, (120 << 16) | 70);
    // Alternates 0 and 1. As 255 is odd, a unit's second update carries the other value.
    put16(b, i & 1);
    all.push_back(std::move(b));
  }
  return all;
}

std::shared_ptr<world::GameWorld> makeWorld() {
  auto w = std::make_shared<world::GameWorld>();
  auto own = world::Unit::make<world::OwnRole>(1);
  own->view().setMapId(5);
  own->view().setLayer(2);
  w->setOwnRole(own);
  w->addUnit(own);
  return w;
}

// Each iteration handles the list in a new world, so that all the records are entering units and
// none is already known. Building and clearing that world happens with the timer paused.
void BM_ViewList(benchmark::State& state) {
  const std::vector<uint8_t> bytes = viewList();
  std::shared_ptr<world::GameWorld> w;
  for (auto _ : state) {
    state.PauseTiming();
    if (w) w->reset();
    w = makeWorld();
    net::NetSession::resetForTests();
    // Made anew each time, since reading moves the message's position forward.
    net::NetMessage m(bytes);
    state.ResumeTiming();
    world::WorldSync::onUnitViewList(*w, m);
  }
  w->reset();
}

// Reads the same fields as the list holds and does nothing with them but add them up. The sum's
// value has no meaning; it only keeps the reads from being optimised away.
void BM_ViewListDecode(benchmark::State& state) {
  const std::vector<uint8_t> bytes = viewList();
  int64_t sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    net::NetMessage m(bytes);
    state.ResumeTiming();
    const int32_t count = m.readUnsignedByte();
    for (int32_t i = 0; i < count; ++i) {
      const int32_t head = m.readUnsignedByte();
      sum += head + m.readInt() + m.readInt();
      // A record whose head has the top bit set carries no short. The head here is 3, so the short
      // is read for each record.
      if ((head & 0x80) == 0) sum += m.readUnsignedShort();
    }
  }
  benchmark::DoNotOptimize(sum);
}

void BM_Updates(benchmark::State& state) {
  std::vector<net::NetMessage> messages;
  for (auto& b : updates()) messages.emplace_back(std::move(b));
  std::shared_ptr<world::GameWorld> w = makeWorld();
  net::NetMessage list(viewList());
  // Makes the units known before timing starts, so the loop measures updates alone.
  world::WorldSync::onUnitViewList(*w, list);
  for (auto _ : state) {
    for (auto& m : messages) world::WorldSync::onUnitUpdate(*w, m);
    // Paused once per pass of 500 messages and not once per message, which keeps the timer's own
    // cost small.
    state.PauseTiming();
    net::NetSession::resetForTests();
    state.ResumeTiming();
  }
  w->reset();
}

void BM_UpdatesDecode(benchmark::State& state) {
  std::vector<net::NetMessage> messages;
  for (auto& b : updates()) messages.emplace_back(std::move(b));
  int64_t sum = 0;
  for (auto _ : state) {
    for (auto& m : messages) {
      // The messages are reused by each pass, so each goes back to its start first.
      m.rewind();
      sum += m.readUnsignedByte() + m.readInt();
      // A factor of 2 weights one read and does not stand for two. The reads here add up to 23
      // bytes, the 25 of an update less its message number.
      sum += m.readUnsignedShort() + 2 * m.readUnsignedShort() + 2 * m.readUnsignedShort();
      sum += 2 * m.readUnsignedByte() + m.readInt() + 2 * m.readUnsignedByte() + m.readInt();
      sum += m.readShort();
    }
  }
  benchmark::DoNotOptimize(sum);
}

}  // namespace

int main(int argc, char** argv) {
  platform::Log::out().setStream(std::make_shared<Discard>());
  platform::Log::err().setStream(std::make_shared<Discard>());
  // Installed before any benchmark runs, as the handlers ask for unit details through the session;
  // cleared again at the end.
  net::NetManager::setSession(test::idleSession());
  using Run = void (*)(benchmark::State&);
  const std::pair<const char*, Run> runs[] = {{"world_messages/view_list", BM_ViewList},
                                              {"world_messages/view_list_decode", BM_ViewListDecode},
                                              {"world_messages/updates", BM_Updates},
                                              {"world_messages/updates_decode", BM_UpdatesDecode}};
  for (const auto& [name, fn] : runs)
    benchmark::RegisterBenchmark(name, fn)->MinTime(0.1)->Repetitions(7)->ReportAggregatesOnly(true)->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return bench::fastest(v); });
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // Goes right after the program name and so before the user's own flags, which are parsed later
  // and can override it. The vector points into the string, which must outlive Initialize.
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Gives 0 for a benchmark that did not run, which the checks below use to avoid dividing by it.
  auto time = [&](const char* name) {
    auto it = reporter.times.find(name);
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  const double list = time("world_messages/view_list"), listDecode = time("world_messages/view_list_decode");
  const double upd = time("world_messages/updates"), updDecode = time("world_messages/updates_decode");
  // Times are in nanoseconds, the library's default unit, so dividing by 1e6 gives milliseconds:
  // 800000 prints as 0.800.
  if (listDecode > 0)
    std::printf("194 of %d entering records / decoding alone time ratio %.1f; %.3f ms per 194 (goal under 1 ms)\n",
                kRecords, list / listDecode, list / 1e6);
  if (updDecode > 0) std::printf("%d 195s / decoding alone time ratio %.1f\n", kUpdates, upd / updDecode);
  benchmark::Shutdown();
  net::NetManager::setSession(nullptr);
  return 0;
}
