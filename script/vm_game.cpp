// Stand-in for the script program registry until it is built.
#include "script/vm_game.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/stand_in_trace.h"
#include "net/net_message.h"

namespace qxn::script {
namespace {
std::mutex gMutex;
std::vector<std::shared_ptr<VMGame>> gPrograms;  // index 0 is the top

std::vector<std::shared_ptr<VMGame>> snapshot() {
  std::lock_guard lock(gMutex);
  return gPrograms;
}
}  // namespace

void VMGame::add(std::shared_ptr<VMGame> program) {
  std::lock_guard lock(gMutex);
  gPrograms.insert(gPrograms.begin(), std::move(program));
}

std::shared_ptr<VMGame> VMGame::find(const std::u16string& name) {
  for (const auto& p : snapshot())
    if (p->name() == name) return p;
  return nullptr;
}

bool VMGame::isSceneUncovered(bool withModal) {
  for (const auto& p : snapshot())
    if (p->opaque || (withModal && p->modal)) return false;
  return true;
}

int32_t VMGame::load(const std::u16string& name, int8_t, bool) {
  core::StandInTrace::note("VMGame::load");
  if (!find(name)) add(std::make_shared<VMGame>(name));
  return 0;
}

void VMGame::bringToTop(const std::u16string& name) {
  std::lock_guard lock(gMutex);
  auto it = std::find_if(gPrograms.begin(), gPrograms.end(), [&](const auto& p) { return p->name() == name; });
  if (it == gPrograms.end()) return;
  std::rotate(gPrograms.begin(), it, it + 1);
}

void VMGame::cycleAll() {
  core::StandInTrace::note("VMGame::cycleAll");
  std::lock_guard lock(gMutex);
  std::erase_if(gPrograms, [](const auto& p) { return p->isClosing(); });
}

void VMGame::dispatchInput(net::NetMessage& m) {
  core::StandInTrace::note("VMGame::dispatchInput");
  for (const auto& p : snapshot()) {
    if (p->onInput) p->onInput(m);
    if (m.handled()) return;
  }
}

void VMGame::drawAll(gfx::Graphics&, int32_t, int32_t) { core::StandInTrace::note("VMGame::drawAll"); }

void VMGame::destroyAll() {
  std::lock_guard lock(gMutex);
  gPrograms.clear();
}

}  // namespace qxn::script
