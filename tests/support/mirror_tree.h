#pragma once
// Folders a mirror serves: the files under "resources/", "manifest.tsv", and optionally "pack.tsv" with the packs
// under "resources/packs/".
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qxn::test {

struct TreeFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

struct MirrorTree {
  std::vector<TreeFile> files;
  std::string version = "1";
  // Files per pack, in order; 0 writes no packs and no "pack.tsv".
  size_t packSize = 0;

  // n files of pseudo-random bytes, sizes from 0 to maxBytes, some names with a space or non-ASCII letters.
  static MirrorTree generate(size_t n, size_t maxBytes, uint32_t seed = 1);
  // The manifest's text: a version line, then one line per file.
  std::string manifest() const;
  // The pack index's text and the packs (p<number>.bin).
  std::string packIndex() const;
  void write(const std::filesystem::path& root) const;
};

std::string sha256Of(const std::vector<uint8_t>& bytes);

}  // namespace qxn::test
