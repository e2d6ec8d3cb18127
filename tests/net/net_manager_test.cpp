// The network manager without a server: sends without a connection, "DisConnected" rules, jobs that cannot open
// a connection, clocks, shared values and readAll.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "fake_programs.h"
#include "gfx/font.h"
#include "midp/midlet.h"
#include "net/net_manager.h"
#include "net/net_session.h"
#include "net/ws_bridge.h"
#include "platform/clock.h"
#include "platform/properties.h"
#include "support/capture_stream.h"
#include "support/memory_connection.h"

namespace qxn::net {
namespace {

// The tests below count this text in captured output, so it has to match the manager's log line
// exactly.
const char kWarning[] = "==============warning: connection is null. request not sent";

// The manager, both property stores, the bridge and the clock are process-wide, so TearDown() puts
// each of them back. Without that, a raised flag, a private server or a manual clock left by one
// test would decide the result of the next.
class NetManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { programs = test::installFakePrograms(); }
  void TearDown() override {
    NetManager::resetForTests();
    platform::ProcessProperties::reset();
    midp::MIDlet::setProperties(nullptr);
    WsBridge::resetForTests();
    platform::Clock::reset();
  }
  std::shared_ptr<test::FakePrograms> programs;
};

// With the counter reset, the two numbered messages return 1 and 2, while the plain one returns -1
// and uses up no number. Each send warns, but the pair of script calls appears once, because the
// first raise sets a flag that silences the later ones.
TEST_F(NetManagerTest, SendWithoutConnectionWarnsEveryTimeAndRaisesOnce) {
  test::CapturedLog log(platform::Log::out());
  SequenceCounter::resetForTests();
  EXPECT_EQ(NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{5}, true)), 1);
  EXPECT_EQ(NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{5})), -1);
  EXPECT_EQ(NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{5}, true)), 2);
  EXPECT_EQ(test::countOf(log.text(), kWarning), 3);
  EXPECT_EQ(programs->calls(), (std::vector<std::string>{"game_world", "game_init_once"}));
}

// The two quiet sends must also leave disconnectRaised false. If they set it, the last send could
// no longer raise, although nothing had yet been reported to the scripts.
TEST_F(NetManagerTest, SendWithoutConnectionRaisesNothingWhenSuppressedOrWithoutOwnRole) {
  test::CapturedLog log(platform::Log::out());
  NetManager::suppressDisconnect = true;
  NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{5}));
  NetManager::suppressDisconnect = false;
  programs->ownRole = false;
  NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{5}));
  EXPECT_EQ(programs->disconnects(), 0u);
  EXPECT_FALSE(NetManager::disconnectRaised);
  programs->ownRole = true;
  NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{5}));
  // One raise makes two script calls, game_world and game_init_once, so a count of 2 means a
  // single raise.
  EXPECT_EQ(programs->disconnects(), 2u);
  EXPECT_EQ(test::countOf(log.text(), kWarning), 3);
}

TEST_F(NetManagerTest, FailingDisconnectedCallsAreIgnored) {
  test::StdioCapture log;
  programs->failing = true;
  NetManager::raiseDisconnected();
  EXPECT_EQ(programs->calls(), (std::vector<std::string>{"game_world", "game_init_once"}));  // the second still runs
  EXPECT_NE(log.err().find("[net] DisConnected loi: script loi"), std::string::npos);
  // The flag stays set even though both script calls failed, so a second raise does not retry them
  // and the count remains 2.
  NetManager::raiseDisconnected();
  EXPECT_EQ(programs->disconnects(), 2u);
}

// Writing ends inside sendMessage(): the payload exists as soon as the call returns, and the queue
// holds the caller's own object. A caller therefore cannot add fields to a message after sending
// it.
TEST_F(NetManagerTest, SendFinishesOnTheCallersThreadAndQueues) {
  NetManager::setSession(test::idleSession());
  auto m = std::make_shared<NetMessage>(int16_t{101});
  m->writeInt(7);
  NetManager::sendMessage(m);
  EXPECT_TRUE(m->hasPayload());
  ASSERT_EQ(NetSession::queued().size(), 1u);
  EXPECT_EQ(NetSession::queued()[0], m);
}

// The queue belongs to the class and outlives a session, so closing leaves the message in it. The
// second session is never made current here, which shows that creating one is enough to empty the
// queue.
TEST_F(NetManagerTest, MessagesLeftQueuedAreDroppedByTheNextConnection) {
  NetManager::setSession(test::idleSession());
  NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{1}));
  NetManager::closeSession();
  EXPECT_EQ(NetSession::queued().size(), 1u);
  auto next = test::idleSession();
  EXPECT_TRUE(NetSession::queued().empty());
}

