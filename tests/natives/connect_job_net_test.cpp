// A script's connect job against a loopback game server: the job opens the game connection and resumes the
// script's pause with 1.
#include <memory>

#include "game/net_programs.h"
#include "midp/midlet.h"
#include "natives_fixture.h"
#include "net/net_manager.h"
#include "net/net_session.h"
#include "net/ws_bridge.h"
#include "platform/properties.h"
#include "script/handles.h"
#include "support/capture_stream.h"
#include "support/native_table.h"
#include "support/peer_process.h"
#include "support/script_assembler.h"
#include "support/wait.h"

namespace qxn::test {
namespace {

class ConnectJob : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    ASSERT_TRUE(server.running()) << server.output();
    auto p = std::make_shared<platform::Properties>();
    // The server process starts with the fixture's member and its port is read at run time, so the
    // address is built here and passed on through the MIDlet properties.
    p->set("QXN-WS", "ws://127.0.0.1:" + std::to_string(server.port()) + "/");
    midp::MIDlet::setProperties(p);
    net::WsBridge::resetForTests();
    game::GameNetPrograms::install();
  }
  void TearDown() override {
    // Connect jobs and session workers may still be running when the test body ends. Each wait
    // lets them finish before the state they use is reset.
    EXPECT_TRUE(waitFor([] { return net::NetManager::runningJobs() == 0; }));
    net::NetManager::resetForTests();
    EXPECT_TRUE(waitFor([] { return net::NetSession::liveWorkers() == 0; }));
    midp::MIDlet::setProperties(nullptr);
    net::WsBridge::resetForTests();
    NativesTest::TearDown();
  }
  StdioCapture log;
  PeerProcess server{"game_server.py", {}};
};

TEST_F(ConnectJob, OpensTheGameConnectionAndResumesWithOne) {
  NativeTable t(u"game_init");
  {
    std::lock_guard lock(t.vm().monitor());
    // Slot 3 is ui: it passes the string in global 1 to 0x2018, pauses at 0x2001 and saves the
    // pause's result in global 0. The -1 put there beforehand marks a result not yet stored.
    t.vm().load(assembleScript(".globals 2\n.string \"socket://game\"\n.func init\nRET\n.func cycle\nRET\n"
                               ".func msg\nRET\n.func ui\nLOADV 1\nSYSCALL 0x2018 1 0\nSYSCALL 0x2001 0 1\n"
                               "SAVEV 0\nRET\n"));
    t.vm().globals()[0] = -1;
    t.vm().globals()[1] = script::handle::makeStringHandle(0, 0);
    t.vm().callSlot(3);
  }
  ASSERT_TRUE(waitFor([] { return net::NetManager::session() != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return t.vm().isResumePending(); }));
  {
    std::lock_guard lock(t.vm().monitor());
    // With the resume pending, the second call of slot 3 carries on from the pause instead of
    // starting another job, and SAVEV stores the 1.
    t.vm().callSlot(3);
  }
  EXPECT_EQ(t.vm().globals()[0], 1);
}

}  // namespace
}  // namespace qxn::test
