// The script VM against Lua 5.4 and against LuaJIT's interpreter (its JIT off) on the same three programs: a
// counting loop with arithmetic and a branch, recursive Fibonacci, and a loop that calls a trivial native function
// (a C function for Lua), which stands for game scripts, whose time goes into native calls. Prints the VM / Lua
// and VM / LuaJIT time ratios of each (below 1: the VM is faster). LuaJIT's library is opened at run time under its
// own symbol scope, since it exports the same names as Lua 5.4. On a shared machine run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true: the ratios then come from medians of
// interleaved runs, so a burst of load elsewhere does not fall on one side only.
#include <benchmark/benchmark.h>
#include <lua5.4/lua.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

#include "platform/log.h"
#include "ratio_reporter.h"
#include "script/debug_script_vm.h"
#include "script/native_dispatch.h"
#include "script/script_vm.h"
// The bench programs link no test support library; the assembler is compiled in.
#include "support/script_assembler.cpp"

namespace {

using qxn::script::ScriptVM;

// The VM script tests i < n only after the body, so it runs once even for n = 0, where the Lua
// loop would not run at all. The count must stay at least 1 for the programs to match.
constexpr int32_t kLoopCount = 1000000;
// fib(25) is 75025, a number written out in the checks of the VM, Lua and LuaJIT benchmarks.
// Change this and all three need the new value.
constexpr int32_t kFibN = 25;
constexpr int32_t kNativeCalls = 1000000;
// Must equal the SYSCALL operand in the script below, which is plain text and does not follow this
// constant.
constexpr int32_t kIncNative = 0x2F00;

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
.func natives args=1 locals=2 export
top:
  LOADVS 2
  SYSCALL 0x2F00 1 1
  SAVEVS 2
  INCVS 1
  LOADVS2 1 0
  LT
  JEQ top
  LOADVS 2
  VRET
)";

// fib is a local, so its recursion goes through an upvalue and not a global lookup; fibg is the
// global name that the host looks up. "local inc = inc" copies the global when the chunk runs, so
// inc has to be registered before that or natives would call nil.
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
local inc = inc
function natives(n)
  local s = 0
  for i = 0, n - 1 do s = inc(s) end
  return s
end
)";

// Works in unsigned so that a wrap would be defined. Three steps 3k, 3k+1, 3k+2 add 6k - (3k+1) -
// (3k+2) = -3, so for n = 1000000 the 333333 triples give -999999, the last i = 999999 adds
// 1999998, and the result is 999999.
int32_t expectedLoop(int32_t n) {
  uint32_t s = 0;
  for (int32_t i = 0; i < n; ++i) s = i % 3 == 0 ? s + static_cast<uint32_t>(i) * 2 : s - static_cast<uint32_t>(i);
  return static_cast<int32_t>(s);
}

// The benchmarks call the script's functions by number, in the order of the .func blocks: 0 is
// loop, 1 is fib, 2 is natives. Reordering the blocks in the source breaks those calls.
std::unique_ptr<ScriptVM> makeVm(bool debugging = false) {
  // Runs again for every VM made, under the same id. The addition is done in unsigned, so the
  // largest int32 wraps and does not overflow a signed type.
  qxn::script::NativeRegistry::instance().add(
      kIncNative, [](ScriptVM&, int32_t, qxn::script::NativeArgs a) { return static_cast<int32_t>(static_cast<uint32_t>(a[0]) + 1); });
  if (debugging) {
    // no debugger attached: the stop checks, events and counts run and never stop
    auto vm = std::make_unique<qxn::script::DebugScriptVM>();
    // The debugging VM gets its assembled script here, in place of the load call used for the
    // plain one.
    vm->attachDebugger(qxn::test::assembleScript(kVmSource), {});
    return vm;
  }
  auto vm = std::make_unique<ScriptVM>();
  vm->load(qxn::test::assembleScript(kVmSource));
  return vm;
}

// The returned 1 tells Lua how many values on top of the stack are results.
int incLua(lua_State* L) {
  lua_pushinteger(L, lua_tointeger(L, 1) + 1);
  return 1;
}

// The caller owns the state and must close it with lua_close.
lua_State* makeLua() {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "inc", incLua);
  // Compiles the chunk and runs it, which defines the global functions. On failure the message is
  // left on top of the stack.
  if (luaL_dostring(L, kLuaSource) != LUA_OK) {
    std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
    std::abort();
  }
  return L;
}

