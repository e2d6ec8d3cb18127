// The WebSocket bridge against loopback peers: python3-websockets (ws and wss with a test CA) and a raw peer that
// scripts the handshake reply and logs the client's frames; the endpoint race against TLS peers that hold their
// handshake.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "midp/midlet.h"
#include "net/ws_bridge.h"
#include "platform/threads.h"
#include "platform/tls.h"
#include "platform/tls_socket.h"
#include "support/capture_stream.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qxn::net {
namespace {

using test::PeerProcess;
using Steady = std::chrono::steady_clock;

// Counts this process's open sockets through Linux's /proc, where a socket descriptor links to
// text like "socket:[1234]". The error_code overload matters: a descriptor can close between being
// listed and being read, and that must skip the entry instead of throwing.
int openSockets() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind("socket:", 0) == 0) ++n;
  }
  return n;
}

// Matches on the exact names the bridge gives its threads. If those names change there and not
// here, the leak check in TearDown passes without checking anything.
bool bridgeThreadsRunning() {
  for (const auto& t : platform::liveThreads())
    if (t.name == "WsBridge-dua" || t.name == "WsBridge-doc") return true;
  return false;
}

// Lower-case hex, two digits per byte with the high half first, since the result is compared as
// text with the digest in the peer's "MSG" line.
std::string sha1Hex(const std::vector<uint8_t>& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha1(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

// A single read may return less than asked, so it repeats until n bytes are there. On end of
// stream the result is cut to what arrived, and the caller's comparison fails on the shorter
// vector.
std::vector<uint8_t> readExactly(InputStream& in, size_t n) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  while (got < n) {
    int64_t k = in.read(out.data() + got, n - got);
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  out.resize(got);
  return out;
}

// The certificates are costly to make, so they are static and shared by the suite, while the
// properties, the endpoint list and the SNI hook are process-wide state that TearDown puts back
// after each test. Tests call configure() before they build a bridge.
class WsPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    certs_ = new test::TestCertificates(dir_->path());
    // Three kinds of server certificate: "good" matches the names the tests dial, "wrong" comes
    // from the same CA but carries another name, and "stranger" has the right name but is signed
    // by itself. The outcome is kept in ok_, so that SetUp can stop each test with the certificate
    // log.
    ok_ = certs_->ok() && certs_->issue("good", "DNS:localhost,IP:127.0.0.1") &&
          certs_->issue("wrong", "DNS:other.test") && certs_->selfSigned("stranger", "DNS:localhost");
    if (ok_) platform::TlsSocket::addTrustedCertificates(certs_->ca().string());
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(ok_) << certs_->log();
    platform::Tls::setDatTen(std::make_shared<platform::SniSetter>());
    // Taken before the test body starts any peer or bridge, as the baseline for the leak check in
    // TearDown.
    socketsBefore_ = openSockets();
  }
  void TearDown() override {
    // Nothing of a bridge outlives it: no racer or reader thread, no socket.
    EXPECT_TRUE(test::waitFor([] { return !bridgeThreadsRunning(); }, std::chrono::seconds(10)));
    // By now the test's locals are destroyed, so whatever exceeds the baseline was left behind.
    // The comparison is "at most", because a socket counted in the baseline may itself have closed
    // since.
    EXPECT_TRUE(test::waitFor([&] { return openSockets() <= socketsBefore_; }, std::chrono::seconds(10)))
        << openSockets() << " sockets, " << socketsBefore_ << " before";
    platform::Tls::setDatTen(nullptr);
    midp::MIDlet::setProperties(nullptr);
    WsBridge::resetForTests();
  }
  // The configured endpoints ("QXN-WS").
  static void configure(const std::vector<std::string>& urls) {
    std::string value;
    // Joins with commas and no leading one: {a, b} becomes "a,b". The list is loaded once and then
    // kept, so without the reset at the end a bridge would still see the endpoints of an earlier
    // configuration.
    for (const auto& u : urls) value += (value.empty() ? "" : ",") + u;
    auto p = std::make_shared<platform::Properties>();
    p->set("QXN-WS", value);
    midp::MIDlet::setProperties(p);
    WsBridge::resetForTests();
  }
  static std::vector<std::string> tls(const std::string& cert) {
    return {"--cert", certs_->cert(cert).string(), "--key", certs_->key(cert).string()};
  }
  static std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // Opens a bridge to the one configured URL; the IoError's text, or "" when it opened.
  static std::string failureOf(const std::string& url) {
    configure({url});
    try {
      // The constructor does the connecting and the handshake, so building the object is the whole
      // attempt; a bridge that opens is destroyed again right away.
      WsBridge bridge(url);
    } catch (const IoError& e) {
      return e.what();
    }
    return "";
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline test::TestCertificates* certs_ = nullptr;
  static inline bool ok_ = false;
  int socketsBefore_ = 0;
};

TEST_F(WsPeers, HandshakeReplies) {
  struct Case {
    const char* reply;
    // Compared as a prefix further down, because a refusal quotes the start of the server's reply,
    // and in the "http10" case that continues with an accept value that differs on each run.
    std::string error;  // "" passes
  } cases[] = {
      {"good", ""},
      {"upper", ""},  // upper-case name, blanks around the value
      {"http10", "bat tay bi tu choi: HTTP/1.0 101 Switching Protocols\r\nSec-WebSocket-Accept: "},
      {"refused", "bat tay bi tu choi: HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
      {"wrong", "Sec-WebSocket-Accept sai"},
      {"lower-value", "Sec-WebSocket-Accept sai"},
      {"missing", "Sec-WebSocket-Accept sai"},
      {"long", "header bat tay qua dai"},
      {"eof", "server dong ket noi giua luc bat tay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    PeerProcess peer("ws_raw.py", {"--reply", c.reply});
    ASSERT_TRUE(peer.running()) << peer.output();
    const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port());
    test::CapturedLog log(platform::Log::out());
    const std::string error = failureOf(url);
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(log.hasLine("[wsbridge] CANH BAO: " + url + " khong ma hoa, dang nhap di dang ro"));
      continue;
    }
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    // The winner's failure, then the fallback over the same (only) candidate.
    EXPECT_TRUE(log.hasLineContaining("[wsbridge] bat tay hong tren " + url + ": "));
    EXPECT_TRUE(log.hasLineContaining("[wsbridge] duong lui, cua hong " + url + ": "));
    EXPECT_TRUE(peer.waitForLines("CONN ", 2));
  }
}

TEST_F(WsPeers, RequestLinesAndAFrameInTheSameWriteAsTheReply) {
  // The extra bytes are one complete frame: 82 is a final binary frame, 03 its length, 61 62 63
  // the text "abc". Arriving together with the reply, they would be lost if the handshake read
  // past the blank line.
  PeerProcess peer("ws_raw.py", {"--after", "8203616263"});
  ASSERT_TRUE(peer.running());
  const std::string authority = "127.0.0.1:" + std::to_string(peer.port());
  configure({"ws://" + authority});
  WsBridge bridge("ws://" + authority);
  EXPECT_EQ(readExactly(*bridge.openInputStream(), 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
  // The list is fetched as soon as the User-Agent line shows up, so the check relies on the other
  // expected headers being logged by then.
  ASSERT_TRUE(peer.waitForLines("REQ 1 User-Agent"));
  auto req = peer.linesStartingWith("REQ 1 ");
  // The URL has no path, and the request still needs one: "/" is sent.
  EXPECT_EQ(req.front(), "REQ 1 GET / HTTP/1.1");
  for (const std::string& line : {"Host: " + authority, std::string("Upgrade: websocket"),
                                  std::string("Connection: Upgrade"), std::string("Sec-WebSocket-Version: 13"),
                                  "User-Agent: " + WsBridge::tenClient}) {
    EXPECT_NE(std::find(req.begin(), req.end(), "REQ 1 " + line), req.end()) << line;
  }
  bridge.close();
}

TEST_F(WsPeers, PathAndQueryAreSent) {
  PeerProcess peer("ws_raw.py", {});
  const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/game/v1?x=1";
  configure({url});
  WsBridge bridge(url);
  ASSERT_TRUE(peer.waitForLines("REQ 1 GET"));
  EXPECT_EQ(peer.linesStartingWith("REQ 1 GET").front(), "REQ 1 GET /game/v1?x=1 HTTP/1.1");
}

TEST_F(WsPeers, RoundTripsOverWsAndWss) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    PeerProcess peer("ws_server.py", secure ? tls("good") : std::vector<std::string>{});
    ASSERT_TRUE(peer.running()) << peer.output();
    // The host is a name and not an address, because the wss pass checks that this name is sent as
    // SNI.
    const std::string url = std::string(secure ? "wss" : "ws") + "://localhost:" + std::to_string(peer.port()) + "/";
    configure({url});
    test::CapturedLog log(platform::Log::out());
    WsBridge bridge(url);
    if (secure) {
      EXPECT_TRUE(peer.waitForLines("SNI localhost"));
      EXPECT_TRUE(log.hasLine("[tls] SNI localhost"));
    }
    auto in = bridge.openInputStream();
    auto out = bridge.openOutputStream();
    bridge.sendFrame(2, {});  // an empty message reaches the server; its empty echo is skipped
    ASSERT_TRUE(peer.waitForLines("MSG 0 "));
    // Sizes on both sides of each length form: 125 is the last that fits the 7-bit field, 126 the
    // first with a 16-bit length, 65535 the last of those and 65536 the first with a 64-bit
    // length. The 1 MiB message is there to span many socket reads.
    for (size_t n : {size_t{1}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}, size_t{1} << 20}) {
      SCOPED_TRACE(n);
      std::vector<uint8_t> data(n);
      // The factor is odd, so the pattern repeats only after 256 bytes, and adding n shifts it per
      // size. For n = 125 it starts 125, 0, 131, so bytes lost, doubled or left from the previous
      // size show up.
      for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 131 + n);
      out->write(data.data(), data.size());
      out->flush();
      EXPECT_EQ(readExactly(*in, n), data);
      // The echo alone could hide an error made the same way in both directions; the digest shows
      // what the server itself received.
      EXPECT_TRUE(peer.waitForLines("MSG " + std::to_string(n) + " " + sha1Hex(data)));
    }
    bridge.close();
    // 1005 is the code RFC 6455 reserves for a close frame that carried no status.
    EXPECT_TRUE(peer.waitForLines("CLOSED 1005"));
  }
}

