// The debugger link, played by the test over an in-memory pipe pair: the handshake, a wrong magic, step modes,
// breakpoints with their stops and continues, inspection and the call stack while stopped, function events,
// and the end of the debugger thread.
#include <condition_variable>
#include <deque>

#include "script/debug_script_vm.h"
#include "support/wait.h"
#include "vm_fixture.h"

namespace qxn::test {
namespace {

using script::DebugLink;
using script::DebugScriptVM;

// One direction of a link: bytes written are read on the other side; reads wait; close ends both.
class Pipe {
 public:
  struct In : net::InputStream {
    explicit In(Pipe& p) : pipe(p) {}
    using net::InputStream::read;
    int64_t read(uint8_t* buffer, size_t size) override {
      std::unique_lock lock(pipe.mutex);
      pipe.cv.wait(lock, [&] { return !pipe.bytes.empty() || pipe.closed; });
      if (pipe.bytes.empty()) return -1;
      size_t n = 0;
      while (n < size && !pipe.bytes.empty()) {
        buffer[n++] = pipe.bytes.front();
        pipe.bytes.pop_front();
      }
      return static_cast<int64_t>(n);
    }
    void close() override { pipe.close(); }
    Pipe& pipe;
  };
  struct Out : net::OutputStream {
    explicit Out(Pipe& p) : pipe(p) {}
    using net::OutputStream::write;
    void write(const uint8_t* data, size_t size) override {
      std::lock_guard lock(pipe.mutex);
      if (pipe.closed) throw net::IoError("pipe closed");
      pipe.bytes.insert(pipe.bytes.end(), data, data + size);
      pipe.cv.notify_all();
    }
    Pipe& pipe;
  };
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    cv.notify_all();
  }
  void writeInts(std::initializer_list<int32_t> values) {
    Out out(*this);
    net::DataOutputStream data(std::shared_ptr<net::OutputStream>(&out, [](auto*) {}));
    for (int32_t v : values) data.writeInt(v);
  }
  std::shared_ptr<In> in() { return std::make_shared<In>(*this); }
  std::shared_ptr<Out> out() { return std::make_shared<Out>(*this); }

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<uint8_t> bytes;
  bool closed = false;
};

class DebugLinkTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    DebugLink::installOpener([this](const std::string& host, int port) {
      EXPECT_EQ(host, "127.0.0.1");
      EXPECT_EQ(port, 32167);
      return std::make_shared<DebugLink>(toVm.in(), fromVm.out(), [this] { fromVm.close(); });
    });
    reader = std::make_unique<net::DataInputStream>(fromVm.in());
  }
  void TearDown() override {
    DebugLink::resetOpener();
    VmTest::TearDown();
  }
  int32_t readInt() { return reader->readInt(); }
  // The next frame's type, after its magic.
  int32_t frame() {
    EXPECT_EQ(readInt(), DebugLink::kMagic);
    return readInt();
  }
  // Skips function events up to the next frame of another type.
  int32_t frameSkippingEvents() {
    for (;;) {
      int32_t type = frame();
      if (type != 15) return type;
      reader->readBoolean();
      readInt();
      readInt();
    }
  }
  void send(std::initializer_list<int32_t> values) { toVm.writeInts(values); }

  Pipe toVm, fromVm;
  std::unique_ptr<net::DataInputStream> reader;
};

const char* kProgram =
    ".globals 2\n.stack 64\n.func s0\nRET\n.func s1\nRET\n.func s2\nRET\n"
    ".func f locals=1\nLOAD8 4\nSAVEVS 0\nLOAD8 1\nLOADVS 0\nADD\nVRET\n"
    ".func outer\nCALL 0 f\nVRET\n";

