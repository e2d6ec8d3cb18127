// Stand-in: the counters; the report and the watchdog come with the frame statistics proper.
#include "host/frame_stats.h"

namespace qxn::host {

void FrameStats::recordPaint(int64_t) {}

void FrameStats::onFrame(int64_t, bool) {}

void FrameStats::resetForTests() {
  for (auto* c : {&taiLen, &docLai, &xa, &lenh, &doiTex, &xepHang, &choGl, &drawRgb, &nguonLaDich, &tex, &thuHoi,
                  &pixmap, &gomEp, &canhBao, &theoHeap, &ngoaiLuong, &loiPaint, &choKheQuaHan, &veQuaHan, &paintLau,
                  &giaiMaHong, &hienThuc})
    c->store(0);
  gomEpMaxNanos = 0;
}

}  // namespace qxn::host