TEST_F(WsPeers, CertificatesThatAreNotAccepted) {
  {
    // The chain is valid here and only the name differs, so the bridge's own message can be
    // compared in full.
    PeerProcess peer("ws_server.py", tls("wrong"));
    EXPECT_EQ(failureOf("wss://localhost:" + std::to_string(peer.port()) + "/"),
              "chung chi khong khop ten localhost");
  }
  {
    PeerProcess peer("ws_server.py", tls("stranger"));
    // The name is right here, so the failure has to come from the chain. Its wording is left open;
    // it just must not be the name mismatch.
    const std::string error = failureOf("wss://localhost:" + std::to_string(peer.port()) + "/");
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find("khong khop ten"), std::string::npos) << error;
  }
}

TEST_F(WsPeers, CloseTwiceSendsOneCloseFrame) {
  PeerProcess peer("ws_raw.py", {});
  const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port());
  configure({url});
  WsBridge bridge(url);
  bridge.close();
  bridge.close();
  // Once the peer has seen the end of the connection no further frame can arrive, so the counts
  // below are final.
  ASSERT_TRUE(peer.waitForLines("EOF 1"));
  EXPECT_EQ(peer.linesStartingWith("CLOSE 1").size(), 1u);
  // The fields are connection, opcode, mask flag and payload in hex: opcode 8 is a close, 1 means
  // masked, and nothing follows.
  EXPECT_EQ(peer.linesStartingWith("FRAME 1 8 1 ").size(), 1u);  // masked, no status code
  EXPECT_EQ(peer.linesStartingWith("FRAME 1 8 1 ").front(), "FRAME 1 8 1 ");
}

