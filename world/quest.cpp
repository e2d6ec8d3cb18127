// Stand-in for the quests until they are built.
#include "world/quest.h"

namespace qxn::world {

void Quest::reset() {}
void Quest::setWorldVm(std::shared_ptr<script::ScriptVM>) {}
void Quest::update() {}
void Quest::touchNpc(int32_t, int32_t) {}
void Quest::setProgress(int32_t, const std::vector<int32_t>&) {}
void Quest::createWithScript(int32_t, int32_t, int32_t, int32_t, const std::vector<uint8_t>&) {}
void Quest::create(int32_t, int32_t, int32_t, int32_t) {}
void Quest::remove(int32_t) {}
void Quest::attachScript(int32_t, const std::vector<uint8_t>&) {}
void Quest::setVmValue(int32_t, int32_t, int32_t) {}
std::u16string Quest::expandText(int32_t, const std::u16string& text) { return text; }
std::optional<int32_t> Quest::state(int32_t) { return std::nullopt; }
void Quest::setState(int32_t, int32_t) {}
void Quest::removeFirstOfKind1() {}
void Quest::raiseEvent(int32_t) {}

}  // namespace qxn::world
