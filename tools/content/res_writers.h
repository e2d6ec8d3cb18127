#pragma once
// Writers of the resource files the client reads, from readable descriptions: packed image sets (both layouts),
// PNG grids, archives, map package entries, stage files. The tests, fuzz seeds and the demo's content generator
// build their files with them. zlib writes the GZIP members; the game's own inflater reads them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qxn::content {

using Bytes = std::vector<uint8_t>;

// Big-endian writer.
class ByteWriter {
 public:
  ByteWriter& u8(int v);
  ByteWriter& u16(int v);
  ByteWriter& i32(int32_t v);
  // uint16 byte length + the text (ASCII in the fixtures, which is its own modified UTF-8).
  ByteWriter& utf(const std::string& text);
  ByteWriter& raw(std::span<const uint8_t> bytes);
  ByteWriter& raw(const std::string& text);
  Bytes bytes() const { return out_; }
  size_t size() const { return out_.size(); }

 private:
  Bytes out_;
};

Bytes gzip(std::span<const uint8_t> data);
// An RGBA PNG whose pixel (x, y) is argb(x, y) (the callback gets x, y and answers 0xAARRGGBB).
Bytes pngOf(int width, int height, uint32_t (*argb)(int x, int y));
// A PNG with distinct opaque colours per pixel (red = x, green = y, blue = 7).
Bytes pngGrid(int width, int height);

// Packed image set, palette layout.
struct PaletteImageDesc {
  int width = 0, height = 0;      // written as is (the reader keeps the low 10 bits)
  std::vector<uint32_t> indices;  // width x height palette indices
  bool gzipped = false;           // tag "DATA" (inflated on first decode) or "DUNZ"
  std::optional<int32_t> extra;   // the optional int after the flag
  std::optional<Bytes> rawData;   // pixel data written instead of the indices
};
struct PaletteZibDesc {
  uint8_t versionByte = 0;  // 'J' version 2, 'K' version 3, else version 1
  bool flagE = false;
  std::vector<std::vector<uint32_t>> palettes;
  std::vector<PaletteImageDesc> images;
};
Bytes paletteZib(const PaletteZibDesc& d);
int indexBytes(uint8_t versionByte);

// Packed image set, PNG-rebuild layout: frames (x, y, w, h), whole PNGs (split at the IHDR chunk around a shared
// text chunk that every image carries).
struct RebuildZibDesc {
  uint8_t byte1 = 0;
  std::vector<std::array<int, 4>> frames;
  std::vector<Bytes> pngs;
};
Bytes rebuildZib(const RebuildZibDesc& d);
// The same layout as a hostile file has it: count grey images of width x height whose pixel data, one IDAT of
// zeros, is the shared block, so every image decodes in full from a few bytes each. Distinct images end in a byte
// of their own after IEND; otherwise all are the same bytes.
Bytes sharedPixelsZib(int count, int width, int height, bool distinct);

Bytes archive(const std::string& name, int32_t id, const std::vector<std::pair<std::string, Bytes>>& entries);
Bytes pairTable(const std::vector<std::pair<int, int>>& pairs);
// An image set's bytes with a terrain trailer of (category, weight) per frame.
Bytes terrainSet(const Bytes& imageSet, const std::vector<std::pair<int, int>>& categoryWeights);
Bytes stageHeader(int tileW, int tileH, int terrainW, int terrainH, int areaId, const std::string& name);
// Per object kind: boxes (x, y, w, h).
Bytes npcCol(const std::vector<std::vector<std::array<int, 4>>>& kinds);

struct ExitDesc {
  int uid = 0, p1 = 0, p2 = 0;
  int32_t value = 0;
  std::string name;
  int p3 = 0, p4 = 0;
};
struct StageDesc {
  int key = 0;
  std::string name = "stage";
  int width = 0, height = 0;
  std::vector<ExitDesc> exits;
  int format = 4;
  int gridKind = 0;
  int32_t seed = 0;
  int base = -1;
  std::vector<std::vector<int>> grid;              // rows of cell bytes
  std::array<std::vector<std::array<int, 3>>, 3> layers;  // (kind, x, y) per object
  std::array<int, 3> layerTags = {2, 2, 2};
};
Bytes stageFile(const StageDesc& d);

// A palette image set of `frames` 1 x 1 images in one palette (frame count = frames).
Bytes tinyPaletteSet(int frames);

}  // namespace qxn::content
