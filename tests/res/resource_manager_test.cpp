/*
 * Checks how resource names are sorted and mapped to bundle files, where the bytes are looked up
 * and what is done with them once found. The Manager fixture sets up temporary bundle and home
 * folders, two in-memory databases and a script host whose native call writes to a journal. A test
 * puts files in the bundle or a database, calls the manager, then compares the bytes, the journal
 * lines or the names that reached the Source.
 */
#include "res/resource_manager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/resource_source.h"
#include "memory_storage.h"
#include "midp/record_store.h"
#include "midp/record_store_util.h"
#include "platform/files.h"
#include "res/image_set.h"
#include "support/res_fixtures.h"
#include "support/temp_dir.h"
#include "../script/vm_game_fixture.h"

using qxn::res::ResourceManager;
using Bytes = std::vector<uint8_t>;

TEST(ResourceNames, TypesAndBundleNames) {
  struct Case {
    const char* name;
    int type;
    const char* bundle;
  };
  // The type goes by the ending alone and minds case: "x.pkg.png" is 4, not 0, and "X.PNG" is -1.
  // Only script names change in the bundle: ".etf" is replaced by the longer suffix, even when
  // nothing stands before it.
  for (const Case& c : {Case{"m.pkg", 0, "m.pkg"}, Case{"a.ctn", 1, "a.ctn"}, Case{"tile.zib", 2, "tile.zib"},
                        Case{"game_world.etf", 3, "game_world_NewUI_AndroidLarge.etf.gz"},
                        Case{".etf", 3, "_NewUI_AndroidLarge.etf.gz"}, Case{"a.etf.bak", -1, "a.etf.bak"},
                        Case{"x.pkg.png", 4, "x.pkg.png"}, Case{"X.PNG", -1, "X.PNG"}}) {
    EXPECT_EQ(ResourceManager::typeOf(c.name), c.type) << c.name;
    EXPECT_EQ(ResourceManager::bundleFileName(c.name), c.bundle) << c.name;
  }
  EXPECT_EQ(ResourceManager::stripScriptExtension("game_world.etf"), "game_world");
  EXPECT_EQ(ResourceManager::stripScriptExtension("tile.zib"), "tile.zib");
  // Climbing with "..", starting at a root, with either slash, and naming a drive are all refused,
  // also when the climb comes later in the path.
  for (const char* bad : {"../x", "/x", "a/../../x", "..", "\\x", "C:x"}) {
    EXPECT_FALSE(ResourceManager::isSafeName(bad)) << bad;
  }
  // The explicit length 3 keeps the zero byte inside the string; built from the bare literal it
  // would end after "a" and test another name.
  EXPECT_FALSE(ResourceManager::isSafeName(std::string("a\0b", 3)));
  // Two dots within a longer file name do not climb, so a plain search for ".." would refuse too
  // much.
  EXPECT_TRUE(ResourceManager::isSafeName("ui/a..b.png"));
}

