/*
 * Collects paint and frame times on the GL thread and turns them into a periodic report line for
 * the log and a counters file. recordPaint stores the paint durations; onFrame tracks the longest
 * frame and gap, watches for a canvas that has stopped painting, and calls report once the
 * interval is over. report also reads the shared counters and asks sources installed by other
 * parts of the program, then clears the per-interval figures. The timing state has no lock, while
 * the installed sources are guarded by a mutex.
 */
#include "gfx/frame_stats.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "gfx/gpu_renderer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nen_tang.h"
#include "platform/properties.h"
#include "platform/thread_stacks.h"
#include "platform/threads.h"

namespace qxn::gfx {

using platform::NenTang;

namespace {

namespace fs = std::filesystem;

// Timing state: GL thread only.
struct Timing {
  bool initialised = false;
  std::vector<int64_t> paintSamples = std::vector<int64_t>(FrameStats::SAMPLES);
  std::vector<int64_t> sorted = std::vector<int64_t>(FrameStats::SAMPLES);
  // Paints in the current interval. It goes on counting past SAMPLES, so rates stay right when the
  // sample array is full.
  int32_t paintCount = 0;
  int64_t renderMaxNanos = 0;
  int64_t frameGapMaxNanos = 0;
  // 0 means no frame has been seen yet, so the first frame records no gap.
  int64_t lastFrameNanos = 0;
  int64_t intervalStartMillis = 0;
  int64_t lastPaintMillis = 0;
  bool watchdogFired = false;
  bool allocationSwitch = false;
  // Time of the first report offered to the counters file, 0 until then; each line there shows its
  // age in seconds from this point.
  int64_t fileStartMillis = 0;
};

Timing& timing() {
  static Timing t;
  return t;
}

// Starts the interval and the stall watch at the first recorded paint or frame, so time spent
// before that is not reported as a stall.
void initialise() {
  Timing& t = timing();
  if (t.initialised) return;
  t.initialised = true;
  int64_t now = platform::Clock::get().wallMillis();
  t.intervalStartMillis = now;
  t.lastPaintMillis = now;
  t.allocationSwitch = platform::ProcessProperties::has("qxn.capphat");
}

// Sources of the figures owned elsewhere; set from any thread, read on the GL thread.
struct Sources {
  std::mutex mutex;
  std::function<int32_t()> musicCompleted, musicTrimmed;
  std::function<FrameStats::AtlasFigures()> atlas;
  std::function<bool()> canvasShown;
  std::function<std::shared_ptr<NenTang>()> services;
  std::function<FrameStats::HeapFigures()> heap;
  bool fileEnabled = true;
};

Sources& sources() {
  static Sources s;
  return s;
}

// Calls a source and gives the fallback when it is unset or throws. The function is copied under
// the lock and called outside it, so a source may itself use the setters without deadlocking. f
// must refer to a member of sources(), since that mutex guards the copy.
template <class T, class F>
T ask(const F& f, T fallback) {
  F copy;
  {
    std::lock_guard lock(sources().mutex);
    copy = f;
  }
  if (!copy) return fallback;
  try {
    return copy();
  } catch (...) {
    return fallback;
  }
}

FrameStats::HeapFigures cHeap() {
  struct mallinfo2 mi = ::mallinfo2();
  FrameStats::HeapFigures h;
  // Blocks that malloc maps separately are not part of the arena figures, so hblkhd is added to
  // both the used and the total size.
  h.usedBytes = static_cast<int64_t>(mi.uordblks + mi.hblkhd);
  h.sizeBytes = static_cast<int64_t>(mi.arena + mi.hblkhd);
  return h;
}

std::shared_ptr<NenTang> services() {
  auto s = ask<std::shared_ptr<NenTang>>(sources().services, nullptr);
  // Covers an unset source, one that throws and one that returns null.
  return s ? s : NenTang::MAC_DINH();
}

std::string d(int64_t v) { return std::to_string(v); }

void report(int64_t now) {
  Timing& t = timing();
  int64_t elapsed = now - t.intervalStartMillis;
  // Only the first SAMPLES paints of an interval have stored times. With more paints than that,
  // the percentiles and the maximum describe those first ones, while the rate uses the full count.
  int n = std::min<int>(t.paintCount, FrameStats::SAMPLES);
  std::copy(t.paintSamples.begin(), t.paintSamples.begin() + n, t.sorted.begin());
  std::sort(t.sorted.begin(), t.sorted.begin() + n);
  auto ms = [](int64_t ns) { return static_cast<double>(ns) / 1000000.0; };
  auto perPaint = [&](int32_t v) {
    return t.paintCount > 0 ? static_cast<float>(v) / static_cast<float>(t.paintCount) : 0.0f;
  };
  using F = FrameStats;
  // 300 paints in 5000 ms give 60.0 per second.
  float rate = static_cast<float>(t.paintCount) / (static_cast<float>(elapsed) / 1000.0f);
  F::AtlasFigures atlas = ask<F::AtlasFigures>(sources().atlas, F::AtlasFigures{});
  F::HeapFigures heap = ask<F::HeapFigures>(sources().heap, cHeap());
  int32_t musicDone = ask<int32_t>(sources().musicCompleted, 0);
  int32_t musicTrim = ask<int32_t>(sources().musicTrimmed, 0);
  // Whole percent of the page area in use, rounded down: a live area of 524288 on 2 pages gives
  // 52428800 / 2097152 = 25. Without pages the result is 0, which avoids a division by zero.
  int64_t full = atlas.pageCount < 1 ? 0 : atlas.liveArea * 100 / (static_cast<int64_t>(atlas.pageCount) * 1048576);

  std::string line;
  line.reserve(512);
  line += "ve " + F::fixed(rate, 1) + "/s paint p50 " + F::fixed(F::percentile(t.sorted, n, 0.5), 2) + " p95 " +
          F::fixed(F::percentile(t.sorted, n, 0.95), 2) + " max " + F::fixed(n > 0 ? ms(t.sorted[n - 1]) : 0.0, 2) +
          " ms | render max " + F::fixed(ms(t.renderMaxNanos), 2) + " ho max " + F::fixed(ms(t.frameGapMaxNanos), 1) +
          " ms | xa/ve " + F::fixed(perPaint(F::xa), 1) + " doiTex/ve " + F::fixed(perPaint(F::doiTex), 1) +
          " lenh/ve " + F::fixed(perPaint(F::lenh), 0) + " | taiLen " + d(F::taiLen) + " docLai " + d(F::docLai) +
          " xepHang " + d(F::xepHang) + " choGl " + d(F::choGl) + " | tex " + d(F::tex) + " (thu hoi " + d(F::thuHoi) +
          ", pixmap " + d(F::pixmap) + ", trang atlas " + d(atlas.pageCount) + ") | heap " +
          d(static_cast<int32_t>(heap.usedBytes >> 20)) + " MB | gom ep " + d(F::gomEp) + " (max " +
          F::fixed(ms(F::gomEpMaxNanos), 0) + " ms, canh bao " + d(F::canhBao) + ") | am tra " + d(musicDone) +
          " don " + d(musicTrim) + " | ngoaiLuong " + d(F::ngoaiLuong) + " loiPaint " + d(F::loiPaint) +
          " choKheQuaHan " + d(F::choKheQuaHan) + " veQuaHan " + d(F::veQuaHan) + " paintLau " + d(F::paintLau) +
          " giaiMaHong " + d(F::giaiMaHong) + " hienThuc " + d(F::hienThuc) + " drawRgb " + d(F::drawRgb) +
          " nguonLaDich " + d(F::nguonLaDich) + " | theo heap " + d(F::theoHeap) + " | heap tong " +
          d(static_cast<int32_t>(heap.sizeBytes >> 20)) + " MB | atlas song " + d(atlas.liveSlots) + " anh, day " +
          d(static_cast<int32_t>(full)) + "%";

  platform::Log::app("dem", line);
  F::appendCountersFile(now, line);
  if (t.allocationSwitch) platform::Log::app("dem", F::allocationRateText(static_cast<float>(elapsed) / 1000.0f));
  if (gfx::GpuRenderer::classifyTextures() && t.paintCount > 0) {
    std::string kinds = "doi tex/ve theo loai:";
    auto& byTag = gfx::GpuRenderer::switchesByTag();
    for (const auto& [kind, count] : byTag)
      kinds += " " + kind + "=" + F::fixed(static_cast<float>(count) / static_cast<float>(t.paintCount), 1);
    platform::Log::app("dem", kinds);
    byTag.clear();
  }

  // Cleared only after the line is built, because the rate and the per-paint figures need the old
  // values. lastFrameNanos, lastPaintMillis and watchdogFired are kept, so a gap or a stall that
  // crosses two intervals is still measured whole.
  t.intervalStartMillis = now;
  t.paintCount = 0;
  t.renderMaxNanos = 0;
  t.frameGapMaxNanos = 0;
  // These counters start again with each report. The others in the line, such as tex and loiPaint,
  // are not cleared here and read as running totals.
  for (auto* c : {&F::taiLen, &F::docLai, &F::xa, &F::lenh, &F::doiTex, &F::xepHang, &F::choGl, &F::drawRgb,
                  &F::nguonLaDich})
    c->store(0, std::memory_order_relaxed);
}

}  // namespace

void FrameStats::recordPaint(int64_t nanos) {
  initialise();
  Timing& t = timing();
  // Past SAMPLES the time is dropped and only the count grows; the count stops at INT32_MAX
  // instead of overflowing.
  if (t.paintCount < SAMPLES) t.paintSamples[static_cast<size_t>(t.paintCount)] = nanos;
  if (t.paintCount < INT32_MAX) ++t.paintCount;
}

void FrameStats::onFrame(int64_t frameNanos, bool painted) {
  initialise();
  Timing& t = timing();
  t.renderMaxNanos = std::max(t.renderMaxNanos, frameNanos);
  platform::Clock& clock = platform::Clock::get();
  int64_t mono = clock.monotonicNanos();
  // The gap runs from one onFrame call to the next on the monotonic clock, so a change of the wall
  // clock does not distort it.
  if (t.lastFrameNanos != 0) t.frameGapMaxNanos = std::max(t.frameGapMaxNanos, mono - t.lastFrameNanos);
  t.lastFrameNanos = mono;
  int64_t now = clock.wallMillis();
  if (painted) {
    t.lastPaintMillis = now;
    // A paint arms the watchdog again, so each stall is logged once, however long it lasts.
    t.watchdogFired = false;
  } else if (!t.watchdogFired && now - t.lastPaintMillis > INTERVAL_MS &&
             ask<bool>(sources().canvasShown, false)) {
    t.watchdogFired = true;
    platform::Log::appError("dem", stallMessage(now - t.lastPaintMillis));
  }
  // Comes last so that the report includes this frame.
  if (now - t.intervalStartMillis >= INTERVAL_MS) report(now);
}

// The first n entries must be in ascending order, in nanoseconds; the result is in milliseconds.
// The index is n x q rounded down and held to n - 1: with n = 10, q = 0.5 reads index 5 and q =
// 0.95 reads index 9, the largest. No samples give 0.
double FrameStats::percentile(const std::vector<int64_t>& sorted, int n, double q) {
  if (n <= 0) return 0.0;
  n = std::min<int>(n, static_cast<int>(sorted.size()));
  auto idx = std::min<int64_t>(n - 1, static_cast<int64_t>(static_cast<double>(n) * q));
  return static_cast<double>(sorted[static_cast<size_t>(idx)]) / 1000000.0;
}

// Rounds half up on the shortest decimal digits that identify the double, not on its exact binary
// value, and always writes a point rather than the locale's separator. 0.125 with 2 digits has
// digits 125 and exponent -1, so two digits stay, the 5 rounds 12 up to 13, and padding gives
// 0.13. A negative value keeps its sign even when it rounds to zero.
std::string FrameStats::fixed(double value, int digits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  bool negative = std::signbit(value);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), std::fabs(value), std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  size_t e = sci.find('e');
  std::string mant;
  for (size_t i = 0; i < e; ++i)
    if (sci[i] != '.') mant += sci[i];
  int exponent = std::stoi(sci.substr(e + 1));
  // mant is d1 d2 d3 ... with the decimal point after d1 shifted by exponent
  int keep = exponent + 1 + digits;  // digits of mant that stay
  std::string kept;
  bool roundUp = false;
  if (keep > 0) {
    for (int i = 0; i < keep; ++i) kept += i < static_cast<int>(mant.size()) ? mant[static_cast<size_t>(i)] : '0';
    roundUp = keep < static_cast<int>(mant.size()) && mant[static_cast<size_t>(keep)] >= '5';
  } else {
    kept = "0";
    // With keep at 0 the first digit decides: 0.07 to 1 digit becomes 0.1. Below 0 the value is
    // too small to round up, so 0.007 gives 0.0.
    roundUp = keep == 0 && mant[0] >= '5';
  }
  if (roundUp) {
    // Carries through trailing nines: 9.96 to 1 digit keeps 99, which becomes 00 and then 100,
    // read as 10.0.
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
    if (i < 0) kept.insert(kept.begin(), '1');
    else ++kept[static_cast<size_t>(i)];
  }
  // kept is the value times 10^digits: drop leading zeros down to one integer digit
  while (static_cast<int>(kept.size()) <= digits) kept.insert(kept.begin(), '0');
  size_t lead = kept.find_first_not_of('0');
  size_t strip = std::min(lead == std::string::npos ? kept.size() : lead, kept.size() - static_cast<size_t>(digits) - 1);
  kept.erase(0, strip);
  size_t intLen = kept.size() - static_cast<size_t>(digits);
  std::string out = negative ? "-" : "";
  out += kept.substr(0, intLen);
  if (digits > 0) out += "." + kept.substr(intLen);
  return out;
}

