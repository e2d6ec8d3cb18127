/*
 * Shows a box with a donation's details and its QR code, and saves the same details as a picture.
 * offerLink leaves a parsed link in process-wide state; update takes it, encodes the code and
 * redraws the layer, and tap closes the box or starts a save. The result of a save returns through
 * the same shared state as a message, which a later update shows. Box and picture are laid out
 * twice, first with a null Graphics to measure them and then with a real one to draw them.
 */
#include "donation/donation_dialog.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include "core/utf.h"
#include "gfx/font.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "midp/form_skin.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/image_codec.h"
#include "platform/log.h"
#include "platform/nen_tang.h"

namespace qxn::donation {

using gfx::Font;
using gfx::Graphics;
using platform::Log;
using Skin = midp::FormSkin;

namespace {

constexpr int kLeftTop = Graphics::LEFT | Graphics::TOP;
constexpr int kCentreTop = Graphics::HCENTER | Graphics::TOP;
constexpr int kButtonHeight = Skin::BUTTON_HEIGHT;

const char16_t* const kClose = u"Đóng";
const char16_t* const kSave = u"Lưu ảnh";
constexpr const char* kSaveFailed = "Không lưu được ảnh.";
constexpr const char* kSaved = "Đã lưu ảnh vào ứng dụng Ảnh.";
constexpr const char* kSaveRefused = "Không lưu được ảnh. Hãy cho phép Tiravo Game thêm ảnh trong Cài đặt.";

// What one process shares between the thread that offers links, the GL thread and the platform's save callback.
struct Shared {
  // Guards pending, pendingMessage and offerCheck. It is not recursive, so no callback may run
  // under it.
  std::mutex mutex;
  std::shared_ptr<const DonationLink> pending;
  std::optional<std::string> pendingMessage;
  // Set by the tap that starts a save and cleared by its result or failure; a second tap in
  // between starts nothing.
  std::atomic<bool> saving{false};
  std::function<bool(const std::string&)> offerCheck;
};

Shared& shared() {
  // Never destroyed: a save result may arrive on a platform thread while the process exits.
  static auto* s = new Shared();
  return *s;
}

void setPendingMessage(std::string message) {
  std::lock_guard lock(shared().mutex);
  shared().pendingMessage = std::move(message);
}

// The unqualified name of the failure's type, as the log lines give it.
std::string currentErrorTypeName() {
  // Gives a type only while an exception is being handled, so call it from a catch block. The
  // demangled name comes from malloc and must be freed; free accepts the null of a failed
  // demangling.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "unknown";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type->name();
  std::free(demangled);
  // std::bad_alloc is logged as bad_alloc.
  if (size_t colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

// Monotonic, so a change of the device's clock cannot shorten or stretch the time a message stays.
int64_t nowMillis() { return platform::Clock::get().monotonicMillis(); }

std::shared_ptr<Font> font(int style, int size) { return Font::getFont(Font::FACE_SYSTEM, style, size); }

// Does nothing for a null g, which lets the layout code run unchanged when it only measures.
void drawText(Graphics* g, const std::shared_ptr<Font>& f, int colour, const std::u16string& text, int x, int y,
              int anchor) {
  if (!g) return;
  g->setFont(f);
  g->setColor(colour);
  g->drawString(text, x, y, anchor);
}

// The platform's answer to a save; may come on any thread.
class PhotoSaveResult : public platform::KetQua {
 public:
  void xong(bool ok, const std::string&) override {
    Log::out().println(std::string("[ungho] luu anh ") + (ok ? "ok" : "loi"));
    // Cleared after a refusal as well, so the player can try again.
    shared().saving = false;
    setPendingMessage(ok ? kSaved : kSaveRefused);
  }
};

}  // namespace

DonationDialog::DonationDialog(int width, int height, ServicesSource services)
    : width_(width), height_(height), services_(std::move(services)),
      layer_(gfx::ImageSurface::createMutable(width, height)) {}

// True means the link is dealt with and must go no further; false leaves it to the caller. A link
// that looks like a donation but does not parse is held back too.
bool DonationDialog::offerLink(const std::string& url) {
  std::function<bool(const std::string&)> check;
  {
    // The check is copied out and called after the lock is released, so it may use the shared
    // state itself.
    std::lock_guard lock(shared().mutex);
    check = shared().offerCheck;
  }
  if (check) return check(url);
  try {
    if (std::optional<DonationLink> link = DonationQr::parseLink(url)) {
      Log::out().println("[ungho] mo hop so=" + std::to_string(link->amount));
      auto taken = std::make_shared<const DonationLink>(std::move(*link));
      std::lock_guard lock(shared().mutex);
      shared().pending = std::move(taken);  // a newer link replaces one the box has not taken yet
      return true;
    }
    if (DonationQr::looksLikeDonationLink(url)) {
      Log::out().println("[ungho] chan link co so tai khoan (khong mo Safari)");
      return true;
    }
    return false;
  } catch (...) {
    // The same marks the host checks: an account number must not reach the browser through a failure here.
    try {
      return DonationQr::looksLikeDonationLink(url);
    } catch (...) {
      return true;  // nothing can be checked: nothing goes on
    }
  }
}

// Returns whether the box is showing. A new link goes first and ends the call, so a waiting
// message is taken by a later one.
bool DonationDialog::update() {
  std::shared_ptr<const DonationLink> link;
  std::optional<std::string> message;
  {
    std::lock_guard lock(shared().mutex);
    link = std::move(shared().pending);
    shared().pending.reset();
  }
  if (link) {
    const int64_t start = platform::Clock::get().monotonicNanos();
    link_ = link;
    qr_.reset();
    // Without a code, for a link with an error or no bank, redraw picks the text layout.
    if (!link->error && link->bank) qr_ = DonationQr::encodeQr(DonationQr::payloadFor(*link), -1);
    shown_ = true;
    message_.reset();
    redraw();
    const int64_t ms = (platform::Clock::get().monotonicNanos() - start) / 1000000;
    Log::out().println("[ungho] ve hop " + std::to_string(ms) + " ms");
    return true;
  }
  // Messages are taken only while the box shows; until then they wait in the shared state.
  if (!shown_) return false;
  {
    std::lock_guard lock(shared().mutex);
    message = std::move(shared().pendingMessage);
    // Moving from an optional leaves it engaged, so without this reset every update would find a
    // message again.
    shared().pendingMessage.reset();
  }
  if (message) {
    message_ = std::move(message);
    // The box is redrawn only when its message changes: now, and once more when this time has
    // passed.
    messageUntil_ = nowMillis() + kMessageMillis;
    redraw();
  } else if (message_ && messageUntil_ < nowMillis()) {
    message_.reset();
    redraw();
  }
  return true;
}

// Returns true for every tap while the box shows, also one beside the buttons, so the caller can
// keep it from what lies beneath.
bool DonationDialog::tap(int x, int y) {
  if (!shown_) return false;
  for (const Button& b : buttons_) {
    // The right and bottom edges are outside: a button at x 100 with width 50 takes 100 to 149.
    if (x < b.x || x >= b.x + b.w || y < b.y || y >= b.y + b.h) continue;
    // In the save branch the exchange comes last, so the flag is set only when there is a link and
    // a code to save. Set without a save, it would have no result to clear it.
    if (b.kind == 0) {
      close();
    } else if (b.kind == 1 && link_ && qr_ && !shared().saving.exchange(true)) {
      // hold both while the save runs: the box may be closed or replaced from inside it
      std::shared_ptr<const DonationLink> link = link_;
      QrModules qr = *qr_;
      saveImage(*link, qr);
    }
    // close has emptied buttons_, so the loop must not step on to another element.
    break;
  }
  return true;
}

// Leaves the shared state alone: a save under way goes on with its own copies, and saving stays
// set until it reports.
void DonationDialog::close() {
  shown_ = false;
  buttons_.clear();
  qr_.reset();
  link_.reset();
  clearLayer();
}

void DonationDialog::clearLayer() { gfx::GpuRenderer::clearFrameBuffer(layer_->frameBuffer(), 0); }

DonationDialog::Fonts DonationDialog::boxFonts() {
  return {font(Font::STYLE_BOLD, Font::SIZE_LARGE), font(Font::STYLE_PLAIN, 12), font(Font::STYLE_BOLD, Font::SIZE_MEDIUM),
          font(Font::STYLE_PLAIN, 12)};
}

// The first pass gives the box height and sets darkTop_ and darkHeight_. Panel and title bar need
// these and must lie under the text, so they are drawn before the second pass.
void DonationDialog::redraw() {
  clearLayer();
  Graphics g(layer_);
  const Fonts fonts = boxFonts();
  const int boxWidth = qr_ ? kBoxWithQr : kBoxWithText;
  const int boxX = (width_ - boxWidth) / 2;
  const int contentX = boxX + 20, contentWidth = boxWidth - 40;

  // Both passes append their buttons. This clear drops those of the last redraw, the next one
  // those measured from y = 0; left in, they would take taps at the wrong place.
  buttons_.clear();
  const int boxHeight = drawContent(nullptr, fonts, contentX, 0, contentWidth);
  buttons_.clear();
  // On a height of 720, a box of 600 starts at 60; one of 710 would start at 5 and is moved to 8.
  const int boxY = std::max(8, (height_ - boxHeight) / 2);
  Skin::drawPanel(g, boxX, boxY, boxWidth, boxHeight);
  Skin::drawTitleBar(g, contentX, boxY + darkTop_, contentWidth, darkHeight_ - darkTop_);
  drawContent(&g, fonts, contentX, boxY, contentWidth);

  std::string line = "[ungho] nut";
  for (const Button& b : buttons_)
    line += (b.kind == 0 ? " dong " : " luu ") + std::to_string(b.x + b.w / 2) + "," + std::to_string(b.y + b.h / 2);
  Log::out().println(line);
}

// Lays the box out from y downwards and returns its height with the padding. Both passes have to
// take the same branches, or the panel would not fit what is drawn on it.
int DonationDialog::drawContent(Graphics* g, const Fonts& fonts, int x, int y, int w) {
  drawText(g, fonts.title, 0x5B2E0E, core::fromUtf8(*DonationQr::text("tieu_de")), x + w / 2, y + 16, kCentreTop);
  const int T = fonts.title->getHeight();
  const int textX = x + 18;
  int top = y + T + 42;
  const bool qrMode = link_ && !link_->error && link_->bank && qr_;
  int bottom;
  // One text fills the box here. The link's own error goes before the text for a link without a
  // bank.
  if (!qrMode) {
    std::string text;
    if (link_ && link_->error) text = *link_->error;
    else if (link_) text = *DonationQr::text("chua_stk");
    bottom = drawWrapped(g, fonts.value, 0xF2E2B4, core::fromUtf8(text), textX, top, w - 36) + 6;
  } else {
    if (g) {
      g->setColor(0xFFFFFF);
      g->fillRoundRect(textX, top, kQrOnScreen, kQrOnScreen, 12, 12);
    }
    drawQr(g, *qr_, textX, top, kQrOnScreen);
    // The text column starts 420 in and is w - 438 wide, which leaves the same 18 free at the
    // right as textX does at the left.
    const int rowX = x + 420;
    for (const auto& [label, value] : DonationQr::detailRows(*link_)) {
      drawText(g, fonts.label, 0xD9C48F, core::fromUtf8(label), rowX, top, kLeftTop);
      top = drawWrapped(g, fonts.value, 0xFFF3C4, core::fromUtf8(value), rowX, top + fonts.label->getHeight() + 2,
                        w - 438) +
            6;
    }
    const int end = drawWrapped(g, fonts.text, 0xE8D6A4, core::fromUtf8(DonationQr::instructionText(*link_)), rowX,
                                top + 4, w - 438);
    // The taller column decides. With y = 0 and T = 20 the code's side needs 442: text ending at
    // 300 gives 456, text ending at 500 gives 514.
    bottom = std::max(y + T + 422, end) + 14;
  }
  // Both are measured from the top of the box, so redraw subtracts them to get the bar's height:
  // with T = 20 and bottom 300 below y, it starts at 48 and is 252 high.
  if (!g) {
    darkTop_ = T + 28;
    darkHeight_ = bottom - y;
  }
  const int B = drawButtons(g, x, bottom + 14, w, qrMode);
  if (!qrMode) return B - y + 16;
  // One line of message ends at B + 8 plus the font height plus 4, which makes this equal to the
  // height returned below. A longer message makes the box taller.
  if (message_) return drawWrapped(g, fonts.text, 0x5B2E0E, core::fromUtf8(*message_), x, B + 8, w) - y + 16;
  // the room of one message line stays, so the box keeps its height when a result comes
  return fonts.text->getHeight() + B - y + 28;
}

int DonationDialog::drawButtons(Graphics* g, int x, int y, int w, bool withSave) {
  const std::shared_ptr<Font> f = font(Font::STYLE_BOLD, Font::SIZE_LARGE);
  const int closeWidth = Skin::buttonWidth(*f, kClose);
  // Alone, the close button is centred; beside the save button it goes to the left edge and the
  // other ends at the right edge. The last value of each entry is the kind that tap tests: 0
  // closes, 1 saves.
  const int closeX = withSave ? x : x + (w - closeWidth) / 2;
  if (g) Skin::drawButton(*g, f, kClose, closeX, y, closeWidth, false, false);
  buttons_.push_back({closeX, y, closeWidth, kButtonHeight, 0});
  if (withSave) {
    const int saveWidth = Skin::buttonWidth(*f, kSave);
    const int saveX = x + w - saveWidth;
    if (g) Skin::drawButton(*g, f, kSave, saveX, y, saveWidth, true, false);
    buttons_.push_back({saveX, y, saveWidth, kButtonHeight, 1});
  }
  return y + kButtonHeight;
}

// Paints the dark modules only, so the caller must have laid the white square beneath them first.
void DonationDialog::drawQr(Graphics* g, const QrModules& modules, int x, int y, int size) {
  if (!g) return;
  const int n = modules.size;
  // The 8 extra modules are the quiet zone of 4 on each side that QR readers rely on. Modules are
  // whole pixels and the rest is split around them: size 360 with n = 29 gives c = 9 and o = 13.
  const int c = std::max(1, size / (n + 8));
  const int o = (size - (n + 8) * c) / 2;
  g->setColor(0x000000);
  for (int r = 0; r < n; ++r) {
    // one rectangle per run of dark modules: the same pixels, far fewer quads
    for (int k = 0; k < n;) {
      if (!modules.at(r, k)) {
        ++k;
        continue;
      }
      int end = k;
      while (end < n && modules.at(r, end)) ++end;
      // With those numbers, dark modules 2 to 4 of row 0 become one rectangle at x + 67, 27 wide
      // and 9 high.
      g->fillRect(x + o + (k + 4) * c, y + o + (r + 4) * c, (end - k) * c, c);
      k = end;
    }
  }
}

// Fills each line as far as it goes and returns the y below the last one, the same with or without
// g. Empty text returns y unchanged.
int DonationDialog::drawWrapped(Graphics* g, const std::shared_ptr<Font>& f, int colour, const std::u16string& text,
                                int x, int y, int maxWidth) {
  const int len = static_cast<int>(text.size());
  int pos = 0;
  while (pos < len) {
    const int start = pos;
    int end = start, lastSpace = -1;
    while (end < len && text[static_cast<size_t>(end)] != u'\n' &&
           f->substringWidth(text, start, end - start + 1) <= maxWidth) {
      if (end > start && text[static_cast<size_t>(end)] == u' ') lastSpace = end;
      ++end;
    }
    // Only a line that ran out of width goes back to its last space. If six characters fit, "ab cd
    // ef" breaks into "ab cd" and "ef"; a word with no space before it is cut where it stops
    // fitting.
    if (end < len && text[static_cast<size_t>(end)] != u'\n' && lastSpace > start) end = lastSpace;
    // Otherwise a character wider than maxWidth would leave pos where it is and the loop would not
    // end.
    if (end == start && text[static_cast<size_t>(start)] != u'\n') end = start + 1;  // at least one character
    if (g && end > start) {
      g->setFont(f);
      g->setColor(colour);
      g->drawSubstring(text, start, end - start, x, y, kLeftTop);
    }
    y += f->getHeight() + 4;
    // The whole run of spaces and newlines after a line is skipped, so two newlines in a row leave
    // no blank line.
    pos = end;
    while (pos < len && (text[static_cast<size_t>(pos)] == u' ' || text[static_cast<size_t>(pos)] == u'\n')) ++pos;
  }
  return y;
}

// Lays out the saved picture from its top edge and returns the full height, which renderPng needs
// before it can create the surface.
int DonationDialog::drawShareImage(Graphics* g, const DonationLink& link, const QrModules& modules) {
  const std::shared_ptr<Font> titleFont = font(Font::STYLE_BOLD, Font::SIZE_LARGE);
  const std::shared_ptr<Font> body = font(Font::STYLE_PLAIN, 12);
  const std::shared_ptr<Font> value = font(Font::STYLE_BOLD, Font::SIZE_MEDIUM);
  const int titleHeight = titleFont->getHeight(), bodyHeight = body->getHeight();
  const int centre = kPictureWidth / 2;
  drawText(g, titleFont, 0x5B2E0E, core::fromUtf8(*DonationQr::text("tieu_de")), centre, 22, kCentreTop);
  drawText(g, body, 0x5B2E0E, u"Tiravo Game", centre, titleHeight + 24, kCentreTop);
  const int top = bodyHeight + titleHeight + 38;
  const int qrX = (kPictureWidth - kQrInPicture) / 2;
  if (g) {
    g->setColor(0xFFFFFF);
    g->fillRect(qrX, top, kQrInPicture, kQrInPicture);
  }
  drawQr(g, modules, qrX, top, kQrInPicture);
  int y = top + 370;
  for (const auto& [label, text] : DonationQr::detailRows(link)) {
    drawText(g, body, 0x7A5A33, core::fromUtf8(label), 40, y, kLeftTop);
    y = drawWrapped(g, value, 0x3A1C06, core::fromUtf8(text), 40, y + bodyHeight, 400) + 6;
  }
  return drawCentredLines(g, body, 0x7A5A33, core::fromUtf8(*DonationQr::text("anh_chu")), y + 6) + 20;
}

int DonationDialog::drawCentredLines(Graphics* g, const std::shared_ptr<Font>& f, int colour,
                                     const std::u16string& text, int y) {
  // Words at single spaces, as a split that keeps inner empty words and drops trailing ones.
  std::vector<std::u16string> words;
  for (size_t start = 0;;) {
    const size_t space = text.find(u' ', start);
    words.push_back(text.substr(start, space == std::u16string::npos ? std::u16string::npos : space - start));
    if (space == std::u16string::npos) break;
    start = space + 1;
  }
  while (!words.empty() && words.back().empty()) words.pop_back();
  std::vector<std::u16string> lines;
  std::u16string line;
  for (const std::u16string& word : words) {
    std::u16string candidate = line.empty() ? word : line + u" " + word;
    // An empty line takes the next word whatever its width, so a word wider than 440 gets a line
    // of its own and no empty line is stored.
    if (f->stringWidth(candidate) > 440 && !line.empty()) {
      lines.push_back(line);
      line = word;
    } else {
      line = std::move(candidate);
    }
  }
  if (!line.empty()) lines.push_back(line);
  for (const std::u16string& l : lines) {
    drawText(g, f, colour, l, kPictureWidth / 2, y, kCentreTop);
    y += f->getHeight() + 2;
  }
  return y;
}

// Measures and draws with the same link and modules, so that the surface is exactly as high as its
// content. Throws when the picture cannot be encoded.
std::vector<uint8_t> DonationDialog::renderPng(const DonationLink& link, const QrModules& modules) {
  const int h = drawShareImage(nullptr, link, modules);
  const int w = kPictureWidth;
  std::shared_ptr<gfx::ImageSurface> surface = gfx::ImageSurface::createMutable(w, h);
  // The clear colour is opaque and covers the whole surface; the fill below leaves 6 pixels of it
  // as a frame.
  gfx::GpuRenderer::clearFrameBuffer(surface->frameBuffer(), static_cast<int32_t>(0xFF2D120Bu));
  Graphics g(surface);
  g.setColor(0xECE2B2);
  g.fillRect(6, 6, w - 12, h - 12);
  drawShareImage(&g, link, modules);
  std::vector<int32_t> argb(static_cast<size_t>(w) * static_cast<size_t>(h));
  surface->readPixels(argb, 0, w, 0, 0, w, h);
  std::string why;
  std::optional<std::vector<uint8_t>> png = platform::ImageCodec::encodeOpaquePng(w, h, argb.data(), argb.size(), &why);
  if (!png) throw FormatError(why);
  return std::move(*png);
}

// Entered with saving already set. Each failure here must clear it and leave a message, or no
// later tap could save; once luuAnh has taken the job, PhotoSaveResult does both.
void DonationDialog::saveImage(const DonationLink& link, const QrModules& modules) {
  std::vector<uint8_t> png;
  try {
    png = renderPng(link, modules);
  } catch (...) {
    Log::out().println("[ungho] khong dung duoc anh: " + currentErrorTypeName());
    setPendingMessage(kSaveFailed);
    shared().saving = false;
    return;
  }
  try {
    // An empty source and one that returns null are treated alike: MAC_DINH() then supplies the
    // service.
    std::shared_ptr<platform::NenTang> services = services_ ? services_() : nullptr;
    if (!services) services = platform::NenTang::MAC_DINH();
    // The result object holds nothing of the dialog, so it can still report after the box has
    // closed.
    services->luuAnh(png, DonationQr::imageFileName(link), std::make_shared<PhotoSaveResult>());
  } catch (...) {
    Log::out().println("[ungho] khong luu duoc anh: " + currentErrorTypeName());
    setPendingMessage(kSaveFailed);
    shared().saving = false;
  }
}

bool DonationDialog::savingForTests() { return shared().saving; }

// Leaves offerCheck in place; setOfferLinkForTests replaces that.
void DonationDialog::resetForTests() {
  std::lock_guard lock(shared().mutex);
  shared().pending.reset();
  shared().pendingMessage.reset();
  shared().saving = false;
}

// An empty function brings back the parsing of links in offerLink.
void DonationDialog::setOfferLinkForTests(std::function<bool(const std::string&)> check) {
  std::lock_guard lock(shared().mutex);
  shared().offerCheck = std::move(check);
}

}  // namespace qxn::donation
