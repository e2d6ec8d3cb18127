/*
 * Produces MP3 input in two ways: frames and tag headers assembled bit by bit, for parser tests
 * that need exact or odd fields, and a real encoded sine made by writing raw samples and running
 * lame on them. Hand-built frames carry no audio data, only zeros after the header.
 */
#include "support/mp3_fixture.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>

extern char** environ;

namespace qxn::test {

namespace {
// In kbit/s: the first row serves MPEG-1, the second the lower versions. Indexes 0 and 15 give no
// usable rate.
constexpr int kBitRates[2][16] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
// Indexed by the version bits as they stand in the header, so the reserved version 1 has a row of
// zeros.
constexpr int kSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
}  // namespace

std::vector<uint8_t> mp3Frame(const Mp3Frame& f) {
  // Eleven sync bits, then the fields; the set bit 16 means no CRC follows. The default frame
  // gives FF FB 90 00.
  const uint32_t h = 0xFFE00000u | uint32_t(f.version & 3) << 19 | uint32_t(f.layer & 3) << 17 | 1u << 16 |
                     uint32_t(f.bitRateIndex & 15) << 12 | uint32_t(f.sampleRateIndex & 3) << 10 |
                     uint32_t(f.padding & 1) << 9;
  int length = 4;
  // Reserved or rateless fields have no computable length, and some would divide by zero; such a
  // frame is its 4 header bytes alone.
  if (f.version != 1 && f.sampleRateIndex != 3 && f.bitRateIndex > 0 && f.bitRateIndex < 15) {
    const int samples = f.layer == 1 ? (f.version == 3 ? 1152 : 576) : 1152;
    const int rate = kBitRates[f.version == 3 ? 0 : 1][f.bitRateIndex];
    // The defaults give 1152 / 8 * 128 * 1000 / 44100 = 417 bytes, rounded down; padding adds one.
    length = samples / 8 * rate * 1000 / kSampleRates[f.version][f.sampleRateIndex] + f.padding;
  }
  std::vector<uint8_t> out(static_cast<size_t>(length), 0);
  out[0] = uint8_t(h >> 24), out[1] = uint8_t(h >> 16), out[2] = uint8_t(h >> 8), out[3] = uint8_t(h);
  return out;
}

std::vector<uint8_t> mp3Frames(const Mp3Frame& f, int count) {
  std::vector<uint8_t> one = mp3Frame(f), out;
  for (int i = 0; i < count; i++) out.insert(out.end(), one.begin(), one.end());
  return out;
}

std::vector<uint8_t> id3Header(uint32_t size) {
  // The size is stored seven bits to a byte, top bit clear: 300 becomes 0, 0, 2, 44. Bits above
  // the 28th are dropped.
  return {'I', 'D', '3', 4, 0, 0, uint8_t((size >> 21) & 0x7F), uint8_t((size >> 14) & 0x7F),
          uint8_t((size >> 7) & 0x7F), uint8_t(size & 0x7F)};
}

std::optional<std::filesystem::path> lameSine(const std::filesystem::path& dir, const std::string& name, double hz,
                                              double seconds, bool tag, int rate) {
  const auto raw = dir / (name + ".raw");
  const auto mp3 = dir / (name + ".mp3");
  {
    // The enclosing block closes the stream, so all samples are flushed before lame reads the
    // file.
    std::ofstream out(raw, std::ios::binary);
    const int n = static_cast<int>(seconds * rate);
    for (int i = 0; i < n; i++) {
      const auto v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * i / rate)));
      out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>((v >> 8) & 0xFF));
    }
  }
  const bool half = rate == 22050;
  std::vector<std::string> args = {"lame", "--quiet", "-r", "-s", half ? "22.05" : "44.1", "--bitwidth", "16",
                                   "--signed", "--little-endian", "-m", "m", "-b", half ? "64" : "128", "-t"};
  if (tag) args.insert(args.end(), {"--add-id3v2", "--tt", "x"});
  args.push_back(raw.string());
  args.push_back(mp3.string());
  std::vector<char*> argv;
  // The pointers refer into args, which must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "lame", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  // Death by a signal counts as failure too, not just a nonzero exit code.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::filesystem::remove(raw);
  return mp3;
}

}  // namespace qxn::test
