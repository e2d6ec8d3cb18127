// The donation box on a real GLES context: its layout read back from the layer, taps, the save hand-over and its
// result, the saved picture checked by pngcheck and read back by zbarimg, and one golden screenshot.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "donation/donation_dialog.h"
#include "donation/donation_qr.h"
#include "donation/safe_link_filter.h"
#include "gfx/gpu_renderer.h"
#include "gfx/image_surface.h"
#include "gfx/gl_env.h"
#include "platform/clock.h"
#include "platform/image_codec.h"
#include "platform/nen_tang.h"
#include "platform/properties.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

namespace qxn::donation {
namespace {

const std::string D(SafeLinkFilter::publisherDomain());
const std::string kGoodLink = "https://" + D + "/nhan-nguyen-bao?so=50000&nv=7&tk=abc&nh=vib&stk=123456";

// Records every save and keeps its callback, to answer when the test says.
class HeldServices : public platform::NenTang {
 public:
  std::string nhiet() override { return "-"; }
  int32_t pin() override { return -1; }
  void luuAnh(const std::vector<uint8_t>& png, const std::string& name,
              std::shared_ptr<platform::KetQua> callback) override {
    // Nothing is answered here, so a save stays under way until the test calls xong on the stored
    // callback.
    pngs.push_back(png);
    names.push_back(name);
    callbacks.push_back(std::move(callback));
  }
  std::vector<std::vector<uint8_t>> pngs;
  std::vector<std::string> names;
  std::vector<std::shared_ptr<platform::KetQua>> callbacks;
};

// A copy of the whole surface taken at construction. Later drawing does not show in it, so a test
// builds a new Layer after each update it wants to look at.
class Layer {
 public:
  explicit Layer(gfx::ImageSurface& s) : w_(s.width()), px_(test::readAll(s)) {}
  // Pixels lie row by row, 0xAARRGGBB each. The cast to unsigned makes the later shift by 24 give
  // an alpha from 0 to 255 instead of a negative number.
  uint32_t argb(int x, int y) const { return static_cast<uint32_t>(px_[static_cast<size_t>(y) * w_ + x]); }
  uint32_t rgb(int x, int y) const { return argb(x, y) & 0xFFFFFF; }
  bool clear(int x, int y) const { return (argb(x, y) >> 24) == 0; }
  // Searches the half-open rectangle from (x0, y0) up to but not including (x1, y1). Only fully
  // opaque pixels of the exact colour count, so it finds the solid core of a glyph without knowing
  // where the font places it, and blended edges do not match.
  bool anyColour(int x0, int y0, int x1, int y1, uint32_t rgb) const {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if ((argb(x, y) >> 24) == 255 && this->rgb(x, y) == rgb) return true;
    return false;
  }
  const std::vector<int32_t>& pixels() const { return px_; }

 private:
  int w_;
  std::vector<int32_t> px_;
};

// Gives the command's standard output. Error output is dropped, and a pipe that cannot be opened
// or a missing program gives an empty string, so a comparison with expected text then fails by
// itself.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  for (size_t n; pipe && (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  return out;
}

// Gives each test a 1520 x 720 dialog on the GL thread, a clock that moves only by hand and a save
// service that holds its answers. The pending link and the saving state are static in the dialog
// class, so they are reset both before and after a test.
class DonationDialogGl : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useGlThread();
    DonationDialog::resetForTests();
    platform::Clock::install(clock);
    // The lambda reads the services member when it is called, not now, so a test can put another
    // service in place after SetUp and before its first tap.
    dialog = std::make_unique<DonationDialog>(1520, 720, [this] { return services; });
  }
  void TearDown() override {
    // The dialog has to go first: its GL objects are given up by its destructor, and the flush and
    // the reclaim after it can then deal with them.
    dialog.reset();
    gfx::GpuRenderer::flush();
    gfx::ImageSurface::reclaimDead();
    DonationDialog::resetForTests();
    platform::Clock::reset();
    platform::ProcessProperties::reset();
  }
  // Offering only leaves the link pending; the update that follows takes it and draws the box. A
  // failed ASSERT here ends this helper but not the calling test.
  void open(const std::string& url) {
    ASSERT_TRUE(DonationDialog::offerLink(url));
    ASSERT_TRUE(dialog->update());
  }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(1'700'000'000'000);
  std::shared_ptr<HeldServices> held = std::make_shared<HeldServices>();
  // Initialised from held, so it must stay declared after it; a test that swaps this pointer still
  // has the first service in held.
  std::shared_ptr<platform::NenTang> services = held;
  std::unique_ptr<DonationDialog> dialog;
  test::CapturedLog log{platform::Log::out()};
};

