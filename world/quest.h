#pragma once
// Stand-in for the quests until they are built: the calls the world and the game screen make.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qxn::script {
class ScriptVM;
}

namespace qxn::world {

class Quest {
 public:
  static void reset();
  static void setWorldVm(std::shared_ptr<script::ScriptVM> vm);
  static void update();
  static void touchNpc(int32_t id, int32_t uid);
  static void setProgress(int32_t quest, const std::vector<int32_t>& values);
  // Throws when the quest cannot be made.
  static void createWithScript(int32_t a, int32_t b, int32_t c, int32_t d, const std::vector<uint8_t>& bytes);
  static void create(int32_t a, int32_t b, int32_t c, int32_t d);
  static void remove(int32_t id);
  static void attachScript(int32_t id, const std::vector<uint8_t>& bytes);
  static void setVmValue(int32_t id, int32_t address, int32_t value);
  static std::u16string expandText(int32_t id, const std::u16string& text);
  // State byte of the quest, none without such a quest.
  static std::optional<int32_t> state(int32_t id);
  static void setState(int32_t id, int32_t state);
  static void removeFirstOfKind1();
  // Marks event bits pending for the quests' next update.
  static void raiseEvent(int32_t bits);
};

}  // namespace qxn::world
