#pragma once
// Diagnostics of the GPU host: process-wide counters bumped where something costly or wrong happens, the
// periodic report and the paint watchdog. Nothing reads these figures to decide anything.
#include <atomic>
#include <cstdint>

namespace qxn::host {

class FrameStats {
 public:
  // interval counters (back to 0 after every report)
  static inline std::atomic<int32_t> taiLen{0}, docLai{0}, xa{0}, lenh{0}, doiTex{0}, xepHang{0}, choGl{0},
      drawRgb{0}, nguonLaDich{0};
  // running counters
  static inline std::atomic<int32_t> tex{0}, thuHoi{0}, pixmap{0}, gomEp{0}, canhBao{0}, theoHeap{0}, ngoaiLuong{0},
      loiPaint{0}, choKheQuaHan{0}, veQuaHan{0}, paintLau{0}, giaiMaHong{0}, hienThuc{0};
  static inline std::atomic<int64_t> gomEpMaxNanos{0};

  // GL thread, after every canvas paint (also one that threw).
  static void recordPaint(int64_t nanos);
  // GL thread, at the end of every frame.
  static void onFrame(int64_t frameNanos, bool painted);
  // Tests: every counter and the timing state back to the start.
  static void resetForTests();
};

}  // namespace qxn::host
