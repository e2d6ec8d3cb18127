/*
 * Default host behaviour, answered from the program registry, and the process-wide slot that holds
 * the current host. Replacing the host with null installs a fresh default, so get never returns
 * null.
 */
#include "script/vm_host.h"

#include <mutex>

#include "script/vm_game.h"

namespace qxn::script {

namespace {
std::mutex hostMutex;
std::shared_ptr<VmHost>& hostSlot() {
  static std::shared_ptr<VmHost> host = std::make_shared<VmHost>();
  return host;
}
}  // namespace

int32_t ScriptOwner::questNative(ScriptVM&, int32_t, NativeArgs) { return 0; }

std::shared_ptr<ScriptVM> VmHost::findProgram(const std::u16string& name) {
  std::shared_ptr<VMGame> program = VMGame::find(name);
  return program ? program->vm() : nullptr;
}
void VmHost::reportQuestGlobal(int32_t, int32_t, int32_t) {}
void VmHost::showGameScreen() {}
Ref VmHost::widgetById(int32_t id) { return VMGame::widgetById(id); }

std::shared_ptr<VmHost> VmHost::get() {
  // The pointer is copied under the lock, so a caller's host stays alive even if set replaces it
  // meanwhile.
  std::lock_guard lock(hostMutex);
  return hostSlot();
}

void VmHost::set(std::shared_ptr<VmHost> host) {
  std::lock_guard lock(hostMutex);
  hostSlot() = host ? std::move(host) : std::make_shared<VmHost>();
}

void VmHost::reset() { set(nullptr); }

}  // namespace qxn::script
