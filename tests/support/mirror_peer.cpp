/*
 * Runs the mirror script as a child process and talks to it through two files in a private folder:
 * the rules written here and the request log read back. The log is parsed afresh at each call, so
 * requests() and count() reflect what it holds at that moment.
 */
#include "support/mirror_peer.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "support/peer_process.h"
#include "support/process.h"

namespace qxn::test {

namespace fs = std::filesystem;

MirrorPeer::MirrorPeer(const fs::path& root, const fs::path& cert, const fs::path& key) : tls_(!cert.empty()) {
  static std::atomic<int> serial{0};
  // The process id separates test processes running at once, the serial separates peers within one
  // process.
  dir_ = fs::temp_directory_path() / ("qxn-mirror-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
  fs::create_directories(dir_);
  log_ = dir_ / "requests.log";
  rules_ = dir_ / "rules.json";
  // The temporary stream closes at the end of the statement, so an empty rule list is on disk
  // before the peer starts.
  std::ofstream(rules_) << "[]";
  std::vector<std::string> args = {"--root", root.string(), "--log", log_.string(), "--rules", rules_.string()};
  if (tls_) args.insert(args.end(), {"--cert", cert.string(), "--key", key.string()});
  peer_ = std::make_unique<PeerProcess>("mirror.py", args);
}

MirrorPeer::~MirrorPeer() {
  peer_.reset();
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  fs::remove_all(dir_, ec);
}

int MirrorPeer::port() const { return peer_->port(); }

std::string MirrorPeer::url(const std::string& host) const {
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port()) + "/";
}

void MirrorPeer::setRules(const std::string& json) {
  fs::path temp = rules_;
  temp += ".tmp";
  std::ofstream(temp) << json;
  // Renaming within one folder swaps the file in one step: the peer reads either the old rules or
  // the new, not half a file.
  fs::rename(temp, rules_);
}

std::vector<MirrorPeer::Request> MirrorPeer::requests() const {
  std::vector<Request> out;
  std::istringstream in(readText(log_));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // A line is tab-separated: millis, path, then headers. "12", "/a?x=1", "Host: h" gives millis
    // 12 and headers["Host"] = "h". Lines with fewer than two fields are skipped.
    if (f.size() < 2) continue;
    Request r;
    r.millis = std::stoll(f[0]);
    r.path = f[1];
    for (size_t i = 2; i < f.size(); ++i) {
      size_t colon = f[i].find(": ");
      if (colon != std::string::npos) r.headers[f[i].substr(0, colon)] = f[i].substr(colon + 2);
    }
    out.push_back(std::move(r));
  }
  return out;
}

int MirrorPeer::count(const std::string& pathPrefix) const {
  int n = 0;
  for (const Request& r : requests()) {
    std::string path = r.path.substr(0, r.path.find('?'));
    // A plain text prefix, not a folder match: "/data" counts "/data/a" and "/database" alike.
    if (path.rfind(pathPrefix, 0) == 0) ++n;
  }
  return n;
}

void MirrorPeer::clearLog() { std::ofstream(log_, std::ios::trunc); }

std::string MirrorPeer::output() const { return peer_->output(); }

}  // namespace qxn::test
