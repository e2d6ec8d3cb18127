// The download store's files: its layout, the three text formats, the writes, the wipe and serving files.
#include "net/kho_tai_ve.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/utf.h"
#include "net/kho_tai_ve_tasks.h"
#include "net/store_repair_flag.h"
#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"

namespace qxn::net {
namespace {

namespace fs = std::filesystem;
using platform::Log;

// Blanks and control characters at both ends.
std::string trim(const std::string& s) {
  // The comparison is made on unsigned char, so UTF-8 bytes from 0x80 up do not count as negative
  // and get trimmed. A string of blanks alone gives an empty one.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Changes A to Z only, whatever the locale. Digests read from the lists pass through it, so both
// spellings of a hex digit are stored alike.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Calls each(line) for every line: cut at "\n", one "\r" at the end dropped.
template <class F>
void forEachLine(const std::string& text, F each) {
  // A newline at the very end adds no empty line, but blank lines in between are passed on:
  // "a\r\n\nb" gives "a", "" and "b". The view points into text and is valid only while text is.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    each(line);
    start = end + 1;
  }
}

// Cut at every tab; empty fields at the end do not count.
std::vector<std::string> fields(std::string_view line) {
  // "a\t\tb\t" gives "a", "" and "b", and an empty line gives no fields at all, so callers must
  // check the count before they index.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      out.emplace_back(line.substr(start));
      break;
    }
    out.emplace_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A decimal integer with an optional sign, within [lo, hi].
bool parseDecimal(const std::string& s, int64_t lo, int64_t hi, int64_t& out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  // accumulate as a negative number, which reaches INT64_MIN
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    int d = s[i] - '0';
    // Division rounds toward zero, which makes this bound exact: after 922337203685477580 a final
    // 8 still fits as INT64_MIN, while a 9 is refused before the multiplication could overflow.
    if (v < (INT64_MIN + d) / 10) return false;
    v = v * 10 - d;
  }
  if (!negative) {
    // INT64_MIN has no positive counterpart, so the unsigned spelling of that number is out of
    // range.
    if (v == INT64_MIN) return false;
    v = -v;
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

int64_t number(const std::string& s, const char* what) {
  int64_t v = 0;
  if (!parseDecimal(s, INT64_MIN, INT64_MAX, v))
    throw FormatError(std::string(what) + " khong phai so: " + Log::escape(s));
  return v;
}

// Both ends are allowed: 0 and max itself pass.
int64_t boundedNumber(const std::string& s, const char* what, int64_t max) {
  int64_t v = number(s, what);
  if (v < 0 || v > max) throw FormatError(std::string(what) + " ngoai gioi han: " + s);
  return v;
}

// The whole content of an open descriptor, at most `max` bytes (none when there is more).
std::optional<std::vector<uint8_t>> readFd(int fd, size_t max) {
  std::vector<uint8_t> out;
  struct stat st{};
  // The reported size only reserves memory. The limit is enforced again while reading, because the
  // file may grow after this call.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= max)
    out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    if (out.size() + static_cast<size_t>(n) > max) return std::nullopt;
    out.insert(out.end(), buf, buf + n);
  }
}

// Opens a regular file for reading without following a link (nor waiting on a pipe); -1 otherwise.
int openRegular(const fs::path& p, struct stat* st) {
  // The type is checked on the open descriptor and not on the path, so the file that was checked
  // is the file that is read, even if the name is replaced in between.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    // Set after the close, which may change errno itself; loadInstalled reads this value to tell a
    // non-regular file from a read failure.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// The entries of an open folder, without "." and ".."; the descriptor stays open.
std::vector<std::string> namesIn(int dirFd) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so the listing works on a duplicate and the
  // caller keeps its own.
  int listFd = ::dup(dirFd);
  if (listFd < 0) return names;
  DIR* d = ::fdopendir(listFd);
  if (!d) {
    ::close(listFd);
    return names;
  }
  ::rewinddir(d);  // the duplicate shares its position with the original
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// Removes a file, a link or a whole folder without following links, and ignores failures. Children
// are opened relative to their parent's descriptor, so a renamed parent path cannot lead the walk
// elsewhere.
void removeAt(int dirFd, const char* name, int depth) {
  struct stat st{};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(dirFd, name, 0);
    return;
  }
  int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // The names are collected before the first deletion, so the folder does not change while it is
  // being listed.
  std::vector<std::string> children = namesIn(fd);
  // Every level holds an open descriptor and a stack frame, so the depth is bounded. A folder
  // nested below the limit is not emptied, and it and its parents then stay.
  if (depth < 64) {
    for (const std::string& c : children) removeAt(fd, c.c_str(), depth + 1);
  }
  ::close(fd);
  ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

}  // namespace

// Decodes and encodes again, so the parsers work on text that the core encoder produced and not on
// raw bytes from outside.
std::string validUtf8(std::span<const uint8_t> bytes) {
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return core::toUtf8(core::fromUtf8(raw));
}

// Creates or truncates the file and writes all the bytes, or removes the file and throws IoError.
// A link as the last path component is refused. With toDevice the data is synced before the
// return; without it the caller must arrange that itself.
void writeNewFile(const fs::path& p, std::span<const uint8_t> bytes, bool toDevice) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw IoError("khong ghi duoc " + p.filename().string() + ": " + std::strerror(errno));
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    // A write may take only part of the range, so the loop goes on from done; an interrupted call
    // is simply repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!err && toDevice && ::fsync(fd) != 0) err = errno;
  // Some file systems report a failed write only at close, so this counts as a failure too. An
  // earlier error is kept, since it is the first cause.
  if (::close(fd) != 0 && !err) err = errno;
  if (err) {
    ::unlink(p.c_str());
    throw IoError("khong ghi duoc " + p.filename().string() + ": " + std::strerror(err));
  }
}

// ---------------------------------------------------------------- the store

std::string SyncResult::text() const {
  return "tong=" + std::to_string(totalFiles) + " tai=" + std::to_string(downloadedFiles) +
         " giu=" + std::to_string(keptFiles) + " xoa=" + std::to_string(deletedFiles) +
         " byte=" + std::to_string(downloadedBytes) + (packMode ? " (goi)" : " (le)") +
         " ban=" + (manifestVersion ? *manifestVersion : "null") + " cong=" + mirror;
}

// Splits the mirror list at commas, drops blank parts and ends each mirror with one slash if it
// has none: "a, b/,," gives "a/" and "b/". filesDir_ is built from storeRoot_, so storeRoot_ must
// stay declared before it in the class. At least one mirror exists afterwards.
KhoTaiVe::KhoTaiVe(std::filesystem::path root, const std::string& mirrorList)
    : storeRoot_(std::move(root)), filesDir_(storeRoot_ / "tep"), installed_(std::make_shared<const Installed>()) {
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
  if (mirrors_.empty()) {
    // every request to this one fails, and the sync says so
    std::string only = mirrorList;
    if (only.empty() || only.back() != '/') only.push_back('/');
    mirrors_.push_back(only);
  }
  // The order starts as the order of the list: 0, 1, 2 for three mirrors.
  for (size_t i = 0; i < mirrors_.size(); ++i) mirrorOrder_.push_back(static_cast<int32_t>(i));
}

KhoTaiVe::~KhoTaiVe() = default;

// Replaces the entries and the version together as one immutable snapshot. Readers load the
// pointer and keep the old snapshot alive for as long as they use it, so they never see a
// half-changed map. Change the state by publishing a new snapshot, not by editing the current one.
void KhoTaiVe::publish(std::map<std::string, ManifestEntry> entries, std::optional<std::string> version) {
  auto next = std::make_shared<const Installed>(Installed{std::move(entries), std::move(version)});
  installed_.store(std::move(next), std::memory_order_release);
}

int32_t KhoTaiVe::installedCount() const {
  return static_cast<int32_t>(installed_.load(std::memory_order_acquire)->entries.size());
}

std::optional<std::string> KhoTaiVe::installedVersion() const {
  return installed_.load(std::memory_order_acquire)->version;
}

// Decides whether a name can be one file directly inside the folder. ".." is refused anywhere, so
// "a..b" fails too. The ending ".tam" is reserved for temporaries, and the ban on control
// characters also keeps tabs and newlines out of the installed list, where they would split a
// record.
bool KhoTaiVe::isStorableName(const std::string& name) {
  if (name.empty() || name == "." || name.size() > 255) return false;
  if (name.find("..") != std::string::npos) return false;
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tam") == 0) return false;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

// Reads "name, size, digest" lines separated by tabs: "img/a.png", "120", "AB12" gives a.png, 120
// and ab12. Short lines and unstorable names are skipped, but a bad size throws FormatError and
// ends the whole parse. Duplicates are kept in order; the caller decides which one counts.
std::vector<ManifestEntry> KhoTaiVe::parseManifest(const std::string& text, std::optional<std::string>* version) {
  std::vector<ManifestEntry> out;
  if (version) version->reset();
  forEachLine(text, [&](std::string_view line) {
    if (line.empty()) return;
    std::vector<std::string> f = fields(line);
    if (line.front() == '#') {
      // A "#" line carries the version in its second field; with several such lines the last one
      // wins.
      if (f.size() >= 2 && version) *version = f[1];
      return;
    }
    if (f.size() < 3) return;
    size_t slash = f[0].rfind('/');
    std::string name = slash == std::string::npos ? f[0] : f[0].substr(slash + 1);
    if (!isStorableName(name)) {
      Log::out().println("[kho] ten tep khong luu duoc, bo qua: " + Log::escape(name));
      return;
    }
    int64_t size = boundedNumber(f[1], "kich thuoc", MAX_FILE_BYTES);
    out.push_back({std::move(name), size, lowerAscii(f[2])});
  });
  return out;
}

// "P" lines map a pack number to a text, "F" lines give a file's pack, offset, length and digest.
// Other or short lines are ignored, a repeated key takes the later line, and a bad number throws.
// A member's pack is not checked here against the listed packs.
PackIndex KhoTaiVe::parsePackIndex(const std::string& text) {
  PackIndex index;
  forEachLine(text, [&](std::string_view line) {
    std::vector<std::string> f = fields(line);
    if (f.size() >= 3 && f[0] == "P") {
      int64_t n = 0;
      if (!parseDecimal(f[1], INT32_MIN, INT32_MAX, n)) throw FormatError("so goi khong hop le: " + Log::escape(f[1]));
      index.packs[static_cast<int32_t>(n)] = f[2];
    } else if (f.size() >= 6 && f[0] == "F") {
      PackMember m;
      m.pack = number(f[2], "so goi");
      m.offset = boundedNumber(f[3], "vi tri", MAX_PACK_BYTES);
      m.length = boundedNumber(f[4], "do dai", MAX_FILE_BYTES);
      // Offset and length can each be within their own limit while the end of the member is not,
      // so the sum is tested as well.
      if (m.offset + m.length > MAX_PACK_BYTES) throw FormatError("tep nam ngoai gioi han goi: " + Log::escape(f[1]));
      m.sha256 = lowerAscii(f[5]);
      index.members[f[1]] = std::move(m);
    }
  });
  return index;
}

// Works byte by byte, so each byte of a UTF-8 character is escaped by itself: U+00E9 becomes
// %C3%A9. A slash becomes %2F and a plus %2B.
std::string KhoTaiVe::urlEncode(const std::string& name) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '*' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out += "%20";
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::filesystem::path KhoTaiVe::wipeMarkerFile(const std::filesystem::path& root) {
  return StoreRepairFlag::markerFileFor(root);
}

// AT_FDCWD makes a relative path start at the current directory; an absolute path ignores it.
void KhoTaiVe::deleteTree(const std::filesystem::path& path) { removeAt(AT_FDCWD, path.c_str(), 0); }

// Wipes the store if the marker exists and tells whether it did. lstat also accepts a marker that
// is a dangling link.
bool KhoTaiVe::applyWipeMarker() {
  fs::path marker = wipeMarkerFile(storeRoot_);
  struct stat st{};
  if (::lstat(marker.c_str(), &st) != 0) return false;
  deleteTree(storeRoot_);
  // The marker goes last: one kept outside the store still asks for the wipe if the process stops
  // halfway through the deletion.
  deleteTree(marker);
  // Only the entries are cleared; the version already in memory is carried over into the new
  // snapshot.
  publish({}, installedVersion());
  return true;
}

// Restores the snapshot from the list on disk and returns the number of distinct names. Any
// failure publishes an empty snapshot without a version and returns 0. The files themselves are
// not looked at here; readResource checks each one when it is asked for.
int32_t KhoTaiVe::loadInstalled() {
  fs::path list = storeRoot_ / "da-cai.tsv";
  struct stat st{};
  int fd = openRegular(list, &st);
  // A missing list, a link or something other than a regular file is passed over without a log
  // line; other errors are logged.
  if (fd < 0) {
    // an unreadable list would fail every start for good: fetch everything again instead
    if (errno != ENOENT && errno != EINVAL && errno != ELOOP)
      Log::out().println(std::string("[kho] da-cai.tsv khong doc duoc, tai lai het: ") + std::strerror(errno));
    publish({}, std::nullopt);
    return 0;
  }
  std::optional<std::vector<uint8_t>> bytes = readFd(fd, static_cast<size_t>(MAX_LIST_BYTES));
  ::close(fd);
  std::vector<ManifestEntry> entries;
  std::optional<std::string> version;
  try {
    if (!bytes) throw FormatError("khong doc duoc hoac qua lon");
    entries = parseManifest(validUtf8(*bytes), &version);
  } catch (const FormatError& e) {
    Log::out().println(std::string("[kho] da-cai.tsv hong, tai lai het: ") + e.what());
    publish({}, std::nullopt);
    return 0;
  }
  std::map<std::string, ManifestEntry> map;
  // A later line for the same name replaces the earlier one. std::move is only a cast here, so
  // e.name is still intact when it serves as the key.
  for (ManifestEntry& e : entries) map[e.name] = std::move(e);
  auto count = static_cast<int32_t>(map.size());
  publish(std::move(map), std::move(version));
  return count;
}

// Stores one file under its final name, which shows either the former content or the complete new
// one. Only the size is compared with the entry; the digest is not computed in this method.
void KhoTaiVe::writeFile(const ManifestEntry& entry, std::span<const uint8_t> bytes) {
  if (bytes.size() != static_cast<uint64_t>(entry.size))
    throw IoError("sai sha/co: " + entry.name + " (" + std::to_string(bytes.size()) + "/" +
                  std::to_string(entry.size) + ")");
  std::optional<fs::path> target = isStorableName(entry.name) ? platform::Files::resolveUnder(filesDir_, entry.name)
                                                              : std::nullopt;
  if (!target) throw IoError("ten tep khong hop le: " + Log::escape(entry.name));
  // The temporary lies in the target's own folder, because rename replaces a file atomically only
  // within one file system.
  fs::path temp = target->parent_path() / temporaryName(entry.name);
  // the data reaches the disk before the list vouches for it (one sync of the file system, at the end)
  writeNewFile(temp, bytes, false);
  if (std::rename(temp.c_str(), target->c_str()) != 0) {
    ::unlink(temp.c_str());
    throw IoError("khong doi ten " + entry.name);
  }
}

// 32 hex digits and ".tam" make 36 characters, so even a name of 255 bytes gets a temporary that
// fits. No storable name ends that way, so it cannot clash with a stored file.
std::string KhoTaiVe::temporaryName(const std::string& name) {
  // two writers never share a temporary: a sync writes each name once
  return platform::sha256Hex(reinterpret_cast<const uint8_t*>(name.data()), name.size()).substr(0, 32) + ".tam";
}

// Replaces the list so that a crash leaves the old or the new one: the temporary is written and
// synced, then renamed over the list, then the folder is synced. Renaming before the data is
// synced could leave an empty list after a power loss.
void KhoTaiVe::writeInstalledList(const std::string& text) {
  fs::path list = storeRoot_ / "da-cai.tsv";
  fs::path temp = storeRoot_ / "da-cai.tsv.tam";
  writeNewFile(temp, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), true);
  if (std::rename(temp.c_str(), list.c_str()) != 0) {
    ::unlink(temp.c_str());
    throw IoError("khong doi ten da-cai.tsv");
  }
  int dir = ::open(storeRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // the rename itself is durable
    ::close(dir);
  }
}

// Takes files off the list before their content is replaced, so it must run before the matching
// writeFile calls. If the process stops between the two, a file is merely unlisted, and the list
// never vouches for new content with an old digest.
void KhoTaiVe::unlistBeforeReplacing(const std::vector<ManifestEntry>& replaced) {
  std::shared_ptr<const Installed> old = installed_.load(std::memory_order_acquire);
  std::map<std::string, ManifestEntry> kept = old->entries;
  size_t dropped = 0;
  for (const ManifestEntry& e : replaced) dropped += kept.erase(e.name);
  // None of the names was listed, so the list is already right and the disk write is saved.
  if (dropped == 0) return;
  std::string text;
  if (old->version) text += "#\t" + *old->version + "\n";
  for (const auto& [name, e] : kept) text += name + "\t" + std::to_string(e.size) + "\t" + e.sha256 + "\n";
  // The disk comes first: if this throws, the snapshot in memory still matches the old list.
  writeInstalledList(text);
  publish(std::move(kept), old->version);
}

// Deletes the entries of the files folder whose names are not in keep, which includes leftover
// temporaries. Those are not counted in the result. A files folder that is missing or is a link
// gives 0 and deletes nothing.
int32_t KhoTaiVe::cleanUp(const std::map<std::string, ManifestEntry>& keep) {
  int fd = ::open(filesDir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::string> names = namesIn(fd);
  int32_t deleted = 0;
  for (const std::string& n : names) {
    if (keep.count(n)) continue;
    // a link goes, never what it points to; an empty folder goes too
    if (::unlinkat(fd, n.c_str(), 0) != 0) ::unlinkat(fd, n.c_str(), AT_REMOVEDIR);
    if (!(n.size() >= 4 && n.compare(n.size() - 4, 4, ".tam") == 0)) ++deleted;
  }
  ::close(fd);
  return deleted;
}

// Serves a file only if it is listed and its size and digest match the entry; anything else,
// exceptions included, gives no value. A folder prefix is dropped, so "img/a.png" looks up
// "a.png", just as parseManifest stored it.
std::optional<std::vector<uint8_t>> KhoTaiVe::readResource(const std::string& name) {
  try {
    if (name.empty()) return std::nullopt;
    size_t slash = name.rfind('/');
    std::string bare = slash == std::string::npos ? name : name.substr(slash + 1);
    // One snapshot is held for the whole call, so entry stays valid even if another one is
    // published meanwhile.
    std::shared_ptr<const Installed> snapshot = installed_.load(std::memory_order_acquire);
    auto it = snapshot->entries.find(bare);
    if (it == snapshot->entries.end()) return std::nullopt;
    const ManifestEntry& entry = it->second;
    std::optional<fs::path> path = platform::Files::resolveUnder(filesDir_, bare);
    if (!path) return std::nullopt;
    struct stat st{};
    int fd = openRegular(*path, &st);
    if (fd < 0) return std::nullopt;
    // The cheap size test spares reading and hashing a file that cannot match.
    if (st.st_size != entry.size) {
      ::close(fd);
      return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> bytes = readFd(fd, static_cast<size_t>(entry.size));
    ::close(fd);
    // The file may have changed since the size test: a longer one exceeds the read limit and gives
    // no bytes, a shorter one is caught here.
    if (!bytes || bytes->size() != static_cast<uint64_t>(entry.size)) return std::nullopt;
    if (platform::sha256Hex(bytes->data(), bytes->size()) != entry.sha256) {
      std::lock_guard lock(badHashMutex_);
      // insert succeeds only for a new name, so a damaged file that is requested again and again
      // is logged once. The mutex guards this set.
      if (badHashLogged_.insert(bare).second) Log::out().println("[kho] sai sha, bo qua tep: " + Log::escape(bare));
      return std::nullopt;
    }
    return bytes;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qxn::net
