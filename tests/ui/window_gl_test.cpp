// A window holding every widget kind, painted by its paint dispatch into the 1520 x 720 screen image on a
// headless GLES context, compared with the picture kept beside this file (QXN_UPDATE_GOLDEN=1 writes it anew).
#include <cstdlib>

#include "core/global_vars.h"
#include "core/screen_size.h"
#include "gfx/draw_util.h"
#include "gfx/gl_env.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "net/net_manager.h"
#include "support/screen_shot.h"
#include "fake_icon.h"
#include "grid_frames.h"
#include "ui/character_view.h"
#include "ui/image_widgets.h"
#include "ui/text_area.h"
#include "ui/text_label.h"
#include "ui_fixture.h"

namespace qxn::test {
namespace {

// An icon that draws its frame box for real: a white figure standing on its position.
struct BoxIcon : FakeIcon {
  using FakeIcon::FakeIcon;
  // The box is relative to the icon's position: with -15, -50, 30, 50 it reaches 15 to either side
  // and 50 upwards, so its bottom edge rests on the position.
  void draw(gfx::Graphics& g, int32_t dx, int32_t dy) override {
    g.setColor(0xF0F0F0);
    g.fillRect(x + dx + bounds[0], y + dy + bounds[1], bounds[2], bounds[3]);
  }
};

// Hands out the same box icon whatever unit is asked for, so the picture does not depend on any
// unit data.
struct BoxTable : FakeUnitTable {
  std::shared_ptr<ui::UnitIcon> createIcon(const script::Ref&, int32_t) override {
    return std::make_shared<BoxIcon>(1, std::array<int32_t, 4>{-15, -50, 30, 50});
  }
};

class WindowGlTest : public UiTest {
 protected:
  // The graphics object and the unit table are both global and are taken down before the base, so
  // later tests do not meet the ones made here.
  void TearDown() override {
    net::NetManager::setCurrentGraphics(nullptr);
    ui::UnitTable::install(nullptr);
    UiTest::TearDown();
  }
};

// Sets up the window with fixed inputs, paints it once, saves the result as a PNG and compares it
// with the kept one channel by channel. The positions and colours below are part of that picture,
// so changing one means writing the kept picture anew.
TEST_F(WindowGlTest, EveryWidgetKindMatchesTheKeptPicture) {
  useGlThread();
  core::ScreenSize::width = 1520;
  gfx::DrawUtil::clearTranslucentCache();
  // Converted to the base pointer before it goes into std::any, because any_cast matches only the
  // exact stored type; a shared_ptr to GridFrames would not be found as an ImageFrameSource.
  core::GlobalVars::set(u"gridSet", std::any(std::shared_ptr<gfx::ImageFrameSource>(std::make_shared<GridFrames>())));
  auto table = std::make_shared<BoxTable>();
  // The key 1, 1 is the pair that showUnitAt is given for the character further down.
  table->units[{1, 1}] = std::make_shared<FakeUnit>(std::array<int32_t, 4>{});
  ui::UnitTable::install(table);

  auto win = window("golden");
  win->setVisible(true);
  // Painting needs a function name that is not empty, but the program has no function called
  // paint, so the name only opens the way for the paint walk.
  win->setHandler(4, u"paint");
  win->setBounds(0, 0, 1520, 720);
  win->addPaint(props({{0, 3}, {27, 0}, {2, 0x101820}}, 34));  // the window's backdrop, before its children

  auto title = make<ui::TextLabel>("title");
  win->addChild(title);
  title->setBounds(40, 40, 400, 50);
  title->setBackground(std::vector<int32_t>{0x203040, 0xFFFFFF}, std::nullopt, 0);
  title->setTextStyle(u"Text label", true, 0xFFFFFF, 0x000000, 3);

  auto rich = make<ui::TextLabel>("rich", {{9, 8}});
  win->addChild(rich);
  rich->setBounds(40, 110, 400, 50);
  rich->setTextStyle(u"", false, 0xE0E0E0, 0, 6);
  rich->setText(u"<cFF8000>Rich</c> text|on one line");

  auto marquee = make<ui::TextLabel>("marquee", {{9, 4}, {11, 4}});
  win->addChild(marquee);
  marquee->setBounds(40, 170, 120, 30);
  marquee->setBackground(std::vector<int32_t>{0x303030}, std::nullopt, 0);
  marquee->setTextStyle(u"", false, 0x80FF80, 0, 20);
  marquee->setText(u"A marquee far wider than its box");
  marquee->setRunning(true);
  // Ticking by hand a fixed number of times leaves the text at the same offset in each run, which
  // a timer would not.
  for (int i = 0; i < 5; ++i) marquee->tick();

  auto area = make<ui::TextArea>("area", {{9, 6}, {10, 4}});
  win->addChild(area);
  area->setBackground(std::vector<int32_t>{0x302020, 0xC0C0C0}, u"gridSet", 6);
  area->setTextStyle(std::nullopt, 0xE0E0E0, false);
  area->setBounds(500, 40, 400, 130);
  area->setText(u"A text area wraps a longer text into lines and shows as many as fit inside its box.");

  auto slot = make<ui::IconSlot>("slot");
  win->addChild(slot);
  slot->setBounds(40, 230, 64, 64);
  slot->setImage(std::vector<int32_t>{0x404040, 0x808080}, u"gridSet", 5, 0, 3);
  slot->setBadgeDigits(u"gridSet", 0, 1, 4, 4);
  slot->setCount(3);
  // cloneFor returns a plain Widget and does not attach it, hence the cast and the addChild. The
  // clone takes over the image, badge and count set above, so only its place and overlay are set.
  auto covered = std::dynamic_pointer_cast<ui::IconSlot>(slot->cloneFor(game));
  win->addChild(covered);
  covered->setBounds(120, 230, 64, 64);
  // 0x80FFFFFF is above the int32_t range, so it is written as unsigned and cast to keep its bits.
  covered->setOverlay(true, static_cast<int32_t>(0x80FFFFFFu));

  auto number = make<ui::NumberLabel>("number");
  win->addChild(number);
  number->setBounds(200, 230, 100, 40);
  number->setDigitStyle(u"gridSet", false, 0, 0, 2, 20);
  number->setValue(u"12");

  auto panel = make<ui::ImagePanel>("panel", {{9, 10}, {10, 10}});
  win->addChild(panel);
  panel->setBounds(40, 320, 300, 150);
  panel->setImage(std::vector<int32_t>{0x224422, 0x88CC88}, u"gridSet", 4);
  auto inPanel = make<ui::TextLabel>("inPanel");
  panel->addChild(inPanel);
  // Relative to the panel, so on the screen the label starts at 60, 340.
  inPanel->setBounds(20, 20, 260, 40);
  inPanel->setTextStyle(u"In a panel", false, 0xFFFF80, 0, 17);

  auto hero = make<ui::CharacterView>("hero");
  win->addChild(hero);
  hero->setPosition(400, 320);
  hero->showUnitAt(1, 1, 0);
  hero->setVisible(true);

  auto screen = gfx::ImageSurface::createMutable(1520, 720);
  auto g = std::make_shared<gfx::Graphics>(screen);
  g->setColor(0);
  // Gives each pixel a defined value before the window paints over it.
  g->fillRect(0, 0, 1520, 720);
  net::NetManager::setCurrentGraphics(g);
  win->dispatch(4, false);
  // Drawing may still be queued in the renderer and has to reach the surface before its pixels are
  // saved.
  gfx::GpuRenderer::flush();

  const std::filesystem::path golden = std::filesystem::path(QXN_UI_TEST_DIR) / "window_kinds.png";
  const auto got = std::filesystem::temp_directory_path() / "qxn_ui_window_kinds.png";
  ASSERT_TRUE(saveSurfacePng(*screen, got));
  // The copy is made before the comparison, so a run that updates the picture compares it with
  // itself and passes.
  if (std::getenv("QXN_UPDATE_GOLDEN")) std::filesystem::copy_file(got, golden,
                                                                   std::filesystem::copy_options::overwrite_existing);
  // Both pictures are read back from PNG, so saving and loading affect them alike.
  auto expected = loadPng(golden), actual = loadPng(got);
  ASSERT_TRUE(expected) << golden;
  ASSERT_TRUE(actual);
  // The loop below indexes the expected pixels by the actual size, so unequal sizes have to stop
  // the test here.
  ASSERT_EQ(actual->width, expected->width);
  ASSERT_EQ(actual->height, expected->height);
  // Counts channels, not pixels: one pixel wrong in red, green and blue adds 3. A difference of up
  // to 2 is let through as rounding, so 0x20 against 0x22 passes and 0x23 does not.
  int off = 0;
  for (size_t i = 0; i < actual->rgba.size(); ++i)
    if (std::abs(int{actual->rgba[i]} - int{expected->rgba[i]}) > 2) ++off;
  EXPECT_EQ(off, 0) << "see " << got;
  // spot checks that say what the picture holds
  EXPECT_EQ(actual->rgb(1000, 600), 0x101820u);  // the window's backdrop record
  EXPECT_EQ(actual->rgb(45, 45), 0x203040u);     // the title's fill
  EXPECT_EQ(actual->rgb(41, 89), 0xFFFFFFu);     // its inner outline
  // The view puts the figure's box with its top-left corner at the hero's position, so this is the
  // middle of the 30 by 50 box: 400 + 15, 320 + 25.
  EXPECT_EQ(actual->rgb(415, 345), 0xF0F0F0u);   // the character's figure
  // The slot starts at 40, 230 and is 64 wide and high, so its centre is 40 + 32, 230 + 32.
  EXPECT_EQ(actual->rgb(72, 262), 0x40E0E0u);    // the slot's icon, frame 5, centred
  EXPECT_EQ(actual->rgb(46, 326), 0xE040E0u);    // the panel's top-left corner, frame 4
}

}  // namespace
}  // namespace qxn::test
