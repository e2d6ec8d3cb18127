// Mirror access: the requests, the preference order of the mirrors, the failover and the manifest race.
#include <algorithm>
#include <chrono>

#include "net/kho_tai_ve.h"
#include "net/kho_tai_ve_tasks.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace qxn::net {
namespace {

using platform::HttpClient;
using platform::Log;

// Monotonic time, because it only serves for differences and the race deadline; a change of the
// wall clock must not shorten or stretch a wait.
int64_t monoMillis() { return platform::Clock::get().monotonicMillis(); }

bool hasScheme(const std::string& url, const std::string& scheme) {
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

// `cut` is off because a list that was silently shortened could still parse, and the files on its
// lost lines would then look unlisted.
const BodyLimit LIST_LIMIT{static_cast<size_t>(KhoTaiVe::MAX_LIST_BYTES), false};

}  // namespace

// ---------------------------------------------------------------- requests

std::shared_ptr<HttpClient> KhoTaiVe::openHttp(const std::string& url) {
  // The connection is only configured here; the caller calls open(). That gap lets a racer
  // register its connection before it starts to block.
  if (!hasScheme(url, "http://") && !hasScheme(url, "https://"))
    throw IoError("khong phai URL http/https: " + Log::escape(url));
  try {
    auto c = std::make_shared<HttpClient>(url);
    c->setConnectTimeout(TIMEOUT_MS);
    c->setReadTimeout(TIMEOUT_MS);
    c->setHeader("Cache-Control", "no-cache");
    c->setHeader("User-Agent", tenClient);
    return c;
  } catch (const platform::HttpError& e) {
    // Failures leave as IoError because failoverDownload catches nothing else; another type would
    // end the download instead of moving on to the next mirror.
    throw IoError(e.what());
  }
}

std::vector<uint8_t> KhoTaiVe::readAll(HttpClient& connection, BodyLimit limit) {
  const int64_t declared = connection.contentLength();
  auto tooLarge = [&](int64_t n) {
    return IoError("qua lon: " + Log::escape(connection.url()) + " (" + std::to_string(n) + " > " +
                   std::to_string(limit.max) + " byte)");
  };
  // A negative length means none was declared, so the loop below has to enforce the limit. With
  // `cut` a longer body is expected and is not an error.
  if (!limit.cut && declared >= 0 && static_cast<uint64_t>(declared) > limit.max) throw tooLarge(declared);
  std::vector<uint8_t> out;
  // The declared length comes from the mirror, so the reservation is capped by the limit.
  if (declared > 0) out.reserve(std::min(static_cast<size_t>(declared), limit.max));
  for (;;) {
    size_t want = 65536;
    if (limit.cut) {
      if (out.size() >= limit.max) break;  // the rest is not needed
      want = std::min(want, limit.max - out.size());
    } else {
      // With max = 100 and 100 bytes already held, this asks for 1 more: reading 0 means the body
      // fitted exactly, reading 1 makes 101 and fails below. The subtraction cannot wrap, since
      // out.size() is at most max whenever the loop comes round.
      want = std::min(want, limit.max - out.size() + 1);  // one byte more shows an excess
    }
    size_t old = out.size();
    out.resize(old + want);
    size_t n = connection.read(out.data() + old, want);
    // Drops the part of the chunk that read() did not fill, so `out` holds received bytes only.
    out.resize(old + n);
    if (n == 0) break;
    if (!limit.cut && out.size() > limit.max) throw tooLarge(static_cast<int64_t>(out.size()));
  }
  return out;
}

std::vector<uint8_t> KhoTaiVe::httpGet(const std::string& url, BodyLimit limit) {
  std::shared_ptr<HttpClient> c = openHttp(url);
  try {
    int status = c->open();
    if (status != 200) {
      c->disconnect();
      throw IoError("HTTP " + std::to_string(status) + " " + Log::escape(url));
    }
    std::vector<uint8_t> body = readAll(*c, limit);
    c->disconnect();
    return body;
  } catch (const platform::HttpError& e) {
    c->disconnect();
    throw IoError(e.what());
  }
}

// ---------------------------------------------------------------- preference order

std::string KhoTaiVe::mirrorUrl(int32_t mirror) const {
  return mirror >= 0 && static_cast<size_t>(mirror) < mirrors_.size() ? mirrors_[static_cast<size_t>(mirror)] : "";
}

// Returns a copy, so a caller can walk the order without the lock while other threads promote and
// demote.
std::vector<int32_t> KhoTaiVe::orderSnapshot() const {
  std::lock_guard lock(orderMutex_);
  return mirrorOrder_;
}

// Moves the mirror to the front and keeps the others in their relative order: promoting 2 in [0,
// 1, 2] gives [2, 0, 1]. A number not in the order changes nothing.
void KhoTaiVe::promoteMirror(int32_t mirror) {
  std::lock_guard lock(orderMutex_);
  auto it = std::find(mirrorOrder_.begin(), mirrorOrder_.end(), mirror);
  if (it != mirrorOrder_.end()) std::rotate(mirrorOrder_.begin(), it, it + 1);
}

void KhoTaiVe::demoteMirror(int32_t mirror, const std::string& error) {
  std::string line;
  {
    std::lock_guard lock(orderMutex_);
    // Only the front mirror is demoted, so parallel workers that fail on the same one rotate the
    // order once. From [0, 1, 2] the first failure of 0 gives [1, 2, 0]; the later ones find 1 in
    // front and return.
    if (mirrorOrder_.size() < 2 || mirrorOrder_.front() != mirror) return;
    std::rotate(mirrorOrder_.begin(), mirrorOrder_.begin() + 1, mirrorOrder_.end());
    line = "[kho] cong hong " + Log::escape(mirrorUrl(mirror)) + " (" + Log::escape(error) + ") -> dung " +
           Log::escape(mirrorUrl(mirrorOrder_.front()));
  }
  // Printed after the lock is released, so that logging does not hold up threads that need the
  // order.
  Log::out().println(line);
}

std::string KhoTaiVe::currentMirror() const {
  std::lock_guard lock(orderMutex_);
  return mirrorUrl(mirrorOrder_.front());
}

// ---------------------------------------------------------------- failover

std::vector<uint8_t> KhoTaiVe::failoverDownload(const std::string& path, int firstPass, BodyVerifier* verifier,
                                                BodyLimit limit) {
  std::optional<std::string> last;
  // `firstPass` lets a caller count an earlier attempt as a pass: from 0 there are three rounds
  // over the mirrors, from 1 two.
  for (int pass = firstPass; pass < FAILOVER_PASSES; ++pass) {
    for (int32_t m : orderSnapshot()) {
      const std::string base = mirrorUrl(m);
      try {
        std::vector<uint8_t> body = httpGet(base + path, limit);
        // Verifying inside the try makes a damaged body count as a failure of its mirror: the
        // mirror is demoted and the next one is asked.
        if (verifier) verifier->verify(body, base);
        return body;
      } catch (const IoError& e) {
        last = e.what();
        demoteMirror(m, e.what());
      }
    }
  }
  // The error of the last attempt is reported; the general text is left for the case where no
  // request was made.
  throw IoError(last ? *last : "khong tai duoc " + Log::escape(path));
}

std::vector<uint8_t> KhoTaiVe::fetch(const std::string& path, BodyLimit limit) {
  return failoverDownload(path, 0, nullptr, limit);
}

// Parses only to judge the body and discards the entries; syncStore parses the text again. A body
// without entries is refused too, so a mirror answering 200 with an empty list does not end the
// search.
void KhoTaiVe::checkManifestBody(std::span<const uint8_t> body, const std::string& mirror) {
  std::vector<ManifestEntry> entries;
  try {
    entries = parseManifest(validUtf8(body));
  } catch (const FormatError& e) {
    throw IoError("manifest hong tu " + Log::escape(mirror) + ": " + e.what());
  }
  if (entries.empty()) throw IoError("manifest rong / khong phai manifest tu " + Log::escape(mirror));
}

// ---------------------------------------------------------------- the manifest race

struct KhoTaiVe::Race {
  explicit Race(size_t capacity) : reports(capacity) {}
  // Guards `state` and `connections`. The winner's report is also queued under it, which ties that
  // report to state 1.
  std::mutex mutex;
  // Leaves 0 only once: the first racer with a 200 head sets 1, or raceManifest sets 2 when it
  // gives up.
  int state = 0;  // 0 open, 1 won, 2 closed
  // every racer's connection, so that those still waiting are cut when the race ends
  std::vector<std::shared_ptr<HttpClient>> connections;
  platform::BlockingQueue<RaceReport> reports;  // room for every racer: putting never waits
};

// One mirror's part in the race, run on its own thread. It waits only for the response head; the
// body is left to fetchManifest, which reads it from the winning connection.
class ManifestRacer {
 public:
  ManifestRacer(KhoTaiVe& store, int32_t mirror, std::string path, std::shared_ptr<KhoTaiVe::Race> race)
      : store_(store), mirror_(mirror), path_(std::move(path)), race_(std::move(race)) {}

