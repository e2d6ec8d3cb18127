// The letterbox of the 1520 x 720 image in the safe area, its log line, the insets setting, and touch positions
// mapped back to virtual coordinates.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "app/ung_dung.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "support/capture_stream.h"

namespace qxn::app {
namespace {

TEST(TrinhBayTest, LetterboxOfThreeScreensWithAndWithoutInsets) {
  struct Case {
    int W, H, L, R, T, B;
    double scale, ox, oy, sw, sh;
  } cases[] = {
      {2532, 1170, 141, 0, 0, 63, 1.480263, 141.00, 41.21, 2250.00, 1065.79},  // touches the bottom inset
      {2532, 1170, 0, 0, 100, 0, 1.486111, 136.56, 100.00, 2258.89, 1070.00},
      {2532, 1170, 0, 0, 0, 0, 1.625000, 31.00, 0.00, 2470.00, 1170.00},
      {1920, 1080, 0, 0, 0, 0, 1.263158, 0.00, 85.26, 1920.00, 909.47},
      {1920, 1080, 0, 0, 0, 200, 1.222222, 31.11, 0.00, 1857.78, 880.00},
      {1520, 720, 0, 0, 0, 0, 1.000000, 0.00, 0.00, 1520.00, 720.00},
      {1520, 720, 40, 10, 20, 0, 0.947368, 40.00, 20.00, 1440.00, 682.11},  // the larger side inset on both sides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " " + std::to_string(c.L) + "," +
                 std::to_string(c.R) + "," + std::to_string(c.T) + "," + std::to_string(c.B));
    UngDung::Letterbox lb = UngDung::letterbox(c.W, c.H, c.L, c.R, c.T, c.B);
    EXPECT_NEAR(lb.scale, c.scale, 5e-6);
    EXPECT_NEAR(lb.offsetX, c.ox, 0.005);
    EXPECT_NEAR(lb.offsetY, c.oy, 0.005);
    EXPECT_NEAR(lb.width, c.sw, 0.005);
    EXPECT_NEAR(lb.height, c.sh, 0.005);
  }
}

using Recorder = qxn::test::CaptureStream;

TEST(TrinhBayTest, SafeAreaLineOnlyWhenTheMetricsChange) {
  auto log = std::make_shared<Recorder>();
  platform::Log::out().setStream(log);
  UngDung host(nullptr);
  UngDung::Letterbox lb = UngDung::letterbox(2532, 1170, 141, 0, 0, 63);
  EXPECT_TRUE(host.logSafeArea(2532, 1170, 141, 0, 0, 63, lb.offsetX, lb.offsetY, lb.width, lb.height));
  EXPECT_FALSE(host.logSafeArea(2532, 1170, 141, 0, 0, 63, lb.offsetX, lb.offsetY, lb.width, lb.height));
  EXPECT_EQ(log->text(),
            "[man] 2532x1170 | le an toan trai 141 phai 0 tren 0 duoi 63 | vien den trai 141 phai 141 tren 41 duoi 63\n");
  log->clear();
  lb = UngDung::letterbox(2532, 1170, 0, 0, 100, 0);
  EXPECT_TRUE(host.logSafeArea(2532, 1170, 0, 0, 100, 0, lb.offsetX, lb.offsetY, lb.width, lb.height));
  // Borders round half up: 136.56 and 136.56.
  EXPECT_EQ(log->text(),
            "[man] 2532x1170 | le an toan trai 0 phai 0 tren 100 duoi 0 | vien den trai 137 phai 137 tren 100 duoi 0\n");
  platform::Log::reset();
}

TEST(TrinhBayTest, InsetsComeFromProcessProperties) {
  platform::ProcessProperties::reset();
  UngDung::SafeArea none = UngDung::safeAreaInsets();
  EXPECT_EQ(none.left + none.right + none.top + none.bottom, 0);
  platform::ProcessProperties::set("qxn.le_trai", "141");
  platform::ProcessProperties::set("qxn.le_phai", "-3");   // not an inset
  platform::ProcessProperties::set("qxn.le_tren", "1x");   // not a number
  platform::ProcessProperties::set("qxn.le_duoi", "63");
  UngDung::SafeArea in = UngDung::safeAreaInsets();
  EXPECT_EQ(in.left, 141);
  EXPECT_EQ(in.right, 0);
  EXPECT_EQ(in.top, 0);
  EXPECT_EQ(in.bottom, 63);
  platform::ProcessProperties::reset();
}

TEST(TrinhBayTest, TouchPositionsMapBackToTheVirtualScreen) {
  // A 2532 x 1170 back buffer whose touch units are half its pixels, letterboxed with left 141 and bottom 63.
  UngDung::Letterbox lb = UngDung::letterbox(2532, 1170, 141, 0, 0, 63);
  struct Case {
    int tx, ty, vx, vy;
  } cases[] = {{70, 300, -1, 377},      // the left black border: negative x
               {1195, 0, 1519, -28},    // the right edge of the image; above it
               {0, 584, -95, 761},      // the bottom border: beyond 719
               {633, 292, 760, 367}};
  for (const Case& c : cases) {
    EXPECT_EQ(UngDung::toVirtual(c.tx, 2532, 1266, lb.offsetX, lb.scale), c.vx) << c.tx;
    EXPECT_EQ(UngDung::toVirtual(c.ty, 1170, 585, lb.offsetY, lb.scale), c.vy) << c.ty;
  }
  // Halves round upwards, also below zero.
  EXPECT_EQ(UngDung::toVirtual(5, 1, 1, 0, 2), 3);
  EXPECT_EQ(UngDung::toVirtual(-5, 1, 1, 0, 2), -2);
  // Before the first frame (no sizes, scale 1, offsets 0) positions pass as they are.
  UngDung::resetForTests();
  EXPECT_EQ(UngDung::toVirtualX(650), 650);
  EXPECT_EQ(UngDung::toVirtualY(493), 493);
  // Without window sizes the letterbox still applies, at one touch unit per pixel: (30 - 10) / 0.5.
  UngDung::scale = 0.5f;
  UngDung::offsetX = 10.0f;
  UngDung::offsetY = 4.0f;
  EXPECT_EQ(UngDung::toVirtualX(30), 40);
  EXPECT_EQ(UngDung::toVirtualY(30), 52);
  UngDung::resetForTests();
}

}  // namespace
}  // namespace qxn::app