TEST_F(WsPeers, PingOverTheSocketGetsAMaskedPong) {
  PeerProcess peer("ws_raw.py", {});
  const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port());
  configure({url});
  WsBridge bridge(url);
  ASSERT_TRUE(peer.waitForLines("REQ 1 User-Agent"));
  // 89 is a final ping and 02 its length, so the pong (opcode 10) must carry the same two bytes
  // back. No stream is opened here: the bridge answers without anyone reading from it.
  peer.say("send 8902abcd");
  ASSERT_TRUE(peer.waitForLines("FRAME 1 10 "));
  EXPECT_EQ(peer.linesStartingWith("FRAME 1 10 ").front(), "FRAME 1 10 1 abcd");
}

TEST_F(WsPeers, ServerDropEndsTheStream) {
  PeerProcess peer("ws_server.py", {"--mode", "drop"});
  const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port());
  configure({url});
  test::CapturedLog log(platform::Log::out());
  WsBridge bridge(url);
  EXPECT_EQ(bridge.openInputStream()->read(), -1);
  // The reader thread writes this line on its own schedule, possibly after the stream has already
  // reported its end, so it is waited for.
  EXPECT_TRUE(test::waitFor([&] { return log.hasLineContaining("[wsbridge] dut sau "); }));
}

// A write stuck in a full socket must not hold up close(), and close() must in turn release the
// writer. The peer is started with --stall so that nothing drains the connection.
TEST_F(WsPeers, CloseDuringAWriteToAPeerThatStoppedReading) {
  PeerProcess peer("ws_raw.py", {"--stall"});
  const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port());
  configure({url});
  WsBridge bridge(url);
  auto out = bridge.openOutputStream();
  std::atomic<int> sent{0};
  std::atomic<bool> failed{false};
  std::thread sender([&] {
    std::vector<uint8_t> chunk(1 << 20, 0x5A);
    try {
      // Up to 256 MiB in all, far more than loopback buffers take, so a sender that gets through
      // means the peer was reading.
      for (int i = 0; i < 256; ++i) {
        out->write(chunk.data(), chunk.size());
        out->flush();
        ++sent;
      }
    } catch (const std::exception&) {
      failed = true;
    }
  });
  // Loopback buffers fill within a few MiB: then the sender stays blocked.
  int last = -1;
  // The sender counts as blocked once 300 ms pass without another finished chunk. Starting from -1
  // makes sure the loop waits at least once, even when nothing has been sent yet.
  while (sent.load() != last) {
    last = sent.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_LT(last, 256);
  const auto start = Steady::now();
  bridge.close();
  // The bound shows that close() does not wait its turn behind the blocked write.
  EXPECT_LT(Steady::now() - start, std::chrono::seconds(1));
  // Returns only if closing the socket made the pending write fail; otherwise the test would hang
  // here.
  sender.join();
  EXPECT_TRUE(failed);
}

