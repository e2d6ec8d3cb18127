#pragma once
// The program registry's view of the game: the resource manager, the game screen's cacheable script names and
// screen size, the widget toolkit's windows and containers, the world's scene layer and the quests.
#include "script/program_services.h"

namespace qxn::app {

class GameProgramServices : public script::ProgramServices {
 public:
  std::optional<std::vector<uint8_t>> resourceBytes(const std::string& name) override;
  void requestAsync(const std::string& name) override;
  bool isCacheable(const std::u16string& name) override;
  int32_t screenWidth() override;
  int32_t screenHeight() override;
  // A toolkit window of the program.
  std::shared_ptr<script::ScriptWindow> createWindow(script::VMGame& owner, int32_t kind,
                                                     std::shared_ptr<script::IntArray> properties, bool flag,
                                                     const std::u16string& name) override;
  bool noBackdrop() override;
  // The container's own operations; KindError when the objects are not a container and a widget.
  void addChild(const script::Ref& container, const script::Ref& widget) override;
  void insertChild(const script::Ref& container, const script::Ref& widget, int32_t index) override;
  void removeChild(const script::Ref& container, const script::Ref& widget) override;
  // A UI program was added: the quests' event 0x20.
  void raiseQuestEvent(int32_t bit) override;
  // The world's scene layer: its panels' base line, re-based when a UI program opens or closes.
  bool sceneLayerExists() override;
  int32_t sceneBaseOffset() override;
  void sceneProgramLoaded(int32_t value) override;
};

}  // namespace qxn::app
