// The debugger link, played by the test over an in-memory pipe pair: the handshake, a wrong magic, step modes,
// breakpoints with their stops and continues, inspection and the call stack while stopped, function events,
// and the end of the debugger thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/tls_socket.h"
#include "script/debug_script_vm.h"
#include "support/byte_pipe.h"
#include "support/wait.h"
#include "vm_fixture.h"

namespace qxn::test {
namespace {

using script::DebugLink;
using script::DebugScriptVM;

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

  BytePipe toVm, fromVm;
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

// A program whose function 3 allocates an int array into global 0 and calls function 5.
const char* kAllocating =
    ".globals 2\n.stack 64\n.string \"hi\"\n.func s0\nRET\n.func s1\nRET\n.func s2\nRET\n"
    ".func f locals=1\nLOAD8 3\nALLOC 3\nSAVEV 0\nCALL 0 g\nLOAD8 7\nVRET\n"
    ".func unused\nRET\n"
    ".func g\nLOAD8 1\nLOAD8 2\nADD\nLOAD8 0\nSAVE\nRET\n";

TEST_F(DebugLinkTest, StepOverAndOutStopWithReasonFourAndTheMachineCommandsAnswer) {
  auto vm = std::make_shared<DebugScriptVM>(std::make_shared<NamedOwner>("dbg"));
  send({0});
  vm->attachDebugger(assembleScript(kAllocating), {});
  readInt();
  reader->readBytes(static_cast<size_t>(assembleScript(kAllocating).size()));
  readInt();
  std::atomic<int32_t> result{-1};
  std::thread script([&] { result = vm->callback(3); });
  auto stop = [&](int32_t reason) {
    EXPECT_EQ(frameSkippingEvents(), 0);
    EXPECT_EQ(readInt(), reason);
    int32_t pc = readInt();
    int32_t where = readInt();
    return std::pair{pc, where};
  };
  EXPECT_EQ(stop(3), (std::pair{0, 3}));  // step mode 1: the first instruction
  send({DebugLink::kMagic, 3, 2, DebugLink::kMagic, 0, 0});  // step over
  EXPECT_EQ(stop(4), (std::pair{2, 3}));
  send({DebugLink::kMagic, 0, 0});
  EXPECT_EQ(stop(4), (std::pair{4, 3}));
  send({DebugLink::kMagic, 0, 0});
  EXPECT_EQ(stop(4), (std::pair{9, 3}));  // at the CALL: the array is in global 0
  // the allocation site of the array's slot, and nothing for a slot without one
  send({DebugLink::kMagic, 9, 5000, DebugLink::kMagic, 9, 128});
  ASSERT_EQ(frame(), 9);
  EXPECT_EQ(readInt(), 1);
  EXPECT_EQ(readInt(), 3);
  EXPECT_EQ(readInt(), 2);  // ALLOC at offset 2
  // inspect global 0 through bit 30: the object's description
  send({DebugLink::kMagic, 2, 0x40000000});
  ASSERT_EQ(frame(), 1);
  EXPECT_EQ(core::ByteCodec::readModifiedUtf8(*reader), u"int[] {0, 0, 0 }");
  // modify: element 1 of the array; an index outside it and a string handle are refused
  send({DebugLink::kMagic, 16, 1, 0x4C000080, 1, 9, DebugLink::kMagic, 16, 1, 0x4C000080, 3, 9,
        DebugLink::kMagic, 16, 1, static_cast<int32_t>(0x80000000u), 0, 9, DebugLink::kMagic, 2, 0x40000000});
  ASSERT_EQ(frame(), 1);
  EXPECT_EQ(core::ByteCodec::readModifiedUtf8(*reader), u"int[] {0, 9, 0 }");
  // the dump: occupancy and descriptions
  send({DebugLink::kMagic, 8});
  ASSERT_EQ(frame(), 8);
  const int32_t slots = readInt();
  ASSERT_EQ(slots, 256);
  for (int32_t i = 0; i < slots; ++i) {
    bool occupied = reader->readBoolean();
    std::u16string text = core::ByteCodec::readModifiedUtf8(*reader);
    EXPECT_EQ(occupied, i < 129) << i;
    if (i == 128) {
      EXPECT_EQ(text, u"int[] {0, 9, 0 }");
    }
    if (i == 200) {
      EXPECT_EQ(text, u"null");
    }
  }
  // the state dump: globals, stack, sp, fp, slots serialized
  send({DebugLink::kMagic, 10});
  ASSERT_EQ(frame(), 11);
  ASSERT_EQ(readInt(), 2);
  EXPECT_EQ(readInt(), 0x4C000080);
  EXPECT_EQ(readInt(), 0);
  ASSERT_EQ(readInt(), 64);
  for (int i = 0; i < 64; ++i) readInt();
  EXPECT_EQ(readInt(), 0);  // sp: the one local
  EXPECT_EQ(readInt(), 0);  // fp
  ASSERT_EQ(readInt(), 256);
  for (int32_t i = 0; i < 256; ++i) {
    EXPECT_EQ(reader->readBoolean(), i < 129);
    int type = reader->readUnsignedByte();
    if (i == 128) {
      ASSERT_EQ(type, 4);
      EXPECT_EQ(readInt(), 3);
      EXPECT_EQ(readInt(), 0);
      EXPECT_EQ(readInt(), 9);
      EXPECT_EQ(readInt(), 0);
    } else {
      ASSERT_EQ(type, 255) << i;
    }
  }
  // step out of g: into g first with step mode 1, then out
  send({DebugLink::kMagic, 3, 1, DebugLink::kMagic, 0, 0});
  EXPECT_EQ(stop(3), (std::pair{0, 5}));  // g's first instruction
  send({DebugLink::kMagic, 3, 3, DebugLink::kMagic, 0, 0});
  EXPECT_EQ(stop(4), (std::pair{13, 3}));  // back in f after the CALL
  send({DebugLink::kMagic, 3, 0, DebugLink::kMagic, 0, 0});
  script.join();
  EXPECT_EQ(result.load(), 7);
  EXPECT_EQ(vm->globals()[0], 3);  // g stored 1 + 2 over the handle
  vm->release();
}

TEST_F(DebugLinkTest, ChangesWhileRunningAndAStopInsideANestedCallback) {
  // f loops 20000 times, then calls native 0x2E00, which calls back into g (function 5)
  script::NativeRegistry::instance().add(0x2E00, [](script::ScriptVM& v, int32_t, script::NativeArgs) {
    return v.callback(5);
  });
  auto vm = std::make_shared<DebugScriptVM>(std::make_shared<NamedOwner>("dbg"));
  const std::string source =
      ".globals 1\n.stack 64\n.func s0\nRET\n.func s1\nRET\n.func s2\nRET\n"
      ".func f locals=1\nLOAD8 0\nSAVEVS 0\nloop: INCVS 0\nLOADVS 0\nLOAD16 20000\nLT\nJEQ loop\n"
      "SYSCALL 0x2E00 0 1\nVRET\n"
      ".func unused\nRET\n"
      ".func g\nLOAD8 6\nVRET\n";
  send({0, DebugLink::kMagic, 3, 0});
  vm->attachDebugger(assembleScript(source), {});
  reader->readBytes(static_cast<size_t>(readInt()));
  readInt();
  send({DebugLink::kMagic, 4, 5, 0, 1});  // inside the nested callback
  ASSERT_TRUE(waitFor([&] { return vm->stepMode() == 0 && vm->breakpoints()->size() == 1; }));
  std::atomic<int32_t> result{-1};
  std::thread script([&] { result = vm->callback(3); });
  // while it runs: breakpoints on and off, step mode flips, and a state dump that waits for the call to end or
  // for a stop
  for (int i = 0; i < 50; ++i) {
    send({DebugLink::kMagic, 4, 3, 100, 101, DebugLink::kMagic, 3, 0, DebugLink::kMagic, 5, 3, 100, 101});
  }
  int32_t type;
  bool stopped = false, dumped = false;
  while (!(stopped && dumped)) {
    type = frame();
    if (type == 15) {
      reader->readBoolean();
      readInt();
      readInt();
    } else if (type == 0) {
      EXPECT_EQ(readInt(), 3);
      EXPECT_EQ(readInt(), 0);
      EXPECT_EQ(readInt(), 5);  // in g, called back from the native
      stopped = true;
      send({DebugLink::kMagic, 10});  // served by the stopped thread
    } else {
      ASSERT_EQ(type, 11);
      ASSERT_EQ(readInt(), 1);
      readInt();
      ASSERT_EQ(readInt(), 64);
      for (int i = 0; i < 64; ++i) readInt();
      readInt();
      readInt();
      int32_t slots = readInt();
      for (int32_t i = 0; i < slots; ++i) {
        reader->readBoolean();
        ASSERT_EQ(reader->readUnsignedByte(), 255);
      }
      dumped = true;
    }
  }
  send({DebugLink::kMagic, 5, 5, 0, 1, DebugLink::kMagic, 0, 0});
  script.join();
  EXPECT_EQ(result.load(), 6);
  vm->release();
}

// Passes the VM's bytes on to the pipe, but while armed holds the flush of the next stop event until released:
// the script thread is then slow between sending a stop and waiting for its continue.
class HeldStopFlush : public net::OutputStream {
 public:
  explicit HeldStopFlush(std::shared_ptr<net::OutputStream> to) : to_(std::move(to)) {}
  using net::OutputStream::write;
  void write(const uint8_t* data, size_t size) override {
    {
      std::lock_guard lock(mutex_);
      pending_.insert(pending_.end(), data, data + size);
    }
    to_->write(data, size);
  }
  void flush() override {
    std::unique_lock lock(mutex_);
    static const std::vector<uint8_t> stop{0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0};
    if (armed_ && pending_.size() >= stop.size() && std::equal(stop.begin(), stop.end(), pending_.begin())) {
      armed_ = false;
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
    }
    pending_.clear();
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::shared_ptr<net::OutputStream> to_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<uint8_t> pending_;
  bool armed_ = false, released_ = false;
};

TEST_F(DebugLinkTest, AContinueServedBeforeTheStoppedThreadWaitsStillResumesIt) {
  auto held = std::make_shared<HeldStopFlush>(fromVm.out());
  DebugLink::installOpener([this, held](const std::string&, int) {
    return std::make_shared<DebugLink>(toVm.in(), held, [this] { fromVm.close(); });
  });
  auto vm = std::make_shared<DebugScriptVM>(std::make_shared<NamedOwner>("dbg"));
  send({0});
  vm->attachDebugger(assembleScript(kProgram), {});
  reader->readBytes(static_cast<size_t>(readInt()));
  readInt();
  held->arm();
  std::atomic<int32_t> result{-1};
  std::thread script([&] { result = vm->callback(4); });
  ASSERT_EQ(frameSkippingEvents(), 0);  // step mode 1: the first instruction, its flush held
  EXPECT_EQ(readInt(), 3);
  EXPECT_EQ(readInt(), 0);
  EXPECT_EQ(readInt(), 4);
  // the continue, then run mode: once run mode shows, the debugger thread has served the continue
  send({DebugLink::kMagic, 0, 0, DebugLink::kMagic, 3, 0});
  ASSERT_TRUE(waitFor([&] { return vm->stepMode() == 0; }));
  held->release();
  const bool resumed = waitFor([&] { return result.load() != -1; }, std::chrono::seconds(5));
  if (!resumed) send({DebugLink::kMagic, 0, 0});  // the lost continue: send another so the thread can end
  script.join();
  EXPECT_TRUE(resumed);
  EXPECT_EQ(result.load(), 5);
  vm->release();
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

TEST(DebugLinkSocket, TheLinkRunsOverALoopbackSocket) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  DebugLink::installOpener([port](const std::string& host, int) {
    auto socket = std::make_shared<platform::Socket>();
    socket->connect(host, port, 5000);
    return DebugLink::overSocket(socket);
  });
  auto readAll = [](int fd, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t got = 0; got < n;) {
      ssize_t r = ::read(fd, out.data() + got, n - got);
      if (r <= 0) return std::vector<uint8_t>{};
      got += static_cast<size_t>(r);
    }
    return out;
  };
  auto be = [](std::initializer_list<int32_t> values) {
    std::vector<uint8_t> out;
    for (int32_t v : values) {
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> shift));
    }
    return out;
  };
  int peer = -1;
  std::thread accept([&] { peer = ::accept(listener, nullptr, nullptr); });
  const std::vector<uint8_t> file = assembleScript(kProgram);
  auto vm = std::make_shared<DebugScriptVM>();
  std::thread attach([&] { vm->attachDebugger(file, {}); });
  accept.join();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(readAll(peer, 4), be({static_cast<int32_t>(file.size())}));
  EXPECT_EQ(readAll(peer, file.size()), file);
  EXPECT_EQ(readAll(peer, 4), be({0}));
  auto ready = be({0, DebugLink::kMagic, 3, 0, DebugLink::kMagic, 6});
  ASSERT_EQ(::write(peer, ready.data(), ready.size()), static_cast<ssize_t>(ready.size()));
  attach.join();
  ASSERT_TRUE(vm->isLinked());
  // the call stack reply outside a run: the current function (0) at offset 0
  EXPECT_EQ(readAll(peer, 20), be({DebugLink::kMagic, 7, 1, 0, 0}));
  EXPECT_EQ(vm->stepMode(), 0);
  ::close(peer);  // the debugger goes away: the link closes and the VM runs on
  ASSERT_TRUE(waitFor([&] { return !vm->isLinked(); }));
  EXPECT_EQ(vm->callback(4), 5);
  vm->release();
  ::close(listener);
  DebugLink::resetOpener();
}

}  // namespace
}  // namespace qxn::test