namespace {

// Finds nothing and keeps the names it was asked for, so a test can tell whether a lookup got this
// far.
class Source : public qxn::core::ResourceSource {
 public:
  std::optional<Bytes> readResource(const std::string& name) override {
    asked.push_back(name);
    return std::nullopt;
  }
  std::vector<std::string> asked;
};

class Manager : public qxn::test::VmGameTest {
 protected:
  // The folder roots, record stores and resource source are shared by the whole process. They are
  // set afresh here and cleared in TearDown, while the temporary folder still exists.
  void SetUp() override {
    VmGameTest::SetUp();
    root_ = dir_.path();
    std::filesystem::create_directories(root_ / "bundle");
    std::filesystem::create_directories(root_ / "home");
    qxn::platform::Files::setBundleRoot(root_ / "bundle");
    qxn::platform::Files::setHomeRoot(root_ / "home");
    qxn::midp::RecordStore::resetForTests();
    qxn::core::ResourceSourceHolder::resetForTests();
    qxn::script::NativeRegistry::instance().add(
        0x2D05, [this](qxn::script::ScriptVM& vm, int32_t, qxn::script::NativeArgs a) {
          // The first argument says which script function made the call, 0 for RevcFile; the
          // others are that function's own arguments.
          std::string line = a[0] == 0 ? "RevcFile(" : "isNeedDownloadPkg(";
          for (int i = 1; i < a.argc; ++i) {
            int32_t v = a[static_cast<size_t>(i)];
            // Only values above 0xFFFFFF are tried as object handles, so -1 is printed as a
            // number. Strings give their text, and byte arrays only their length: 12 bytes become
            // "bytes12".
            qxn::script::Ref o = v > 0xFFFFFF ? vm.resolveHandle(v) : nullptr;
            auto* s = qxn::script::objectIf<qxn::script::StringObject>(o);
            auto* b = qxn::script::objectIf<qxn::script::ByteArray>(o);
            line += (i > 1 ? "," : "") + (s   ? qxn::script::toUtf8(s->text)
                                          : b ? "bytes" + std::to_string(b->size())
                                              : std::to_string(v));
          }
          journal.add(line + ")");
          return 0;
        });
    manager = std::make_shared<ResourceManager>(
        std::make_unique<qxn::test::MemoryStorage>(1, 2147483647, "app_clt_", true, "6.4.2"),
        std::make_unique<qxn::test::MemoryStorage>(16, 204800, "app_db_", false, "6.4.2"));
  }
  void TearDown() override {
    qxn::core::ResourceSourceHolder::resetForTests();
    qxn::midp::RecordStore::resetForTests();
    qxn::platform::Files::setHomeRoot({});
    qxn::platform::Files::setBundleRoot({});
    VmGameTest::TearDown();
  }
  void bundleFile(const std::string& name, const Bytes& bytes) {
    std::ofstream(root_ / "bundle" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Writes a four-byte count, then for each entry a two-byte name length, the name and a
  // big-endian version. {"c.png", 3} gives 0 0 0 1, 0 5, the name, 0 0 0 3. Only the low byte of
  // count and length is filled, so both must stay below 256.
  static Bytes table(const std::vector<std::pair<std::string, int32_t>>& entries) {
    Bytes b{0, 0, 0, static_cast<uint8_t>(entries.size())};
    for (const auto& [n, v] : entries) {
      b.push_back(0);
      b.push_back(static_cast<uint8_t>(n.size()));
      b.insert(b.end(), n.begin(), n.end());
      for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
    }
    return b;
  }
  void loadGameWorld() {
    qxn::script::VMGame::setGameThread();
    // Both functions push their tag, 0 or 1, and then their arguments before the call, so the
    // native sees four values for RevcFile and two for isNeedDownloadPkg.
    qxn::script::VMGame::addProgram(
        u"game_world",
        qxn::test::assembleScript(qxn::test::gameWorld(
            ".func RevcFile args=3 export\nLOAD8 0\nLOADVS 0\nLOADVS 1\nLOADVS 2\nSYSCALL 0x2D05 4 0\nRET\n"
            ".func isNeedDownloadPkg args=1 export\nLOAD8 1\nLOADVS 0\nSYSCALL 0x2D05 2 0\nRET\n")),
        qxn::script::VMGame::kPlain);
    // Throws away what loading the program logged, so a test sees only the calls it caused.
    journal.take();
  }
  // Taking the journal empties it, so lines without the prefix are gone for later calls too. The
  // prefix may stand at the start of a line or right after a colon.
  std::vector<std::string> journalAmong(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : journal.take()) {
      if (l.rfind(prefix, 0) == 0 || l.find(":" + prefix) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  qxn::test::TempDir dir_;
  std::filesystem::path root_;
  std::shared_ptr<ResourceManager> manager;
};

}  // namespace

TEST_F(Manager, LookupOrder) {
  bundleFile("client.data", table({{"c.png", 3}}));
  bundleFile("pkg.data", table({{"listed.pkg", 1}}));
  bundleFile("listed.pkg", Bytes{1});
  bundleFile("unlisted.pkg", Bytes{2});
  bundleFile("c.png", Bytes{3});
  bundleFile("s_NewUI_AndroidLarge.etf.gz", Bytes{4});
  // Reads the two tables, so they must be in the bundle by now. They make c.png a client resource
  // and listed.pkg a package that may come from the bundle.
  manager->loadResourceInfo();
  EXPECT_TRUE(manager->isClientResource("c.png"));
  EXPECT_EQ(manager->getResourceBytes("c.png"), Bytes{3});  // client resource: database, then bundle
  manager->clientDatabase().put("c.png", Bytes{9}, 3);
  EXPECT_EQ(manager->getResourceBytes("c.png"), Bytes{9});
  EXPECT_EQ(manager->getResourceBytes("listed.pkg"), Bytes{1});
  auto source = std::make_shared<Source>();
  qxn::core::ResourceSourceHolder::install(source);
  EXPECT_FALSE(manager->getResourceBytes("unlisted.pkg"));  // never from the bundle
  EXPECT_EQ(source->asked, std::vector<std::string>{"unlisted.pkg"});
  manager->dataDatabase().put("s.etf", Bytes{5}, 1);
  EXPECT_EQ(manager->getResourceBytes("s.etf"), Bytes{4});  // scripts always from the bundle
  EXPECT_TRUE(manager->hasResource("s.etf"));
}

TEST_F(Manager, NamesThatLeaveTheFoldersOpenNothing) {
  std::filesystem::create_directories(root_ / "bundle" / "sub");
  // The root moves one level down, so that "../x" points at a file that really exists. Without
  // that file a failed lookup would prove nothing about the name check.
  qxn::platform::Files::setBundleRoot(root_ / "bundle" / "sub");
  bundleFile("x", Bytes{6});  // beside the bundle folder
  auto source = std::make_shared<Source>();
  qxn::core::ResourceSourceHolder::install(source);
  for (const std::string& name : {std::string("../x"), std::string("/x"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(manager->getResourceBytes(name));
    manager->requestAsync(name);
  }
  // The names are turned away before the source is asked, by the direct lookup and the
  // asynchronous request alike.
  EXPECT_TRUE(source->asked.empty());
}

TEST_F(Manager, ALocalScriptGoesToItsProgramThenRevcFile) {
  loadGameWorld();
  Bytes gz = qxn::test::gzipBytes(qxn::test::assembleScript(qxn::test::slots()));
  bundleFile("ui_x_NewUI_AndroidLarge.etf.gz", gz);
  manager->requestAsync("ui_x.etf");
  qxn::script::VMGame::cycleAll();
  EXPECT_EQ(journalAmong("RevcFile"),
            std::vector<std::string>{"RevcFile(ui_x.etf,-1,bytes" + std::to_string(gz.size()) + ")"});
  EXPECT_TRUE(qxn::script::VMGame::find(u"ui_x"));

  // A package: the scripts hear whether it must be downloaded.
  manager->requestAsync("far.pkg");
  // far.pkg is held nowhere, so the scripts are told 1.
  EXPECT_EQ(journalAmong("isNeedDownloadPkg"), std::vector<std::string>{"isNeedDownloadPkg(1)"});
}

// The flag decides whether a decoded set is kept, not whether the cache is read: the later call
// with false still returns the cached set.
TEST_F(Manager, ImageCacheFlagAndFlush) {
  manager->dataDatabase().put("i.png", qxn::test::pngGrid(30, 20), 1);
  auto first = manager->getImageSet("i.png", false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name(), "i.png");
  EXPECT_FALSE(manager->imageCached("i.png"));
  auto cached = manager->getImageSet("i.png", true);
  EXPECT_NE(cached, first);  // decoded again
  EXPECT_EQ(manager->getImageSet("i.png", false), cached);
  EXPECT_FALSE(manager->getImageSet("none.png", true));
  manager->dataDatabase().put("bad.png", Bytes{1, 2}, 1);
  EXPECT_FALSE(manager->getImageSet("bad.png", true));  // does not decode: nothing cached
  EXPECT_FALSE(manager->imageCached("bad.png"));
  manager->flush();  // no changed names: the whole cache goes
  EXPECT_FALSE(manager->imageCached("i.png"));
  EXPECT_FALSE(manager->dataDatabase().isDirty());
}
