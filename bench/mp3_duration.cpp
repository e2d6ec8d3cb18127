// The music manager's duration scan (it runs on the game thread at every play) against libmpg123's own frame scan
// (mpg123_scan, then mpg123_length) on the same bytes of a 5 MB lame file, in one run. Prints the time ratio.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "midp/music_manager.h"

// Handed to posix_spawnp so that lame runs with this process's environment.
extern char** environ;

namespace {

// Filled once by main before any benchmark runs; both scans then read the same bytes.
std::vector<uint8_t> gBytes;

// A 5 MB MP3: a slowly sweeping tone, 320 kbit/s, encoded by lame.
std::vector<uint8_t> makeFile() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dirTemplate[] = "/tmp/qxn-bench-mp3-XXXXXX";
  if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp");
  const std::filesystem::path dir(dirTemplate), raw = dir / "s.raw", mp3 = dir / "s.mp3";
  {
    // The enclosing block closes the stream, which flushes the samples to disk before lame opens
    // the file.
    std::ofstream out(raw, std::ios::binary);
    // 320 kbit/s is 40000 bytes a second, so 131 seconds come to about 5.24 million bytes.
    const int n = 131 * 44100;
    for (int i = 0; i < n; i++) {
      const double t = i / 44100.0;
      // The frequency heard is the derivative of the phase, 300 + 40 t: it rises from 300 Hz to
      // about 5540 Hz at the end. The amplitude of 9000 fits an int16_t.
      const auto v = static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * (300 + 20 * t) * t)));
      out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>((v >> 8) & 0xFF));
    }
  }
  // Raw input has no header, so rate, width, sign, byte order and the single channel must match
  // what the loop above wrote.
  std::vector<std::string> args = {"lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16", "--signed",
                                   "--little-endian", "-m", "m", "-b", "320", raw.string(), mp3.string()};
  std::vector<char*> argv;
  // The pointers refer into args, which must not change until the spawn has been made.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int status = 0;
  // A spawn error, a failed wait, death by a signal and a nonzero exit code all end in the same
  // exception.
  if (posix_spawnp(&pid, "lame", nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("lame failed (scripts/bench installs it)");
  std::ifstream in(mp3, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  return bytes;
}

// A read position over bytes it doesn't own. Both callbacks keep at between 0 and the size.
struct MemoryReader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};
mpg123_ssize_t readCb(void* h, void* out, size_t n) {
  auto* r = static_cast<MemoryReader*>(h);
  // The subtraction can't wrap, as at never passes the size. At the end n becomes 0, which tells
  // libmpg123 that the data is over.
  n = std::min(n, r->bytes->size() - r->at);
  std::memcpy(out, r->bytes->data() + r->at, n);
  r->at += n;
  return static_cast<mpg123_ssize_t>(n);
}
off_t seekCb(void* h, off_t offset, int whence) {
  auto* r = static_cast<MemoryReader*>(h);
  off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off_t>(r->at) : static_cast<off_t>(r->bytes->size());
  off_t to = base + offset;
  // A target outside the data is refused and leaves the position alone; exactly the size is
  // allowed, as the end of the data.
  if (to < 0 || to > static_cast<off_t>(r->bytes->size())) return -1;
  r->at = static_cast<size_t>(to);
  return to;
}

// Milliseconds from libmpg123's frame scan of the bytes.
double mpg123Ms(const std::vector<uint8_t>& bytes) {
  int err = 0;
  // Every call makes and deletes its own handle, so that cost is part of the time measured.
  mpg123_handle* h = mpg123_new(nullptr, &err);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  MemoryReader reader{&bytes};
  // Must precede the open, which then takes the address of reader as its handle. The cleanup
  // callback is null because reader lives on the stack.
  mpg123_replace_reader_handle(h, readCb, seekCb, nullptr);
  double ms = -1;
  // The scan walks all frames, so that the length below is exact and not an estimate. If a step
  // fails, ms stays at -1.
  if (mpg123_open_handle(h, &reader) == MPG123_OK && mpg123_scan(h) == MPG123_OK) {
    long rate = 0;
    int ch = 0, enc = 0;
    mpg123_getformat(h, &rate, &ch, &enc);
    const off_t samples = mpg123_length(h);
    // Samples are counted per channel: 5777100 at 44100 Hz make 131000 ms.
    if (rate > 0 && samples >= 0) ms = 1000.0 * static_cast<double>(samples) / static_cast<double>(rate);
  }
  mpg123_delete(h);
  return ms;
}

void ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qxn::midp::MusicManager::mp3DurationMs(gBytes));
}
void libmpg123(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(mpg123Ms(gBytes));
}

// Keeps the time of each plain run by name and leaves out aggregates; with repetitions the last
// one wins.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  mpg123_init();
  gBytes = makeFile();
  // Prints both durations side by side, so a disagreement between the scans shows before their
  // speeds are compared.
  std::printf("mp3: %zu bytes, ours %d ms, libmpg123 %.0f ms\n", gBytes.size(),
              qxn::midp::MusicManager::mp3DurationMs(gBytes), mpg123Ms(gBytes));
  benchmark::RegisterBenchmark("mp3_duration/ours", ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("mp3_duration/libmpg123", libmpg123)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto o = reporter.times.find("mp3_duration/ours"), m = reporter.times.find("mp3_duration/libmpg123");
  // Either time is missing when a filter leaves its benchmark out, and then no ratio is printed.
  if (o != reporter.times.end() && m != reporter.times.end() && m->second > 0)
    std::printf("time ratio mp3_duration (ours / libmpg123): %.2fx\n", o->second / m->second);
  benchmark::Shutdown();
  return 0;
}