std::string FrameStats::allocationRateText(float) {
  // glibc keeps no per-thread count of allocated bytes
  return "cap phat KB/s: khong do duoc: nen tang khong dem byte cap phat theo luong";
}

std::string FrameStats::stallMessage(int64_t stalledMs) {
  std::string out = "CHO CANH: " + d(stalledMs) + " ms khong paint\n";
  // Every thread's stack: the stuck one is rarely the GL thread that notices the stall.
  for (const platform::ThreadStack& t : platform::allThreadStacks(12, std::chrono::milliseconds(500))) {
    // A thread that did not answer is still listed with its name and state, and marked as such.
    out += "  " + t.name + " " + t.state + (t.answered ? "" : " (khong tra loi)") + "\n";
    for (const std::string& frame : t.frames) out += "      at " + frame + "\n";
  }
  return out;
}

void FrameStats::appendCountersFile(int64_t nowMillis, const std::string& line) {
  {
    // The lock must end with this block: services() below takes the same mutex through ask, and it
    // is not recursive.
    std::lock_guard lock(sources().mutex);
    if (!sources().fileEnabled) return;
  }
  try {
    Timing& t = timing();
    if (t.fileStartMillis == 0) t.fileStartMillis = nowMillis;
    fs::path file = platform::Files::externalRoot() / "qxn-dem.txt";
    std::error_code ec;
    // On an error file_size returns its largest value, which the cast turns into -1, so an
    // unreadable size does not trigger trimming.
    if (fs::exists(file, ec) && static_cast<int64_t>(fs::file_size(file, ec)) > FILE_LIMIT) {
      auto bytes = platform::Files::readAll(file);
      if (bytes) {
        // Keeps the newer half. The cut is made by bytes, so the first line left may be
        // incomplete.
        size_t half = bytes->size() / 2;
        platform::Files::writeAtomic(file, bytes->data() + half, bytes->size() - half);
      }
    }
    std::time_t secs = static_cast<std::time_t>(nowMillis / 1000);
    std::tm local{};
    ::localtime_r(&secs, &local);
    char when[32];
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);
    auto sv = services();
    std::string text = std::string(when) + " +" + d((nowMillis - t.fileStartMillis) / 1000) + "s nhiet=" +
                       sv->nhiet() + " pin=" + d(sv->pin()) + " | " + line + "\n";
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << text;
  } catch (...) {
    // the report line is already in the log
  }
}

