#pragma once
// Diagnostics of the GPU host: process-wide counters bumped where something costly or wrong happens, the
// periodic report and the paint watchdog. Nothing reads these figures to decide anything.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qxn::platform {
class NenTang;
}

namespace qxn::gfx {

class FrameStats {
 public:
  // interval counters (back to 0 after every report)
  static inline std::atomic<int32_t> taiLen{0}, docLai{0}, xa{0}, lenh{0}, doiTex{0}, xepHang{0}, choGl{0},
      drawRgb{0}, nguonLaDich{0};
  // running counters
  static inline std::atomic<int32_t> tex{0}, thuHoi{0}, pixmap{0}, gomEp{0}, canhBao{0}, theoHeap{0}, ngoaiLuong{0},
      loiPaint{0}, choKheQuaHan{0}, veQuaHan{0}, paintLau{0}, giaiMaHong{0}, hienThuc{0};
  static inline std::atomic<int64_t> gomEpMaxNanos{0};

  static constexpr int64_t INTERVAL_MS = 5000;
  static constexpr int64_t FILE_LIMIT = 0x200000;
  static constexpr int SAMPLES = 2048;

  // GL thread, after every canvas paint (also one that threw).
  static void recordPaint(int64_t nanos);
  // GL thread, at the end of every frame.
  static void onFrame(int64_t frameNanos, bool painted);
  // Tests: every counter and the timing state back to the start.
  static void resetForTests();

  // Figures the report reads from their owners; each owner installs its source, until then 0 / false.
  struct AtlasFigures {
    int32_t pageCount = 0;
    int32_t liveSlots = 0;
    int64_t liveArea = 0;
  };
  struct HeapFigures {
    int64_t usedBytes = 0;
    int64_t sizeBytes = 0;
  };
  static void setMusicSource(std::function<int32_t()> completedCount, std::function<int32_t()> trimmedCount);
  static void setAtlasSource(std::function<AtlasFigures()> source);
  // Whether the current displayable is a Canvas (a form or alert on screen does not arm the watchdog).
  static void setCanvasShownSource(std::function<bool()> source);
  // The host's current platform services (default: NenTang::MAC_DINH).
  static void setPlatformServicesSource(std::function<std::shared_ptr<platform::NenTang>()> source);
  // Heap in use and heap size (default: the C heap's figures).
  static void setHeapSource(std::function<HeapFigures()> source);
  static HeapFigures heapFigures();
  // Whether the counters file is written (the application type that keeps one); default on.
  static void setCountersFileEnabled(bool on);

  // Pieces of the report, visible for tests.
  static double percentile(const std::vector<int64_t>& sorted, int n, double q);
  // printf-style fixed notation as the original runtime formats it: the shortest decimal form of the value
  // rounded half up, '.' as the separator.
  static std::string fixed(double value, int digits);
  static std::string allocationRateText(float seconds);
  static std::string stallMessage(int64_t stalledMs);
  static void appendCountersFile(int64_t nowMillis, const std::string& line);
};

}  // namespace qxn::gfx