// The function goes on the stack first, then its argument. lua_pcall replaces both with one
// result, and the pop returns the stack to its old height, so repeated calls in the timed loop do
// not make it grow.
int64_t luaCall(lua_State* L, const char* fn, int64_t arg) {
  lua_getglobal(L, fn);
  lua_pushinteger(L, arg);
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) std::abort();
  int64_t r = lua_tointeger(L, -1);
  lua_pop(L, 1);
  return r;
}

// Shared by the plain and the debugging benchmark, so both time the same calls.
void vmLoop(benchmark::State& state, bool debugging) {
  auto vm = makeVm(debugging);
  int32_t args[] = {kLoopCount};
  // Runs once untimed. The script never sets slots 1 and 2 itself, so a right result also depends
  // on locals starting at zero. After SkipWithError the timed loop below runs no iterations.
  if (vm->callback(0, args) != expectedLoop(kLoopCount)) state.SkipWithError("wrong result");
  for (auto _ : state) benchmark::DoNotOptimize(vm->callback(0, args));
}
void BM_VmLoop(benchmark::State& state) { vmLoop(state, false); }
void BM_DebugVmLoop(benchmark::State& state) { vmLoop(state, true); }

void BM_LuaLoop(benchmark::State& state) {
  lua_State* L = makeLua();
  for (auto _ : state) benchmark::DoNotOptimize(luaCall(L, "loop", kLoopCount));
  lua_close(L);
}

void vmFib(benchmark::State& state, bool debugging) {
  auto vm = makeVm(debugging);
  int32_t args[] = {kFibN};
  if (vm->callback(1, args) != 75025) state.SkipWithError("wrong result");
  for (auto _ : state) benchmark::DoNotOptimize(vm->callback(1, args));
}
void BM_VmFib(benchmark::State& state) { vmFib(state, false); }
void BM_DebugVmFib(benchmark::State& state) { vmFib(state, true); }

void BM_LuaFib(benchmark::State& state) {
  lua_State* L = makeLua();
  if (luaCall(L, "fibg", kFibN) != 75025) state.SkipWithError("wrong result");
  for (auto _ : state) benchmark::DoNotOptimize(luaCall(L, "fibg", kFibN));
  lua_close(L);
}

void vmNatives(benchmark::State& state, bool debugging) {
  auto vm = makeVm(debugging);
  int32_t args[] = {kNativeCalls};
  // The sum starts at 0 and each native call adds one, so the result equals the number of calls.
  if (vm->callback(2, args) != kNativeCalls) state.SkipWithError("wrong result");
  for (auto _ : state) benchmark::DoNotOptimize(vm->callback(2, args));
}
void BM_VmNatives(benchmark::State& state) { vmNatives(state, false); }
void BM_DebugVmNatives(benchmark::State& state) { vmNatives(state, true); }

void BM_LuaNatives(benchmark::State& state) {
  lua_State* L = makeLua();
  if (luaCall(L, "natives", kNativeCalls) != kNativeCalls) state.SkipWithError("wrong result");
  for (auto _ : state) benchmark::DoNotOptimize(luaCall(L, "natives", kNativeCalls));
  lua_close(L);
}

// LuaJIT 2.1 through the few entry points these programs need, looked up in its own library.
struct LuaJit {
  // Left incomplete, as only pointers to it are passed around. Being a type of its own, it cannot
  // be mixed up with the lua_State of the Lua 5.4 header.
  struct State;
  using CFunction = int (*)(State*);
  // The Lua 5.1 API reaches globals through this pseudo-index. Its lua_getglobal and lua_setglobal
  // are macros over getfield and setfield, so the library has no such symbols to look up.
  static constexpr int kGlobals = -10002;  // LUA_GLOBALSINDEX
  State* (*newstate)();
  void (*openlibs)(State*);
  int (*loadstring)(State*, const char*);
  int (*pcall)(State*, int, int, int);
  void (*getfield)(State*, int, const char*);
  void (*setfield)(State*, int, const char*);
  // lua_Integer is ptrdiff_t in the 5.1 API, unlike the 64-bit type of Lua 5.4.
  void (*pushinteger)(State*, ptrdiff_t);
  ptrdiff_t (*tointeger)(State*, int);
  int (*toboolean)(State*, int);
  void (*settop)(State*, int);
  const char* (*tolstring)(State*, int, size_t*);
  void (*pushcclosure)(State*, CFunction, int);
  void (*close)(State*);

