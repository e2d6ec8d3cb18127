// The native call frame's cost. The loop of bench_vm that calls a trivial native a million times, once with the
// native as a raw registry lambda (the reference) and once as a natives::Call handler that reads its one argument
// through the checked accessor; prints Call / raw (goal: at most 1.10). Then native 0x0023 (a string's length)
// through the VM against its handler called directly, which shows what the interpreter adds to a real native.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "natives/call.h"
#include "natives/natives.h"
#include "ratio_reporter.h"
#include "script/handles.h"
#include "script/native_dispatch.h"
#include "script/script_vm.h"
// The bench programs link no test support library; the assembler is compiled in.
#include "support/script_assembler.cpp"

namespace {

using qxn::script::NativeArgs;
using qxn::script::ScriptVM;

constexpr int32_t kCalls = 1000000;
constexpr int32_t kRawNative = 0x2F00, kCallNative = 0x2F01;

// Calls native id kCalls times; push: the instruction that pushes its one argument.
std::string loopSource(int32_t id, const std::string& push) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(id));
  return ".stack 4096\n.string \"a string of some length\"\n.func natives args=1 locals=2 export\ntop:\n  " + push +
         "\n  SYSCALL " + hex +
         " 1 1\n  SAVEVS 2\n  INCVS 1\n  LOADVS2 1 0\n  LT\n  JEQ top\n  LOADVS 2\n  VRET\n";
}

int32_t incByCall(qxn::natives::Call& c) { return static_cast<int32_t>(static_cast<uint32_t>(c.i(0)) + 1); }

std::unique_ptr<ScriptVM> makeVm(int32_t id) {
  auto& registry = qxn::script::NativeRegistry::instance();
  registry.add(kRawNative, [](ScriptVM&, int32_t, NativeArgs a) {
    return static_cast<int32_t>(static_cast<uint32_t>(a[0]) + 1);
  });
  registry.add(kCallNative, qxn::natives::native<incByCall>);
  auto vm = std::make_unique<ScriptVM>();
  vm->load(qxn::test::assembleScript(loopSource(id, "LOADVS 2")));
  return vm;
}

void loop(benchmark::State& state, int32_t id) {
  auto vm = makeVm(id);
  int32_t args[] = {kCalls};
  if (vm->callback(0, args) != kCalls) state.SkipWithError("wrong result");
  for (auto _ : state) benchmark::DoNotOptimize(vm->callback(0, args));
}
void BM_RawLambda(benchmark::State& state) { loop(state, kRawNative); }
void BM_CallHandler(benchmark::State& state) { loop(state, kCallNative); }

// 0x0023 on a string constant (handle 0x80000000, pushed each time).
const std::string kLengthSource = loopSource(0x0023, "LOAD32 -2147483648");

void BM_LengthThroughVm(benchmark::State& state) {
  qxn::natives::install();
  if (!qxn::script::NativeRegistry::instance().find(0x0023)) {
    state.SkipWithError("0x0023 has no handler yet");
    return;
  }
  auto vm = std::make_unique<ScriptVM>();
  vm->load(qxn::test::assembleScript(kLengthSource));
  int32_t args[] = {kCalls};
  for (auto _ : state) benchmark::DoNotOptimize(vm->callback(0, args));
}

void BM_LengthDirect(benchmark::State& state) {
  qxn::natives::install();
  auto handler = qxn::script::NativeRegistry::instance().find(0x0023);
  if (!handler || !handler->direct()) {
    state.SkipWithError("0x0023 has no handler yet");
    return;
  }
  auto vm = std::make_unique<ScriptVM>();
  vm->load(qxn::test::assembleScript(kLengthSource));
  std::vector<int32_t> buffer(ScriptVM::kArgBufferWords);
  buffer[0] = qxn::script::handle::makeStringHandle(0, 0);
  auto direct = handler->direct();
  for (auto _ : state) {
    int32_t s = 0;
    for (int32_t i = 0; i < kCalls; ++i) {
      benchmark::DoNotOptimize(buffer.data());
      s = direct(*vm, 0x0023, NativeArgs(buffer, 1));
    }
    benchmark::DoNotOptimize(s);
  }
}

#define NATIVE_BENCHMARK(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", qxn::bench::fastest)
NATIVE_BENCHMARK(BM_RawLambda);
NATIVE_BENCHMARK(BM_CallHandler);
NATIVE_BENCHMARK(BM_LengthThroughVm);
NATIVE_BENCHMARK(BM_LengthDirect);
#undef NATIVE_BENCHMARK

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qxn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* a, const char* b, const char* goal) {
    auto x = reporter.times.find(a), y = reporter.times.find(b);
    if (x == reporter.times.end() || y == reporter.times.end() || y->second <= 0) {
      std::printf("%s: not measured\n", what);
      return;
    }
    std::printf("%s: time ratio %.2f%s\n", what, x->second / y->second, goal);
  };
  ratio("Call handler / raw lambda", "BM_CallHandler", "BM_RawLambda", " (goal <= 1.10)");
  ratio("0x0023 through the VM / called directly", "BM_LengthThroughVm", "BM_LengthDirect", "");
  benchmark::Shutdown();
  return 0;
}
