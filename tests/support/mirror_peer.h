#pragma once
// One tests/peers/mirror.py on 127.0.0.1 serving a folder, with its request log and its rules (see the script).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qxn::test {

class PeerProcess;

class MirrorPeer {
 public:
  struct Request {
    int64_t millis = 0;  // since the peer started
    std::string path;    // as sent, with its query
    std::map<std::string, std::string> headers;
  };

  // Serves root; with a certificate and key, over HTTPS. Waits until the port is known (port() 0 when it failed).
  explicit MirrorPeer(const std::filesystem::path& root, const std::filesystem::path& cert = {},
                      const std::filesystem::path& key = {});
  ~MirrorPeer();
  MirrorPeer(const MirrorPeer&) = delete;
  MirrorPeer& operator=(const MirrorPeer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>/" (or https, or with another host name).
  std::string url(const std::string& host = "127.0.0.1") const;
  // Replaces the rules (a JSON list); the peer reads them at its next request.
  void setRules(const std::string& json);
  std::vector<Request> requests() const;
  // Requests whose path (without the query) starts with the prefix.
  int count(const std::string& pathPrefix) const;
  void clearLog();
  // The peer's own output.
  std::string output() const;

 private:
  std::filesystem::path dir_, log_, rules_;
  std::unique_ptr<PeerProcess> peer_;
  bool tls_ = false;
};

}  // namespace qxn::test
