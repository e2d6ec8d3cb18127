#pragma once
// A peer program of tests/peers run on loopback: started with /usr/bin/python3, its standard output kept line by
// line, commands written to its standard input. The first line it prints is "PORT <n>".
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxn::test {

class PeerProcess {
 public:
  // script: a file name under tests/peers. Waits up to 10 s for the port line.
  PeerProcess(const std::string& script, const std::vector<std::string>& args);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int port() const { return port_; }
  bool running() const { return port_ > 0; }
  // One command line to the peer.
  void say(const std::string& line);
  std::vector<std::string> lines() const;
  // Complete lines that start with prefix.
  std::vector<std::string> linesStartingWith(const std::string& prefix) const;
  // Waits until count lines start with prefix.
  bool waitForLines(const std::string& prefix, size_t count = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Everything printed, for failure messages.
  std::string output() const;

  static std::filesystem::path peersDir();

 private:
  void readLoop();

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string text_;
};

// A test CA and certificates signed by it, made with the openssl tool in a temporary folder.
class TestCertificates {
 public:
  explicit TestCertificates(const std::filesystem::path& dir);
  bool ok() const { return ok_; }
  // Issues name.pem and name.key for the subjectAltName (for example "DNS:localhost,IP:127.0.0.1").
  bool issue(const std::string& name, const std::string& san);
  // A self-signed certificate no one trusts.
  bool selfSigned(const std::string& name, const std::string& san);
  std::filesystem::path cert(const std::string& name) const { return dir_ / (name + ".pem"); }
  std::filesystem::path key(const std::string& name) const { return dir_ / (name + ".key"); }
  std::filesystem::path ca() const { return dir_ / "ca.pem"; }
  std::string log() const;

 private:
  int run(const std::vector<std::string>& argv) const;
  bool makeKey(const std::string& name) const;

  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace qxn::test
