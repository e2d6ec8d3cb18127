// The donation box's QR encoder against libqrencode on the same payloads in the same run: the shortest-account
// and the longest donation payload (111 and 140 characters), byte mode, level M, automatic mask. Prints the time
// ratio (libqrencode / ours: above 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <qrencode.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "donation/donation_qr.h"

namespace {

using qxn::donation::DonationQr;

struct Input {
  std::string name, text;
};

void ours(benchmark::State& state, const Input* in) {
  for (auto _ : state) {
    qxn::donation::QrModules q = DonationQr::encodeQr(in->text, -1);
    benchmark::DoNotOptimize(q.dark.data());
  }
}

void qrencode(benchmark::State& state, const Input* in) {
  for (auto _ : state) {
    QRcode* q = QRcode_encodeString8bit(in->text.c_str(), 0, QR_ECLEVEL_M);
    benchmark::DoNotOptimize(q);
    QRcode_free(q);
  }
}

// Console output plus the time per iteration of every run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<Input> inputs = {
      {"111", DonationQr::buildPayload("970441", "123456", 50000, "QXN abc")},
      {"140", DonationQr::buildPayload("970432", std::string(19, '9'), 10000000, "QXN " + std::string(16, 'z'))},
  };
  for (const Input& in : inputs) {
    QRcode* theirs = QRcode_encodeString8bit(in.text.c_str(), 0, QR_ECLEVEL_M);
    const qxn::donation::QrModules mine = DonationQr::encodeQr(in.text, -1);
    if (!theirs || theirs->width != mine.size) {
      std::fprintf(stderr, "%s: the encoders chose different versions\n", in.name.c_str());
      return 1;
    }
    QRcode_free(theirs);
    benchmark::RegisterBenchmark(("encodeQr/" + in.name + "/ours").c_str(), ours, &in)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("encodeQr/" + in.name + "/libqrencode").c_str(), qrencode, &in)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Input& in : inputs) {
    auto o = reporter.times.find("encodeQr/" + in.name + "/ours");
    auto q = reporter.times.find("encodeQr/" + in.name + "/libqrencode");
    if (o != reporter.times.end() && q != reporter.times.end() && o->second > 0)
      std::printf("time ratio %s characters (libqrencode / ours): %.2fx\n", in.name.c_str(), q->second / o->second);
  }
  benchmark::Shutdown();
  return 0;
}