TEST_F(DonationDialogGl, TheBoxWithAQrIsLaidOutWhereItBelongs) {
  EXPECT_FALSE(dialog->update());
  open(kGoodLink);
  EXPECT_TRUE(dialog->isOpen());
  EXPECT_TRUE(log.hasLine("[ungho] mo hop so=50000"));
  // The logged points are button centres, the same ones the other tests tap: 280 + 85 = 365 and
  // 1070 + 85 = 1155, with 550 + 25 = 575 for both.
  EXPECT_TRUE(log.hasLine("[ungho] nut dong 365,575 luu 1155,575"));
  EXPECT_TRUE(log.hasLineContaining("[ungho] ve hop "));
  EXPECT_EQ(log.text().find("123456"), std::string::npos);  // no account number in any line

  const Layer l(*dialog->layer());
  // Box (260, 66) 1000 x 587 inside its 4-pixel dark rim.
  EXPECT_TRUE(l.clear(760, 61));
  // The box is centred: (1520 - 1000) / 2 = 260 and (720 - 587) / 2 = 66, rounded down. Its rim
  // takes rows 62 to 65 above and 653 to 656 below, so 61 and 657 must be transparent.
  EXPECT_EQ(l.rgb(760, 62), 0x2D120Bu);
  EXPECT_EQ(l.rgb(760, 66), 0xB0976Fu);
  EXPECT_EQ(l.rgb(760, 71), 0xECE2B2u);
  EXPECT_EQ(l.rgb(760, 66 + 586), 0xB0976Fu);
  EXPECT_EQ(l.rgb(760, 66 + 587 + 3), 0x2D120Bu);
  EXPECT_TRUE(l.clear(760, 66 + 587 + 4));
  EXPECT_TRUE(l.clear(255, 360));
  EXPECT_EQ(l.rgb(256, 360), 0x2D120Bu);
  // The right edge mirrors the left: the box ends at column 1259 and the rim covers 1260 to 1263.
  EXPECT_EQ(l.rgb(1263, 360), 0x2D120Bu);
  EXPECT_TRUE(l.clear(1264, 360));
  // The dark area from y 128 to 536.
  EXPECT_EQ(l.rgb(690, 127), 0xECE2B2u);
  EXPECT_EQ(l.rgb(690, 128), 0x3E2A15u);
  EXPECT_EQ(l.rgb(690, 131), 0x4E321Du);
  EXPECT_EQ(l.rgb(690, 135), 0x664627u);
  // Row 535 is the last of the area and has the same edge colour as row 128; 536 is paper again.
  EXPECT_EQ(l.rgb(690, 535), 0x3E2A15u);
  EXPECT_EQ(l.rgb(690, 536), 0xECE2B2u);
  // The QR: white square at (298, 142), modules of 7 pixels after a 4-pixel offset and a 4-module quiet zone.
  const QrModules qr = DonationQr::encodeQr(DonationQr::payloadFor(*DonationQr::parseLink(kGoodLink)), -1);
  // The sampling below rests on this size: 45 modules and two quiet zones of 4 make 53 x 7 = 371
  // pixels.
  ASSERT_EQ(qr.size, 45);
  EXPECT_EQ(l.rgb(310, 300), 0xFFFFFFu);
  // Wrong modules are summed and reported once, instead of up to 45 x 45 = 2025 separate failures.
  int wrong = 0;
  for (int r = 0; r < qr.size; ++r)
    for (int c = 0; c < qr.size; ++c)
      wrong += l.rgb(298 + 4 + (c + 4) * 7 + 3, 142 + 4 + (r + 4) * 7 + 3) != (qr.at(r, c) ? 0x000000u : 0xFFFFFFu);
  EXPECT_EQ(wrong, 0);
  // Rows start at (700, 142) in the label colour; the buttons at y 550, red then green.
  EXPECT_TRUE(l.anyColour(700, 142, 900, 166, 0xD9C48F));
  EXPECT_TRUE(l.anyColour(700, 168, 900, 199, 0xFFF3C4));
  // Red minus green as signed numbers: clearly positive on a red button, clearly negative on a
  // green one, whatever the exact shade of the gradient.
  auto red = [&](int x, int y) { return int(l.rgb(x, y) >> 16) - int(l.rgb(x, y) >> 8 & 0xFF); };
  EXPECT_GT(red(290, 575), 60);   // "Đóng" in red
  EXPECT_LT(red(1080, 575), -60);  // "Lưu ảnh" in green
  EXPECT_EQ(l.rgb(290, 549), 0xECE2B2u);
  ASSERT_EQ(dialog->buttons().size(), 2u);
  EXPECT_EQ(dialog->buttons()[0].x, 280);
  EXPECT_EQ(dialog->buttons()[1].x, 1070);
  EXPECT_EQ(dialog->buttons()[1].y, 550);
}

