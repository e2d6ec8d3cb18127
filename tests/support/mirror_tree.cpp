/*
 * Makes a set of files in memory and writes it out as a mirror folder. The manifest and the pack
 * index are computed from the same file list that write() stores, so sizes, hashes and offsets
 * agree with the bytes on disk as long as the list is unchanged.
 */
#include "support/mirror_tree.h"

#include <fstream>
#include <random>

#include "platform/digest.h"

namespace qxn::test {

namespace fs = std::filesystem;

std::string sha256Of(const std::vector<uint8_t>& bytes) { return platform::sha256Hex(bytes.data(), bytes.size()); }

MirrorTree MirrorTree::generate(size_t n, size_t maxBytes, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same tree on every platform.
  std::mt19937 rng(seed);
  MirrorTree t;
  for (size_t i = 0; i < n; ++i) {
    TreeFile f;
    switch (i % 7) {
      case 3: f.name = "tep so " + std::to_string(i) + ".dat"; break;   // spaces
      case 5: f.name = "b\xE1\xBA\xA3n-" + std::to_string(i) + ".png"; break;  // "bản-"
      default: f.name = "f" + std::to_string(i) + ".bin";
    }
    // File 0 is empty and file 1 has one byte, whatever maxBytes is; the rest draw a size from 0
    // to maxBytes inclusive.
    size_t size = i == 0 ? 0 : i == 1 ? 1 : rng() % (maxBytes + 1);
    f.bytes.resize(size);
    for (auto& b : f.bytes) b = static_cast<uint8_t>(rng());
    t.files.push_back(std::move(f));
  }
  return t;
}

std::string MirrorTree::manifest() const {
  std::string s = "#\t" + version + "\n";
  for (const TreeFile& f : files)
    s += "data/" + f.name + "\t" + std::to_string(f.bytes.size()) + "\t" + sha256Of(f.bytes) + "\n";
  return s;
}

std::string MirrorTree::packIndex() const {
  std::string s;
  if (packSize == 0) return s;
  // Rounds up: 5 files at 2 per pack make 3 packs, the last with one file.
  size_t packs = (files.size() + packSize - 1) / packSize;
  for (size_t p = 0; p < packs; ++p) s += "P\t" + std::to_string(p) + "\tp" + std::to_string(p) + ".bin\n";
  for (size_t i = 0; i < files.size(); ++i) {
    size_t p = i / packSize;
    size_t offset = 0;
    // The offset is the sum of the sizes before it in the same pack: at 2 per pack, file 3 starts
    // where file 2 ends. write() must join files in this same order.
    for (size_t k = p * packSize; k < i; ++k) offset += files[k].bytes.size();
    s += "F\t" + files[i].name + "\t" + std::to_string(p) + "\t" + std::to_string(offset) + "\t" +
         std::to_string(files[i].bytes.size()) + "\t" + sha256Of(files[i].bytes) + "\n";
  }
  return s;
}

void MirrorTree::write(const fs::path& root) const {
  fs::create_directories(root / "resources" / "packs");
  for (const TreeFile& f : files)
    std::ofstream(root / "resources" / f.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
  std::ofstream(root / "manifest.tsv", std::ios::binary) << manifest();
  // Returning here leaves the files and the manifest only, matching the empty text packIndex()
  // gives.
  if (packSize == 0) return;
  std::ofstream(root / "pack.tsv", std::ios::binary) << packIndex();
  for (size_t p = 0; p * packSize < files.size(); ++p) {
    std::ofstream out(root / "resources" / "packs" / ("p" + std::to_string(p) + ".bin"), std::ios::binary);
    for (size_t i = p * packSize; i < files.size() && i < (p + 1) * packSize; ++i)
      out.write(reinterpret_cast<const char*>(files[i].bytes.data()),
                static_cast<std::streamsize>(files[i].bytes.size()));
  }
}

}  // namespace qxn::test
