#pragma once
// MP3 test data: frames built by hand from their header fields, and real files made by Debian's lame encoder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qxn::test {

struct Mp3Frame {
  int version = 3;  // version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer = 1;    // layer bits: 1 Layer III, 2 Layer II
  int bitRateIndex = 9;
  int sampleRateIndex = 0;
  int padding = 0;
};

// The frame's header and zero bytes to the length its fields give.
std::vector<uint8_t> mp3Frame(const Mp3Frame& f);
// `count` copies of the frame.
std::vector<uint8_t> mp3Frames(const Mp3Frame& f, int count);
// An ID3v2 header whose size field says `size` (the body is not added).
std::vector<uint8_t> id3Header(uint32_t size);

// A mono sine of `hz` for `seconds` at `rate` Hz (44100 or 22050), encoded by lame at 128 kbit/s (64 at 22050)
// without an info frame; with `tag`, an ID3v2 title too. None when lame is missing or fails.
std::optional<std::filesystem::path> lameSine(const std::filesystem::path& dir, const std::string& name, double hz,
                                              double seconds, bool tag = false, int rate = 44100);

}  // namespace qxn::test
