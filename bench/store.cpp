// A cold sync of the download store from one nginx mirror on loopback: 2,000 files of 1 to 64 KiB and ten of
// 4 MiB, loose and in pack mode. The reference in the same run is curl --parallel --parallel-max 4 fetching the
// same URLs into the same file system, then sha256sum -c: the same concurrency and the same checks. Prints the
// time ratios (ours / curl); the goal for loose files is at most 1.2x.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "net/kho_tai_ve.h"
#include "platform/log.h"
// The bench programs link no test support library; the tree generator and process helpers are compiled in.
#include "support/mirror_tree.cpp"
#include "support/process.cpp"
#include "support/temp_dir.cpp"

namespace {

namespace fs = std::filesystem;
using qxn::test::MirrorTree;

// Ignores progress, so that reporting it adds nothing to the measured time.
struct Quiet : qxn::net::SyncProgressListener {
  void progress(int64_t, int64_t, int32_t, int32_t) override {}
};

// The fixed seed gives the same sizes and bytes in every run, so times of different runs compare.
// Each size is drawn before the bytes that fill it, and reordering the draws would change the
// whole tree.
MirrorTree benchTree() {
  MirrorTree t;
  std::mt19937 rng(42);
  auto fill = [&](size_t size) {
    std::vector<uint8_t> b(size);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  // The size is 1024 plus 0 to 64,512, so 1,024 to 65,536 bytes with both ends possible.
  for (int i = 0; i < 2000; ++i)
    t.files.push_back({"f" + std::to_string(i) + ".bin", fill(1024 + rng() % (63 * 1024 + 1))});
  for (int i = 0; i < 10; ++i) t.files.push_back({"big" + std::to_string(i) + ".bin", fill(4 << 20)});
  t.packSize = 100;
  return t;
}

// The port is left at 0, so bind makes the kernel choose a free one and getsockname reads back
// which. The result is in host byte order.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// A successful connect is the sign that the server is listening; nothing is sent.
bool accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// nginx serving dir/loose (no pack index) and dir/packed (with one).
struct Mirror {
  // Must be set before start(), which writes the configuration and logs beneath it.
  fs::path dir;
  int port = 0;
  // Stays at -1 until nginx is spawned. The destructor signals only a positive pid, because
  // kill(-1) would reach every process it is allowed to signal.
  pid_t pid = -1;
  // The closing slash matters: callers append the path directly, as main does with "resources/".
  std::string url(const std::string& site) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + site + "/";
  }
  bool start() {
    port = freePort();
    for (const char* d : {"logs", "tmp"}) fs::create_directories(dir / d);
    // The stream is a temporary, closed at the end of this statement, so the configuration is
    // complete on disk before nginx reads it. "daemon off" keeps nginx in the foreground, which
    // makes the spawned pid the one to stop later.
    std::ofstream(dir / "nginx.conf") << "daemon off;\nworker_processes 2;\npid " << (dir / "nginx.pid").string()
                                      << ";\nerror_log " << (dir / "logs" / "error.log").string()
                                      << ";\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n"
                                      << "  sendfile on;\n  keepalive_requests 100000;\n  client_body_temp_path "
                                      << (dir / "tmp").string() << ";\n  server {\n    listen 127.0.0.1:" << port
                                      << ";\n    root " << (dir / "www").string() << ";\n  }\n}\n";
    pid = qxn::test::spawnProcess({"/usr/sbin/nginx", "-p", dir.string(), "-c", (dir / "nginx.conf").string()},
                                  dir / "logs" / "nginx.out");
    // Up to 200 tries 20 ms apart give nginx about four seconds. If the spawn gave no valid pid,
    // the loop is skipped and start() fails at once.
    for (int i = 0; i < 200 && pid > 0; ++i) {
      if (accepts(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  ~Mirror() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Members are destroyed in reverse order, so the mirror stops nginx and waits for it before temp,
// where its files lie, goes.
struct Setup {
  qxn::test::TempDir temp;
  MirrorTree tree = benchTree();
  Mirror mirror;
  fs::path curlConfig, sums;
  bool ok = false;
};
// Points at main's local Setup and is set before the benchmarks run, since they reach the paths
// and the mirror through it.
Setup* setup = nullptr;

// Each round starts from nothing: the old store is removed and the disk writes are flushed with
// the clock stopped. The time then covers building the store object as well as the sync.
void ours(benchmark::State& state, const std::string& site) {
  fs::path root = setup->temp.path() / "store" / "kho";
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Removes the parent directory, so anything kept beside "kho" goes too and can't warm the next
    // round.
    fs::remove_all(root.parent_path());
    ::sync();
    state.ResumeTiming();
    qxn::net::KhoTaiVe store(root, setup->mirror.url(site));
    Quiet q;
    bytes = store.syncStore(q).downloadedBytes;
  }
  // The byte count is that of the last round, used for all of them because each one starts without
  // a store.
  state.SetBytesProcessed(state.iterations() * bytes);
}

void curl(benchmark::State& state) {
  fs::path out = setup->temp.path() / "curl";
  fs::path log = setup->temp.path() / "curl.log";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    // The directory has to exist already, as curl doesn't create missing ones for its output files
    // unless told to.
    fs::create_directories(out);
    ::sync();
    state.ResumeTiming();
    // With -f an HTTP error status becomes a failing exit code instead of a saved error page. The
    // config file holds a url and output pair for each file.
    int rc = qxn::test::runProcess({"curl", "--parallel", "--parallel-max", "4", "-s", "-f", "-K",
                                    setup->curlConfig.string()},
                                   log);
    // The check runs inside the output directory because the sums list bare names. It is skipped
    // when curl failed, and curl's code is then the result.
    int ok = rc == 0 ? qxn::test::runProcess({"sh", "-c", "cd '" + out.string() + "' && sha256sum -c --quiet '" +
                                                             setup->sums.string() + "'"},
                                             log)
                     : rc;
    if (ok != 0) state.SkipWithError("curl or sha256sum failed");
  }
}

// Notes the time of each plain run under its full name, then lets the console reporter print as
// usual. Aggregate rows are left out, so they can't replace a measured time.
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
  Setup s;
  setup = &s;
  // the store's own log lines would drown the table
  qxn::platform::Log::out().setStream(std::make_shared<qxn::platform::FdOutputStream>(-1));
  // nginx's workers may run as another user: they must be able to read the tree
  fs::permissions(s.temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  fs::path www = s.temp.path() / "mirror" / "www";
  // Both sites hold the same files; only the copy with packSize 0 is written as the loose one.
  MirrorTree loose = s.tree;
  loose.packSize = 0;
  loose.write(www / "loose");
  s.tree.write(www / "packed");
  s.mirror.dir = s.temp.path() / "mirror";
  // Returning here still destroys s, which stops an nginx that was spawned but never answered.
  if (!s.mirror.start()) {
    std::fprintf(stderr, "nginx did not start (scripts/setup installs nginx-light)\n");
    return 1;
  }
  // curl fetches what a loose sync fetches, under the same names, and checks the same hashes
  s.curlConfig = s.temp.path() / "curl.conf";
  s.sums = s.temp.path() / "sums";
  {
    // The enclosing block closes both files, so they are fully written before curl and sha256sum
    // read them.
    std::ofstream conf(s.curlConfig), sums(s.sums);
    // Must be the same path that curl() empties and checks.
    fs::path out = s.temp.path() / "curl";
    conf << "url = \"" << s.mirror.url("loose") << "manifest.tsv?t=1\"\noutput = \"" << (out / "manifest.tsv").string()
         << "\"\n";
    for (const auto& f : s.tree.files) {
      std::string hash = qxn::test::sha256Of(f.bytes);
      conf << "url = \"" << s.mirror.url("loose") << "resources/" << qxn::net::KhoTaiVe::urlEncode(f.name)
           << "?v=" << hash.substr(0, 12) << "\"\noutput = \"" << (out / f.name).string() << "\"\n";
      // Hash, two spaces and name is the line format that sha256sum -c reads.
      sums << hash << "  " << f.name << "\n";
    }
  }
  int64_t total = 0;
  for (const auto& f : s.tree.files) total += static_cast<int64_t>(f.bytes.size());
  std::printf("%zu files, %.1f MiB, mirror on port %d\n", s.tree.files.size(), total / 1048576.0, s.mirror.port);

  // Wall-clock time is needed because curl and sha256sum work in child processes, whose CPU time
  // isn't counted for this one.
  benchmark::RegisterBenchmark("cold_sync/loose/ours", ours, std::string("loose"))
      ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
  benchmark::RegisterBenchmark("cold_sync/loose/curl", curl)
      ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
  benchmark::RegisterBenchmark("cold_sync/packs/ours", ours, std::string("packed"))
      ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The library appends "/iterations:5/real_time" because of Iterations(5) and UseRealTime(). If
  // either changes above, these lookups find nothing and the ratios are left out without a
  // message.
  auto c = reporter.times.find("cold_sync/loose/curl/iterations:5/real_time");
  // Both modes are divided by the same loose curl time: 1,200 ms against 1,000 ms prints 1.20x.
  for (const char* mode : {"loose", "packs"}) {
    auto o = reporter.times.find(std::string("cold_sync/") + mode + "/ours/iterations:5/real_time");
    if (o != reporter.times.end() && c != reporter.times.end() && c->second > 0)
      std::printf("time ratio %s (ours / curl loose): %.2fx%s\n", mode, o->second / c->second,
                  std::string(mode) == "loose" ? " (goal: at most 1.20x)" : "");
  }
  benchmark::Shutdown();
  return 0;
}
