// Loads arbitrary bytes as a compiled script file and, when they load, runs every entry function with a step
// budget, a pausing native and callbacks from natives: nothing may crash, hang or touch memory it does not own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/log.h"
#include "script/natives/native_dispatch.h"
#include "script/script_vm.h"

namespace {

using namespace qxn::script;

struct Quiet : qxn::platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
  using qxn::platform::OutputStream::write;
};

struct Owner : ScriptOwner {
  explicit Owner(Kind k) : kind(k) {}
  Kind ownerKind() const override { return kind; }
  std::string ownerName() const override { return "fuzz"; }
  Kind kind;
};

// The library every fuzzed program may name: itself a fuzzed file is not needed, one fixed module will do.
struct Host : VmHost {
  std::shared_ptr<ScriptVM> findProgram(const std::u16string&) override { return library; }
  std::shared_ptr<ScriptVM> library;
};

void setUp() {
  auto quiet = std::make_shared<Quiet>();
  qxn::platform::Log::out().setStream(quiet);
  qxn::platform::Log::err().setStream(quiet);
  auto& natives = qxn::natives::NativeRegistry::instance();
  // pause, resume, and natives that hand out objects and call back in
  natives.add(0x2001, [](ScriptVM& vm, int32_t, NativeArgs) {
    vm.suspend();
    return 0;
  });
  natives.add(0x2002, [](ScriptVM& vm, int32_t, NativeArgs a) {
    vm.resume(a[0]);
    return 0;
  });
  natives.add(0x2003, [](ScriptVM& vm, int32_t, NativeArgs a) { return vm.registerObject(makeIntArray(static_cast<size_t>(a[0] & 63))); });
  natives.add(0x2004, [](ScriptVM& vm, int32_t, NativeArgs a) { return vm.callback(a[0] & 0xFFFF); });
  natives.add(0x2005, [](ScriptVM& vm, int32_t, NativeArgs a) { return vm.retainHandle(a[0]); });
  natives.add(0x2006, [](ScriptVM& vm, int32_t, NativeArgs a) {
    vm.freeHandle(a[0]);
    return ScriptVM::arrayLength(vm.resolveHandle(a[1]));
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (setUp(), true);
  (void)ready;
  static auto host = [] {
    auto h = std::make_shared<Host>();
    h->library = std::make_shared<ScriptVM>();
    VmHost::set(h);
    return h;
  }();
  if (size < 1) return 0;
  // the last byte picks the owner kind; the rest is the file
  auto owner = std::make_shared<Owner>(static_cast<ScriptOwner::Kind>(data[size - 1] % 3));
  ScriptVM vm(owner);
  try {
    vm.load(std::span<const uint8_t>(data, size - 1));
  } catch (const std::exception&) {
    return 0;
  }
  try {
    host->library->release();
    host->library->load(std::span<const uint8_t>(data, size - 1));
    vm.linkLibraries();
  } catch (const std::exception&) {
    // runs on its own module table
  }
  size_t functions = vm.functionTable().size() / 3;
  std::vector<int32_t> args{1, -1, 0x7FFFFFFF, static_cast<int32_t>(0x80000000), 3, 0x4C000080};
  for (size_t f = 0; f < functions && f < 8; ++f) {
    vm.setStepBudget(4000);
    int32_t ref = static_cast<int32_t>(f);
    size_t argc = (vm.functionTable()[3 * f] >> 16) & 0xFF;
    vm.execute(ref, std::span<const int32_t>(args.data(), std::min(argc, args.size())));
    vm.setStepBudget(4000);
    vm.callback(ref);
    vm.resume(5);
    vm.setStepBudget(4000);
    vm.callSlot(ScriptVM::kSlotUi);
  }
  vm.setStepBudget(4000);
  vm.callByName(u"main");
  // handle operations on values the script left behind
  for (int32_t h : std::vector<int32_t>(vm.stack().begin(), vm.stack().begin() + std::min<size_t>(vm.stack().size(), 8))) {
    try {
      vm.resolveHandle(h);
      vm.loadElement(h, 1);
      vm.storeElement(h, 0, h);
      vm.intOf(h);
    } catch (const std::exception&) {
    }
    vm.retainHandle(h);
  }
  vm.describePosition();
  vm.release();
  return 0;
}
