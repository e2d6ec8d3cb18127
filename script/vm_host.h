#pragma once
// What a VM needs of the rest of the client, behind one replaceable interface: the program registry (libraries by
// name), the world's sync request for quest globals, the display (making the game screen current again) and the
// widget lookup. The default host finds programs and widgets in the program registry and does nothing else; the
// subsystems that own the rest install the real one at start-up and tests install recorders.
#include <cstdint>
#include <memory>
#include <string>

#include "script/native_dispatch.h"
#include "script/object.h"

namespace qxn::script {

class ScriptVM;

// The object a VM belongs to: a program, a data holder or a quest.
class ScriptOwner {
 public:
  enum Kind : int32_t { kProgram = 0, kDataHolder = 1, kQuest = 2 };
  virtual ~ScriptOwner() = default;
  virtual Kind ownerKind() const { return kProgram; }
  // The program's name, or the owner's text form; used in log lines.
  virtual std::string ownerName() const = 0;
  // A quest's id, sent with every report of a global write.
  virtual int32_t questId() const { return 0; }
  // A quest's own natives (ids 0x4xxx); 0 for other owners.
  virtual int32_t questNative(ScriptVM& vm, int32_t id, NativeArgs args);
};

class VmHost {
 public:
  virtual ~VmHost() = default;
  // The VM of the loaded program with this name, or null (the registry's find).
  virtual std::shared_ptr<ScriptVM> findProgram(const std::u16string& name);
  // The world-sync request 162 a quest sends after each write of a global.
  virtual void reportQuestGlobal(int32_t questId, int32_t index, int32_t value);
  // Makes the game screen the current displayable again.
  virtual void showGameScreen();
  // The widget with this unique id (element 29 of its property array), or null.
  virtual Ref widgetById(int32_t id);

  static std::shared_ptr<VmHost> get();
  static void set(std::shared_ptr<VmHost> host);
  static void reset();
};

}  // namespace qxn::script
