/*
 * Paints the form chrome onto the Graphics passed in, mostly as filled round rectangles laid over
 * one another, each smaller than the last so that a rim stays visible. Buttons use four PNG files,
 * which the first buttonImages call loads into one mutex-guarded state for the whole process; if
 * one fails, buttons become flat bars. The drawing calls leave their last colour and font set on
 * the Graphics.
 */
#include "midp/form_skin.h"

#include <mutex>
#include <stdexcept>

#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/gl_texture.h"
#include "platform/image_codec.h"
#include "platform/log.h"

namespace qxn::midp {
namespace {

// The flag tells a load not yet tried from one that failed, since images is empty in both cases.
struct ImageState {
  std::mutex mutex;
  bool attempted = false;
  std::optional<FormSkin::Images> images;
};

ImageState& imageState() {
  // Never destroyed: the images' surfaces are released through the GL thread's reclaim, not at exit.
  static auto* s = new ImageState();
  return *s;
}

// Each FormatError starts with the file name, so the single log line in buttonImages tells which
// image failed.
std::shared_ptr<gfx::Image> loadButton(const std::string& name) {
  const std::string file = "nut-6x/" + name + ".png";
  auto path = platform::Files::resolveUnder(platform::Files::bundleRoot(), file);
  if (!path) throw FormatError(file + ": ten khong hop le");
  auto bytes = platform::Files::readAll(*path);
  if (!bytes) throw FormatError(file + ": khong doc duoc");
  std::string why;
  auto decoded = platform::ImageCodec::decodePng(bytes->data(), bytes->size(), &why);
  if (!decoded) throw FormatError(file + ": " + why);
  // The slices read up to column 84 and row 50.
  if (decoded->width < FormSkin::IMAGE_WIDTH || decoded->height < FormSkin::BUTTON_HEIGHT)
    throw FormatError(file + ": " + std::to_string(decoded->width) + "x" + std::to_string(decoded->height) +
                      " nho hon 85x51");
  platform::Pixmap pixmap;
  pixmap.width = decoded->width;
  pixmap.height = decoded->height;
  pixmap.pixels = std::move(decoded->rgba);
  return std::make_shared<gfx::Image>(gfx::ImageSurface::fromPixmap(std::move(pixmap)));
}

void roundRect(gfx::Graphics& g, int colour, int x, int y, int w, int h, int arc) {
  g.setColor(colour);
  g.fillRoundRect(x, y, w, h, arc, arc);
}

}  // namespace

// The rim reaches 4 pixels outside the given rectangle on each side, so the caller must leave that
// margin.
void FormSkin::drawPanel(gfx::Graphics& g, int x, int y, int w, int h) {
  roundRect(g, 0x2D120B, x - 4, y - 4, w + 8, h + 8, 20);
  roundRect(g, 0xB0976F, x, y, w, h, 14);
  roundRect(g, 0x9F8760, x + 1, y + 1, w - 2, h - 2, 12);
  roundRect(g, 0xDAC7A1, x + 4, y + 4, w - 8, h - 8, 10);
  roundRect(g, 0xECE2B2, x + 5, y + 5, w - 10, h - 10, 8);
}

void FormSkin::drawTitleBar(gfx::Graphics& g, int x, int y, int w, int h) {
  roundRect(g, 0x3E2A15, x, y, w, h, 12);
  roundRect(g, 0x664627, x + 2, y + 2, w - 4, h - 4, 10);
  g.setColor(0x4E321D);
  g.fillRect(x + 6, y + 2, w - 12, 3);
}

void FormSkin::drawFieldBox(gfx::Graphics& g, int x, int y, int w, int h, bool focused) {
  roundRect(g, focused ? 0xF2C14E : 0x3E2A15, x, y, w, h, 8);
  roundRect(g, 0xFFFFFF, x + 2, y + 2, w - 4, h - 4, 6);
}

void FormSkin::drawChoice(gfx::Graphics& g, const std::shared_ptr<gfx::Font>& font,
                          const std::shared_ptr<gfx::Font>& selectedFont, const std::u16string& text, int x, int y,
                          int w, int h, bool selected) {
  roundRect(g, selected ? 0x2D120B : 0x3E2A15, x, y, w, h, 12);
  roundRect(g, selected ? 0xF2C14E : 0x4E321D, x + 2, y + 2, w - 4, h - 4, 10);
  // The font in use also gives the height for centring: with h 40 and a font height of 24 the text
  // starts at y + 8.
  const std::shared_ptr<gfx::Font>& used = selected ? selectedFont : font;
  g.setFont(used);
  g.setColor(selected ? 0x3A1C06 : 0xF2E2B4);
  g.drawString(text, x + w / 2, y + (h - used->getHeight()) / 2, gfx::Graphics::HCENTER | gfx::Graphics::TOP);
}

// A 100 pixel label gives the minimum of 170, a 130 pixel one gives 190.
int FormSkin::buttonWidth(const gfx::Font& font, const std::u16string& label) {
  return std::max(170, font.stringWidth(label) + 60);
}

const FormSkin::Images* FormSkin::buttonImages() {
  ImageState& s = imageState();
  std::lock_guard lock(s.mutex);
  if (!s.attempted) {
    // Set before the load, so that a failure is not repeated with every button drawn.
    s.attempted = true;
    try {
      // Filled locally and moved over only once all four are loaded, so drawButton never meets a
      // partial set.
      Images images;
      const char* names[4] = {"xanh", "xanh-bam", "do", "do-bam"};
      for (int i = 0; i < 4; ++i) images[static_cast<size_t>(i)] = loadButton(names[i]);
      s.images = std::move(images);
    } catch (...) {
      platform::Log::out().println("[form6x] khong nap duoc anh nut: " + errorText(std::current_exception()));
    }
  }
  return s.images ? &*s.images : nullptr;
}

void FormSkin::drawButton(gfx::Graphics& g, const std::shared_ptr<gfx::Font>& font, const std::u16string& label,
                          int x, int y, int w, bool green, bool pressed) {
  constexpr int H = BUTTON_HEIGHT;
  constexpr int anchor = gfx::Graphics::TOP | gfx::Graphics::LEFT;
  if (const Images* images = buttonImages()) {
    const std::shared_ptr<gfx::Image>& image = (*images)[static_cast<size_t>((green ? 0 : 2) + (pressed ? 1 : 0))];
    g.drawRegion(image, 0, 0, CAP, H, 0, x, y, anchor);
    // With w 170 the left cap covers x to x + 41, this loop the 86 columns x + 42 to x + 127, and
    // the right cap, read from source column 43, the last 42.
    for (int xm = x + CAP; xm <= x + w - CAP - 1; ++xm) g.drawRegion(image, CAP, 0, 1, H, 0, xm, y, anchor);
    g.drawRegion(image, CAP + 1, 0, CAP, H, 0, x + w - CAP, y, anchor);
  } else {
    roundRect(g, green ? GREEN : RED, x, y, w, H, 16);
  }
  g.setFont(font);
  const int ty = y + (H - font->getHeight()) / 2 - 2, cx = x + w / 2;
  constexpr int centre = gfx::Graphics::HCENTER | gfx::Graphics::TOP;
  g.setColor(green ? 0x0D4400 : 0x5A0000);
  // Eight dark copies shifted by 2 pixels form the outline; the white label is drawn last to lie
  // on top.
  for (int dy = -2; dy <= 2; dy += 2)
    for (int dx = -2; dx <= 2; dx += 2)
      if (dx != 0 || dy != 0) g.drawString(label, cx + dx, ty + dy, centre);
  g.setColor(0xFFFFFF);
  g.drawString(label, cx, ty, centre);
}

// The match is exact. "Back" and its displayLabel form are both listed, so the answer is the same
// before and after that translation.
bool FormSkin::isBackLabel(const std::optional<std::u16string>& label) {
  if (!label) return false;
  for (const char16_t* back : {u"Về", u"Hủy", u"Bỏ", u"Back", u"Quay lại", u"Trở về"})
    if (*label == back) return true;
  return false;
}

std::u16string FormSkin::displayLabel(const std::u16string& label) {
  if (label == u"Back") return u"Trở về";
  if (label == u"确认") return u"OK";
  return label;
}

// Pointers that buttonImages returned earlier are invalid after this call.
void FormSkin::resetForTests() {
  ImageState& s = imageState();
  std::lock_guard lock(s.mutex);
  s.attempted = false;
  s.images.reset();
}

}  // namespace qxn::midp
