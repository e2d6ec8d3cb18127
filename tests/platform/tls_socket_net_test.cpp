// TLS client sockets against loopback `openssl s_server` peers with a CA and certificates made for the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/tls.h"
#include "platform/tls_socket.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. Passing it on gives the children the test's own
// PATH and other variables.
extern char** environ;

namespace qxn::platform {
namespace {

namespace fs = std::filesystem;

// Starts a program found on PATH, with its output and errors appended to one file. Input comes
// from the given descriptor, or from /dev/null when that is negative. Returns the process id,
// which the caller must wait for, or -1 if the start failed.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& output, int stdinFd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's copy made by dup2 does not carry the close-on-exec flag, so a pipe opened with
  // that flag still reaches the program as its input.
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in order: descriptor 1 must already be the file before 2 is made a copy of it.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  // posix_spawnp wants non-const pointers but does not change the strings; they stay owned by
  // argv, which outlives the call. The list must end with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Runs a program to its end. The result is its exit code, or -1 if it could not be started or was
// killed by a signal, so 0 means a normal, successful exit.
int run(const std::vector<std::string>& argv, const fs::path& log) {
  pid_t pid = spawn(argv, log, -1);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One `openssl s_server` on 127.0.0.1 with a port the OS picks; its output is kept in a file.
class Peer {
 public:
  // Starts the server on port 0 and reads the port the system chose from the server's own output.
  // If the start fails or no such line appears, the port stays 0, which callers can test for.
  Peer(const fs::path& dir, const std::string& name, const fs::path& cert, const fs::path& key) {
    // Output files are opened for appending, so a second peer of the same name would find the
    // first one's port line; the running number gives each its own file.
    static int serial = 0;
    out_ = dir / (name + "-" + std::to_string(++serial) + ".out");
    int fds[2];
    // Close-on-exec keeps the write end out of the child processes, which leaves this object as
    // its holder.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    stdin_ = fds[1];
    pid_ = spawn({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.string(), "-key", key.string(),
                  // a second name makes the server print every name it is sent
                  "-servername", "unused.invalid", "-cert2", cert.string(), "-key2", key.string(), "-ign_eof"},
                 out_, fds[0]);
    ::close(fds[0]);
    std::regex accept("ACCEPT 127\\.0\\.0\\.1:([0-9]+)");
    // Up to 200 looks 25 ms apart give the server about 5 s to start listening; a failed spawn
    // skips the loop.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      std::smatch m;
      std::string text = slurp(out_);
      if (std::regex_search(text, m, accept)) {
        port_ = std::stoi(m[1]);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  // The server is told to ignore the end of its input, so closing the pipe is not enough and a
  // signal ends it. Waiting for the process avoids a zombie and means its port is no longer
  // listened on when the destructor returns.
  ~Peer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  // Text written to the server's input is sent on to the connected client.
  void say(const std::string& line) { [[maybe_unused]] auto n = ::write(stdin_, line.data(), line.size()); }
  std::string output() const { return slurp(out_); }
  // Waits up to 5 s for text in the peer's output.
  bool saw(const std::string& text) const {
    for (int i = 0; i < 200; ++i) {
      if (slurp(out_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

class TlsPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    const fs::path& d = dir_->path();
    fs::path log = d / "openssl.log";
    auto key = [&](const std::string& n) {
      return run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                  (d / (n + ".key")).string()},
                 log);
    };
    // The steps are chained with &&, so the first failing command stops the chain and its output
    // is at the end of the log.
    ok_ = key("ca") == 0 &&
          run({"openssl", "req", "-x509", "-new", "-key", (d / "ca.key").string(), "-out", (d / "ca.pem").string(),
               "-subj", "/CN=qxn test CA", "-days", "2"},
              log) == 0;
    auto leaf = [&](const std::string& n, const std::string& san) {
      // The temporary stream is closed at the end of this statement, so the extension file is
      // complete before openssl reads it. The names go in through this file when the CA signs; the
      // request itself carries just the subject.
      std::ofstream(d / (n + ".ext")) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
      return key(n) == 0 &&
             run({"openssl", "req", "-new", "-key", (d / (n + ".key")).string(), "-out", (d / (n + ".csr")).string(),
                  "-subj", "/CN=" + n},
                 log) == 0 &&
             run({"openssl", "x509", "-req", "-in", (d / (n + ".csr")).string(), "-CA", (d / "ca.pem").string(),
                  "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-out", (d / (n + ".pem")).string(), "-days",
                  "2", "-extfile", (d / (n + ".ext")).string()},
                 log) == 0;
    };
    ok_ = ok_ && leaf("good", "DNS:localhost,IP:127.0.0.1") && leaf("wrong", "DNS:other.test");
    // a certificate for the right name from a CA nobody trusts
    ok_ = ok_ && key("stranger") == 0 &&
          run({"openssl", "req", "-x509", "-new", "-key", (d / "stranger.key").string(), "-out",
               (d / "stranger.pem").string(), "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
               "-days", "2"},
              log) == 0;
    // The test CA alone is added here, so the stranger's certificate remains outside the trusted
    // set.
    if (ok_) TlsSocket::addTrustedCertificates((d / "ca.pem").string());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A failed assertion in SetUp keeps the test body from running, and the openssl log is printed
  // as the reason.
  void SetUp() override { ASSERT_TRUE(ok_) << slurp(dir_->path() / "openssl.log"); }
  // Clears the process-wide hook even when an assertion ends a test before its own last line.
  void TearDown() override { platform::Tls::setDatTen(nullptr); }

  // The returned object is built directly in the caller's variable without a copy, so the
  // destructor that closes the pipe and stops the server runs once.
  static Peer peer(const std::string& name) {
    return Peer(dir_->path(), name, dir_->path() / (name + ".pem"), dir_->path() / (name + ".key"));
  }
  // The bridge's order: hook, connect, options, handshake.
  static void open(TlsSocket& s, const std::string& host, int port) {
    // The server name travels in the first handshake message, so the hook has to run before
    // startHandshake.
    platform::Tls::truocKhiNoi(&s, host);
    s.connect(host, port, 15000);
    s.setNoDelay(true);
    s.setReadTimeout(20000);
    s.startHandshake();
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline bool ok_ = false;
};

// Follows one connection from end to end: the name set by the hook is confirmed in the server's
// output, then one line goes in each direction.
TEST_F(TlsPeers, ServerSeesTheNameAndBytesFlowBothWays) {
  Peer p = peer("good");
  ASSERT_GT(p.port(), 0);
  platform::Tls::setDatTen(std::make_shared<platform::SniSetter>());
  test::StdioCapture log;
  TlsSocket s;
  open(s, "localhost", p.port());
  EXPECT_TRUE(s.handshakeDone());
  EXPECT_TRUE(p.saw("Hostname in TLS extension: \"localhost\""));
  EXPECT_NE(log.out().find("[tls] SNI localhost\n"), std::string::npos);
  s.write("xin chao qxn\n");
  EXPECT_TRUE(p.saw("xin chao qxn"));
  p.say("tu may chu\n");
  std::string got;
  uint8_t buf[64];
  // A read may return part of the line, so pieces are gathered up to the newline. A read of 0
  // bytes would mean the peer had ended the stream, and fails the test instead of looping.
  while (got.find('\n') == std::string::npos) {
    size_t n = s.read(buf, sizeof buf);
    ASSERT_GT(n, 0u);
    got.append(reinterpret_cast<char*>(buf), n);
  }
  EXPECT_EQ(got, "tu may chu\n");
  platform::Tls::setDatTen(nullptr);
}

// The TLS server name extension carries host names, not literal addresses, so the hook leaves the
// name empty here while the certificate is still checked against the address.
TEST_F(TlsPeers, AnIpAddressIsCheckedAgainstTheCertificatesAddressesAndNotSentAsTheName) {
  Peer p = peer("good");
  platform::Tls::setDatTen(std::make_shared<platform::SniSetter>());
  test::StdioCapture log;
  TlsSocket s;
  open(s, "127.0.0.1", p.port());
  EXPECT_TRUE(s.handshakeDone());
  EXPECT_EQ(s.serverName(), "");
  // Once the server has printed this text, the handshake is behind it and any name it received
  // would already be in its output. That makes the missing line below meaningful rather than
  // merely early.
  s.write("sau bat tay\n");
  ASSERT_TRUE(p.saw("sau bat tay"));
  EXPECT_EQ(p.output().find("Hostname in TLS extension"), std::string::npos) << p.output();
  EXPECT_EQ(log.out().find("[tls] SNI"), std::string::npos);
  // No connection is needed here: the hook alone must recognise both IPv6 and IPv4 addresses.
  for (const char* address : {"::1", "10.0.0.7"}) {
    TlsSocket other;
    platform::Tls::truocKhiNoi(&other, address);
    EXPECT_EQ(other.serverName(), "") << address;
  }
  // a certificate without the address is refused all the same
  Peer wrong = peer("wrong");
  TlsSocket refused;
  EXPECT_THROW(open(refused, "127.0.0.1", wrong.port()), TlsVerifyError);
  platform::Tls::setDatTen(nullptr);
}

// The chain leads to the trusted test CA, so the name is what fails. A refused handshake must also
// leave the socket unusable, which the write afterwards confirms.
TEST_F(TlsPeers, ACertificateForAnotherNameIsRefused) {
  Peer p = peer("wrong");
  platform::Tls::setDatTen(std::make_shared<platform::SniSetter>());
  TlsSocket s;
  try {
    open(s, "localhost", p.port());
    FAIL() << "handshake accepted a certificate for other.test";
  } catch (const TlsVerifyError& e) {
    EXPECT_NE(std::string(e.what()).find("hostname mismatch"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(s.handshakeDone());
  EXPECT_THROW(s.write("x"), SocketError);
  platform::Tls::setDatTen(nullptr);
}

// This certificate names localhost correctly, so the refusal has to come from the chain and not
// from the name check.
TEST_F(TlsPeers, AnUntrustedChainIsRefused) {
  Peer p = peer("stranger");
  TlsSocket s;
  try {
    open(s, "localhost", p.port());
    FAIL() << "handshake accepted an untrusted chain";
  } catch (const TlsVerifyError& e) {
    EXPECT_NE(std::string(e.what()).find("self-signed"), std::string::npos) << e.what();
  }
}

// open sets a read time-out of 20 s. Finishing within 5 s therefore shows that close ended the
// read and not the time-out. The error text is written by the reader and looked at after the join.
TEST_F(TlsPeers, CloseFromAnotherThreadWakesABlockedRead) {
  Peer p = peer("good");
  TlsSocket s;
  open(s, "localhost", p.port());
  std::string error;
  auto started = std::chrono::steady_clock::now();
  std::thread reader([&] {
    uint8_t b[16];
    try {
      s.read(b, sizeof b);
    } catch (const SocketError& e) {
      error = e.what();
    }
  });
  // Gives the reader time to enter its read, so that close meets a blocked call.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  s.close();
  reader.join();
  EXPECT_EQ(error, "Socket closed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(s.isClosed());
}

TEST_F(TlsPeers, ReadTimeOutAndRefusedConnect) {
  Peer p = peer("good");
  TlsSocket s;
  open(s, "localhost", p.port());
  // Replaces the 20 s set by open, so the silent server leads to a time-out after 150 ms.
  s.setReadTimeout(150);
  uint8_t b[4];
  EXPECT_THROW(s.read(b, sizeof b), SocketTimeoutError);
  // a loopback port nobody listens on: bind one, learn its number, let it go
  Socket probe;
  int freePort;
  {
    Peer q = peer("good");
    // The port is taken down before q goes out of scope; its destructor waits for the server to
    // exit, so the connect below finds no listener.
    freePort = q.port();
  }
  EXPECT_THROW(probe.connect("127.0.0.1", freePort, 2000), SocketError);
  EXPECT_THROW(Socket().connect("127.0.0.1", 0, 2000), SocketError);
}

}  // namespace
}  // namespace qxn::platform

namespace qxn::platform {
namespace {

// A loopback listener that accepts connections and answers each with `answer` (say nothing, or drop it).
class RawPeer {
 public:
  enum Answer { SILENT, DROP_AFTER_HELLO };
  // Leaves the port at 0 so the kernel picks one, then asks for it with getsockname. The socket is
  // listening before the thread starts, so a client may connect straight after construction. The
  // thread serves one connection and ends; if the setup fails, no thread is started and the port
  // stays 0.
  explicit RawPeer(Answer answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, answer] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (answer == DROP_AFTER_HELLO) {
        // Waiting for the client's first bytes makes the drop fall inside the handshake rather
        // than before it.
        uint8_t hello[512];
        [[maybe_unused]] auto n = ::read(c, hello, sizeof hello);
        ::close(c);
        return;
      }
      uint8_t b[512];
      // Reads and discards without ever answering, until the client closes its end.
      while (::read(c, b, sizeof b) > 0) {
      }
      ::close(c);
    });
  }
  // Shutting the listener down wakes an accept that is still waiting. It does not end a connection
  // already accepted, so with a silent peer the client has to close before this join can return.
  ~RawPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The peer accepts the connection and reads but sends nothing, so the handshake can end by its own
// time limit alone. Each case combines a connect bound with a read time-out, where 0 means not
// set, and names the limit that should apply.
TEST(TlsHandshake, ASilentPeerCannotHoldTheHandshakeWithoutAReadTimeOut) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    int connectBound, readTimeout, limitMs;
  } cases[] = {
      {300, 0, 300},  // the caller's bound
      {0, 0, TlsSocket::DEFAULT_HANDSHAKE_TIMEOUT_MS},  // no bound asked: the default
      {0, 400, 400},  // a read time-out bounds it as it bounds reads
  };
  for (const Case& c : cases) {
    RawPeer silent(RawPeer::SILENT);
    TlsSocket s;
    s.connect("127.0.0.1", silent.port(), c.connectBound);
    s.setReadTimeout(c.readTimeout);
    const auto started = Clock::now();
    EXPECT_THROW(s.startHandshake(), SocketTimeoutError);
    const auto took = Clock::now() - started;
    // For a limit of 300 ms the handshake must take at least 250 ms and less than 2300 ms: the
    // lower bound shows that it really waited, the upper one leaves room for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(c.limitMs - 50)) << c.limitMs;
    EXPECT_LT(took, std::chrono::milliseconds(c.limitMs) + std::chrono::seconds(2)) << c.limitMs;
    s.close();  // the peer's read ends
  }
}

// The close can reach the client as an end of stream or as a reset, depending on whether bytes
// were left unread. The checks therefore ask for the fixed prefix followed by some cause, and
// reject the bare general text.
TEST(TlsHandshake, APeerThatDropsMidHandshakeGivesTheCause) {
  RawPeer dropper(RawPeer::DROP_AFTER_HELLO);
  TlsSocket s;
  s.connect("127.0.0.1", dropper.port(), 3000);
  try {
    s.startHandshake();
    FAIL();
  } catch (const SocketError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("TLS handshake: ", 0), 0u) << what;
    EXPECT_NE(what, "TLS handshake: loi TLS");
    EXPECT_GT(what.size(), std::string("TLS handshake: ").size()) << what;
  }
}

}  // namespace
}  // namespace qxn::platform
