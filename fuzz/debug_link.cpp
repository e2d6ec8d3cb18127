// The debugger thread's command reader over arbitrary bytes, against a small program VM that is not running:
// every command is read, checked and answered or refused, and the end of the input ends the thread.
#include <cstdint>
#include <thread>

#include "platform/log.h"
#include "script/debug_script_vm.h"
#include "support/byte_pipe.h"
#include "support/script_assembler.h"

using namespace qxn;

namespace {
struct Quiet : platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
  using platform::OutputStream::write;
};

const std::vector<uint8_t>& fixture() {
  static const std::vector<uint8_t> bytes = test::assembleScript(
      ".globals 4\n.stack 32\n.string \"s\"\n.func s0 locals=2\nLOAD8 3\nALLOC 3\nSAVEV 0\nLOAD8 2\nALLOC 9\nSAVEV 1\nRET\n"
      ".func f args=1 locals=1\nLOADVS 0\nVRET\n");
  return bytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    platform::Log::out().setStream(std::make_shared<Quiet>());
    platform::Log::err().setStream(std::make_shared<Quiet>());
    return true;
  }();
  (void)quiet;
  test::BytePipe toVm, fromVm;
  script::DebugLink::installOpener([&](const std::string&, int) {
    return std::make_shared<script::DebugLink>(toVm.in(), fromVm.out(), [&] { fromVm.close(); });
  });
  {
    auto vm = std::make_shared<script::DebugScriptVM>();
    toVm.writeInts({0});
    vm->attachDebugger(fixture(), {});
    vm->setStepMode(0);
    vm->callback(0);  // a heap array and an object array to describe, dump and modify
    {
      test::BytePipe::Out out(toVm);
      out.write(data, size);
    }
    toVm.close();
    while (vm->isLinked()) std::this_thread::yield();
    vm->release();
  }
  script::DebugLink::resetOpener();
  return 0;
}
