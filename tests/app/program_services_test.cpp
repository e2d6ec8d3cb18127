// The registry's view of the game screen.
#include <gtest/gtest.h>

#include "app/program_services.h"
#include "game/game_screen.h"
#include "script/vm_game.h"
#include "support/script_programs.h"
#include "ui/widget_container.h"
#include "ui/window.h"
#include "world/quest.h"

namespace qxn::app {
namespace {

// The services object is made before the screen statics change, so each answer has to be read live
// and not captured at construction.
TEST(GameProgramServicesTest, AnswersFromTheGameScreen) {
  GameProgramServices services;
  game::GameScreen::cachedProgramNames = {u"ui_bag"};
  EXPECT_TRUE(services.isCacheable(u"ui_bag"));
  EXPECT_FALSE(services.isCacheable(u"ui_shop"));
  game::GameScreen::screenWidth = 0;
  game::GameScreen::screenHeight = 0;
  // With both sizes still 0 the services answer a default width of 1520; once the screen holds
  // 1280 by 600, those numbers come through instead.
  EXPECT_EQ(services.screenWidth(), 1520);  // before the screen knows its size
  game::GameScreen::screenWidth = 1280;
  game::GameScreen::screenHeight = 600;
  EXPECT_EQ(services.screenWidth(), 1280);
  EXPECT_EQ(services.screenHeight(), 600);
  // These statics outlive the test, so they are put back to empty and zero for whichever test runs
  // next.
  game::GameScreen::cachedProgramNames.clear();
  game::GameScreen::screenWidth = 0;
  game::GameScreen::screenHeight = 0;
}

// Pending events add up as bits: EVENT_TICK is there after the plain program, and the kUi program
// adds EVENT_UI_PROGRAM beside it. The services are installed before any program is added.
TEST(GameProgramServicesTest, AddingAUiProgramRaisesTheQuestEvent) {
  world::Quest::resetForTests();
  script::VMGame::resetForTests();
  script::VMGame::setGameThread();
  script::ProgramServices::set(std::make_shared<GameProgramServices>());
  game::testing_programs::addProgram(u"game_plain", script::VMGame::kPlain);
  EXPECT_EQ(world::Quest::pendingEvents(), world::Quest::EVENT_TICK);
  game::testing_programs::addProgram(u"ui_bag", script::VMGame::kUi);
  EXPECT_EQ(world::Quest::pendingEvents(), world::Quest::EVENT_TICK | world::Quest::EVENT_UI_PROGRAM);
  script::VMGame::resetForTests();
  script::ProgramServices::reset();
  world::Quest::resetForTests();
}

TEST(GameProgramServicesTest, ChildrenGoThroughTheContainer) {
  GameProgramServices services;
  auto box = ui::Widget::create<ui::WidgetContainer>(nullptr, 0, script::makeIntArray(36), u"box");
  auto a = ui::Widget::create<ui::Widget>(nullptr, 0, script::makeIntArray(36), u"a");
  auto b = ui::Widget::create<ui::Widget>(nullptr, 0, script::makeIntArray(36), u"b");
  services.addChild(box, a);
  // Inserting at index 0 puts b ahead of a, so removing b moves a from index 1 to 0.
  services.insertChild(box, b, 0);
  ASSERT_EQ(box->childCount(), 2u);
  EXPECT_EQ(box->childAt(0), b);
  services.removeChild(box, b);
  EXPECT_EQ(box->childAt(0), a);
  // A plain widget cannot be the parent and an integer cannot be the child; either mistake throws
  // KindError.
  EXPECT_THROW(services.addChild(a, b), KindError);
  EXPECT_THROW(services.addChild(box, script::makeInt(3)), KindError);
}

TEST(GameProgramServicesTest, ProgramWindowsAreToolkitWindows) {
  script::ProgramServices::set(std::make_shared<GameProgramServices>());
  auto program = std::make_shared<script::VMGame>(u"p", script::VMGame::kUi);
  auto window = program->createWindow(0, script::makeIntArray(36), true, u"w");
  auto* w = dynamic_cast<ui::Window*>(window.get());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(window->isModal());
  EXPECT_FALSE(window->isVisible());  // created hidden
  EXPECT_EQ(w->owner(), program);
  // Bringing the window to the front is also what makes it visible.
  program->bringWindowToFront(window);
  EXPECT_TRUE(w->isVisible());
  ui::Window::noBackdrop = true;
  EXPECT_TRUE(script::ProgramServices::get()->noBackdrop());
  ui::Window::noBackdrop = false;
  program->closeWindow(window);
  // The local window pointer still holds the object, so w can be read after the close.
  EXPECT_TRUE(w->isDestroyed());
  script::ProgramServices::reset();
}

}  // namespace
}  // namespace qxn::app