TEST_F(DebugLinkTest, HandshakeBreakpointsStopsInspectionAndEvents) {
  auto owner = std::make_shared<NamedOwner>("dbg");
  auto vm = std::make_shared<DebugScriptVM>(owner);
  const std::vector<uint8_t> file = assembleScript(kProgram), debugFile{1, 2, 3};
  send({77});  // the debugger's ready word, read by the handshake
  vm->attachDebugger(file, debugFile);
  ASSERT_TRUE(vm->isLinked());
  EXPECT_EQ(readInt(), static_cast<int32_t>(file.size()));
  EXPECT_EQ(reader->readBytes(file.size()), file);
  EXPECT_EQ(readInt(), 3);
  EXPECT_EQ(reader->readBytes(3), debugFile);

  // a wrong magic costs one int; then run mode and a breakpoint on the first 5 bytes of function 3
  send({0x11111111, DebugLink::kMagic, 3, 0, DebugLink::kMagic, 4, 3, 0, 5, DebugLink::kMagic, 4, 99 << 12, 0, 1});
  ASSERT_TRUE(waitFor([&] { return vm->stepMode() == 0 && vm->breakpoints()->size() == 1; }));

  std::atomic<int32_t> result{-1};
  std::thread script([&] { result = vm->callback(4); });
  EXPECT_EQ(frame(), 15);  // the host call's entry
  EXPECT_TRUE(reader->readBoolean());
  EXPECT_EQ(readInt(), 4);
  readInt();
  // LOAD8 4 at 0, SAVEVS 0 at 2: both lie in [0, 5); LOAD8 1 at 7 does not
  for (int32_t pc : {0, 2}) {
    ASSERT_EQ(frameSkippingEvents(), 0);
    EXPECT_EQ(readInt(), 3);
    EXPECT_EQ(readInt(), pc);
    EXPECT_EQ(readInt(), 3);
    if (pc == 2) {
      send({DebugLink::kMagic, 6});  // the call stack while stopped
      ASSERT_EQ(frame(), 7);
      EXPECT_EQ(readInt(), 2);
      EXPECT_EQ(readInt(), 3);
      EXPECT_EQ(readInt(), 2);
      EXPECT_EQ(readInt(), 4);
      EXPECT_EQ(readInt(), 0);  // the CALL at the start of "outer"
      send({DebugLink::kMagic, 2, static_cast<int32_t>(0x80000000u)});  // local 0 of the frame: not yet stored
      ASSERT_EQ(frame(), 1);
      EXPECT_EQ(reader->readUnsignedShort(), 1);
      EXPECT_EQ(reader->readByte(), '0');
    }
    send({DebugLink::kMagic, 0, 0});
  }
  script.join();
  EXPECT_EQ(result.load(), 5);

  // a bad modify index is refused and the loop goes on; then a good one
  send({DebugLink::kMagic, 16, 0, 99, 1, DebugLink::kMagic, 16, 0, 1, 42, DebugLink::kMagic, 2, 1});
  ASSERT_EQ(frameSkippingEvents(), 1);
  EXPECT_EQ(reader->readUnsignedShort(), 2);
  EXPECT_EQ(reader->readByte(), '4');
  EXPECT_EQ(reader->readByte(), '2');

  vm->release();  // ends the debugger thread and closes the link
  EXPECT_FALSE(vm->isLinked());
}

TEST_F(DebugLinkTest, AnIoErrorDisconnectsAndTheVmRunsOn) {
  auto owner = std::make_shared<NamedOwner>("dbg");
  auto vm = std::make_shared<DebugScriptVM>(owner);
  send({0});
  vm->attachDebugger(assembleScript(kProgram), {});
  send({DebugLink::kMagic, 3, 0});
  ASSERT_TRUE(waitFor([&] { return vm->stepMode() == 0; }));
  toVm.close();
  ASSERT_TRUE(waitFor([&] { return !vm->isLinked(); }));
  EXPECT_EQ(vm->callback(4), 5);
}

TEST_F(DebugLinkTest, WithoutAnOpenerThereIsNoLink) {
  DebugLink::resetOpener();
  auto vm = std::make_shared<DebugScriptVM>();
  vm->attachDebugger(assembleScript(kProgram), {});
  EXPECT_FALSE(vm->isLinked());
  EXPECT_EQ(vm->callback(4), 5);
}

}  // namespace
}  // namespace qxn::test
