#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace qxn::platform {
namespace {

struct Roots {
  std::mutex mutex;
  fs::path bundle, home, exe;
};

Roots& roots() {
  // Never destroyed: threads that outlive main may still write their files while the process exits.
  static auto* r = new Roots();
  return *r;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

fs::path Files::bundleRoot() {
  auto& r = roots();
  std::lock_guard lock(r.mutex);
  if (!r.bundle.empty()) return r.bundle;
  std::string b = env("QXN_BUNDLE");
  if (!b.empty()) return fs::path(b);
  fs::path exe = r.exe;
  if (exe.empty()) {
    std::error_code ec;
    exe = fs::read_symlink("/proc/self/exe", ec);
  }
  return exe.parent_path() / "bundle";
}

fs::path Files::homeRoot() {
  fs::path home;
  {
    auto& r = roots();
    std::lock_guard lock(r.mutex);
    home = r.home;
  }
  if (home.empty()) {
    std::string h = env("QXN_HOME");
    if (!h.empty()) home = h;
    else if (!env("XDG_DATA_HOME").empty()) home = fs::path(env("XDG_DATA_HOME")) / "qxn";
    else home = fs::path(env("HOME")) / ".local" / "share" / "qxn";
  }
  std::error_code ec;
  fs::create_directories(home, ec);
  return home;
}

fs::path Files::localRoot() {
  fs::path p = homeRoot() / "local";
  std::error_code ec;
  fs::create_directories(p, ec);
  return p;
}

void Files::setBundleRoot(const fs::path& p) {
  auto& r = roots();
  std::lock_guard lock(r.mutex);
  r.bundle = p;
}

void Files::setHomeRoot(const fs::path& p) {
  auto& r = roots();
  std::lock_guard lock(r.mutex);
  r.home = p;
}

void Files::setExecutablePath(const fs::path& p) {
  auto& r = roots();
  std::lock_guard lock(r.mutex);
  std::error_code ec;
  r.exe = fs::absolute(p, ec);
}

std::optional<fs::path> Files::resolveUnder(const fs::path& root, const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) return std::nullopt;
  fs::path rel(name);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  return root / rel.lexically_normal();
}

std::optional<std::vector<uint8_t>> Files::readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> out;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    out.insert(out.end(), buf, buf + in.gcount());
  }
  if (in.bad()) return std::nullopt;
  return out;
}

bool Files::writeAtomic(const fs::path& p, const uint8_t* data, size_t size) {
  fs::path tmp = p;
  tmp += ".tam";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  bool synced = ::fsync(fd) == 0;
  bool closed = ::close(fd) == 0;  // closed whatever the sync gave
  if (!synced || !closed) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), p.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace qxn::platform
