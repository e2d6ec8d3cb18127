// The HTTP client against the loopback mirror peer: body framings, statuses, redirects left alone, cut bodies,
// time-outs, refused connections, HTTPS with a test CA, and disconnect from another thread.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/http_client.h"
#include "platform/tls_socket.h"
#include "support/mirror_peer.h"
#include "support/mirror_tree.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace qxn::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads until read() gives 0, the end of the body. A failure leaves as an exception, so a cut body
// is never returned as a shorter string.
std::string readWhole(HttpClient& c) {
  std::string out;
  uint8_t buf[7000];  // not a divisor of anything the peer sends
  while (size_t n = c.read(buf, sizeof buf)) out.append(reinterpret_cast<char*>(buf), n);
  return out;
}

class HttpClientPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = test::MirrorTree::generate(3, 300000, 7);
    // Has to come before write(), so that the file on disk and the bytes body() compares with are
    // the same.
    tree_.files[2].bytes.resize(300000);  // several chunks and pauses
    tree_.write(dir_.path());
  }
  std::string body(size_t i) const { return std::string(tree_.files[i].bytes.begin(), tree_.files[i].bytes.end()); }
  std::string path(size_t i) const { return "resources/" + tree_.files[i].name; }
  test::TempDir dir_;
  test::MirrorTree tree_;
};

TEST_F(HttpClientPeer, BodiesWithALengthChunkedOrEndedByTheClose) {
  test::MirrorPeer peer(dir_.path());
  ASSERT_GT(peer.port(), 0) << peer.output();
  // Each mode marks the end of the body differently: by a length known in advance, by a last
  // chunk, or by closing the connection.
  for (std::string mode : {"length", "chunked", "close"}) {
    peer.setRules(R"([{"path": "*", "mode": ")" + mode + R"("}])");
    for (size_t i : {size_t{0}, size_t{2}}) {
      HttpClient c(peer.url() + path(i));
      c.setReadTimeout(10000);
      ASSERT_EQ(c.open(), 200) << mode;
      // Only the first mode announces a size; -1 means the length is unknown until the body has
      // been read.
      EXPECT_EQ(c.contentLength(), mode == "length" ? static_cast<int64_t>(body(i).size()) : -1) << mode;
      EXPECT_EQ(c.header("content-type"), "application/octet-stream");
      EXPECT_EQ(readWhole(c), body(i)) << mode << " " << i;
      uint8_t b;
      EXPECT_EQ(c.read(&b, 1), 0u);  // the end stays the end
    }
  }
}

TEST_F(HttpClientPeer, StatusesAndARedirectThatIsNotFollowed) {
  test::MirrorPeer peer(dir_.path());
  peer.setRules(R"([{"path": "/moved", "status": 302, "location": "/resources/f0.bin"},
                    {"path": "/broken", "status": 500}])");
  // An error status is a normal result of open(). HttpError is kept for exchanges that fail, so
  // callers must check the returned number themselves.
  HttpClient missing(peer.url() + "nothing-here");
  EXPECT_EQ(missing.open(), 404);
  HttpClient broken(peer.url() + "broken");
  EXPECT_EQ(broken.open(), 500);
  HttpClient moved(peer.url() + "moved");
  EXPECT_EQ(moved.open(), 302);
  EXPECT_EQ(moved.header("Location"), "/resources/f0.bin");
  // The redirect's own body can still be read.
  EXPECT_EQ(readWhole(moved), "loi 302\n");
  EXPECT_EQ(peer.count("/resources/"), 0);
}

TEST_F(HttpClientPeer, HeadersArriveAndNothingElseIsAdded) {
  test::MirrorPeer peer(dir_.path());
  HttpClient c(peer.url() + path(1));
  c.setHeader("User-Agent", "QXN-test/1");
  c.setHeader("Cache-Control", "no-cache");
  // A line break inside a value would end the header and begin another one. The refusal leaves the
  // client usable, as the open() below shows.
  EXPECT_THROW(c.setHeader("X-Bad", "a\r\nInjected: 1"), HttpError);
  ASSERT_EQ(c.open(), 200);
  readWhole(c);
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers["User-Agent"], "QXN-test/1");
  EXPECT_EQ(requests[0].headers["Cache-Control"], "no-cache");
  EXPECT_EQ(requests[0].headers.count("Injected"), 0u);
  EXPECT_EQ(requests[0].headers.count("Accept-Encoding"), 0u);  // the body's bytes are the file's
}

