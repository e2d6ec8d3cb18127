// The download store without a mirror: its text formats, names, mirror list, result text, and the files it
// writes, wipes and serves in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "net/kho_tai_ve.h"
#include "net/kho_tai_ve_tasks.h"
#include "net/store_repair_flag.h"
#include "platform/errors.h"
#include "support/capture_stream.h"
#include "support/mirror_tree.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qxn::net {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string H = "ab12" + std::string(60, '0');  // a hash in the manifest's form

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Creates missing parent folders and replaces an existing file, so tests can use it both to plant
// files and to damage them.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(KhoManifestParse, DataLinesNamesAndVersions) {
  struct Case {
    std::string text;
    std::vector<ManifestEntry> want;
    std::optional<std::string> version;
  };
  // The first row shows two normalisations: the folder part is dropped and the hash becomes lower
  // case. The second shows that the last version line wins, even after data lines.
  const std::vector<Case> cases = {
      {"ui/icons/a.png\t120\tABCDEF\n", {{"a.png", 120, "abcdef"}}, std::nullopt},
      {"#\tone\nx\t1\th\n#\ttwo\n", {{"x", 1, "h"}}, "two"},
      {"#\n#x\ny\t2\th\r\n", {{"y", 2, "h"}}, std::nullopt},  // "#" alone sets nothing; one "\r" is dropped
      {"\n\na\t1\th\textra\n", {{"a", 1, "h"}}, std::nullopt},
      // skipped: "..", a backslash, a trailing slash, two fields, a tab after the size but no third field
      {"..\t1\th\na\\b\t1\th\ndir/\t1\th\ntwo\t1\nthree\t1\t\nok\t3\th", {{"ok", 3, "h"}}, std::nullopt},
      // skipped as well: ".", NUL and control characters, ".tam" names, names over 255 bytes
      {".\t1\th\nn" + std::string(1, '\0') + "ul\t1\th\nc\x01\t1\th\na.tam\t1\th\n" + std::string(256, 'x') +
           "\t1\th\n" + std::string(255, 'y') + "\t1\th\n",
       {{std::string(255, 'y'), 1, "h"}},
       std::nullopt},
      {"a\t0\th\na\t5\tg\n", {{"a", 0, "h"}, {"a", 5, "g"}}, std::nullopt},  // order kept; the map keeps the last
      {"a\t+7\th\n", {{"a", 7, "h"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Starting from a leftover value proves that the parser resets the version when the text has
    // none.
    std::optional<std::string> version = "stale";
    EXPECT_EQ(KhoTaiVe::parseManifest(c.text, &version), c.want) << c.text;
    EXPECT_EQ(version, c.version) << c.text;
  }
  // a name the store cannot keep is said in the log, and the lines after it still count
  test::CapturedLog log(platform::Log::out());
  // Called without the version pointer, which is optional. Refused names cost just their own line,
  // in contrast to a bad size, which fails the whole text.
  EXPECT_EQ(KhoTaiVe::parseManifest("a.tam\t1\th\n" + std::string(256, 'z') + "\t1\th\nb\t2\th\n"),
            (std::vector<ManifestEntry>{{"b", 2, "h"}}));
  EXPECT_TRUE(log.hasLine("[kho] ten tep khong luu duoc, bo qua: a.tam"));
  EXPECT_TRUE(log.hasLine("[kho] ten tep khong luu duoc, bo qua: " + std::string(256, 'z')));
}

TEST(KhoManifestParse, BadSizesFailTheWholeParse) {
  // Covers both kinds of overflow: 9223372036854775807 still fits in int64_t but exceeds the file
  // limit, while 9223372036854775808 does not fit at all. 268435457 is one byte over the limit.
  for (std::string size : {"1x", "", "-1", "9223372036854775807", "9223372036854775808", "268435457", " 1"}) {
    // The valid line in front shows that no partial result is returned when a later size is bad.
    EXPECT_THROW(KhoTaiVe::parseManifest("ok\t1\th\nb\t" + size + "\th\n"), FormatError) << size;
  }
  EXPECT_EQ(KhoTaiVe::parseManifest("b\t268435456\th\n").at(0).size, KhoTaiVe::MAX_FILE_BYTES);
  // a skipped name is not judged by its size
  EXPECT_TRUE(KhoTaiVe::parseManifest("..\tzz\th\n").empty());
}

TEST(KhoPackIndexParse, PacksMembersAndBadNumbers) {
  // A "P" line gives a pack number and file name, an "F" line a member's name, pack, offset,
  // length and hash. "007" reads as 7, and for the repeated pack 3 the later name wins. The "F"
  // line with too few fields and the unknown "Q" line are skipped.
  PackIndex p = KhoTaiVe::parsePackIndex(
      "P\t007\tp7.bin\nF\tx\t7\t0\t10\tAB\nP\t3\told.bin\nP\t3\tnew.bin\n#\tP\nF\tdir/y\t9\t5\t6\th\tmore\n"
      "F\tshort\t1\t2\t3\nQ\t1\t2\n\n");
  EXPECT_EQ(p.packs, (std::map<int32_t, std::string>{{7, "p7.bin"}, {3, "new.bin"}}));
  // dir/y refers to pack 9, which has no "P" line. The parser keeps it all the same, so whoever
  // uses the index must check that the pack exists.
  ASSERT_EQ(p.members.size(), 2u);
  EXPECT_EQ(p.members.at("x").pack, 7);
  EXPECT_EQ(p.members.at("x").length, 10);
  EXPECT_EQ(p.members.at("x").sha256, "ab");
  EXPECT_EQ(p.members.at("dir/y").offset, 5);  // the name as written

  // Numbers are checked against their type and the limits: 2147483648 is one above the int32_t
  // maximum, offset 9223372036854775807 plus 1 would overflow int64_t, and 536870911 + 2 passes
  // the pack limit though each value alone does not.
  for (std::string bad : {"P\tx\tp.bin", "P\t2147483648\tp.bin", "F\tx\t1\t-1\t1\th", "F\tx\t1\t0\t-1\th",
                          "F\tx\tone\t0\t1\th", "F\tx\t1\t9223372036854775807\t1\th",
                          "F\tx\t1\t536870911\t2\th",  // offset + length beyond the pack limit
                          "F\tx\t1\t0\t268435457\th"}) {
    EXPECT_THROW(KhoTaiVe::parsePackIndex(bad + "\n"), FormatError) << bad;
  }
}

TEST(KhoStoreText, MirrorListUrlEncodingAndResultText) {
  // Entries are trimmed, blank ones dropped, and a closing slash is added where it is missing, so
  // paths can simply be appended.
  EXPECT_EQ(KhoTaiVe("/k", "http://a.vn, ,https://b.vn/kho/").mirrors(),
            (std::vector<std::string>{"http://a.vn/", "https://b.vn/kho/"}));
  EXPECT_EQ(KhoTaiVe("/k", "").mirrors(), std::vector<std::string>{"/"});
  // When no usable entry remains, the whole text plus a slash becomes the one mirror. The list is
  // thus not empty even then, and currentMirror has something to return.
  EXPECT_EQ(KhoTaiVe("/k", " , ").mirrors(), std::vector<std::string>{" , /"});

  // A space becomes %20 rather than "+", and a real plus is escaped, so the two cannot be
  // confused.
  EXPECT_EQ(KhoTaiVe::urlEncode("a b+c.png"), "a%20b%2Bc.png");
  // Works byte by byte, so one UTF-8 character gives three escapes. The slash is escaped too,
  // which means it takes a single name and not a path.
  EXPECT_EQ(KhoTaiVe::urlEncode("b\xE1\xBA\xA3n_-*~/"), "b%E1%BA%A3n_-*%7E%2F");

  SyncResult r;
  EXPECT_EQ(r.text(), "tong=0 tai=0 giu=0 xoa=0 byte=0 (le) ban=null cong=");
  // In field order: total, downloaded, kept, deleted, bytes, pack mode, version, mirror. Pack mode
  // switches "(le)" to "(goi)".
  r = {10, 3, 7, 1, 4096, true, "2", "http://m/"};
  EXPECT_EQ(r.text(), "tong=10 tai=3 giu=7 xoa=1 byte=4096 (goi) ban=2 cong=http://m/");
}

TEST(KhoPackSplitter, MembersMustLieInsideTheBody) {
  Bytes body = bytesOf("helloworld");
  std::string helloHash = test::sha256Of(bytesOf("hello")), worldHash = test::sha256Of(bytesOf("world"));
  // Each element pairs the manifest entry with its place in the pack. The members are deliberately
  // not in offset order.
  std::vector<PackedFile> ok = {{{"w", 5, worldHash}, {0, 5, 5, worldHash}},
                                {{"h", 5, helloHash}, {0, 0, 5, helloHash}}};
  PackSplitter good("p.bin", ok);
  EXPECT_NO_THROW(good.verify(body, "http://m/"));
  auto slices = good.slices(body);
  // Slices follow the order of the member list, so the first is "world" from offset 5 and not the
  // start of the body.
  EXPECT_EQ(std::string(slices[0].begin(), slices[0].end()), "world");

  struct Case {
    int64_t offset, length;
    const char* want;
  };
  // The body has 10 bytes. 6 + 5 ends at 11, and offset 11 is outside even for length 0. The
  // INT64_MAX cases would overflow if offset and length were simply added. 4 + 5 fits but cuts out
  // "oworl", so the length agrees (5/5) and the hash does not.
  for (Case c : {Case{6, 5, "goi ngan: p.bin / w tu http://m/"}, Case{-1, 5, "goi ngan"},
                 Case{11, 0, "goi ngan"}, Case{INT64_MAX, 2, "goi ngan"}, Case{5, INT64_MAX, "goi ngan"},
                 Case{4, 5, "sai sha/co: w (5/5) tu http://m/"}}) {
    std::vector<PackedFile> one = {{{"w", 5, worldHash}, {0, c.offset, c.length, worldHash}}};
    try {
      PackSplitter(("p.bin"), one).verify(body, "http://m/");
      ADD_FAILURE() << c.offset;
    } catch (const IoError& e) {
      EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
    }
  }
}

TEST(KhoMirrorOrder, OnlyAFailingFirstMirrorMovesBackAndAWinnerMovesToTheFront) {
  KhoTaiVe store("/k", "http://a/,http://b/,http://c/");
  test::CapturedLog log(platform::Log::out());
  // Mirror 1 is not in front, so its failure changes nothing and logs nothing. This matters when
  // several downloads report the same mirror: after the first report it is no longer in front, and
  // the next ones have no effect.
  store.demoteMirror(1, "HTTP 500 http://b/x");
  EXPECT_EQ(store.orderSnapshot(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(log.text(), "");
  // The line break in the reason is written as a backslash and an n, which keeps the log entry on
  // one line.
  store.demoteMirror(0, "het gio\ndoc");
  EXPECT_EQ(store.orderSnapshot(), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(log.text(), "[kho] cong hong http://a/ (het gio\\ndoc) -> dung http://b/\n");
  store.promoteMirror(0);
  EXPECT_EQ(store.orderSnapshot(), (std::vector<int32_t>{0, 1, 2}));
  // Mirror 2 goes to the front and the others move back without changing places: 0, 1, 2 becomes
  // 2, 0, 1.
  store.promoteMirror(2);
  EXPECT_EQ(store.orderSnapshot(), (std::vector<int32_t>{2, 0, 1}));
  EXPECT_EQ(store.currentMirror(), "http://c/");
  KhoTaiVe one("/k", "http://a/");
  // With a single mirror there is nothing to switch to, so it stays current after a failure.
  one.demoteMirror(0, "x");
  EXPECT_EQ(one.currentMirror(), "http://a/");
}

class KhoFiles : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "local" / "kho"; }
  fs::path tep() const { return root() / "tep"; }
  // Installs files as a finished sync leaves them: the files and the list.
  void install(const std::vector<std::pair<std::string, std::string>>& files, const std::string& version = "1") {
    // The installed list has the manifest's form: a version line, then name, length and hash per
    // file. The hash is computed from the given data, so a test that wants a mismatch changes the
    // file afterwards.
    std::string list = "#\t" + version + "\n";
    for (const auto& [name, data] : files) {
      put(tep() / name, data);
      list += name + "\t" + std::to_string(data.size()) + "\t" + test::sha256Of(bytesOf(data)) + "\n";
    }
    put(root() / "da-cai.tsv", list);
  }
  test::TempDir dir_;
};

TEST_F(KhoFiles, ServesListedFilesWhoseLengthAndHashMatch) {
  install({{"0.pkg", "map data"}, {"wrong-length", "abcd"}, {"damaged", "good"}, {"linked", "real"}});
  put(tep() / "stray.bin", "not listed");
  put(tep() / "wrong-length", "abc");
  put(tep() / "damaged", "evil");  // same length, other bytes
  fs::path outside = dir_.path() / "outside";
  // The link target has the same bytes as the listed file, so length and hash would match. The
  // refusal can come only from the file being a link.
  put(outside, "real");
  fs::remove(tep() / "linked");
  fs::create_symlink(outside, tep() / "linked");

  KhoTaiVe store(root(), "http://m/");
  // Loading counts list entries and does not compare them with the disk: four are listed although
  // three of their files no longer qualify.
  EXPECT_EQ(store.loadInstalled(), 4);
  EXPECT_EQ(store.installedVersion(), "1");
  test::CapturedLog log(platform::Log::out());
  EXPECT_EQ(store.readResource("maps/0.pkg"), bytesOf("map data"));
  EXPECT_EQ(store.readResource("0.pkg"), bytesOf("map data"));
  for (std::string name : {"wrong-length", "stray.bin", "damaged", "linked", "", "maps/", "..", "."})
    EXPECT_EQ(store.readResource(name), std::nullopt) << name;
  // A second read of the same damaged file, so that the count below can show the message is not
  // repeated.
  EXPECT_EQ(store.readResource("damaged"), std::nullopt);
  EXPECT_EQ(test::countOf(log.text(), "[kho] sai sha, bo qua tep: damaged\n"), 1);  // once per name
  // A failed read does not take the entry off the list.
  EXPECT_EQ(store.installedCount(), 4);
}

TEST_F(KhoFiles, AMissingOrUnparsableListCountsAsEmpty) {
  KhoTaiVe store(root(), "http://m/");
  EXPECT_EQ(store.loadInstalled(), 0);
  put(root() / "da-cai.tsv", "a\tmuoi\th\n");
  test::CapturedLog log(platform::Log::out());
  // The parse error is caught and logged, not thrown. An unreadable list behaves like a first
  // start.
  EXPECT_EQ(store.loadInstalled(), 0);
  EXPECT_TRUE(log.hasLineContaining("[kho] da-cai.tsv hong, tai lai het: kich thuoc khong phai so: muoi"));
  fs::remove(root() / "da-cai.tsv");
  fs::create_directory(root() / "da-cai.tsv");  // not a regular file
  EXPECT_EQ(store.loadInstalled(), 0);
}

TEST_F(KhoFiles, WriteFileReplacesThroughATemporarySibling) {
  fs::create_directories(tep());
  KhoTaiVe store(root(), "http://m/");
  put(tep() / "a.bin", "old");
  // "h" is not the hash of "new", yet the write succeeds: writeFile compares just the length, so
  // the hash must be checked by its caller.
  store.writeFile({"a.bin", 3, "h"}, bytesOf("new"));
  EXPECT_EQ(test::readText(tep() / "a.bin"), "new");
  // One entry in the folder means that the temporary file was renamed over the old one and not
  // left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tep()), fs::directory_iterator()), 1);
  // every name the store accepts can be written, the longest too
  for (size_t length : {252, 255}) {
    std::string name = std::string(length - 4, 'n') + ".bin";
    ASSERT_TRUE(KhoTaiVe::isStorableName(name));
    store.writeFile({name, 1, "h"}, bytesOf("x"));
    EXPECT_EQ(test::readText(tep() / name), "x") << length;
  }
  // Different targets need different temporary names, or two files written at the same time would
  // overwrite each other's data.
  EXPECT_NE(KhoTaiVe::temporaryName("a.bin"), KhoTaiVe::temporaryName("b.bin"));
  // A temporary name is not storable, so a manifest entry cannot collide with a file that is still
  // being written.
  EXPECT_FALSE(KhoTaiVe::isStorableName(KhoTaiVe::temporaryName("a.bin")));
  try {
    store.writeFile({"b.bin", 4, "h"}, bytesOf("new"));
    ADD_FAILURE();
  } catch (const IoError& e) {
    // The message gives actual and expected length, 3 of 4 bytes.
    EXPECT_STREQ(e.what(), "sai sha/co: b.bin (3/4)");
  }
  EXPECT_THROW(store.writeFile({"../x", 1, "h"}, bytesOf("x")), IoError);
  // a planted link at the temporary name is not followed
  fs::path target = dir_.path() / "target";
  put(target, "keep");
  // The link stands exactly where writeFile creates its temporary file. The write must fail there,
  // since following the link would change a file outside the store.
  fs::create_symlink(target, tep() / KhoTaiVe::temporaryName("c.bin"));
  EXPECT_THROW(store.writeFile({"c.bin", 1, "h"}, bytesOf("x")), IoError);
  EXPECT_EQ(test::readText(target), "keep");
}

TEST_F(KhoFiles, WipeMarkerDeletesTheStoreButNoLinkedFolder) {
  install({{"a", "1"}});
  fs::path elsewhere = dir_.path() / "elsewhere";
  put(elsewhere / "precious", "x");
  // The wipe has to remove this link itself. Descending into it would delete files that do not
  // belong to the store.
  fs::create_directory_symlink(elsewhere, tep() / "link");
  put(tep() / "sub" / "deep" / "f", "y");
  KhoTaiVe store(root(), "http://m/");
  store.loadInstalled();
  // Without the marker the call returns false and leaves the folder alone, so it can run at each
  // start.
  EXPECT_FALSE(store.applyWipeMarker());
  EXPECT_TRUE(fs::exists(root()));

  // The marker lies beside the store folder, not in it, so deleting the folder does not remove it.
  // This is an ASSERT because the next line writes to that path.
  ASSERT_EQ(KhoTaiVe::wipeMarkerFile(root()), dir_.path() / "local" / "xoa-kho");
  put(KhoTaiVe::wipeMarkerFile(root()), "");
  EXPECT_TRUE(store.applyWipeMarker());
  EXPECT_FALSE(fs::exists(root()));
  // The marker must go as well, or the next start would wipe the store again.
  EXPECT_FALSE(fs::exists(KhoTaiVe::wipeMarkerFile(root())));
  EXPECT_EQ(test::readText(elsewhere / "precious"), "x");
  // The list in memory is cleared together with the files, so the same object offers nothing that
  // is gone from disk.
  EXPECT_EQ(store.installedCount(), 0);
  EXPECT_EQ(store.readResource("a"), std::nullopt);
}

}  // namespace
}  // namespace qxn::net
