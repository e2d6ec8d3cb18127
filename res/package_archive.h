#pragma once
// A named set of byte blobs read from one resource (map packages, the NPC archive inside them). Every entry's
// bytes stay in memory and are handed out by key ("/" + entry name). The bytes are server or store data: every
// count and length is checked against what is left before anything is allocated.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qxn::res {

class PackageArchive {
 public:
  // Parses the whole archive; FormatError on a negative count or length, EofError when the data end early.
  explicit PackageArchive(std::span<const uint8_t> bytes);
  virtual ~PackageArchive() = default;

  // The entry's bytes (the same array on every call), or null when no entry has the key.
  virtual const std::vector<uint8_t>* entry(std::string_view key) const;

  const std::u16string& archiveName() const { return archiveName_; }
  int32_t archiveId() const { return archiveId_; }
  const std::vector<std::u16string>& entryNames() const { return entryNames_; }
  const std::vector<std::vector<uint8_t>>& entryBytes() const { return entryBytes_; }
  // Keys in sorted order.
  const std::map<std::string, int, std::less<>>& entryIndex() const { return entryIndex_; }

 private:
  std::u16string archiveName_;
  int32_t archiveId_ = 0;
  std::vector<std::u16string> entryNames_;
  std::vector<std::vector<uint8_t>> entryBytes_;
  std::map<std::string, int, std::less<>> entryIndex_;
};

}  // namespace qxn::res