  // Loads on the first call and keeps the outcome, null included, so a failed load is not tried
  // again. The table lives until the process ends.
  static const LuaJit* get() {
    static const LuaJit* jit = load();
    return jit;
  }

 private:
  static const LuaJit* load() {
    // RTLD_LOCAL keeps the library's names out of later symbol lookups. RTLD_DEEPBIND makes its
    // own references prefer its own symbols; without it they could bind to Lua 5.4's functions of
    // the same name, which expect a different state layout.
    void* lib = dlopen("libluajit-5.1.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!lib) return nullptr;
    auto* j = new LuaJit;
    bool ok = true;
    // Casts the looked-up address to the type of the pointer it fills; decltype of a reference
    // parameter is a reference, hence the remove_reference. One missing name turns ok false for
    // good.
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      ok = ok && fn;
    };
    sym(j->newstate, "luaL_newstate");
    sym(j->openlibs, "luaL_openlibs");
    sym(j->loadstring, "luaL_loadstring");
    sym(j->pcall, "lua_pcall");
    sym(j->getfield, "lua_getfield");
    sym(j->setfield, "lua_setfield");
    sym(j->pushinteger, "lua_pushinteger");
    sym(j->tointeger, "lua_tointeger");
    sym(j->toboolean, "lua_toboolean");
    sym(j->settop, "lua_settop");
    sym(j->tolstring, "lua_tolstring");
    sym(j->pushcclosure, "lua_pushcclosure");
    sym(j->close, "lua_close");
    // All or nothing: callers test only the table pointer, not each entry.
    if (!ok) {
      delete j;
      return nullptr;
    }
    return j;
  }
};

// Reaches the API through get() and the pointer table on each call, so that indirection is part of
// the time of the natives benchmark.
int incLuaJit(LuaJit::State* L) {
  const LuaJit* j = LuaJit::get();
  j->pushinteger(L, j->tointeger(L, 1) + 1);
  return 1;
}

// A LuaJIT state with the JIT compiler off: every program runs on its interpreter.
LuaJit::State* makeLuaJit(benchmark::State& state) {
  const LuaJit* j = LuaJit::get();
  if (!j) {
    // A missing library skips this benchmark only; the others still run.
    state.SkipWithError("libluajit-5.1.so.2 not found (Debian libluajit-5.1-2)");
    return nullptr;
  }
  LuaJit::State* L = j->newstate();
  j->openlibs(L);
  // Set before the source runs, because the chunk copies inc into a local.
  j->pushcclosure(L, incLuaJit, 0);
  j->setfield(L, LuaJit::kGlobals, "inc");
  // The prefix runs ahead of the function definitions, so the compiler is already off when they
  // are first called.
  std::string source = std::string("jit.off()\njit.flush()\n") + kLuaSource;
  // pcall runs only if loading succeeded. Either failure leaves its message on top of the stack
  // for the print below.
  if (j->loadstring(L, source.c_str()) != 0 || j->pcall(L, 0, 0, 0) != 0) {
    std::fprintf(stderr, "luajit: %s\n", j->tolstring(L, -1, nullptr));
    std::abort();
  }
  // the JIT must really be off
  if (j->loadstring(L, "return jit.status()") != 0 || j->pcall(L, 0, 1, 0) != 0 || j->toboolean(L, -1)) {
    // The state is still returned after this, so that the caller closes it.
    state.SkipWithError("LuaJIT's JIT is still on");
  }
  j->settop(L, 0);
  return L;
}

int64_t luaJitCall(LuaJit::State* L, const char* fn, int64_t arg) {
  const LuaJit* j = LuaJit::get();
  j->getfield(L, LuaJit::kGlobals, fn);
  j->pushinteger(L, static_cast<ptrdiff_t>(arg));
  if (j->pcall(L, 1, 1, 0) != 0) std::abort();
  int64_t r = j->tointeger(L, -1);
  // Drops one value: the slot at -2 becomes the new top. This is what lua_pop(L, 1) stands for.
  j->settop(L, -2);
  return r;
}

