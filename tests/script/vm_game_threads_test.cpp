// The registry belongs to the game thread: calls from other threads wait for its next cycle. A program running on
// another thread survives its library being released, reloaded and destroyed by the game thread.
#include <atomic>
#include <thread>

#include "vm_game_fixture.h"

namespace qxn::test {
namespace {

using script::VMGame;

TEST_F(VmGameTest, CallsFromAnotherThreadRunOnTheGameThreadAtTheNextCycle) {
  VMGame::setGameThread();
  const std::thread::id game = std::this_thread::get_id();
  std::thread::id ranOn;
  onSlot = [&](script::ScriptVM&, int32_t slot) {
    if (slot == 0) ranOn = std::this_thread::get_id();
  };
  services->store("ui_a", slots());
  std::atomic<int32_t> loaded{-1};
  int32_t answer = -1;
  std::thread other([&] {
    answer = VMGame::load(u"ui_a", VMGame::kUi, true, [&](int32_t id) { loaded = id; });
    VMGame::onProgramDownloaded(u"ui_b", gzipBytes(assembleScript(slots())));
  });
  other.join();
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(names().empty());  // nothing until the next tick
  EXPECT_EQ(loaded, -1);
  VMGame::cycleAll();
  EXPECT_EQ(names(), (std::vector<std::string>{"ui_a", "ui_b"}));
  EXPECT_GT(loaded, 0);
  EXPECT_EQ(ranOn, game);
}

TEST_F(VmGameTest, ALibraryReleasedReloadedAndDestroyedUnderAProgramOnAnotherThread) {
  VMGame::setGameThread();
  const std::string lib = ".library\n.string \"l\"\n.func scale args=1 export\nLOADVS 0\nLOAD8 2\nMUL\nVRET\n";
  const std::string prog = slots(".func Loop export locals=2\ntop:\nLOAD8 1\nCALL 1 1:0\nLOADVS 1\nADD\nSAVEVS 1\n"
                                 "INCVS 0\nLOADVS 0\nLOAD8 100\nLT\nJEQ top\nLOADVS 1\nVRET\n",
                                 ".lib \"L\"\n");
  services->store("L", lib);
  services->store("P", prog);
  ASSERT_GT(VMGame::load(u"P", VMGame::kPlain), 0);
  LogCapture log;
  std::atomic<bool> stop{false};
  std::atomic<int> finished{0}, ended{0}, wrong{0};
  // as "DisConnected" runs on a connection thread: find the program and call into it, again and again
  std::thread connection([&] {
    while (!stop) {
      std::shared_ptr<VMGame> p = VMGame::find(u"P");
      std::shared_ptr<script::ScriptVM> vm = p ? p->vm() : nullptr;
      if (!vm) continue;
      int32_t r;
      {
        std::lock_guard lock(vm->monitor());
        r = vm->callByName(u"Loop");
      }
      if (r == 200) ++finished;
      else if (r > 200) ++wrong;
      else ++ended;
    }
  });
  const std::vector<uint8_t> libBytes = assembleScript(lib), progBytes = assembleScript(prog);
  for (int i = 0; i < 100; ++i) {
    switch (i % 3) {
      case 0:  // the library's VM released and loaded again in place
        if (auto l = VMGame::find(u"L")) {
          l->vm()->release();
          l->vm()->load(libBytes);
        }
        break;
      case 1:  // the library destroyed and created anew (the program still holds the old one)
        VMGame::destroyByName(u"L");
        VMGame::addProgram(u"L", libBytes, VMGame::kLibrary);
        break;
      case 2:  // a client reset: everything released, then the program again
        VMGame::destroyAll();
        VMGame::addProgram(u"P", progBytes, VMGame::kPlain);
        break;
    }
    VMGame::cycleAll();
  }
  while (finished < 3) std::this_thread::yield();
  stop = true;
  connection.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(finished, 0);
  // a run that did not finish ended with a release error at its position
  std::string text = log.text();
  for (size_t at = 0; (at = text.find("[X-VM-LOI] ", at)) != std::string::npos;) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    EXPECT_TRUE(line.find("was released") != std::string::npos) << line;
    at = end;
  }
}

}  // namespace
}  // namespace qxn::test
