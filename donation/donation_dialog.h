#pragma once
// The donation box: a modal box on a layer of its own over the game screen, opened by a donation link, with the
// transfer details and the VietQR code, and a button that saves them as a picture through the platform services.
//
// offerLink runs on any thread and only fills the pending slot; everything else runs on the GL thread. The
// platform's save result may arrive on any thread and is shown from the next frame.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "donation/donation_qr.h"

namespace qxn::gfx {
class Font;
class Graphics;
class ImageSurface;
}  // namespace qxn::gfx

namespace qxn::platform {
class NenTang;
}

namespace qxn::donation {

class DonationDialog {
 public:
  static constexpr int kQrOnScreen = 380, kPictureWidth = 480, kQrInPicture = 348;
  static constexpr int kMessageMillis = 4000;
  static constexpr int kBoxWithQr = 1000, kBoxWithText = 680;

  // Layer coordinates; kind 0 closes, 1 saves.
  struct Button {
    int x, y, w, h, kind;
  };
  struct Fonts {
    std::shared_ptr<gfx::Font> title, label, value, text;
  };
  using ServicesSource = std::function<std::shared_ptr<platform::NenTang>()>;

  // GL thread. services gives the platform services current at the time of a save (none: the defaults).
  DonationDialog(int width, int height, ServicesSource services = {});

  // Any thread: true when the link was taken (a donation link, or one that only looks like one), and then the
  // caller must do nothing more with it.
  static bool offerLink(const std::string& url);

  // GL thread, once per frame: whether the layer is to be drawn.
  bool update();
  bool isOpen() const { return shown_; }
  // A touch-down in layer coordinates; every tap is consumed while the box is shown.
  bool tap(int x, int y);
  void close();
  void redraw();

  // The box's layer, transparent while hidden (the host and the test screenshots draw it over the screen).
  const std::shared_ptr<gfx::ImageSurface>& layer() const { return layer_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<Button>& buttons() const { return buttons_; }
  // The result message under the buttons, while it is shown.
  const std::optional<std::string>& message() const { return message_; }

  // Drawing steps: with a null Graphics each only measures (and records the buttons).
  int drawContent(gfx::Graphics* g, const Fonts& fonts, int x, int y, int w);
  int drawButtons(gfx::Graphics* g, int x, int y, int w, bool withSave);
  static void drawQr(gfx::Graphics* g, const QrModules& modules, int x, int y, int size);
  static int drawWrapped(gfx::Graphics* g, const std::shared_ptr<gfx::Font>& font, int colour,
                         const std::u16string& text, int x, int y, int maxWidth);

  // The saved picture, 480 wide: its height.
  static int drawShareImage(gfx::Graphics* g, const DonationLink& link, const QrModules& modules);
  static int drawCentredLines(gfx::Graphics* g, const std::shared_ptr<gfx::Font>& font, int colour,
                              const std::u16string& text, int y);
  // GL thread: the picture as an opaque RGBA PNG, rows top to bottom.
  static std::vector<uint8_t> renderPng(const DonationLink& link, const QrModules& modules);
  // With the saving flag already set: renders the picture and hands it to the platform services.
  void saveImage(const DonationLink& link, const QrModules& modules);

  static bool savingForTests();
  // Tests: the pending link, the saving flag and the pending message back to empty.
  static void resetForTests();
  // Tests: what offerLink answers instead of the real check (none: the real one). The check may throw.
  static void setOfferLinkForTests(std::function<bool(const std::string&)> check);

 private:
  static Fonts boxFonts();
  void clearLayer();

  int width_, height_;
  ServicesSource services_;
  std::shared_ptr<gfx::ImageSurface> layer_;
  std::shared_ptr<const DonationLink> link_;
  std::optional<QrModules> qr_;
  std::atomic<bool> shown_{false};
  std::optional<std::string> message_;
  int64_t messageUntil_ = 0;  // monotonic ms
  std::vector<Button> buttons_;
  int darkTop_ = 0, darkHeight_ = 0;
};

}  // namespace qxn::donation