TEST_F(DonationDialogGl, ErrorAndBanklessLinksShowTheirTextAndOneButton) {
  const std::string base = "https://" + D + "/nhan-nguyen-bao?";
  // An amount of 1 is refused, so the box has only a text and the close button: 680 wide from
  // (1520 - 680) / 2 = 420, with the button's centre at 420 + 340 = 760.
  open(base + "so=1&nv=7&tk=abc");
  EXPECT_TRUE(log.hasLine("[ungho] nut dong 760,417"));
  ASSERT_EQ(dialog->buttons().size(), 1u);
  Layer l(*dialog->layer());
  EXPECT_EQ(l.rgb(420, 300), 0xB0976Fu);  // 680 wide from x 420
  EXPECT_TRUE(l.clear(415, 300));
  EXPECT_TRUE(l.anyColour(438, 337, 1080, 372, 0xF2E2B4));
  // A tap on where a save button would be does nothing but is consumed.
  EXPECT_TRUE(dialog->tap(1155, 575));
  EXPECT_TRUE(held->names.empty());

  // A newer link replaces what the box shows.
  log.capture().clear();
  // The log was emptied first because the earlier box wrote the very same button line, which would
  // satisfy the next check without a redraw.
  open(base + "so=50000&nv=7&tk=abc&nh=xyz&stk=123456");
  EXPECT_TRUE(log.hasLine("[ungho] nut dong 760,417"));
  l = Layer(*dialog->layer());
  EXPECT_TRUE(l.anyColour(438, 337, 1080, 372, 0xF2E2B4));
}

TEST_F(DonationDialogGl, TapsAreTakenWhileShownAndCloseEndsIt) {
  // Before anything is shown, a tap on the later button place is not consumed and can go on to the
  // game.
  EXPECT_FALSE(dialog->tap(365, 575));
  open(kGoodLink);
  // A tap far outside the box is consumed too and does not close it; only the close button does.
  EXPECT_TRUE(dialog->tap(5, 5));
  EXPECT_TRUE(dialog->tap(760, 300));
  EXPECT_TRUE(dialog->isOpen());
  EXPECT_TRUE(dialog->tap(365, 575));
  EXPECT_FALSE(dialog->isOpen());
  EXPECT_TRUE(dialog->buttons().empty());
  EXPECT_FALSE(dialog->update());
  EXPECT_FALSE(dialog->tap(365, 575));
  // Closing must also wipe the layer, or the old box would stay on the screen.
  const Layer l(*dialog->layer());
  EXPECT_TRUE(l.clear(760, 300));
  EXPECT_TRUE(l.clear(365, 575));
}