// ---------------------------------------------------------------- the race

TEST_F(WsPeers, RaceFirstToConnectWinsAndTheOtherIsClosed) {
  // The first needs 300 ms; the second starts at 250 ms and needs 100 ms: the first is done first. A loaded
  // machine can stretch a handshake past the 50 ms between them, so the race gets three tries.
  bool firstWon = false;
  for (int attempt = 0; attempt < 3 && !firstWon; ++attempt) {
    PeerProcess slow("ws_raw.py", plus(tls("good"), {"--hold-ms", "300"}));
    PeerProcess late("ws_raw.py", plus(tls("good"), {"--hold-ms", "100"}));
    const std::string a = "wss://localhost:" + std::to_string(slow.port()) + "/";
    const std::string b = "wss://localhost:" + std::to_string(late.port()) + "/";
    configure({a, b});
    test::CapturedLog log(platform::Log::out());
    WsBridge bridge(a);
    // Either side may win an attempt, so the loser is worked out from url(). The checks below hold
    // whoever won; just firstWon depends on the timing.
    const std::string loser = bridge.url() == a ? b : a;
    PeerProcess& loserPeer = bridge.url() == a ? late : slow;
    firstWon = bridge.url() == a;
    EXPECT_TRUE(log.hasLineContaining("[wsbridge] dung cua " + bridge.url() + " (noi xong trong "));
    ASSERT_TRUE(loserPeer.waitForLines("CONN 1"));
    ASSERT_TRUE(loserPeer.waitForLines("EOF 1"));  // closed by the client, before or after its handshake
    // The race ends at the TLS connection. The upgrade request goes out on the winner alone, so
    // the loser must not have seen a single request line.
    EXPECT_TRUE(loserPeer.linesStartingWith("REQ ").empty());
    // A racer that still connected reports that the race was won; one closed while connecting reports a failure.
    EXPECT_TRUE(test::waitFor([&] {
      return log.hasLineContaining("[wsbridge] " + loser + " noi xong sau (") ||
             log.hasLineContaining("[wsbridge] cua hong " + loser + ": ");
    }));
  }
  EXPECT_TRUE(firstWon);
}