  void run() {
    const int64_t start = monoMillis();
    const std::string base = store_.mirrorUrl(mirror_);
    std::shared_ptr<HttpClient> c;
    try {
      c = store_.openHttp(base + path_);
      {
        std::lock_guard lock(race_->mutex);
        if (race_->state != 0) return;  // the race is over before this racer began
        // Registered before open() blocks, so that raceManifest can disconnect it. Checking the
        // state under the same lock leaves no gap: a racer is either in the list when the race
        // ends or sees that it is over.
        race_->connections.push_back(c);
      }
      int status = c->open();
      if (status != 200) throw IoError("HTTP " + std::to_string(status) + " " + Log::escape(base));
      const int64_t header = monoMillis() - start;
      {
        std::lock_guard lock(race_->mutex);
        if (race_->state == 0) {
          race_->state = 1;
          // Queued before the lock is released, so whoever sees state 1 under the lock will find
          // this report in the queue. The connection stays open, as its body has yet to be read.
          race_->reports.offer({mirror_, c, header, ""});
          return;
        }
      }
      Log::out().println("[kho] cong " + Log::escape(base) + " tra tieu de sau " + std::to_string(header) +
                         " ms, da co cong thang, cat");
      c->disconnect();
    } catch (...) {
      // Everything is caught, because an exception that leaves a thread's function ends the
      // process.
      std::string text = errorText(std::current_exception());
      bool cutByRace = false;
      {
        std::lock_guard lock(race_->mutex);
        // Must be read before this racer's own disconnect() below, after which a real failure
        // would look like a connection cut by the race.
        cutByRace = race_->state == 1 && c && c->isDisconnected();
      }
      if (c) c->disconnect();
      if (cutByRace) {
        Log::out().println("[kho] cong " + Log::escape(base) + " chua tra tieu de sau " +
                           std::to_string(monoMillis() - start) + " ms, da co cong thang, cat");
      } else {
        Log::out().println("[kho] cong hong " + Log::escape(base) + ": " + Log::escape(text));
      }
      race_->reports.offer({mirror_, nullptr, 0, text});
    }
  }

