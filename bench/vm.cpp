// The script VM against Lua 5.4 on the same two algorithms: a counting loop with arithmetic and a branch, and
// recursive Fibonacci. Prints the VM / Lua time ratio of each (below 1: the VM is faster). On a shared machine run
// with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true: the ratios then come from medians of
// interleaved runs, so a burst of load elsewhere does not fall on one side only.
#include <benchmark/benchmark.h>
#include <lua5.4/lua.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/log.h"
#include "script/script_vm.h"
// The bench programs link no test support library; the assembler is compiled in.
#include "support/script_assembler.cpp"

namespace {

using qxn::script::ScriptVM;

constexpr int32_t kLoopCount = 1000000;
constexpr int32_t kFibN = 25;

// s = 0; for i in 0 .. n-1: if i % 3 == 0 then s += i * 2 else s -= i
const char* kVmSource = R"(
.stack 4096
.func loop args=1 locals=2 export
top:
  LOADVS8 1 3
  MOD
  EQ8 0
  JNE other
  LOADVS2 2 1
  LOAD8 2
  MUL
  ADD
  SAVEVS 2
  JMP next
other:
  LOADVS2 2 1
  SUB
  SAVEVS 2
next:
  INCVS 1
  LOADVS2 1 0
  LT
  JEQ top
  LOADVS 2
  VRET
.func fib args=1 export
  LOADVS 0
  LT8 2
  JEQ small
  LOADVS8 0 1
  SUB
  CALL 1 fib
  LOADVS8 0 2
  SUB
  CALL 1 fib
  ADD
  VRET
small:
  LOADVS 0
  VRET
)";

const char* kLuaSource = R"(
function loop(n)
  local s = 0
  for i = 0, n - 1 do
    if i % 3 == 0 then s = s + i * 2 else s = s - i end
  end
  return s
end
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
fibg = fib
)";

int32_t expectedLoop(int32_t n) {
  uint32_t s = 0;
  for (int32_t i = 0; i < n; ++i) s = i % 3 == 0 ? s + static_cast<uint32_t>(i) * 2 : s - static_cast<uint32_t>(i);
  return static_cast<int32_t>(s);
}

std::unique_ptr<ScriptVM> makeVm() {
  auto vm = std::make_unique<ScriptVM>();
  vm->load(qxn::test::assembleScript(kVmSource));
  return vm;
}

lua_State* makeLua() {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, kLuaSource) != LUA_OK) {
    std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
    std::abort();
  }
  return L;
}

int64_t luaCall(lua_State* L, const char* fn, int64_t arg) {
  lua_getglobal(L, fn);
  lua_pushinteger(L, arg);
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) std::abort();
  int64_t r = lua_tointeger(L, -1);
  lua_pop(L, 1);
  return r;
}

void BM_VmLoop(benchmark::State& state) {
  auto vm = makeVm();
  int32_t args[] = {kLoopCount};
  if (vm->callback(0, args) != expectedLoop(kLoopCount)) state.SkipWithError("wrong result");
  for (auto _ : state) benchmark::DoNotOptimize(vm->callback(0, args));
}

void BM_LuaLoop(benchmark::State& state) {
  lua_State* L = makeLua();
  for (auto _ : state) benchmark::DoNotOptimize(luaCall(L, "loop", kLoopCount));
  lua_close(L);
}

void BM_VmFib(benchmark::State& state) {
  auto vm = makeVm();
  int32_t args[] = {kFibN};
  if (vm->callback(1, args) != 75025) state.SkipWithError("wrong result");
  for (auto _ : state) benchmark::DoNotOptimize(vm->callback(1, args));
}

void BM_LuaFib(benchmark::State& state) {
  lua_State* L = makeLua();
  if (luaCall(L, "fibg", kFibN) != 75025) state.SkipWithError("wrong result");
  for (auto _ : state) benchmark::DoNotOptimize(luaCall(L, "fibg", kFibN));
  lua_close(L);
}

BENCHMARK(BM_VmLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VmFib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaFib)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration to print the ratios after the table: with repetitions the median
// (the machine is shared, single runs vary), else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
          times[name] = run.GetAdjustedRealTime();
          medians.insert(name);
        }
      } else if (!medians.count(name)) {
        times[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* vm, const char* lua) {
    auto a = reporter.times.find(vm), b = reporter.times.find(lua);
    if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
    std::printf("%s: VM / Lua 5.4 time ratio %.2f (%s%s)\n", what, a->second / b->second,
                a->second <= b->second ? "VM at least as fast" : "VM slower",
                reporter.medians.count(vm) ? ", medians" : "");
  };
  ratio("counting loop", "BM_VmLoop", "BM_LuaLoop");
  ratio("recursive fib", "BM_VmFib", "BM_LuaFib");
  benchmark::Shutdown();
  return 0;
}
