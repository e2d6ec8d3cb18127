#pragma once
// The game's own GZIP (RFC 1952) inflater for DEFLATE (RFC 1951) data: compiled scripts, packed image sets and
// map-package areas pass through it. The data come from the network, so every code table, symbol, length and
// distance is checked and the trailer's CRC-32 and length are verified.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qxn::core {

class GzipInflater {
 public:
  // The most bytes one call will produce (all members together). No size read from the stream allocates more.
  static constexpr size_t kMaxOutputSize = size_t{256} << 20;

  // Inflates the members of a GZIP file, concatenated in order (a file of one member is the usual case).
  // Throws FormatError("Invalid GZIP format") when the data do not start with a GZIP member using DEFLATE, or when
  // bytes that are not a further member follow one; IndexError when the data are truncated or corrupt (invalid
  // code tables, symbols or distances, a CRC-32 or length that does not match) or would inflate beyond maxOutput.
  // Nothing is allocated before the header is checked; the first output reservation is at most a few bytes per
  // input byte, whatever the trailer claims, and the output grows as it is produced.
  // Safe to call from several threads at once: each call keeps its own state.
  static std::vector<uint8_t> gunzip(std::span<const uint8_t> bytes, size_t maxOutput = kMaxOutputSize);

  // CRC-32 (the GZIP and PNG polynomial), continued from crc (0 to start).
  static uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size);
};

}  // namespace qxn::core
