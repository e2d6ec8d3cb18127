#include "app/program_services.h"

#include "game/game_screen.h"
#include "res/resource_manager.h"
#include "script/vm_game.h"
#include "ui/widget_container.h"
#include "ui/window.h"
#include "world/game_world.h"
#include "world/quest.h"

namespace qxn::app {

std::optional<std::vector<uint8_t>> GameProgramServices::resourceBytes(const std::string& name) {
  return game::GameScreen::resourceManager()->getResourceBytes(name);
}

void GameProgramServices::requestAsync(const std::string& name) {
  game::GameScreen::resourceManager()->requestAsync(name);
}

// The registry calls these on the game thread, which owns the game screen's settings.
bool GameProgramServices::isCacheable(const std::u16string& name) {
  return game::GameScreen::cachedProgramNames.count(name) != 0;
}

int32_t GameProgramServices::screenWidth() {
  int32_t w = game::GameScreen::screenWidth;
  return w > 0 ? w : ProgramServices::screenWidth();
}

int32_t GameProgramServices::screenHeight() {
  int32_t h = game::GameScreen::screenHeight;
  return h > 0 ? h : ProgramServices::screenHeight();
}

std::shared_ptr<script::ScriptWindow> GameProgramServices::createWindow(script::VMGame& owner, int32_t kind,
                                                                        std::shared_ptr<script::IntArray> properties,
                                                                        bool flag, const std::u16string& name) {
  return ui::Widget::create<ui::Window>(owner.shared_from_this(), kind, std::move(properties), flag, name);
}

bool GameProgramServices::noBackdrop() { return ui::Window::noBackdrop; }

namespace {
std::shared_ptr<world::SceneLayer> sceneLayer() {
  std::shared_ptr<world::GameWorld> w = world::GameWorld::instance();
  return w ? w->sceneLayer() : nullptr;
}
}  // namespace

bool GameProgramServices::sceneLayerExists() { return sceneLayer() != nullptr; }

int32_t GameProgramServices::sceneBaseOffset() {
  auto layer = sceneLayer();
  return layer ? layer->baseOffset() : ProgramServices::sceneBaseOffset();
}

void GameProgramServices::sceneProgramLoaded(int32_t value) {
  if (auto layer = sceneLayer()) layer->onProgramLoaded(value);
}

namespace {
std::shared_ptr<ui::Widget> widgetOf(const script::Ref& ref) {
  auto w = std::dynamic_pointer_cast<ui::Widget>(ref);
  if (!w) throw KindError("expected a widget, got " + (ref ? ref->describe() : std::string("null")));
  return w;
}
ui::WidgetContainer& containerOf(const script::Ref& ref) {
  auto* c = dynamic_cast<ui::WidgetContainer*>(ref.get());
  if (!c) throw KindError("expected a widget container, got " + (ref ? ref->describe() : std::string("null")));
  return *c;
}
}  // namespace

void GameProgramServices::addChild(const script::Ref& container, const script::Ref& widget) {
  containerOf(container).addChild(widgetOf(widget));
}

void GameProgramServices::insertChild(const script::Ref& container, const script::Ref& widget, int32_t index) {
  containerOf(container).insertChild(widgetOf(widget), index);
}

void GameProgramServices::removeChild(const script::Ref& container, const script::Ref& widget) {
  containerOf(container).removeChild(widgetOf(widget));
}

void GameProgramServices::raiseQuestEvent(int32_t bit) { world::Quest::raiseEvent(bit); }

}  // namespace qxn::app