// An existing session makes the job succeed without opening its own address. The token is resumed
// with 1 for success, and the state is already STATE_RUNNING before run() is called.
TEST_F(NetManagerTest, ConnectWhileConnectedSucceedsAtOnce) {
  NetManager::setSession(test::idleSession());
  NetManager job("wss://ignored/", NetManager::KIND_CONNECT, test::vmToken(), false);
  EXPECT_EQ(job.state(), NetManager::STATE_RUNNING);
  job.run();
  EXPECT_EQ(job.state(), NetManager::STATE_DONE);
  ASSERT_EQ(programs->resumes().size(), 1u);
  EXPECT_EQ(programs->resumes()[0], (std::pair<const void*, int32_t>{test::vmToken().get(), 1}));
  EXPECT_EQ(programs->disconnects(), 0u);
}

// In socket mode the job does not dial the address it was given: without a proxy property it logs
// and tries kLocalSocketProxy. The failure runs both scripts even though the flag was set
// beforehand, resumes the token with 0 and leaves no current session.
TEST_F(NetManagerTest, SocketTransportWithoutProxyFailsAndRaisesRegardlessOfTheFlag) {
  platform::ProcessProperties::set("talvor.transport", "socket");
  test::StdioCapture log;
  NetManager::disconnectRaised = true;  // not tested by the job
  NetManager job("socket://x", NetManager::KIND_CONNECT, test::vmToken(), false);
  job.run();
  EXPECT_EQ(job.state(), NetManager::STATE_FAILED);
  EXPECT_NE(log.out().find(std::string("url = ") + NetManager::kLocalSocketProxy + "\n"), std::string::npos);
  EXPECT_EQ(programs->calls(), (std::vector<std::string>{"game_world", "game_init_once"}));
  EXPECT_TRUE(NetManager::disconnectRaised);
  ASSERT_EQ(programs->resumes().size(), 1u);
  EXPECT_EQ(programs->resumes()[0].second, 0);
  EXPECT_EQ(NetManager::session(), nullptr);
  // A proxy that is set is used as the endpoint.
  platform::ProcessProperties::set("talvor.proxy", "socket://10.0.0.1:9");
  NetManager again("socket://x", NetManager::KIND_CONNECT, nullptr, false);
  again.run();
  EXPECT_NE(log.out().find("url = socket://10.0.0.1:9\n"), std::string::npos);
}

// The replacement needs both a connect job and a socket: address; a wss: address or an HTTP job
// keeps its own. It is settled at construction, as url() is read here without run().
TEST_F(NetManagerTest, PrivateServerReplacesASocketUrl) {
  auto p = std::make_shared<platform::Properties>();
  p->set("Private-Server", "wss://private.example/");
  midp::MIDlet::setProperties(p);
  EXPECT_EQ(NetManager("socket://game", NetManager::KIND_CONNECT, nullptr, false).url(), "wss://private.example/");
  EXPECT_EQ(NetManager("wss://game", NetManager::KIND_CONNECT, nullptr, false).url(), "wss://game");
  EXPECT_EQ(NetManager("socket://game", NetManager::KIND_HTTP, nullptr, false).url(), "socket://game");
  midp::MIDlet::setProperties(nullptr);
  EXPECT_EQ(NetManager("socket://game", NetManager::KIND_CONNECT, nullptr, false).url(), "socket://game");
}