TEST_F(WsPeers, RaceTheFasterSecondWins) {
  // The first peer holds its handshake for 1500 ms, while the second starts 250 ms later and
  // answers at once. Finishing within 1400 ms shows that the constructor did not wait for the
  // first.
  PeerProcess slow("ws_raw.py", plus(tls("good"), {"--hold-ms", "1500"}));
  PeerProcess fast("ws_raw.py", plus(tls("good"), {}));
  const std::string a = "wss://localhost:" + std::to_string(slow.port()) + "/";
  const std::string b = "wss://localhost:" + std::to_string(fast.port()) + "/";
  configure({a, b});
  const auto start = Steady::now();
  WsBridge bridge(a);
  EXPECT_EQ(bridge.url(), b);
  EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(1400));
  // The loser is closed although its handshake is still pending, instead of lingering until the
  // peer lets go.
  EXPECT_TRUE(slow.waitForLines("EOF 1"));
}

TEST_F(WsPeers, FallbackTriesTheFormerWinnerLast) {
  PeerProcess first("ws_raw.py", {"--reply", "wrong"});
  PeerProcess second("ws_raw.py", {"--reply", "missing"});
  const std::string a = "ws://127.0.0.1:" + std::to_string(first.port());
  const std::string b = "ws://127.0.0.1:" + std::to_string(second.port());
  // Without TLS a loopback connect takes far less than the 250 ms head start, so a wins the race
  // and is the one whose handshake fails first.
  configure({a, b});
  test::CapturedLog log(platform::Log::out());
  try {
    WsBridge bridge(a);
    FAIL();
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Sec-WebSocket-Accept sai");  // the last candidate's error
  }
  // Both peers lead to the same error text, so the exception cannot tell which was tried last; the
  // order of the log lines does.
  std::vector<std::string> order;
  for (const std::string& line : log.lines())
    if (line.rfind("[wsbridge] bat tay hong tren ", 0) == 0 || line.rfind("[wsbridge] duong lui", 0) == 0)
      order.push_back(line);
  ASSERT_EQ(order.size(), 3u) << log.text();
  EXPECT_EQ(order[0], "[wsbridge] bat tay hong tren " + a + ": Sec-WebSocket-Accept sai");
  EXPECT_EQ(order[1], "[wsbridge] duong lui, cua hong " + b + ": Sec-WebSocket-Accept sai");
  EXPECT_EQ(order[2], "[wsbridge] duong lui, cua hong " + a + ": Sec-WebSocket-Accept sai");
}

TEST_F(WsPeers, FallbackFindsAWorkingEndpoint) {
  PeerProcess first("ws_raw.py", {"--reply", "wrong"});
  PeerProcess second("ws_raw.py", {});
  const std::string a = "ws://127.0.0.1:" + std::to_string(first.port());
  const std::string b = "ws://127.0.0.1:" + std::to_string(second.port());
  configure({a, b});
  WsBridge bridge(a);
  EXPECT_EQ(bridge.url(), b);
  // Waiting for the end of the first connection makes sure it has been logged before connections
  // are counted.
  ASSERT_TRUE(first.waitForLines("EOF 1"));
  EXPECT_EQ(first.linesStartingWith("CONN ").size(), 1u);  // never tried again
}

TEST_F(WsPeers, AllFailingGivesTheLastError) {
  // Ports nobody listens on: learned from peers that are gone again.
  int portA, portB;
  {
    PeerProcess p("ws_raw.py", {}), q("ws_raw.py", {});
    portA = p.port();
    portB = q.port();
  }
  const std::string a = "ws://127.0.0.1:" + std::to_string(portA);
  const std::string b = "ws://127.0.0.1:" + std::to_string(portB);
  // The last entry fails on its scheme, before any connection. Its message differs from a refused
  // connect, so finding it in the exception proves that the fallback went through to the end of
  // the list.
  configure({a, b, "http://not-ws/"});
  test::CapturedLog log(platform::Log::out());
  const auto start = Steady::now();
  try {
    WsBridge bridge(a);
    FAIL();
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "url khong phai ws/wss: http://not-ws/");
  }
  EXPECT_LT(Steady::now() - start, std::chrono::seconds(5));  // failures end the race early
  // The race logs the failure of a, and the fallback then visits b as well, although no candidate
  // ever won.
  EXPECT_TRUE(log.hasLineContaining("[wsbridge] cua hong " + a + ": "));
  EXPECT_TRUE(log.hasLineContaining("[wsbridge] duong lui, cua hong " + b + ": "));
}

}  // namespace
}  // namespace qxn::net