TEST_F(HttpClientPeer, CutBodiesFailAfterTheirBytes) {
  test::MirrorPeer peer(dir_.path());
  for (std::string mode : {"length", "chunked"}) {
    // The cut at 100000 lies well inside the 300000 bytes of file 2. The "close" mode is left out
    // because there an early close looks just like the regular end.
    peer.setRules(R"([{"path": "*", "mode": ")" + mode + R"(", "cut": 100000}])");
    HttpClient c(peer.url() + path(2));
    ASSERT_EQ(c.open(), 200);
    std::string got;
    uint8_t buf[65536];
    EXPECT_THROW(
        {
          while (size_t n = c.read(buf, sizeof buf)) got.append(reinterpret_cast<char*>(buf), n);
        },
        HttpError)
        << mode;
    // How much arrives before the failure is not fixed, only that it is an unaltered beginning of
    // the file.
    EXPECT_EQ(got, body(2).substr(0, got.size())) << mode;
    EXPECT_THROW(c.read(buf, 1), HttpError);  // and keeps failing
  }
}

TEST_F(HttpClientPeer, ASilentPeerTimesOutAndRefusedOrUnknownHostsFail) {
  test::MirrorPeer peer(dir_.path());
  // The answer would come after 3 seconds and the client waits 0.3, so ending within 2.5 shows
  // that the time-out ended the wait and not the reply.
  peer.setRules(R"([{"path": "/slow", "delay_ms": 3000}])");
  HttpClient slow(peer.url() + "slow");
  slow.setReadTimeout(300);
  auto start = Clock::now();
  EXPECT_THROW(slow.open(), HttpTimeoutError);
  EXPECT_LT(Clock::now() - start, 2500ms);

  // Finds a port that refuses connections: binding with port 0 lets the system choose a free one,
  // and getsockname tells which. The socket never listens, so a later connect has no one to accept
  // it.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(s);  // nobody listens there now
  HttpClient refused("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x");
  refused.setConnectTimeout(2000);
  EXPECT_THROW(refused.open(), HttpError);
  {
    // The .invalid domain is reserved and does not resolve, so this fails at the name lookup.
    HttpClient unknown("http://no-such-host.invalid/x");
    EXPECT_THROW(unknown.open(), HttpError);
  }
  // the next requests, on the connection state the failures left, work
  for (int i = 0; i < 2; ++i) {
    HttpClient next(peer.url() + path(1));
    ASSERT_EQ(next.open(), 200);
    EXPECT_EQ(readWhole(next), body(1));
  }
}

TEST_F(HttpClientPeer, DisconnectFromAnotherThreadEndsABlockedOpenOrRead) {
  test::MirrorPeer peer(dir_.path());
  // The two rules put the cut in different places: file 0 is held back for 10 seconds, so open()
  // is the call that blocks, while file 2 is sent slowly, so the body is still being read.
  peer.setRules(R"([{"path": "/resources/f0.bin", "delay_ms": 10000}, {"path": "*", "rate": 20000}])");
  for (size_t i : {size_t{0}, size_t{2}}) {
    auto c = std::make_shared<HttpClient>(peer.url() + path(i));
    auto start = Clock::now();
    // The thread holds its own shared pointer, which keeps the client alive until disconnect() has
    // returned.
    std::thread cutter([c] {
      std::this_thread::sleep_for(300ms);
      c->disconnect();
    });
    // Both calls stand in one block because the one that throws depends on the file.
    EXPECT_THROW(
        {
          c->open();
          readWhole(*c);
        },
        HttpError);
    // A thread must be joined before it goes out of scope, or the program is terminated.
    cutter.join();
    EXPECT_LT(Clock::now() - start, 3s) << i;
    EXPECT_TRUE(c->isDisconnected());
  }
}

TEST_F(HttpClientPeer, HttpsTrustsTheTestCaAndChecksTheName) {
  test::TempDir certs;
  test::TestCertificates ca(certs.path());
  // Both certificates come from the same CA, so the second one can fail only on its name, not on
  // its issuer.
  ASSERT_TRUE(ca.issue("good", "DNS:localhost,IP:127.0.0.1") && ca.issue("wrong", "DNS:other.test")) << ca.log();
  // Must precede the first open(), or the peer's certificate would have no known issuer.
  TlsSocket::addTrustedCertificates(ca.ca().string());

  test::MirrorPeer good(dir_.path(), ca.cert("good"), ca.key("good"));
  ASSERT_GT(good.port(), 0) << good.output();
  // The name is matched by the DNS entry of the certificate and the address by its IP entry.
  for (std::string host : {"localhost", "127.0.0.1"}) {
    HttpClient c(good.url(host) + path(2));
    ASSERT_EQ(c.open(), 200) << host;
    EXPECT_EQ(readWhole(c), body(2));
  }

  test::MirrorPeer wrong(dir_.path(), ca.cert("wrong"), ca.key("wrong"));
  HttpClient c(wrong.url("localhost") + path(1));
  EXPECT_THROW(c.open(), HttpError);
  // The name is checked during the handshake, before any HTTP bytes are sent.
  EXPECT_EQ(wrong.count("/"), 0);  // no request went out
}

}  // namespace
}  // namespace qxn::platform