TEST_F(DonationDialogGl, ASaveRunsOnceAndItsResultShowsForFourSeconds) {
  open(kGoodLink);
  EXPECT_TRUE(dialog->tap(1155, 575));
  EXPECT_TRUE(dialog->tap(1155, 575));
  // Two taps, one name: the second came while the first save was still unanswered and started
  // nothing.
  ASSERT_EQ(held->names, std::vector<std::string>{"ung-ho-50000.png"});
  EXPECT_TRUE(DonationDialog::savingForTests());
  EXPECT_TRUE(dialog->update());
  EXPECT_FALSE(dialog->message());

  held->callbacks[0]->xong(true, "ignored");
  EXPECT_TRUE(log.hasLine("[ungho] luu anh ok"));
  EXPECT_FALSE(DonationDialog::savingForTests());
  // The callback only records the result; the message text is set by the next update, on the GL
  // thread.
  EXPECT_TRUE(dialog->update());
  EXPECT_EQ(dialog->message(), "Đã lưu ảnh vào ứng dụng Ảnh.");
  // The message sits at (280, 609) in its colour; the box keeps its height.
  Layer l(*dialog->layer());
  EXPECT_TRUE(l.anyColour(280, 609, 1240, 640, 0x5B2E0E));
  EXPECT_EQ(l.rgb(760, 66 + 587 + 3), 0x2D120Bu);
  EXPECT_TRUE(l.clear(760, 66 + 587 + 4));

  clock->advanceMillis(4000);
  // The limit is inclusive: after exactly 4000 ms the message is still there, and the one extra
  // millisecond below removes it.
  EXPECT_TRUE(dialog->update());
  EXPECT_TRUE(dialog->message());
  clock->advanceMillis(1);
  // A wall clock stepped back changes nothing: the message runs on the monotonic clock.
  clock->setWallMillis(0);
  EXPECT_TRUE(dialog->update());
  EXPECT_FALSE(dialog->message());
  l = Layer(*dialog->layer());
  EXPECT_FALSE(l.anyColour(280, 609, 1240, 640, 0x5B2E0E));

  // A refusal shows its own text, and a new save may start.
  EXPECT_TRUE(dialog->tap(1155, 575));
  // A second callback shows that the first answer ended the saving state and let a new save begin.
  ASSERT_EQ(held->callbacks.size(), 2u);
  held->callbacks[1]->xong(false, "denied");
  EXPECT_TRUE(log.hasLine("[ungho] luu anh loi"));
  dialog->update();
  EXPECT_EQ(dialog->message(), "Không lưu được ảnh. Hãy cho phép Tiravo Game thêm ảnh trong Cài đặt.");
}

TEST_F(DonationDialogGl, ALateResultShowsWhenTheBoxNextOpens) {
  open(kGoodLink);
  EXPECT_TRUE(dialog->tap(1155, 575));
  EXPECT_TRUE(dialog->tap(365, 575));
  held->callbacks.at(0)->xong(true, "");
  // The box is closed, so this update shows nothing, and it must not use up the waiting result
  // either.
  EXPECT_FALSE(dialog->update());
  clock->advanceMillis(60000);
  open(kGoodLink);
  // The update inside open only brings up the box; the kept result turns into a message one update
  // later.
  EXPECT_FALSE(dialog->message());
  EXPECT_TRUE(dialog->update());
  EXPECT_EQ(dialog->message(), "Đã lưu ảnh vào ứng dụng Ảnh.");
  // The four seconds count from the moment the message appears, not from the result a minute
  // earlier: 3999 ms still shows it, 4001 does not.
  clock->advanceMillis(3999);
  dialog->update();
  EXPECT_TRUE(dialog->message());
  clock->advanceMillis(2);
  dialog->update();
  EXPECT_FALSE(dialog->message());
}

TEST_F(DonationDialogGl, AHandOverThatThrowsEndsTheSave) {
  class Throwing : public HeldServices {
    void luuAnh(const std::vector<uint8_t>&, const std::string&, std::shared_ptr<platform::KetQua>) override {
      // Thrown before the callback is kept by anyone, so no answer will ever come and the dialog
      // has to end the saving state itself.
      throw std::bad_alloc();
    }
  };
  services = std::make_shared<Throwing>();
  open(kGoodLink);
  EXPECT_TRUE(dialog->tap(1155, 575));
  EXPECT_TRUE(log.hasLine("[ungho] khong luu duoc anh: bad_alloc"));
  EXPECT_FALSE(DonationDialog::savingForTests());
  dialog->update();
  EXPECT_EQ(dialog->message(), "Không lưu được ảnh.");
}

