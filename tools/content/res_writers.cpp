/*
 * Serialises resource files into byte vectors: image sets, archives of named entries, map tables
 * and stage files. ByteWriter's methods append to one buffer, high byte first, and return the
 * writer, so the order of chained calls is the file layout. Lengths come before the data they
 * measure, so inner blocks such as gzipped tables and PNG chunks are finished first and then
 * written with their size.
 */
#include "tools/content/res_writers.h"

#include <zlib.h>

#include <stdexcept>

#include "platform/image_codec.h"

namespace qxn::content {

// Keeps the low 8 bits: -1 is written as 0xFF and 256 as 0, so an oversized count wraps without an
// error.
ByteWriter& ByteWriter::u8(int v) {
  out_.push_back(static_cast<uint8_t>(v));
  return *this;
}
// The cut in u8 leaves negatives in two's complement, so -8 becomes FF F8.
ByteWriter& ByteWriter::u16(int v) { return u8(v >> 8).u8(v); }
ByteWriter& ByteWriter::i32(int32_t v) { return u16(static_cast<int>(static_cast<uint32_t>(v) >> 16)).u16(v & 0xFFFF); }
ByteWriter& ByteWriter::utf(const std::string& text) {
  u16(static_cast<int>(text.size()));
  return raw(text);
}
ByteWriter& ByteWriter::raw(std::span<const uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}
ByteWriter& ByteWriter::raw(const std::string& text) {
  out_.insert(out_.end(), text.begin(), text.end());
  return *this;
}

Bytes gzip(std::span<const uint8_t> data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // Room for the worst case lets a single deflate call with Z_FINISH end the stream; total_out
  // then gives the real length.
  Bytes out(deflateBound(&z, data.size()) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes pngOf(int width, int height, uint32_t (*argb)(int x, int y)) {
  Bytes rgba;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Alpha is in the top byte here but goes last in the buffer: 0xFF28003F becomes 28 00 3F FF.
      uint32_t c = argb(x, y);
      rgba.push_back(c >> 16 & 0xFF);
      rgba.push_back(c >> 8 & 0xFF);
      rgba.push_back(c & 0xFF);
      rgba.push_back(c >> 24);
    }
  auto png = platform::ImageCodec::encodePng(width, height, rgba.data(), rgba.size());
  if (!png) throw std::runtime_error("encodePng");
  return *png;
}

Bytes pngGrid(int width, int height) {
  return pngOf(width, height, [](int x, int y) { return 0xFF000000u | (x & 0xFF) << 16 | (y & 0xFF) << 8 | 7u; });
}

int indexBytes(uint8_t versionByte) { return versionByte == 'J' ? 2 : versionByte == 'K' ? 3 : 1; }

Bytes paletteZib(const PaletteZibDesc& d) {
  ByteWriter w;
  w.u8('Z').u8(d.versionByte).u8(d.flagE ? 'E' : 'P');
  w.u8(static_cast<int>(d.palettes.size()));
  for (const auto& p : d.palettes) {
    w.i32(static_cast<int32_t>(p.size())).raw("PLTE");
    for (uint32_t c : p) w.i32(static_cast<int32_t>(c));
  }
  w.u8(static_cast<int>(d.images.size()));
  int size = indexBytes(d.versionByte);
  for (const auto& img : d.images) {
    Bytes pixels;
    // Raw data goes in untouched, and gzipped then only picks the tag below.
    if (img.rawData) {
      pixels = *img.rawData;
    } else {
      // Indices are split high byte first at the width set by the version byte: 0x0102 under 'J'
      // becomes 01 02.
      for (uint32_t idx : img.indices)
        for (int k = size - 1; k >= 0; --k) pixels.push_back(static_cast<uint8_t>(idx >> (8 * k)));
      if (img.gzipped) pixels = gzip(pixels);
    }
    // The 6 covers two single bytes, width and height (1 + 1 + 2 + 2); the flag byte and optional
    // value after them are not counted.
    w.i32(static_cast<int32_t>(6 + pixels.size())).raw(img.gzipped ? "DATA" : "DUNZ");
    w.u8(1).u8(2).u16(img.width).u16(img.height);
    if (img.extra) w.u8(1).i32(*img.extra);
    else w.u8(0);
    w.raw(pixels);
  }
  return w.bytes();
}

namespace {
Bytes chunk(const std::string& type, const std::string& data) {
  ByteWriter w;
  w.i32(static_cast<int32_t>(data.size())).raw(type).raw(data);
  Bytes b = w.bytes();
  // A PNG chunk's CRC covers type and data but not the length, hence the skip of 4 bytes.
  uLong crc = crc32(0, b.data() + 4, static_cast<uInt>(b.size() - 4));
  return ByteWriter().raw(b).i32(static_cast<int32_t>(crc)).bytes();
}
}  // namespace

Bytes rebuildZib(const RebuildZibDesc& d) {
  ByteWriter table;
  table.u8(static_cast<int>(d.frames.size()));
  for (const auto& f : d.frames) table.u16(f[0]).u16(f[1]).u8(f[2]).u8(f[3]);
  Bytes gz = gzip(table.bytes());
  // The NUL that ends a tEXt keyword is added as a char, because a literal converted to
  // std::string would stop at it.
  Bytes shared = chunk("tEXt", std::string("Comment") + '\0' + "shared");
  ByteWriter w;
  w.u8('Z').u8(d.byte1).u8('M').u16(static_cast<int>(gz.size())).raw(gz);
  w.u8(static_cast<int>(d.pngs.size())).u16(static_cast<int>(shared.size())).raw(shared);
  for (const auto& png : d.pngs) {
    // The first 33 bytes are the 8-byte signature and 25-byte IHDR chunk. A picture must be at
    // least that long, and under 65536 bytes to fit its length field.
    w.u16(static_cast<int>(png.size())).raw(std::span(png).first(33)).raw(std::span(png).subspan(33));
  }
  return w.bytes();
}

Bytes sharedPixelsZib(int count, int width, int height, bool distinct) {
  ByteWriter ihdr;
  ihdr.i32(width).i32(height).u8(8).u8(0).u8(0).u8(0).u8(0);
  const Bytes h = ihdr.bytes();
  // Each PNG row starts with a filter byte, so 4 by 2 grey pixels take 5 * 2 = 10 bytes; zeros
  // mean no filter and black.
  Bytes raw(static_cast<size_t>(width + 1) * static_cast<size_t>(height), 0);
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(packedSize);
  Bytes shared = chunk("IDAT", std::string(packed.begin(), packed.end()));
  Bytes end = chunk("IEND", "");
  shared.insert(shared.end(), end.begin(), end.end());
  // Entries hold only this signature and IHDR; the pixels and IEND are stored once, in the shared
  // block.
  Bytes head = ByteWriter().raw(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})
                   .raw(chunk("IHDR", std::string(h.begin(), h.end())))
                   .bytes();
  Bytes gz = gzip(ByteWriter().u8(1).u16(0).u16(0).u8(1).u8(1).bytes());
  ByteWriter w;
  w.u8('Z').u8(0).u8('M').u16(static_cast<int>(gz.size())).raw(gz);
  w.u8(count).u16(static_cast<int>(shared.size())).raw(shared);
  for (int i = 0; i < count; ++i) {
    w.u16(static_cast<int>(head.size() + (distinct ? 1 : 0))).raw(head);
    // The trailing index makes otherwise equal entries differ, for up to 256 of them.
    if (distinct) w.u8(i);
  }
  return w.bytes();
}

Bytes archive(const std::string& name, int32_t id, const std::vector<std::pair<std::string, Bytes>>& entries) {
  ByteWriter w;
  w.utf(name).i32(id).u16(static_cast<int>(entries.size()));
  // Names all come before the bodies, so an entry is matched to its bytes by position alone.
  for (const auto& e : entries) w.utf(e.first);
  for (const auto& e : entries) w.i32(static_cast<int32_t>(e.second.size())).raw(e.second);
  return w.bytes();
}

Bytes pairTable(const std::vector<std::pair<int, int>>& pairs) {
  ByteWriter w;
  w.u16(static_cast<int>(pairs.size()));
  for (auto [a, b] : pairs) w.u8(a).u8(b);
  return w.bytes();
}

Bytes terrainSet(const Bytes& imageSet, const std::vector<std::pair<int, int>>& categoryWeights) {
  ByteWriter w;
  w.raw(imageSet);
  // No count precedes the pairs, so there should be one per frame of the set; mapPackage takes
  // both from the same layer size.
  for (auto [c, weight] : categoryWeights) w.u16(c).u16(weight);
  return w.bytes();
}

Bytes stageHeader(int tileW, int tileH, int terrainW, int terrainH, int areaId, const std::string& name) {
  return ByteWriter().u16(tileW).u16(tileH).u16(terrainW).u16(terrainH).u16(areaId).utf(name).bytes();
}

Bytes npcCol(const std::vector<std::vector<std::array<int, 4>>>& kinds) {
  ByteWriter w;
  w.u16(static_cast<int>(kinds.size()));
  for (const auto& boxes : kinds) {
    // A kind without boxes still writes a 0, which keeps later kinds at their index.
    w.u8(static_cast<int>(boxes.size()));
    for (const auto& b : boxes) w.u16(b[0]).u16(b[1]).u8(b[2]).u8(b[3]);
  }
  return w.bytes();
}

Bytes stageFile(const StageDesc& d) {
  ByteWriter w;
  w.u8(d.key).utf(d.name).u16(d.width).u16(d.height).u8(static_cast<int>(d.exits.size()));
  for (const auto& e : d.exits) w.u16(e.uid).u16(e.p1).u16(e.p2).i32(e.value).utf(e.name).u16(e.p3).u16(e.p4);
  w.u8(d.format).u8(d.gridKind);
  if (d.gridKind == 1) w.i32(d.seed).u8(d.base);
  // Cells carry no row or column count, so overriding width or height leaves their number
  // unchanged; -1 is written as 0xFF.
  for (const auto& row : d.grid)
    for (int c : row) w.u8(c);
  for (int l = 0; l < 3; ++l) {
    w.u8(d.layerTags[l]).u8(0).u16(static_cast<int>(d.layers[l].size()));
    for (const auto& o : d.layers[l]) w.u16(o[0]).u16(o[1]).u16(o[2]);
  }
  return w.bytes();
}

Bytes tinyPaletteSet(int frames) {
  PaletteZibDesc d;
  d.palettes = {{0xFF112233u}};
  for (int i = 0; i < frames; ++i) {
    PaletteImageDesc img;
    img.width = img.height = 1;
    img.indices = {0};
    d.images.push_back(img);
  }
  return paletteZib(d);
}

}  // namespace qxn::content
