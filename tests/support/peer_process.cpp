/*
 * Runs a Python script as a child process and talks to it over two pipes, and separately makes
 * two-day certificates with the openssl tool. A reader thread appends what the child prints to one
 * buffer under a mutex, and the line queries split that buffer afresh on each call. On the
 * certificate side, issuing depends on the CA key and certificate the constructor makes.
 */
#include "support/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/process.h"

namespace qxn::test {

std::filesystem::path PeerProcess::peersDir() { return std::filesystem::path(QXN_SOURCE_DIR) / "tests" / "peers"; }

PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& args) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  // Python's -u turns off output buffering; otherwise the PORT line could sit in the child while
  // the constructor waits for it.
  std::vector<std::string> argv = {"/usr/bin/python3", "-u", (peersDir() / script).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Standard error shares the output pipe. The parent then closes its copies of the child's ends:
  // with out[1] still open here, read() would not reach end of file and the destructor's join
  // would hang.
  pid_ = spawnProcess(argv, in[0], out[1], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  stdin_ = in[1];
  stdout_ = out[0];
  reader_ = std::thread([this] { readLoop(); });
  if (pid_ < 0) return;
  if (waitForLines("PORT ", 1, std::chrono::seconds(10))) {
    std::string line = linesStartingWith("PORT ").front();
    // For "PORT 40123", substr(5) leaves "40123". If no such line comes in time, port_ stays 0 and
    // running() is false.
    port_ = std::stoi(line.substr(5));
  }
}

PeerProcess::~PeerProcess() {
  if (stdin_ >= 0) ::close(stdin_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The child's exit closes its end of the pipe, which lets readLoop() return; stdout_ is closed
  // after the join because the thread reads from it.
  if (reader_.joinable()) reader_.join();
  if (stdout_ >= 0) ::close(stdout_);
}

void PeerProcess::readLoop() {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(stdout_, buf, sizeof buf);
    if (n <= 0) return;
    std::lock_guard lock(mutex_);
    text_.append(buf, static_cast<size_t>(n));
  }
}

void PeerProcess::say(const std::string& line) {
  std::string l = line + "\n";
  [[maybe_unused]] ssize_t n = ::write(stdin_, l.data(), l.size());
}

std::vector<std::string> PeerProcess::lines() const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  size_t start = 0;
  // Text after the last newline is left out: "PORT 40123\nrea" gives one line, so a chunk cut
  // mid-line is not parsed.
  for (size_t nl; (nl = text_.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text_.substr(start, nl - start));
  return out;
}

std::vector<std::string> PeerProcess::linesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (auto& l : lines())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

bool PeerProcess::waitForLines(const std::string& prefix, size_t count, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  // Counts from the start of the output, so to wait for one more line, pass the number already
  // seen plus one.
  while (linesStartingWith(prefix).size() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string PeerProcess::output() const {
  std::lock_guard lock(mutex_);
  return text_;
}

// ---------------------------------------------------------------- certificates

TestCertificates::TestCertificates(const std::filesystem::path& dir) : dir_(dir) {
  ok_ = makeKey("ca") && run({"openssl", "req", "-x509", "-new", "-key", key("ca").string(), "-out", ca().string(),
                              "-subj", "/CN=qxn test CA", "-days", "2"}) == 0;
}

int TestCertificates::run(const std::vector<std::string>& argv) const {
  return runProcess(argv, dir_ / "openssl.log");
}

bool TestCertificates::makeKey(const std::string& name) const {
  return run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
              key(name).string()}) == 0;
}

bool TestCertificates::issue(const std::string& name, const std::string& san) {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(dir_ / (name + ".ext")) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
  const std::string csr = (dir_ / (name + ".csr")).string();
  return ok_ && makeKey(name) &&
         run({"openssl", "req", "-new", "-key", key(name).string(), "-out", csr, "-subj", "/CN=" + name}) == 0 &&
         run({"openssl", "x509", "-req", "-in", csr, "-CA", ca().string(), "-CAkey", key("ca").string(),
              "-CAcreateserial", "-out", cert(name).string(), "-days", "2", "-extfile",
              (dir_ / (name + ".ext")).string()}) == 0;
}

bool TestCertificates::selfSigned(const std::string& name, const std::string& san) {
  return makeKey(name) && run({"openssl", "req", "-x509", "-new", "-key", key(name).string(), "-out",
                               cert(name).string(), "-subj", "/CN=" + name, "-addext", "subjectAltName=" + san,
                               "-days", "2"}) == 0;
}

std::string TestCertificates::log() const {
  std::ifstream in(dir_ / "openssl.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qxn::test