TEST_F(DonationDialogGl, TheSavedPictureIsAnOpaqueReadablePng) {
  test::TempDir dir;
  // Set before the default service is used, so the picture lands in the temporary directory;
  // TearDown resets the property.
  platform::ProcessProperties::set("qxn.luu_anh", dir.path().string());
  services = platform::NenTang::MAC_DINH();
  open(kGoodLink);
  EXPECT_TRUE(dialog->tap(1155, 575));
  EXPECT_TRUE(log.hasLine("[ungho] luu anh ok"));
  const auto file = dir.path() / "ung-ho-50000.png";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::system(("pngcheck -q '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto png = platform::ImageCodec::decodePng(bytes.data(), bytes.size());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 480);
  bool opaque = true;
  // Every fourth byte from index 3 is an alpha value.
  for (size_t i = 3; i < png->rgba.size(); i += 4) opaque &= png->rgba[i] == 255;
  EXPECT_TRUE(opaque);
  auto rgb = [&](int x, int y) {
    const uint8_t* p = &png->rgba[(static_cast<size_t>(y) * 480 + x) * 4];
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  };
  EXPECT_EQ(rgb(2, 2), 0x2D120Bu);
  EXPECT_EQ(rgb(6, 6), 0xECE2B2u);
  // The rim colour again near the opposite corner: 480 - 3 = 477 across, and likewise from the
  // bottom.
  EXPECT_EQ(rgb(477, png->height - 3), 0x2D120Bu);
  // The QR square at (66, 96): modules of 6 pixels after a 15-pixel offset and the quiet zone.
  EXPECT_EQ(rgb(66, 96), 0xFFFFFFu);
  EXPECT_EQ(rgb(65, 96), 0xECE2B2u);
  // The quiet zone is 4 x 6 = 24 pixels, so the first module starts at (105, 135). It is the
  // corner of a finder pattern and therefore dark in any QR code; one pixel to the left is still
  // quiet zone.
  EXPECT_EQ(rgb(66 + 15 + 24, 96 + 15 + 24), 0x000000u);
  EXPECT_EQ(rgb(66 + 15 + 23, 96 + 15 + 24), 0xFFFFFFu);
  bool labelColour = false;
  for (int y = 466; y < 490; ++y)
    for (int x = 40; x < 160; ++x) labelColour |= rgb(x, y) == 0x7A5A33u;
  EXPECT_TRUE(labelColour);
  // The full round trip: an independent reader must get back the exact payload, to which it adds a
  // line end.
  EXPECT_EQ(run("zbarimg --quiet --raw '" + file.string() + "'"),
            DonationQr::payloadFor(*DonationQr::parseLink(kGoodLink)) + "\n");
}

TEST_F(DonationDialogGl, GoldenScreenshot) {
  open(kGoodLink);
  // Just the box with its 4-pixel rim: 260 - 4, 66 - 4, 1000 + 8 and 587 + 8.
  const int x0 = 256, y0 = 62, w = 1008, h = 595;
  std::vector<int32_t> argb(static_cast<size_t>(w) * h);
  dialog->layer()->readPixels(argb, 0, w, x0, y0, w, h);
  std::vector<uint8_t> rgba(argb.size() * 4);
  // The surface gives packed ARGB integers, while the codec and the comparison work on bytes in
  // the order red, green, blue, alpha.
  for (size_t i = 0; i < argb.size(); ++i) {
    const auto p = static_cast<uint32_t>(argb[i]);
    rgba[4 * i] = static_cast<uint8_t>(p >> 16);
    rgba[4 * i + 1] = static_cast<uint8_t>(p >> 8);
    rgba[4 * i + 2] = static_cast<uint8_t>(p);
    rgba[4 * i + 3] = static_cast<uint8_t>(p >> 24);
  }
  const std::filesystem::path golden = std::filesystem::path(QXN_DONATION_GOLDEN) / "dialog.png";
  // In update mode the new picture is written and then still read back and compared below, so a
  // failed write does not go unnoticed.
  if (std::getenv("QXN_UPDATE_GOLDEN")) {
    auto png = platform::ImageCodec::encodePng(w, h, rgba.data(), rgba.size());
    ASSERT_TRUE(png);
    std::ofstream(golden, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }
  std::ifstream in(golden, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto want = platform::ImageCodec::decodePng(bytes.data(), bytes.size());
  ASSERT_TRUE(want) << golden << " is missing: run with QXN_UPDATE_GOLDEN=1 once and look at it";
  // The sizes must match before the loop, which indexes both pictures with the same offset.
  ASSERT_EQ(want->width, w);
  ASSERT_EQ(want->height, h);
  // Glyph edges may move by a shade between FreeType or Mesa builds; the picture may not.
  int off = 0;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    int worst = 0;
    // A pixel is judged by its worst channel and counts as different only above 48 of 255.
    for (size_t k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int{rgba[i + k]} - int{want->rgba[i + k]}));
    off += worst > 48;
  }
  // 1008 x 595 / 200 is 2998, so at most 2997 pixels, about half a percent, may differ.
  EXPECT_LT(off, w * h / 200) << off << " pixels differ from " << golden;
}

}  // namespace
}  // namespace qxn::donation