 private:
  KhoTaiVe& store_;
  int32_t mirror_;
  std::string path_;
  std::shared_ptr<KhoTaiVe::Race> race_;
};

void KhoTaiVe::startManifestRacer(int32_t mirror, const std::string& path, const std::shared_ptr<Race>& race,
                                  std::vector<std::thread>& threads) {
  try {
    threads.push_back(platform::startThread("kho-dua", [this, mirror, path, race] {
      ManifestRacer(*this, mirror, path, race).run();
    }));
  } catch (...) {
    // A thread that could not start is reported as a failed racer, so the failure count can still
    // reach the number of mirrors and the race moves on.
    race->reports.offer({mirror, nullptr, 0, errorText(std::current_exception())});
  }
}

// Starts the mirrors in order of preference, the next one after RACE_STAGGER_MS or as soon as a
// report of failure arrives. With three slow mirrors they start at about 0, 1500 and 3000 ms.
std::optional<KhoTaiVe::RaceReport> KhoTaiVe::raceManifest(const std::string& path) {
  const std::vector<int32_t> order = orderSnapshot();
  const size_t n = order.size();
  auto race = std::make_shared<Race>(n + 1);
  const int64_t deadline = monoMillis() + TIMEOUT_MS;
  std::vector<std::thread> threads;
  size_t started = 0, failures = 0;
  std::optional<RaceReport> winner;
  while (!winner) {
    if (started < n) startManifestRacer(order[started++], path, race, threads);
    // Once every racer has started, the wait is what remains of the 20 s counted from the start of
    // the race, not from the last racer's start.
    const int64_t wait = started < n ? RACE_STAGGER_MS : deadline - monoMillis();
    if (wait <= 0) break;
    std::optional<RaceReport> report = race->reports.poll(std::chrono::milliseconds(wait));
    if (!report) continue;
    if (report->connection) {
      winner = std::move(report);
      break;
    }
    ++failures;
    if (started < n || failures < n) continue;  // a failure starts the next racer at once
    break;
  }
  {
    // A racer may win between the last poll and this lock. Settling the state under the lock
    // either picks up that winner or closes the race, after which a late head is dropped by its
    // racer.
    std::lock_guard lock(race->mutex);
    if (!winner) {
      if (race->state == 1) {
        // a racer won after the loop stopped waiting; its report is already queued
        while (std::optional<RaceReport> r = race->reports.poll()) {
          if (r->connection) {
            winner = std::move(r);
            break;
          }
        }
      } else {
        race->state = 2;
      }
    }
    // Cuts the losers so that the joins below need not sit out their timeouts; the winner's
    // connection must survive for fetchManifest.
    for (const auto& c : race->connections)
      if (!winner || c != winner->connection) c->disconnect();
  }
  // Joined outside the lock, since a racer takes the mutex on its way out and would otherwise
  // deadlock. The join is required because the threads use `this`.
  for (std::thread& t : threads) t.join();
  return winner;
}

std::vector<uint8_t> KhoTaiVe::fetchManifest() {
  // The changing time in the query gives each sync a URL of its own, so a cache keyed by URL has
  // no older manifest to return.
  const std::string path = "manifest.tsv?t=" + std::to_string(platform::Clock::get().wallMillis());
  if (mirrors_.size() < 2) return fetch(path, LIST_LIMIT);
  const int64_t t0 = monoMillis();
  if (std::optional<RaceReport> won = raceManifest(path)) {
    const std::string base = mirrorUrl(won->mirror);
    std::string failure;
    try {
      std::vector<uint8_t> body = readAll(*won->connection, LIST_LIMIT);
      won->connection->disconnect();
      checkManifestBody(body, base);
      promoteMirror(won->mirror);
      Log::out().println("[kho] chon cong " + Log::escape(base) + " (tieu de " + std::to_string(won->headerMillis) +
                         " ms, ca manifest " + std::to_string(monoMillis() - t0) + " ms)");
      return body;
    } catch (const IoError& e) {
      failure = e.what();
    } catch (const platform::HttpError& e) {
      failure = e.what();
    }
    won->connection->disconnect();
    // Promoted first because demoteMirror acts only on the front mirror; together the two calls
    // send it to the back. If 1 failed in [0, 1, 2], the order becomes [1, 0, 2], then [0, 2, 1].
    promoteMirror(won->mirror);
    demoteMirror(won->mirror, failure);
  }
  static ManifestVerifier manifestVerifier;
  // The race counts as the first pass, so two rounds of ordinary failover remain.
  return failoverDownload(path, 1, &manifestVerifier, LIST_LIMIT);
}

}  // namespace qxn::net
