// Presentation of the 1520 x 720 screen image, scaled and letterboxed into the safe area, and the mapping of touch
// positions back to virtual coordinates.
#include <GLES2/gl2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "app/ung_dung.h"
#include "donation/donation_dialog.h"
#include "gfx/gpu_renderer.h"
#include "gfx/image_surface.h"
#include "midp/form_overlay.h"
#include "platform/gl_framebuffer.h"
#include "platform/gl_texture.h"
#include "platform/log.h"
#include "platform/properties.h"

namespace qxn::app {

using midp::FormOverlay;

namespace {

// Nearest integer, halves upwards; beyond the int range held at its ends (NaN gives the low end).
int32_t roundHalfUp(double v) {
  double r = std::floor(v + 0.5);
  // Written as a negated test because NaN fails the comparison: it returns here too, before a cast
  // whose result would be undefined.
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

int32_t insetProperty(const char* name) {
  std::optional<std::string> v = platform::ProcessProperties::get(name);
  if (!v) return 0;
  int32_t n = 0;
  const char* end = v->data() + v->size();
  auto [ptr, ec] = std::from_chars(v->data(), end, n);
  // Text such as "12px", a number beyond int32 and a negative one count as no inset; a negative
  // inset could push the image past the screen edge.
  if (ec != std::errc() || ptr != end || n < 0) return 0;
  return n;
}

}  // namespace

std::shared_ptr<gfx::ImageSurface> UngDung::dialogLayer() const {
  return donationDialog_ ? donationDialog_->layer() : nullptr;
}

UngDung::Letterbox UngDung::letterbox(int32_t W, int32_t H, int32_t L, int32_t R, int32_t T, int32_t B) {
  // The larger side inset is kept free on both sides, so the image stays centred across the
  // screen.
  const float m = static_cast<float>(std::max(L, R));
  const float w = static_cast<float>(W), h = static_cast<float>(H);
  // With a 2400 x 1080 buffer and L = 90, the width allows 2220 / 1520 = 1.46 and the height 1080
  // / 720 = 1.5; the smaller one keeps the whole image inside, 2220 wide and about 1052 high.
  // Insets that use up the buffer make the scale zero or negative, which the caller must check.
  const float s = std::min((w - 2 * m) / static_cast<float>(RONG),
                           (h - static_cast<float>(T) - static_cast<float>(B)) / static_cast<float>(CAO));
  const float sw = static_cast<float>(RONG) * s, sh = static_cast<float>(CAO) * s;
  const float ox = (w - sw) / 2;
  // Centred vertically, then moved just enough to clear the insets: at H = 1000, T = 100, B = 0
  // and an image 900 high, the centred position 50 becomes 100.
  const float oy = std::max(static_cast<float>(T), std::min(h - static_cast<float>(B) - sh, (h - sh) / 2));
  return {s, ox, oy, sw, sh};
}

UngDung::SafeArea UngDung::safeAreaInsets() {
  return {insetProperty("qxn.le_trai"), insetProperty("qxn.le_phai"), insetProperty("qxn.le_tren"),
          insetProperty("qxn.le_duoi")};
}

void UngDung::present(bool formShown) {
  gfx::GpuRenderer::flush();
  auto app = platform::Application::current();
  if (!app) return;
  const int32_t W = app->getBackBufferWidth(), H = app->getBackBufferHeight();
  platform::GlFrameBuffer::unbind();
  glViewport(0, 0, W, H);
  // No layer covers the borders outside the letterbox, so this clear is what makes them black. It
  // comes ahead of the returns below, so insets without room leave a black screen instead of an
  // old frame.
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (W <= 0 || H <= 0) return;

  const SafeArea in = safeAreaInsets();
  const Letterbox lb = letterbox(W, H, in.left, in.right, in.top, in.bottom);
  logSafeArea(W, H, in.left, in.right, in.top, in.bottom, lb.offsetX, lb.offsetY, lb.width, lb.height);
  // Insets that leave no room: nothing to show, and the last mapping stays.
  if (!(lb.scale > 0)) return;

  // H before 0 puts y = 0 at the top edge, the direction letterbox and drawLayer reckon in.
  platform::orthoProjection(projection_, 0, static_cast<float>(W), static_cast<float>(H), 0, -1, 1);
  gfx::GpuRenderer::batch().setProjection(projection_);
  if (screenSurface_) {
    // The batch always blends premultiplied; over the opaque black back buffer that gives the screen image's
    // colours exactly as a plain copy would.
    drawLayer(*gfx::GpuRenderer::textureOf(*screenSurface_), lb.offsetX, lb.offsetY, lb.width, lb.height);
  }
  if (formShown) {
    if (auto layer = formOverlay_ ? formOverlay_->layer() : nullptr)
      drawLayer(*gfx::GpuRenderer::textureOf(*layer), lb.offsetX, lb.offsetY, lb.width, lb.height);
  }
  // Drawn last, so the dialog covers the form, and the form the game.
  if (dialogShown_) {
    if (auto layer = dialogLayer())
      drawLayer(*gfx::GpuRenderer::textureOf(*layer), lb.offsetX, lb.offsetY, lb.width, lb.height);
  }
  scale = lb.scale;
  offsetX = lb.offsetX;
  offsetY = lb.offsetY;
}

void UngDung::drawLayer(const platform::GlTexture& texture, float x, float y, float w, float h) {
  const uint32_t white = gfx::GpuRenderer::whitePacked();
  // Framebuffer textures hold their rows bottom-up: v 1 is the image's top row.
  vertices_[0] = {x, y + h, white, 0, 0};
  vertices_[1] = {x, y, white, 0, 1};
  vertices_[2] = {x + w, y, white, 1, 1};
  vertices_[3] = {x + w, y + h, white, 1, 0};
  platform::GlQuadBatch& batch = gfx::GpuRenderer::batch();
  batch.begin();
  batch.draw(texture.id(), vertices_);
  batch.end();
}

bool UngDung::logSafeArea(int32_t W, int32_t H, int32_t L, int32_t R, int32_t T, int32_t B, float ox, float oy,
                          float sw, float sh) {
  const int32_t now[6] = {W, H, L, R, T, B};
  // The letterbox figures need no comparing, as present derives them from these six. The stored
  // ones start at zero, so the first frame with a real size logs.
  if (std::equal(now, now + 6, lastMetrics_)) return false;
  std::copy(now, now + 6, lastMetrics_);
  const double w = W, h = H;
  platform::Log::out().println(
      "[man] " + std::to_string(W) + "x" + std::to_string(H) + " | le an toan trai " + std::to_string(L) + " phai " +
      std::to_string(R) + " tren " + std::to_string(T) + " duoi " + std::to_string(B) + " | vien den trai " +
      std::to_string(roundHalfUp(ox)) + " phai " + std::to_string(roundHalfUp(w - ox - sw)) + " tren " +
      std::to_string(roundHalfUp(oy)) + " duoi " + std::to_string(roundHalfUp(h - oy - sh)));
  return true;
}

int32_t UngDung::toVirtual(int32_t pos, float backSize, float touchSize, float offset, float s) {
  // An unusable size on either side sets both to 1, so the position passes unscaled instead of
  // being divided by zero.
  if (!(touchSize > 0) || !(backSize > 0)) backSize = touchSize = 1.0f;
  if (!(s > 0)) s = 1.0f;
  // With back size 2400, touch size 1200, offset 90 and scale 1.5, position 645 gives (1290 - 90)
  // / 1.5 = 800. The result is not clamped: position 0 gives -60, left of the image.
  return roundHalfUp((backSize / touchSize * static_cast<float>(pos) - offset) / s);
}

int32_t UngDung::toVirtualX(int32_t x) {
  auto app = platform::Application::current();
  return toVirtual(x, app ? static_cast<float>(app->getBackBufferWidth()) : 1.0f,
                   app ? static_cast<float>(app->getWidth()) : 1.0f, offsetX.load(), scale.load());
}

int32_t UngDung::toVirtualY(int32_t y) {
  auto app = platform::Application::current();
  return toVirtual(y, app ? static_cast<float>(app->getBackBufferHeight()) : 1.0f,
                   app ? static_cast<float>(app->getHeight()) : 1.0f, offsetY.load(), scale.load());
}

}  // namespace qxn::app
