#pragma once
// The quests: small programs of their own that the server sends, each run by a VM whose owner is the quest. The
// process keeps them in one list in creation order; every tick the update runs slot 1 of each active quest whose
// event mask meets the events raised since the last update. A quest answers its VM's natives 0x4xxx itself
// (callNative), expands quest texts for the screens, extracts their walking links and keeps its targets' texts and
// done flags, which it reports to "game_panel".
//
// Threads: the game thread runs the quests. The list, the target table and the link list are under one lock that
// is never held while a script runs; the pending events and the touched NPC are atomic.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "script/native_dispatch.h"
#include "script/object.h"
#include "script/vm_host.h"

namespace qxn::script {
class ScriptVM;
class VectorObject;
}  // namespace qxn::script

namespace qxn::world {

// The scripts' shared object table (natives 0x1208-0x120a) as the target refresh reads it: by default the
// script::SharedObjects table; tests install their own; without one, no key names an object.
class QuestObjectTable {
 public:
  virtual ~QuestObjectTable() = default;
  // The object stored under the key, or null; called inside whileHeld.
  virtual script::Ref object(int32_t key) = 0;
  // Runs fn while the table is held against other programs' changes (re-entrant for the same thread).
  virtual void whileHeld(const std::function<void()>& fn) = 0;
};

// One quest's targets as last reported to the panel.
struct QuestTargets {
  // Expanded target texts by index (an entry is null when its expansion was); none until first filled.
  std::optional<std::vector<std::optional<std::u16string>>> texts;
  std::optional<std::vector<int32_t>> done;
  int32_t version = 0;
};

class Quest : public script::HostObject,
              public script::ScriptOwner,
              public std::enable_shared_from_this<Quest> {
 public:
  // Event bits; 8 and 16 exist but nothing raises them.
  static constexpr int32_t EVENT_TICK = 1, EVENT_MOVE = 2, EVENT_TOUCH = 4, EVENT_8 = 8, EVENT_16 = 16,
                           EVENT_UI_PROGRAM = 0x20, EVENT_PROGRESS = 0x40;
  // Kinds reported to "ProcessQuestEvent".
  static constexpr int32_t PANEL_VERSION = 2, PANEL_TEXT = 3, PANEL_DONE = 4;
  // World command that carries natives 0x4007-0x4009.
  static constexpr int32_t CMD_QUEST_NATIVE = 14030;

  Quest(int32_t id, int32_t kind);
  ~Quest() override;
  std::string describe() const override;

  int32_t id() const { return id_; }
  int32_t kind() const { return kind_; }
  int8_t state() const { return state_.load(); }
  void setState(int8_t state) { state_ = state; }
  int32_t eventMask() const { return eventMask_.load(); }
  void setEventMask(int32_t mask) { eventMask_ = mask; }
  // The quest's program, or null without one.
  std::shared_ptr<script::ScriptVM> vm() const;
  std::array<int32_t, 3> progress() const;
  // Copies at most three values from index 0 (ArgumentError for more, nothing changed), raises 0x40 and sends 174
  // with elements 1, 0, 2.
  void setProgress(std::span<const int32_t> values);
  // A word of the program (ScriptVM::loadWord); NullError without a program.
  int32_t vmGlobal(int32_t address) const;
  // The string behind a handle of the quest's program, expanded with the quest's id; NullError for a null handle,
  // KindError for another object. Null when the expansion is.
  std::optional<std::u16string> scriptText(int32_t handle) const;
  // "target<index>" of the program answers exactly 1; NullError without a program.
  bool isTargetDone(int32_t index) const;
  // The quest's natives 0x4000-0x4FFF; an id outside the table gives 0.
  int32_t callNative(int32_t id, script::NativeArgs args);

  // ScriptOwner
  Kind ownerKind() const override { return kQuest; }
  std::string ownerName() const override;
  int32_t questId() const override { return id_; }
  int32_t questNative(script::ScriptVM& vm, int32_t id, script::NativeArgs args) override;

  // ---- the list ----
  // Removes the quest with that id, builds the new one with its program (loaded, linked, slot 0 run) and appends
  // it. Throws when loading, linking or slot 0 fails; the new quest is then not added. a and b have no effect.
  static std::shared_ptr<Quest> create(int32_t id, int32_t kind, int32_t a, int32_t b,
                                       std::span<const uint8_t> script);
  static std::shared_ptr<Quest> createWithoutScript(int32_t id, int32_t kind, int32_t a, int32_t b);
  // A new program for the quest with that id (active or not), put in place only once it loaded, linked and ran its
  // slot 0: on failure (thrown) the quest keeps its program. Nothing without such a quest.
  static void attachScript(int32_t id, std::span<const uint8_t> script);
  static void remove(int32_t id, int32_t a = 0, int32_t b = 0);
  static void removeFirstKind1();
  // A quest taken out of the list with its place, and put back there (a failed swap undoes itself this way).
  struct Place {
    std::shared_ptr<Quest> quest;
    size_t index = 0;
  };
  static std::optional<Place> takeOut(int32_t id);
  static void putBack(const Place& place);
  // The quest swap scripts ask for: the first quest with that id is taken out while the new one loads, links and
  // runs slot 0 (so slot 0 sees the list without it); on success the old one is dropped and the new one appended,
  // on failure (thrown) the old one goes back at its place, whole.
  static std::shared_ptr<Quest> replace(int32_t id, int32_t kind, int32_t a, int32_t b,
                                        std::span<const uint8_t> script);
  // Client reset: the list empties and the touched NPC id becomes -1.
  static void reset();
  // Tests: every quest static back to its start.
  static void resetForTests();
  // First in list order; without includeInactive quests in state 0 are passed over.
  static std::shared_ptr<Quest> find(int32_t id, bool includeInactive);
  static std::vector<std::shared_ptr<Quest>> quests();

  // ---- events ----
  static void raiseEvent(int32_t bits);
  static int32_t pendingEvents();
  static void update();
  static void setWorldVm(std::shared_ptr<script::ScriptVM> vm);
  static std::shared_ptr<script::ScriptVM> worldVm();
  // "QuestTouchNpc" of "game_world" with {id, uid}; an answer of exactly 1 records the NPC and raises 4.
  // StateError when "game_world" is not loaded.
  static void touchNpc(int32_t npcId, int32_t npcUid);
  static int32_t touchedNpcId();
  static int32_t touchedNpcUid();
  // storeWord in the program of the quest with that id (active or not); NullError without the quest or program.
  static void setVmValue(int32_t id, int32_t address, int32_t value);

  // ---- texts, links and targets ----
  // The text with its placeholders filled and its markup turned into the interface's; null when a value needs the
  // quest and no quest has the id. Malformed markup and non-numbers fail with a project error.
  static std::optional<std::u16string> expandText(int32_t questId, std::u16string_view text);
  // Appends the text's link records {label handle, ..., x, y} to out by the mode params[1] (NPC ids params[6],
  // params[7]); labels are registered in caller. ArgumentError for fewer than 8 params.
  static void parseTextLinks(std::span<const int32_t> params, std::u16string_view text, script::VectorObject& out,
                             script::ScriptVM& caller);
  // Each request {quest id, version, -, -, key}: first fill, version change (2), done change (4), text change (3).
  // A failure ends the refresh with "[EXC@Quest:999] "; requests before it stay applied.
  static void refreshTargets(script::VectorObject& requests);
  // "ProcessQuestEvent" of "game_panel" with {questId, kind, value}; nothing when it is not loaded.
  static void processEvent(int32_t questId, int32_t kind, int32_t value);
  static std::optional<QuestTargets> targets(int32_t questId);
  static void setObjectTable(std::shared_ptr<QuestObjectTable> table);
  // Back to the scripts' shared table.
  static void useSharedObjectTable();

 private:
  static std::shared_ptr<script::ScriptVM> buildProgram(const std::shared_ptr<Quest>& quest,
                                                        std::span<const uint8_t> script);
  // The target table and the link list back to empty (quest_text.cpp owns them).
  static void resetTextState();

  const int32_t id_;
  const int32_t kind_;
  std::atomic<int8_t> state_{0};
  mutable std::mutex mutex_;  // vm_ and progress_
  std::shared_ptr<script::ScriptVM> vm_;
  std::atomic<int32_t> eventMask_{0};
  std::array<int32_t, 3> progress_{};
};

}  // namespace qxn::world
