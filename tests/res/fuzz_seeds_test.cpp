// Writes the fuzz targets' seeds from the fixture builders when QXN_WRITE_FUZZ_SEEDS names the corpus folder
// (fuzz/corpus); otherwise it only checks that every seed builds and reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ctn_fixture.h"
#include "memory_storage.h"
#include "res/animation_set.h"
#include "res/map_package.h"
#include "res/map_stage.h"
#include "res_test_util.h"

namespace qxn::res {
namespace {

// Four image files of different kinds, each of which ImageSet must read.
std::vector<std::pair<std::string, Bytes>> imageSeeds() {
  test::PaletteZibDesc k;
  k.versionByte = 'K';
  k.palettes = {{0xFF000000u, 0xFFFFFFFFu}, {0x80808080u, 0u}};
  test::PaletteImageDesc img;
  img.width = 2;
  img.height = 2;
  img.indices = {0, 1, 1, 0};
  k.images = {img};
  // The same picture goes in twice, plain and gzipped, so one seed reaches both forms.
  img.gzipped = true;
  k.images.push_back(img);
  test::RebuildZibDesc r;
  r.frames = {{0, 0, 2, 2}, {0x4000, 0, 3, 3}};
  r.pngs = {test::pngGrid(2, 2), test::pngGrid(3, 3)};
  return {{"png", test::pngGrid(6, 4)}, {"palette_k", test::paletteZib(k)}, {"rebuild", test::rebuildZib(r)},
          {"terrain", test::terrainSet(test::tinyPaletteSet(3), {{0, 1}, {5, 2}, {1, 3}})}};
}

// One file for each header version 0 to 3 with the same content. The part words are packed for
// version 1, so versions 0 and 2 unpack the same bits into other values.
std::vector<std::pair<std::string, Bytes>> animationSeeds() {
  std::vector<std::pair<std::string, Bytes>> out;
  for (int v = 0; v < 4; ++v) {
    CtnDesc d;
    d.version = v;
    // The second frame has no parts; below, the second animation has no steps and the first has a
    // 0-tick step.
    d.frames = {{{v1Part(0, 1, 2, 3, -4), -5}, {v1Part(1, 0, 5, -1, 1), 7}}, {}};
    d.anims = {{stepWord(0, 1, -1, 2), stepWord(1, 0, 0, 0), stepWord(0, -3, 2, 3)}, {}};
    d.images = {"a.zib", "b.png"};
    out.push_back({"v" + std::to_string(v), ctn(d)});
  }
  return out;
}

// Builds one area package with a tile stage (0.m), a terrain stage (1.m) and a nested animation
// archive.
std::vector<std::pair<std::string, Bytes>> packageSeeds() {
  test::StageDesc tile;
  tile.key = 1;
  tile.width = 64;
  tile.height = 32;
  tile.exits = {{1, 2, 3, 4, "exit", 5, 6}};
  tile.grid.assign(2, std::vector<int>(2, 0));
  tile.layers[0] = {{0, 5, 5}, {1, 2, 2}};
  test::StageDesc terrain;
  terrain.key = 2;
  terrain.width = 40;
  terrain.height = 30;
  terrain.gridKind = 1;
  terrain.seed = 77;
  terrain.base = 0;
  terrain.grid = {{0, 1, 1, 0}, {1, 1, 0, 0}, {0, 1, 0, 1}};
  // Takes the version 1 animation, which names a.zib and b.png, so the archive carries both under
  // these names; BuildAndRead expects two images.
  Bytes nested = test::archive("npc", 1, {{"anim", animationSeeds()[1].second}, {"a.zib", test::tinyPaletteSet(2)},
                                          {"b.png", test::pngGrid(2, 2)}});
  Bytes pkg = test::archive(
      "area", 9,
      {{"0.stg", test::stageHeader(32, 16, 10, 10, 3, "Area")},
       {"tile.zib", test::pngGrid(8, 8)},
       {"tile.ts", test::pairTable({{0, 1}, {1, 0x41}})},
       {"l0.ldf", test::terrainSet(test::tinyPaletteSet(2), {{0, 3}, {5, 1}})},
       {"l0.ts", test::pairTable({{0, 1}, {0, 2}})},
       {"l1.ldf", test::terrainSet(test::tinyPaletteSet(3), {{0, 1}, {1, 1}, {4, 2}})},
       {"l1.ts", test::pairTable({{0, 0}, {0, 0}, {0, 1}})},
       {"npc.anp", nested},
       {"npc.col", test::npcCol({{{1, 2, 3, 4}}, {}})},
       {"0.m", test::gzip(test::stageFile(tile))},
       {"1.m", test::gzip(test::stageFile(terrain))}});
  return {{"area", pkg}};
}

// Records of the resource transfer target: a kind byte (0 chunk, 1 version list), a uint16 length, the message.
Bytes transferRecord(int kind, const Bytes& message) {
  // The length field has 16 bits, so a message must stay below 65536 bytes.
  return test::ByteWriter().u8(kind).u16(static_cast<int>(message.size())).raw(message).bytes();
}
Bytes chunkMessage(const std::string& name, int32_t version, int32_t total, int32_t offset, const Bytes& data) {
  return test::ByteWriter().utf(name).i32(version).i32(total).i32(offset).i32(static_cast<int32_t>(data.size()))
      .raw(data).bytes();
}

std::vector<std::pair<std::string, Bytes>> transferSeeds() {
  Bytes file = test::tinyPaletteSet(2);
  const auto half = static_cast<int32_t>(file.size() / 2), total = static_cast<int32_t>(file.size());
  // The file comes in two halves; the second starts at offset half, and together they make up
  // total.
  Bytes inOrder = transferRecord(0, chunkMessage("a.zib", 3, total, 0, Bytes(file.begin(), file.begin() + half)));
  for (uint8_t b : transferRecord(0, chunkMessage("a.zib", 3, total, half, Bytes(file.begin() + half, file.end()))))
    inOrder.push_back(b);
  // Overlapping, repeated and far-announced chunks of several open files.
  test::ByteWriter open;
  // Nine files each announce 64 << 20 = 67108864 bytes and bring 40, so none of them is ever
  // completed.
  for (int f = 0; f < 9; ++f)
    open.raw(transferRecord(0, chunkMessage("f" + std::to_string(f) + ".pkg", 1, 64 << 20, f * 1000, Bytes(40, 7))));
  // Three chunks of x cover 20 to 59, 0 to 29 and 50 to 99: out of order, overlapping by ten bytes
  // twice, and whole at 100.
  open.raw(transferRecord(0, chunkMessage("x", 1, 100, 20, Bytes(40, 1))));
  open.raw(transferRecord(0, chunkMessage("x", 1, 100, 0, Bytes(30, 2))));
  open.raw(transferRecord(0, chunkMessage("x", 1, 100, 50, Bytes(50, 3))));
  // Only client.data is followed by a further length, 4, and that many bytes.
  Bytes versions = test::ByteWriter().u16(3).utf("a.zib").i32(-5).utf("b.png").i32(4).utf("client.data").i32(9)
                       .i32(4).raw(Bytes{0, 0, 0, 0}).bytes();
  return {{"chunks", inOrder}, {"open_files", open.bytes()}, {"versions", transferRecord(1, versions)}};
}

// Index records as the database writes them.
std::vector<std::pair<std::string, Bytes>> blobIndexSeeds() {
  // a.zib and b.png share store 0 with 800 of 1000 bytes, so c.ctn with 800 goes to store 1.
  test::MemoryStorage db(3, 1000, "f_", false, "6.4.2");
  db.put("a.zib", Bytes(300, 1), 2);
  db.put("b.png", Bytes(500, 2), 7);
  db.put("c.ctn", Bytes(800, 3), 1);
  // A stale entry stays in the index, so BuildAndRead still counts three names.
  db.markStale("b.png");
  db.saveInfo(true);
  Bytes table = test::ByteWriter().i32(2).utf("a.zib").i32(3).utf("client.data").i32(-1).bytes();
  return {{"index", db.whole.at("f_info")}, {"table", table}};
}

TEST(FuzzSeeds, BuildAndRead) {
  test::CaptureOut quiet;
  for (auto& [n, b] : imageSeeds()) EXPECT_NO_THROW(ImageSet{b}) << n;
  // A file cut short does not throw but ends up with fewer frames, so the frame count is checked
  // instead.
  for (auto& [n, b] : animationSeeds()) EXPECT_GT(AnimationSet(std::nullopt, b).frameCount(), 0) << n;
  auto pkg = std::make_shared<MapPackage>(packageSeeds()[0].second);
  EXPECT_EQ(pkg->npcAnimations()->imageCount(), 2);
  // Equals 49: tile.key 1 in the low bits and, from bit 4, the 3 also given to stageHeader.
  EXPECT_EQ(pkg->areaData(0)->stageKey, 1 | 3 << 4);
  auto stage = pkg->areaData(1);
  EXPECT_EQ(stage->buildTerrainGrid(pkg->terrainTileSets()).size(), 3u);
  // With another version, or too few stores for an entry, loadInfo would drop the whole index, so
  // these match blobIndexSeeds.
  test::MemoryStorage reread(3, 1000, "f_", false, "6.4.2");
  reread.whole["f_info"] = blobIndexSeeds()[0].second;
  reread.loadInfo();
  EXPECT_EQ(reread.names().size(), 3u);

  const char* dir = std::getenv("QXN_WRITE_FUZZ_SEEDS");
  // Ordinary runs stop here and leave the corpus alone.
  if (!dir) return;
  auto write = [&](const std::string& target, const std::vector<std::pair<std::string, Bytes>>& seeds) {
    auto folder = std::filesystem::path(dir) / target;
    std::filesystem::create_directories(folder);
    for (auto& [n, b] : seeds) std::ofstream(folder / n, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  };
  write("image_set", imageSeeds());
  write("animation", animationSeeds());
  write("map_package", packageSeeds());
  write("resource_transfer", transferSeeds());
  write("blob_index", blobIndexSeeds());
}

}  // namespace
}  // namespace qxn::res