TEST_F(NetManagerTest, HttpAndSmsJobsFail) {
  test::StdioCapture log;
  // noCallback decides whether the token is resumed after the job. Kind 7 matches none of the
  // named kinds used here and has to fail in the same way as the others.
  struct Case {
    std::string url;
    int32_t kind;
    bool noCallback;
  } cases[] = {
      {"http://example.test/a", NetManager::KIND_HTTP, true},
      {"phttp://example.test/a", NetManager::KIND_HTTP, false},
      {"0123456\nxin chao", NetManager::KIND_SMS, false},
      {"x", 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Clearing per case keeps the resume count at 0 or 1; otherwise resumes from earlier cases
    // would add up.
    programs->clear();
    NetManager job(c.url, c.kind, test::vmToken(), c.noCallback);
    job.run();
    EXPECT_EQ(job.state(), NetManager::STATE_FAILED);
    EXPECT_TRUE(job.response().empty());
    EXPECT_EQ(programs->disconnects(), 0u);  // only connect jobs raise it
    EXPECT_EQ(programs->resumes().size(), c.noCallback ? 0u : 1u);
    if (!c.noCallback) {
      EXPECT_EQ(programs->resumes()[0].second, 0);
    }
  }
  EXPECT_NE(log.err().find("[net] viec mang hong (http://example.test/a): "), std::string::npos);
}

TEST_F(NetManagerTest, ServerTimeAndUptimeOnTheMonotonicClock) {
  auto clock = std::make_shared<platform::ManualClock>(1'700'000'000'000);
  platform::Clock::install(clock);
  // The reset follows the clock's installation so that uptime counts from the manual clock. In the
  // other order its origin would come from the clock used before, and the first check would not
  // give 0.
  NetManager::resetForTests();
  EXPECT_EQ(NetManager::uptimeMillis(), 0);
  NetManager::sampleServerTime(1000);
  clock->advanceMillis(250);
  EXPECT_EQ(NetManager::serverTime(), 1250);
  EXPECT_EQ(NetManager::uptimeMillis(), 250);
  // A wall clock set back stalls nothing.
  clock->setWallMillis(1'600'000'000'000);
  clock->advanceMillis(10);
  EXPECT_EQ(NetManager::uptimeMillis(), 260);
  EXPECT_EQ(NetManager::serverTime(), 1260);
  // nowMillis() alone follows the wall clock: the new setting plus the 10 ms advanced since.
  // Uptime and server time just grow by those 10 ms, from 250 to 260 and from 1250 to 1260.
  EXPECT_EQ(NetManager::nowMillis(), 1'600'000'000'010);
  // 32-bit wrap.
  NetManager::sampleServerTime(INT32_MAX);
  clock->advanceMillis(2);
  // One millisecond past INT32_MAX is INT32_MIN, so two milliseconds give INT32_MIN + 1.
  EXPECT_EQ(NetManager::serverTime(), INT32_MIN + 1);
}

// The glyph width is compared with what the default font measures for one sample ideograph, while
// the heights are pinned to 28. A change of the default font therefore shows up here first.
TEST_F(NetManagerTest, SharedValues) {
  EXPECT_EQ(NetManager::defaultFont()->getSize(), gfx::Font::SIZE_SMALL);
  EXPECT_EQ(NetManager::defaultFontHeight(), 28);
  EXPECT_EQ(NetManager::textLineHeight(), 28);
  EXPECT_EQ(NetManager::textYShift(), 0);
  EXPECT_EQ(NetManager::cjkGlyphWidth(), NetManager::defaultFont()->stringWidth(u"\u56FD"));
  EXPECT_GT(NetManager::cjkGlyphWidth(), 0);
  EXPECT_EQ(NetManager::currentGraphics(), nullptr);
  EXPECT_FALSE(NetManager::quitRequested);
}

TEST(NetManagerReadAll, SizesAroundTheStep) {
  struct Bytes : InputStream {
    std::vector<uint8_t> data;
    size_t pos = 0;
    int reads = 0;
    using InputStream::read;
    // Returns -1 only when called with nothing left, so a reader needs one extra call to learn of
    // the end, even after a block that emptied the data.
    int64_t read(uint8_t* b, size_t n) override {
      ++reads;
      if (pos == data.size()) return -1;
      const size_t k = std::min(n, data.size() - pos);
      if (k > 0) std::memcpy(b, data.data() + pos, k);
      pos += k;
      return static_cast<int64_t>(k);
    }
  };
  for (size_t n : {size_t{0}, size_t{63}, size_t{64}, size_t{65}, size_t{1000000}}) {
    SCOPED_TRACE(n);
    Bytes in;
    // Multiples of 7 cut to a byte repeat only after 256 positions, so 64-byte blocks that are
    // swapped or doubled would not compare equal.
    for (size_t i = 0; i < n; ++i) in.data.push_back(static_cast<uint8_t>(i * 7));
    EXPECT_EQ(NetManager::readAll(in), in.data);
    // Sizes 0, 63, 64 and 65 take 1, 2, 2 and 3 reads, and 1000000 takes 15625 + 1. A step that
    // grew with the data would need fewer and fail the last case.
    EXPECT_EQ(in.reads, static_cast<int>((n + 63) / 64) + 1);  // 64-byte steps, then the end
  }
}

}  // namespace
}  // namespace qxn::net
