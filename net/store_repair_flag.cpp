/*
 * Keeps one process-wide store root behind a mutex and, on request, creates an empty marker file
 * beside that folder.
 */
#include "net/store_repair_flag.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/log.h"

namespace qxn::net {
namespace {
std::mutex gMutex;
std::optional<std::filesystem::path> gRoot;
}  // namespace

void StoreRepairFlag::setStoreRoot(const std::filesystem::path& root) {
  std::lock_guard lock(gMutex);
  gRoot = root;
}

std::optional<std::filesystem::path> StoreRepairFlag::storeRoot() {
  std::lock_guard lock(gMutex);
  return gRoot;
}

std::filesystem::path StoreRepairFlag::markerFileFor(const std::filesystem::path& root) {
  std::filesystem::path r = root;
  if (!r.has_filename()) r = r.parent_path();  // "kho/" names the same folder as "kho"
  // Beside the root, not inside it: "data/kho" gives "data/xoa-kho", and a bare "kho" gives
  // "xoa-kho".
  return r.parent_path() / "xoa-kho";
}

void StoreRepairFlag::set() {
  std::optional<std::filesystem::path> root = storeRoot();
  if (!root) return;
  std::filesystem::path marker = markerFileFor(*root);
  // Cleared first, so that the log line below does not report an error left by an earlier call.
  errno = 0;
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  if (out) out.close();
  // Covers both a failed open and a failed close, since close() sets the stream's fail bit.
  if (!out) {
    std::string why = errno ? std::strerror(errno) : "write failed";
    platform::Log::out().println("[suamay] khong dat duoc co: " + marker.string() + ": " + why);
    return;
  }
  platform::Log::out().println("[suamay] dat co xoa kho: " + marker.string());
}

void StoreRepairFlag::resetForTests() {
  std::lock_guard lock(gMutex);
  gRoot.reset();
}

}  // namespace qxn::net
