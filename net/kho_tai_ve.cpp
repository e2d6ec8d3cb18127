// Stand-in for the download store until it is built.
#include "net/kho_tai_ve.h"

#include "platform/errors.h"

namespace qxn::net {
namespace {
// Blanks and control characters at both ends.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}
}  // namespace

std::string SyncResult::text() const {
  return "tong=" + std::to_string(total) + " tai=" + std::to_string(downloaded) + " giu=" + std::to_string(kept) +
         " xoa=" + std::to_string(deleted) + " byte=" + std::to_string(bytes) + (packMode ? " (goi)" : " (le)") +
         " ban=" + version + " cong=" + mirror;
}

KhoTaiVe::KhoTaiVe(std::filesystem::path root, const std::string& mirrorList)
    : root_(std::move(root)), filesDir_(root_ / "tep") {
  size_t start = 0;
  while (start <= mirrorList.size()) {
    size_t comma = mirrorList.find(',', start);
    if (comma == std::string::npos) comma = mirrorList.size();
    std::string m = trim(mirrorList.substr(start, comma - start));
    if (!m.empty()) {
      if (m.back() != '/') m.push_back('/');
      mirrors_.push_back(std::move(m));
    }
    start = comma + 1;
  }
}

bool KhoTaiVe::applyWipeMarker() { return false; }

SyncResult KhoTaiVe::syncStore(SyncProgressListener& listener) {
  listener.progress(0, 0, 0, 0);
  if (mirrors_.empty()) throw StateError("khong co cong tai nao (QXN-KHO rong)");
  return {};
}

int32_t KhoTaiVe::installedCount() const { return 0; }

std::optional<std::vector<uint8_t>> KhoTaiVe::readResource(const std::string&) { return std::nullopt; }

}  // namespace qxn::net
