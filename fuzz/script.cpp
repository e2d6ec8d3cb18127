// Loads arbitrary bytes as a compiled script file and, when they load, runs every entry function with a step
// budget, a pausing native and callbacks from natives: nothing may crash, hang or touch memory it does not own,
// and dispatching runs of instructions at once must not change what a run leaves. The input also draws a small
// registry of a program and four libraries with arbitrary library lists (names missing, cyclic, self) that the
// program registry must load or refuse whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "core/gzip_inflater.h"
#include "platform/log.h"
#include "script/native_dispatch.h"
#include "script/script_vm.h"
#include "script/vm_game.h"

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
  auto& natives = qxn::script::NativeRegistry::instance();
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

// Loads and runs the input as the fuzzer's program; what every call left (results, registers, stack words,
// globals) goes into the trace.
void runInput(std::span<const uint8_t> file, ScriptOwner::Kind kind, bool fused, Host& host,
              std::vector<int32_t>& trace) {
  auto owner = std::make_shared<Owner>(kind);
  ScriptVM vm(owner);
  vm.setFusedDispatch(fused);
  try {
    vm.load(file);
  } catch (const std::exception&) {
    return;
  }
  try {
    host.library->release();
    host.library->setFusedDispatch(fused);
    host.library->load(file);
    vm.linkLibraries();
  } catch (const std::exception&) {
    // runs on its own module table
  }
  auto record = [&](int32_t result) {
    trace.insert(trace.end(), {result, vm.sp(), vm.fp(), vm.pc(), vm.fn(), vm.mod(), vm.depth()});
  };
  size_t functions = vm.functionTable().size() / 3;
  std::vector<int32_t> args{1, -1, 0x7FFFFFFF, static_cast<int32_t>(0x80000000), 3, 0x4C000080};
  for (size_t f = 0; f < functions && f < 8; ++f) {
    vm.setStepBudget(4000);
    int32_t ref = static_cast<int32_t>(f);
    size_t argc = (vm.functionTable()[3 * f] >> 16) & 0xFF;
    vm.execute(ref, std::span<const int32_t>(args.data(), std::min(argc, args.size())));
    record(0);
    vm.setStepBudget(4000);
    record(vm.callback(ref));
    vm.resume(5);
    vm.setStepBudget(4000);
    vm.callSlot(ScriptVM::kSlotUi);
    record(0);
  }
  vm.setStepBudget(4000);
  record(vm.callByName(u"main"));
  trace.insert(trace.end(), vm.stack().begin(), vm.stack().end());
  trace.insert(trace.end(), vm.globals().begin(), vm.globals().end());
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
}

// A version-1 file with six functions that return at once and the given library names.
std::vector<uint8_t> fileNaming(const std::vector<std::u16string>& libs, bool library) {
  std::vector<uint8_t> b = {0x45, 0x47, 0x4C, 0x01, 0, static_cast<uint8_t>(library ? 1 : 0), 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 16, 0, 0, 0, 0, 0, 0};
  auto u16 = [&](uint32_t v) { b.insert(b.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); };
  b.insert(b.end(), {0x43, 0x54});
  u16(6);
  b.insert(b.end(), {0, 0, 0, 6 * 8});
  for (int f = 0; f < 6; ++f) b.insert(b.end(), {0, 0, 0, 0, 0, 0, 1, 37});  // RET
  b.insert(b.end(), {0x43, 0x42, 0, 0, 0, 0});
  b.insert(b.end(), {0x4C, 0x42});
  u16(static_cast<uint32_t>(libs.size()));
  u16(static_cast<uint32_t>(libs.size() * 5));
  for (const auto& name : libs) {
    b.push_back(2);
    for (char16_t c : name) u16(c);
  }
  return b;
}

// The GZIP form of bytes in one stored block, as the resource store keeps ".etf" files.
std::vector<uint8_t> gzipStored(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> gz = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF, 1};
  uint16_t n = static_cast<uint16_t>(raw.size());
  gz.insert(gz.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                       static_cast<uint8_t>(~n >> 8)});
  gz.insert(gz.end(), raw.begin(), raw.end());
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) gz.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le32(qxn::core::GzipInflater::crc32(0, raw.data(), raw.size()));
  le32(static_cast<uint32_t>(raw.size()));
  return gz;
}

struct Files : ProgramServices {
  std::optional<std::vector<uint8_t>> resourceBytes(const std::string& name) override {
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::vector<uint8_t>> files;
};

// Program "N0" and libraries "N1" to "N4"; each names up to three of "N0" to "N4" or "NX" (never stored).
void runRegistry(std::span<const uint8_t> data) {
  if (data.size() < 20) return;
  VMGame::resetForTests();
  VmHost::reset();
  auto files = std::make_shared<Files>();
  for (int i = 0; i < 5; ++i) {
    std::vector<std::u16string> libs;
    for (int k = 0; k < data[i] % 4; ++k) {
      int target = data[5 + 3 * i + k] % 6;
      libs.push_back(target == 5 ? u"NX" : u"N" + std::u16string(1, static_cast<char16_t>(u'0' + target)));
    }
    files->files["N" + std::to_string(i) + ".etf"] = gzipStored(fileNaming(libs, i > 0));
  }
  ProgramServices::set(files);
  int32_t id = VMGame::load(u"N0", VMGame::kPlain);
  // loaded whole or refused whole
  if ((id == 0) != (VMGame::find(u"N0") == nullptr)) __builtin_trap();
  // every registered program's libraries are registered before it
  auto programs = VMGame::programList();
  for (size_t i = 0; i < programs->size(); ++i) {
    auto vm = (*programs)[i]->vm();
    for (size_t m = 1; vm && m < vm->moduleCount(); ++m) {
      bool before = false;
      for (size_t j = 0; j < i; ++j) before = before || (*programs)[j]->vm().get() == vm->module(m);
      if (!before && vm->module(m) != vm.get()) __builtin_trap();
    }
  }
  VMGame::cycleAll();
  VMGame::destroyAll();
  ProgramServices::reset();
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
  auto kind = static_cast<ScriptOwner::Kind>(data[size - 1] % 3);
  std::span<const uint8_t> file(data, size - 1);
  // fused dispatch must leave exactly what single steps leave
  std::vector<int32_t> fused, single;
  runInput(file, kind, true, *host, fused);
  runInput(file, kind, false, *host, single);
  if (fused != single) __builtin_trap();
  runRegistry(std::span<const uint8_t>(data, size));
  VmHost::set(host);
  return 0;
}