// An expected value of 0 means no check, so a program whose true result is 0 cannot be checked
// this way.
void luaJitBench(benchmark::State& state, const char* fn, int64_t arg, int64_t expected) {
  LuaJit::State* L = makeLuaJit(state);
  if (!L) return;
  if (expected && luaJitCall(L, fn, arg) != expected) state.SkipWithError("wrong result");
  for (auto _ : state) benchmark::DoNotOptimize(luaJitCall(L, fn, arg));
  LuaJit::get()->close(L);
}

void BM_LuaJitLoop(benchmark::State& state) { luaJitBench(state, "loop", kLoopCount, 0); }
void BM_LuaJitFib(benchmark::State& state) { luaJitBench(state, "fibg", kFibN, 75025); }
void BM_LuaJitNatives(benchmark::State& state) { luaJitBench(state, "natives", kNativeCalls, kNativeCalls); }

// The extra "min" statistic is computed over repetitions, so it needs more than one of them.
#define VM_BENCHMARK(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", qxn::bench::fastest)
// The function names become the benchmark names, which main looks up as strings. After a rename
// the matching ratio is no longer printed.
VM_BENCHMARK(BM_VmLoop);
VM_BENCHMARK(BM_LuaLoop);
VM_BENCHMARK(BM_VmFib);
VM_BENCHMARK(BM_LuaFib);
VM_BENCHMARK(BM_VmNatives);
VM_BENCHMARK(BM_LuaNatives);
VM_BENCHMARK(BM_LuaJitLoop);
VM_BENCHMARK(BM_LuaJitFib);
VM_BENCHMARK(BM_LuaJitNatives);
VM_BENCHMARK(BM_DebugVmLoop);
VM_BENCHMARK(BM_DebugVmFib);
VM_BENCHMARK(BM_DebugVmNatives);
#undef VM_BENCHMARK

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qxn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Prints nothing if either time is missing, as when --benchmark_filter leaves one out. For
  // example, 30 ms against 40 ms prints 0.75 and "VM at least as fast".
  auto ratio = [&](const char* what, const char* vm, const char* ref, const char* refName) {
    auto a = reporter.times.find(vm), b = reporter.times.find(ref);
    if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
    std::printf("%s: VM / %s time ratio %.2f (%s%s)\n", what, refName, a->second / b->second,
                a->second <= b->second ? "VM at least as fast" : "VM slower",
                reporter.medians.count(vm) ? ", medians" : "");
    auto fa = reporter.fastestTimes.find(vm), fb = reporter.fastestTimes.find(ref);
    if (fa != reporter.fastestTimes.end() && fb != reporter.fastestTimes.end() && fb->second > 0) {
      std::printf("%s: VM / %s time ratio %.2f (fastest runs)\n", what, refName, fa->second / fb->second);
    }
  };
  ratio("counting loop", "BM_VmLoop", "BM_LuaLoop", "Lua 5.4");
  ratio("recursive fib", "BM_VmFib", "BM_LuaFib", "Lua 5.4");
  ratio("native calls", "BM_VmNatives", "BM_LuaNatives", "Lua 5.4");
  ratio("counting loop", "BM_VmLoop", "BM_LuaJitLoop", "LuaJIT interpreter");
  ratio("recursive fib", "BM_VmFib", "BM_LuaJitFib", "LuaJIT interpreter");
  ratio("native calls", "BM_VmNatives", "BM_LuaJitNatives", "LuaJIT interpreter");
  // The plain VM is the divisor here, so a figure above 1 is the cost of the debugging checks.
  auto debugRatio = [&](const char* what, const char* debugVm, const char* vm) {
    auto a = reporter.times.find(debugVm), b = reporter.times.find(vm);
    if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
    std::printf("%s: debugging VM / VM time ratio %.2f%s\n", what, a->second / b->second,
                reporter.medians.count(vm) ? " (medians)" : "");
  };
  debugRatio("counting loop", "BM_DebugVmLoop", "BM_VmLoop");
  debugRatio("recursive fib", "BM_DebugVmFib", "BM_VmFib");
  debugRatio("native calls", "BM_DebugVmNatives", "BM_VmNatives");
  benchmark::Shutdown();
  return 0;
}
