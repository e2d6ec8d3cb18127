/*
 * Finds the folders the program works in and reads and replaces whole files there. Each root comes
 * from a set override, then the environment, then a default, and is worked out anew on each call,
 * so a changed override takes effect at once. Directory creation ignores errors; a caller notices
 * when it opens a file.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  // Unset and empty variables look the same to callers, so both fall through to the next choice.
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
    // On failure the path is empty, and the result below becomes "bundle" in the working
    // directory.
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

fs::path Files::externalRoot() {
  fs::path p = homeRoot() / "Documents";
  std::error_code ec;
  fs::create_directories(p, ec);
  return p;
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
  // Made absolute now, so a later change of working directory does not move the bundle.
  r.exe = fs::absolute(p, ec);
}

std::optional<fs::path> Files::resolveUnder(const fs::path& root, const std::string& name) {
  // A NUL would cut the name short in the C calls that open it.
  if (name.empty() || name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) return std::nullopt;
  fs::path rel(name);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  for (const auto& part : rel) {
    // Refused wherever it stands, so even "a/../b" gives none.
    if (part == "..") return std::nullopt;
  }
  // Tidies the text only: "a/./b//c" becomes "a/b/c".
  return root / rel.lexically_normal();
}

std::optional<std::vector<uint8_t>> Files::readAll(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // close may overwrite errno, which callers read for the cause.
    const int cause = errno;
    ::close(fd);
    errno = cause;
    return std::nullopt;
  }
  ::close(fd);
  return out;
}

bool Files::writeAtomic(const fs::path& p, const uint8_t* data, size_t size) {
  // A temporary of its own in the target's folder: two writers of one file never share a temporary, and the
  // rename stays within one file system.
  std::string tmp = p.string() + ".tam.XXXXXX";
  // Replaces the X's in tmp itself, so the later unlink and rename use the real name.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // Gives up: the temporary goes, errno keeps the cause.
  auto fail = [&](bool open) {
    const int cause = errno;
    if (open) ::close(fd);
    ::unlink(tmp.c_str());
    errno = cause;
    return false;
  };
  // mkostemp creates the file for its owner alone; this lets others read it.
  if (::fchmod(fd, 0644) != 0) return fail(true);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(true);
    }
    // write may take fewer bytes than asked; the loop sends the rest.
    done += static_cast<size_t>(n);
  }
  // Data reaches the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail(true);
  // The descriptor is not closed a second time, even when close reports an error.
  if (::close(fd) != 0) return fail(false);
  if (std::rename(tmp.c_str(), p.c_str()) != 0) return fail(false);
  return true;
}

}  // namespace qxn::platform
