// The quest list, its lifecycle and the events that run the quests' programs.
#include "world/quest.h"

#include <algorithm>

#include "platform/errors.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "world/world_sync.h"

namespace qxn::world {
namespace {

// A quest's VM that remembers whether its last run failed: execute logs a failure itself, and creation must
// still tell its caller that slot 0 did not run through.
class QuestVm : public script::ScriptVM {
 public:
  using ScriptVM::ScriptVM;
  // Stays true once set; buildProgram reads it on a fresh VM right after slot 0.
  bool failed = false;
  std::string failure;

 protected:
  void onExecuteError(const std::exception& e) override {
    failed = true;
    failure = script::errorText(e);
    ScriptVM::onExecuteError(e);
  }
};

std::mutex gMutex;  // the list
std::vector<std::shared_ptr<Quest>> gList;
// Starts with the tick bit, so a quest whose mask has that bit runs on each update.
std::atomic<int32_t> gPending{Quest::EVENT_TICK};
std::atomic<int32_t> gTouchedId{-1};
std::atomic<int32_t> gTouchedUid{-1};
std::mutex gWorldVmMutex;
std::shared_ptr<script::ScriptVM> gWorldVm;

// Call with gMutex held and a valid index. The pointer is handed back so that the caller decides
// when the quest is released.
std::shared_ptr<Quest> unlink(size_t index) {
  std::shared_ptr<Quest> q = std::move(gList[index]);
  gList.erase(gList.begin() + static_cast<std::ptrdiff_t>(index));
  return q;
}

// Takes the first quest that matches out of the list; it is freed outside the lock.
template <class Match>
std::shared_ptr<Quest> removeFirst(Match match) {
  // The match runs under this lock, so it must not call anything that takes gMutex.
  std::lock_guard lock(gMutex);
  auto it = std::find_if(gList.begin(), gList.end(), [&](const auto& q) { return match(*q); });
  return it == gList.end() ? nullptr : unlink(static_cast<size_t>(it - gList.begin()));
}

void append(std::shared_ptr<Quest> quest) {
  std::lock_guard lock(gMutex);
  gList.push_back(std::move(quest));
}
}  // namespace

Quest::Quest(int32_t id, int32_t kind) : id_(id), kind_(kind) {}
Quest::~Quest() = default;

std::string Quest::describe() const { return "Quest " + std::to_string(id_); }
std::string Quest::ownerName() const { return "quest" + std::to_string(id_); }

std::shared_ptr<script::ScriptVM> Quest::vm() const {
  std::lock_guard lock(mutex_);
  return vm_;
}

std::array<int32_t, 3> Quest::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

// Fewer than three values leave the rest as they were: {7, 8} over {1, 2, 3} gives {7, 8, 3},
// which is sent as 8, 7, 3.
void Quest::setProgress(std::span<const int32_t> values) {
  if (values.size() > progress_.size()) {
    throw ArgumentError("quest progress of " + std::to_string(values.size()) + " values");
  }
  std::array<int32_t, 3> p;
  {
    std::lock_guard lock(mutex_);
    std::copy(values.begin(), values.end(), progress_.begin());
    // A copy taken under the lock, so the event and the message go out without holding it and
    // still carry one consistent state.
    p = progress_;
  }
  raiseEvent(EVENT_PROGRESS);
  WorldSync::sendQuestProgress(id_, p[1], p[0], p[2]);
}

int32_t Quest::vmGlobal(int32_t address) const {
  // The local pointer keeps the program alive if attachScript swaps it during the read.
  auto program = vm();
  if (!program) throw NullError("quest " + std::to_string(id_) + " has no program");
  std::lock_guard lock(program->monitor());
  return program->loadWord(address);
}

int32_t Quest::questNative(script::ScriptVM&, int32_t id, script::NativeArgs args) { return callNative(id, args); }

// ---- the list ----

std::shared_ptr<script::ScriptVM> Quest::buildProgram(const std::shared_ptr<Quest>& quest,
                                                      std::span<const uint8_t> script) {
  auto vm = std::make_shared<QuestVm>(quest);
  vm->load(script);
  vm->linkLibraries();
  vm->callSlot(script::ScriptVM::kSlotInit);
  // Turns the recorded failure into an exception, so none of the callers installs a program whose
  // slot 0 failed.
  if (vm->failed) throw StateError("quest " + std::to_string(quest->id()) + " slot 0: " + vm->failure);
  return vm;
}

std::shared_ptr<Quest> Quest::create(int32_t id, int32_t kind, int32_t a, int32_t b,
                                     std::span<const uint8_t> script) {
  // The old quest goes before the new program is built, so a failure below leaves neither in the
  // list; replace is the variant that restores the old one.
  remove(id, a, b);
  auto quest = std::make_shared<Quest>(id, kind);
  // not in the list while its slot 0 runs
  auto vm = buildProgram(quest, script);
  {
    std::lock_guard lock(quest->mutex_);
    quest->vm_ = std::move(vm);
  }
  append(quest);
  return quest;
}

std::shared_ptr<Quest> Quest::replace(int32_t id, int32_t kind, int32_t, int32_t, std::span<const uint8_t> script) {
  // Keeps both the quest and its index, which the catch block needs to undo the removal.
  const std::optional<Place> old = takeOut(id);
  try {
    auto quest = std::make_shared<Quest>(id, kind);
    auto vm = buildProgram(quest, script);
    {
      std::lock_guard lock(quest->mutex_);
      quest->vm_ = std::move(vm);
    }
    append(quest);
    return quest;
  } catch (...) {
    // Empty when no quest had the id; then there is nothing to restore and the error just goes on
    // to the caller.
    if (old) putBack(*old);
    throw;
  }
}

std::shared_ptr<Quest> Quest::createWithoutScript(int32_t id, int32_t kind, int32_t a, int32_t b) {
  remove(id, a, b);
  auto quest = std::make_shared<Quest>(id, kind);
  append(quest);
  return quest;
}

void Quest::attachScript(int32_t id, std::span<const uint8_t> script) {
  std::shared_ptr<Quest> quest = find(id, true);
  if (!quest) return;
  // Built completely before the quest is touched, so an exception here leaves its present program
  // in place.
  auto vm = buildProgram(quest, script);
  // Declared outside the locked block, so the replaced program is released after the quest's
  // mutex.
  std::shared_ptr<script::ScriptVM> old;
  {
    std::lock_guard lock(quest->mutex_);
    old = std::exchange(quest->vm_, std::move(vm));
  }
}

void Quest::remove(int32_t id, int32_t, int32_t) {
  removeFirst([id](const Quest& q) { return q.id() == id; });
}

void Quest::removeFirstKind1() {
  removeFirst([](const Quest& q) { return q.kind() == 1; });
}

// Search and removal share one lock, so the index returned is the quest's place at the moment it
// left.
std::optional<Quest::Place> Quest::takeOut(int32_t id) {
  std::lock_guard lock(gMutex);
  for (size_t i = 0; i < gList.size(); ++i)
    if (gList[i]->id() == id) return Place{unlink(i), i};
  return std::nullopt;
}

void Quest::putBack(const Place& place) {
  if (!place.quest) return;
  std::lock_guard lock(gMutex);
  // The list may have shrunk while the new quest's slot 0 ran: an old index of 5 in a list of 3
  // puts the quest at the end.
  const size_t at = std::min(place.index, gList.size());
  gList.insert(gList.begin() + static_cast<std::ptrdiff_t>(at), place.quest);
}

void Quest::reset() {
  std::vector<std::shared_ptr<Quest>> gone;
  {
    std::lock_guard lock(gMutex);
    // The swap empties the list under the lock, while the quests themselves are released when gone
    // leaves scope, after the unlock.
    gone.swap(gList);
  }
  gTouchedId = -1;
}

void Quest::resetForTests() {
  reset();
  gPending = EVENT_TICK;
  gTouchedUid = -1;
  setWorldVm(nullptr);
  resetTextState();
}

std::shared_ptr<Quest> Quest::find(int32_t id, bool includeInactive) {
  std::lock_guard lock(gMutex);
  for (const auto& q : gList)
    if (q->id() == id && (includeInactive || q->state() != 0)) return q;
  return nullptr;
}

std::vector<std::shared_ptr<Quest>> Quest::quests() {
  std::lock_guard lock(gMutex);
  // Returns a copy, so the caller can walk it without the lock while the list changes; the quests
  // in it stay alive.
  return gList;
}

// ---- events ----

void Quest::raiseEvent(int32_t bits) { gPending.fetch_or(bits); }
int32_t Quest::pendingEvents() { return gPending.load(); }

void Quest::update() {
  // By index with the size read again: a quest's program may remove or re-create quests, and the quest that runs
  // is held meanwhile. Events raised here reach only the quests after the raising one.
  for (size_t i = 0;; ++i) {
    std::shared_ptr<Quest> q;
    {
      std::lock_guard lock(gMutex);
      if (i >= gList.size()) break;
      q = gList[i];
    }
    // The pending bits are read anew for each quest, which is how an event raised by one program
    // reaches those later in the same pass.
    if (q->state() == 0 || (q->eventMask() & gPending.load()) == 0) continue;
    // an active quest without a program has nothing to run
    if (auto program = q->vm()) program->callSlot(script::ScriptVM::kSlotCycle);
  }
  // Raised events last for one pass and only the tick bit remains. The touched NPC id ends with
  // them, but its uid keeps its last value.
  gPending = EVENT_TICK;
  gTouchedId = -1;
}

void Quest::setWorldVm(std::shared_ptr<script::ScriptVM> vm) {
  std::lock_guard lock(gWorldVmMutex);
  gWorldVm = std::move(vm);
}

std::shared_ptr<script::ScriptVM> Quest::worldVm() {
  std::lock_guard lock(gWorldVmMutex);
  return gWorldVm;
}

void Quest::touchNpc(int32_t npcId, int32_t npcUid) {
  auto program = script::VMGame::find(u"game_world");
  auto vm = program ? program->vm() : nullptr;
  if (!vm) throw StateError("program game_world is not loaded");
  const int32_t args[] = {npcId, npcUid};
  int32_t answer;
  {
    // Held across the call so that no other user of this monitor enters the program before the
    // answer is back.
    std::lock_guard lock(vm->monitor());
    answer = vm->callByName(u"QuestTouchNpc", args);
  }
  if (answer != 1) return;
  // Both ids are stored before the event is raised, so a quest woken by the touch bit finds them
  // already set.
  gTouchedId = npcId;
  gTouchedUid = npcUid;
  raiseEvent(EVENT_TOUCH);
}

int32_t Quest::touchedNpcId() { return gTouchedId.load(); }
int32_t Quest::touchedNpcUid() { return gTouchedUid.load(); }

void Quest::setVmValue(int32_t id, int32_t address, int32_t value) {
  std::shared_ptr<Quest> quest = find(id, true);
  if (!quest) throw NullError("no quest " + std::to_string(id));
  auto program = quest->vm();
  if (!program) throw NullError("quest " + std::to_string(id) + " has no program");
  // The same monitor that vmGlobal takes, so a read and a write of the program's words do not
  // overlap.
  std::lock_guard lock(program->monitor());
  // the VM reports a global's store to the server itself
  program->storeWord(address, value);
}

}  // namespace qxn::world
