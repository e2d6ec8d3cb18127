/*
 * Reads the header, then all names, then the blobs in the same order, so one index joins a name to
 * its bytes; lookups go through the key map.
 */
#include "res/package_archive.h"

#include "core/byte_codec.h"
#include "core/utf.h"
#include "platform/errors.h"

namespace qxn::res {

PackageArchive::PackageArchive(std::span<const uint8_t> bytes) {
  core::ByteArrayInput in(bytes);
  archiveName_ = core::ByteCodec::readModifiedUtf8(in);
  archiveId_ = in.readInt();
  int count = in.readShort();
  if (count < 0) throw FormatError("negative archive entry count");
  // Each name takes at least its two length bytes.
  if (static_cast<size_t>(count) * 2 > in.remaining()) throw EofError();
  entryNames_.reserve(count);
  for (int i = 0; i < count; ++i) {
    entryNames_.push_back(core::ByteCodec::readModifiedUtf8(in));
    // A repeated name keeps both blobs, but its key leads to the last.
    entryIndex_["/" + core::toUtf8(entryNames_.back())] = i;
  }
  entryBytes_.reserve(count);
  for (int i = 0; i < count; ++i) {
    int32_t length = in.readInt();
    if (length < 0) throw FormatError("negative archive entry length");
    if (static_cast<size_t>(length) > in.remaining()) throw EofError();
    entryBytes_.push_back(in.readBytes(static_cast<size_t>(length)));
  }
}

const std::vector<uint8_t>* PackageArchive::entry(std::string_view key) const {
  auto it = entryIndex_.find(key);
  if (it == entryIndex_.end()) return nullptr;
  // Points into entryBytes_, so it is valid only while this archive lives.
  return &entryBytes_[it->second];
}

}  // namespace qxn::res