// As with the other setters, an empty function brings back the fallback used by ask.
void FrameStats::setMusicSource(std::function<int32_t()> completedCount, std::function<int32_t()> trimmedCount) {
  std::lock_guard lock(sources().mutex);
  sources().musicCompleted = std::move(completedCount);
  sources().musicTrimmed = std::move(trimmedCount);
}

void FrameStats::setAtlasSource(std::function<AtlasFigures()> source) {
  std::lock_guard lock(sources().mutex);
  sources().atlas = std::move(source);
}

void FrameStats::setCanvasShownSource(std::function<bool()> source) {
  std::lock_guard lock(sources().mutex);
  sources().canvasShown = std::move(source);
}

void FrameStats::setPlatformServicesSource(std::function<std::shared_ptr<NenTang>()> source) {
  std::lock_guard lock(sources().mutex);
  sources().services = std::move(source);
}

void FrameStats::setHeapSource(std::function<HeapFigures()> source) {
  std::lock_guard lock(sources().mutex);
  sources().heap = std::move(source);
}

// cHeap() is evaluated before ask runs, so malloc is queried even when a source is installed.
FrameStats::HeapFigures FrameStats::heapFigures() { return ask<HeapFigures>(sources().heap, cHeap()); }

// Affects only the file; the report line still goes to the log.
void FrameStats::setCountersFileEnabled(bool on) {
  std::lock_guard lock(sources().mutex);
  sources().fileEnabled = on;
}

// Also clears the running totals that report leaves alone. The installed sources and the file
// switch stay as they are. It replaces the unlocked timing state, so no other thread may be
// recording meanwhile.
void FrameStats::resetForTests() {
  for (auto* c : {&taiLen, &docLai, &xa, &lenh, &doiTex, &xepHang, &choGl, &drawRgb, &nguonLaDich, &tex, &thuHoi,
                  &pixmap, &gomEp, &canhBao, &theoHeap, &ngoaiLuong, &loiPaint, &choKheQuaHan, &veQuaHan, &paintLau,
                  &giaiMaHong, &hienThuc})
    c->store(0);
  gomEpMaxNanos = 0;
  Timing& t = timing();
  t = Timing{};
  // Must follow the new Timing, whose cleared flag makes this read the clock and the property
  // again.
  initialise();
}

}  // namespace qxn::gfx
