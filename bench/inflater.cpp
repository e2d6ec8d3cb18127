// The game's GZIP inflater against zlib's inflate on the same members in the same run: a text-heavy and a binary
// input of a few MiB, generated here. Prints the throughput ratio (ours / zlib) per input.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/gzip_inflater.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Input {
  std::string name;
  Bytes raw, gz;
};

Bytes textInput(size_t size) {
  std::mt19937 rng(1);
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

Bytes binaryInput(size_t size) {
  // tables of small big-endian numbers, runs and noisy pixel-like rows
  std::mt19937 rng(2);
  Bytes b;
  uint32_t last = 0;
  while (b.size() < size) {
    switch (rng() % 4) {
      case 0:
        last += rng() % 64;
        for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(last >> (8 * k)));
        break;
      case 1:
        b.insert(b.end(), 4 + rng() % 60, static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng()));
        break;
      case 2:
        for (int i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(128 + static_cast<int>(rng() % 9) - 4));
        break;
      default:
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(rng()));
    }
  }
  b.resize(size);
  return b;
}

Bytes gzip(const Bytes& raw) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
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

// Console output plus the time per iteration of every run, for the ratios.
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
  std::vector<Input> inputs;
  inputs.push_back({"text", textInput(4 << 20), {}});
  inputs.push_back({"binary", binaryInput(4 << 20), {}});
  for (Input& in : inputs) {
    in.gz = gzip(in.raw);
    if (qxn::core::GzipInflater::gunzip(in.gz) != in.raw || zlibGunzip(in.gz, in.raw.size()) != in.raw) {
      std::fprintf(stderr, "%s: the inflaters disagree\n", in.name.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes, gzip member %zu bytes\n", in.name.c_str(), in.raw.size(), in.gz.size());
    benchmark::RegisterBenchmark(("inflate/" + in.name + "/ours").c_str(), ours, &in)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("inflate/" + in.name + "/zlib").c_str(), zlib, &in)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Input& in : inputs) {
    auto o = reporter.times.find("inflate/" + in.name + "/ours");
    auto z = reporter.times.find("inflate/" + in.name + "/zlib");
    if (o != reporter.times.end() && z != reporter.times.end() && o->second > 0)
      std::printf("throughput ratio %s (ours / zlib): %.2fx\n", in.name.c_str(), z->second / o->second);
  }
  benchmark::Shutdown();
  return 0;
}
