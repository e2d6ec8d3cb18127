// The game's GZIP inflater against zlib's inflate and libdeflate on the same members in the same run: text,
// executable code and already-compressed data of 16 MiB each. Repetitions of all runs are interleaved and the
// medians compared; prints the throughput ratios ours / zlib and ours / libdeflate per input.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/gzip_inflater.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kSize = size_t{16} << 20;

struct Input {
  std::string name;
  Bytes raw, gz;
};

Bytes textInput(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int k = 2 + static_cast<int>(rng() % 9); k > 0; --k) w.push_back(static_cast<char>('a' + rng() % 26));
    words.push_back(w);
  }
  std::string s;
  while (s.size() < size) {
    // a skewed word choice, punctuation and markup-like tags, as in the game's scripts and texts
    size_t w = rng() % 100 < 70 ? rng() % 200 : rng() % words.size();
    s += words[w];
    int r = static_cast<int>(rng() % 20);
    s += r == 0 ? ".\n" : r == 1 ? ", " : r == 2 ? " <c=ff0000>" : " ";
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Machine code: this program and the shared libraries it has loaded, in the order they are mapped, repeated when
// they are fewer than size bytes.
Bytes executableInput(size_t size) {
  std::vector<std::string> files{"/proc/self/exe"};
  std::set<std::string> seen;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    size_t slash = line.find('/');
    if (slash == std::string::npos || line.find(".so") == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (seen.insert(path).second) files.push_back(path);
  }
  Bytes b;
  for (const std::string& f : files) {
    Bytes d = readFile(f);
    b.insert(b.end(), d.begin(), d.end());
    if (b.size() >= size) break;
  }
  if (b.empty()) throw std::runtime_error("no executable to read");
  while (b.size() < size) {
    const auto more = static_cast<std::ptrdiff_t>(std::min(b.size(), size - b.size()));
    b.insert(b.end(), b.begin(), b.begin() + more);
  }
  b.resize(size);
  return b;
}

Bytes gzip(const Bytes& raw, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())) + 32);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Already-compressed data (as in packed images and archives): GZIP members of text, back to back.
Bytes compressedInput(size_t size) {
  Bytes b;
  for (unsigned seed = 10; b.size() < size; ++seed) {
    Bytes part = gzip(textInput(1 << 20, seed), 6);
    b.insert(b.end(), part.begin(), part.end());
  }
  b.resize(size);
  return b;
}

// zlib with the same job: a GZIP member (header, CRC-32 and length checked) into a buffer of the final size.
Bytes zlibGunzip(const Bytes& gz, size_t size) {
  Bytes out(size);
  z_stream z{};
  inflateInit2(&z, 31);
  z.next_in = const_cast<Bytef*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib inflate failed");
  return out;
}

// libdeflate likewise (it checks the header, the CRC-32 and the length too).
Bytes libdeflateGunzip(libdeflate_decompressor* d, const Bytes& gz, size_t size) {
  Bytes out(size);
  size_t got = 0;
  if (libdeflate_gzip_decompress(d, gz.data(), gz.size(), out.data(), out.size(), &got) != LIBDEFLATE_SUCCESS ||
      got != size)
    throw std::runtime_error("libdeflate failed");
  return out;
}

libdeflate_decompressor* decompressor() {
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  return d;
}

void ours(benchmark::State& state, const Input* in) {
  for (auto _ : state) {
    Bytes out = qxn::core::GzipInflater::gunzip(in->gz);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->raw.size()));
}

void zlib(benchmark::State& state, const Input* in) {
  for (auto _ : state) {
    Bytes out = zlibGunzip(in->gz, in->raw.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->raw.size()));
}

void libdeflate(benchmark::State& state, const Input* in) {
  for (auto _ : state) {
    Bytes out = libdeflateGunzip(decompressor(), in->gz, in->raw.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->raw.size()));
}

// Console output plus the median time of every benchmark, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Input> inputs;
  inputs.push_back({"text", textInput(kSize, 1), {}});
  inputs.push_back({"executable", executableInput(kSize), {}});
  inputs.push_back({"compressed", compressedInput(kSize), {}});
  for (Input& in : inputs) {
    in.gz = gzip(in.raw, 6);
    if (qxn::core::GzipInflater::gunzip(in.gz) != in.raw || zlibGunzip(in.gz, in.raw.size()) != in.raw ||
        libdeflateGunzip(decompressor(), in.gz, in.raw.size()) != in.raw) {
      std::fprintf(stderr, "%s: the inflaters disagree\n", in.name.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes, gzip member %zu bytes\n", in.name.c_str(), in.raw.size(), in.gz.size());
    using Fn = void (*)(benchmark::State&, const Input*);
    const std::pair<const char*, Fn> runs[] = {{"ours", ours}, {"zlib", zlib}, {"libdeflate", libdeflate}};
    for (auto [who, fn] : runs)
      benchmark::RegisterBenchmark(("inflate/" + in.name + "/" + who).c_str(), fn, &in)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.1)
          ->Repetitions(11)
          ->ReportAggregatesOnly(true);
  }
  // The machine is shared: repetitions of all runs interleaved, so that a busy moment hits them alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Input& in : inputs) {
    const std::string base = "inflate/" + in.name + "/";
    auto o = reporter.times.find(base + "ours");
    auto z = reporter.times.find(base + "zlib");
    auto l = reporter.times.find(base + "libdeflate");
    if (o == reporter.times.end() || o->second <= 0) continue;
    if (z != reporter.times.end())
      std::printf("throughput ratio %s (ours / zlib): %.2fx\n", in.name.c_str(), z->second / o->second);
    if (l != reporter.times.end())
      std::printf("throughput ratio %s (ours / libdeflate): %.2fx (goal 1.00x)\n", in.name.c_str(),
                  l->second / o->second);
  }
  benchmark::Shutdown();
  return 0;
}
