#pragma once
// The scene layer: what scripts place on the screen outside widgets and units (icons, frames, rectangles, bars,
// image-font numbers, moving and animated images, cooldowns, countdowns, rich texts, two scrolling text panels,
// two queued notices and a status line), the touch rectangles scripts register, per-id countdowns, item templates
// (groups) and a table of named objects. One layer lives with the world.
//
// Threads: the game thread creates, changes and updates items; the GL thread draws them inside the paint hand-off
// while the game thread waits, so the tables carry no locks. The two notice queues may be filled by a script that
// a network job resumed elsewhere: they have their own locks. A command to "game_panel" holds the layer's lock,
// then the VM's monitor.
//
// Everything a script hands in is checked: an index outside an array or a table, a division by zero, an object of
// the wrong kind raise the project's errors (the native frame turns them into 0); changes made before stay.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/id_counter.h"
#include "gfx/failure_log.h"
#include "gfx/text_segment.h"
#include "script/object.h"
#include "world/data_holder.h"

namespace qxn::gfx {
class Graphics;
class Font;
}  // namespace qxn::gfx
namespace qxn::res {
class ImageSet;
}
namespace qxn::script {
class ScriptVM;
class MapObject;
}  // namespace qxn::script

namespace qxn::world {

class Unit;

// One drawable. Positions and sizes are 16-bit, the style bytes 8-bit, as scripts expect them to wrap.
struct SceneItem {
  int32_t id = 0;
  int32_t groupId = -1;
  // The template a group instance was made from.
  std::shared_ptr<const SceneItem> templateItem;
  int8_t kind = 0;
  int32_t layer = 0;
  int8_t transform = 0;
  int8_t anchor = 0;
  int16_t x = 0, y = 0;
  int16_t width = 0, height = 0;
  int32_t param1 = 0, param2 = 0;
  script::Ref obj1, obj2, obj3, obj4;
  int32_t counter = 0;
  int32_t stamp = 0;
  bool active = false;
};

// A reusable set of templates (id -1 each) that addItemArray copies into real items.
struct SceneGroup {
  int32_t id = 0;
  std::vector<std::shared_ptr<SceneItem>> templates;
};

// A touch rectangle a script registered.
struct HotRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t ownerId = 0;
  int32_t extra = 0;
  // Moves up with the two text panels.
  bool followPanels = false;
  bool enabled = true;
};

// A panel's line list (obj1): a laid-out line, or a plain text laid out when it is first drawn.
class PanelLines : public script::HostObject {
 public:
  struct Line {
    std::u16string text;
    std::optional<gfx::SegmentList> segments;
  };
  std::string describe() const override { return "PanelLines"; }
  std::vector<Line> lines;
};

// A panel's colour list (obj2), one per line.
class PanelColours : public script::HostObject {
 public:
  std::string describe() const override { return "PanelColours"; }
  std::vector<int32_t> colours;
};

// A text key: colour in the high 32 bits, a class-wide id in the low. Scripts see it as the keys of the panel's
// key map; one key object stands for one line, so the map finds it by identity.
class SceneTextKey : public script::HostObject {
 public:
  explicit SceneTextKey(int64_t v) : value(v) {}
  std::string describe() const override { return std::to_string(value); }
  int64_t value;
};

// A panel's key list (obj3), one per line.
class PanelKeys : public script::HostObject {
 public:
  std::string describe() const override { return "PanelKeys"; }
  std::vector<std::shared_ptr<SceneTextKey>> keys;
};

class SceneLayer : public script::HostObject, public DataHolder, public std::enable_shared_from_this<SceneLayer> {
 public:
  static constexpr int32_t stateWaiting = 1, stateRunning = 3;
  static constexpr int32_t kProgressScale = 10000;
  // Commands to "GameCommand" of "game_panel".
  static constexpr int32_t CMD_PREPARE = 15010, CMD_TARGET = 15020, CMD_TIMER_STOPPED = 15030, CMD_MOVED = 15040,
                           CMD_COUNTDOWN_ENDED = 15060;
  // The panel backdrop's rounded corners: insets of its top rows and of its bottom rows.
  static constexpr std::array<int32_t, 7> kBackdropTop{6, 4, 3, 2, 2, 1, 1};
  static constexpr std::array<int32_t, 1> kBackdropBottom{0};
  static constexpr int32_t kPanelLayoutWidth = 100000;

  // The tables, the status item (kind 17, the first id) and the notice speed.
  SceneLayer();
  ~SceneLayer() override;
  std::string describe() const override { return "SceneLayer"; }

  // Loads "game_panel" as a UI program, keeps its VM and brings "game_init" to the top.
  virtual void init();

  // 0 at creation: only the panels are drawn and the update does nothing more than count.
  int8_t state = 0;
  virtual void setState(int32_t s) { state = static_cast<int8_t>(s); }

  // ---- creation: each returns the new item's id ----
  int32_t addMarker(int32_t layer, int32_t iconId);
  int32_t addItemKind1(int32_t layer, int32_t iconId, int32_t x, int32_t y, int32_t w, int32_t h);
  int32_t addItemKind2(int32_t layer, int32_t set, int32_t frame, int32_t x, int32_t y, int32_t transform,
                       int32_t anchor);
  int32_t addItemKind3(int32_t layer, int32_t colour, int32_t x, int32_t y, int32_t w, int32_t h);
  int32_t addItemKind4(int32_t layer, int32_t colour, int32_t x, int32_t y, int32_t w, int32_t h);
  int32_t addItemKind5(int32_t layer, int32_t colour, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  int32_t addItemKind6(int32_t layer, int32_t colour, int32_t x, int32_t y, int32_t w, int32_t h);
  int32_t addItemKind7(int32_t layer, int32_t set, int32_t baseFrame, int32_t x, int32_t y, int32_t styleA,
                       int32_t styleB, int32_t number);
  // ArithmeticError (nothing created) for distance and period both 0.
  int32_t addItemKind8(int32_t layer, int32_t set, int32_t frame, int32_t x, int32_t y, int32_t transform,
                       int32_t anchor, int32_t axis, int32_t distance, int32_t period);
  // frames: an int array, copied.
  int32_t addItemKind9(int32_t layer, int32_t set, int32_t x, int32_t y, int32_t transform, int32_t anchor,
                       int32_t frameTime, const script::Ref& frames);
  int32_t addItemKind10(int32_t value, int32_t x, int32_t y, int32_t a0, int32_t a1, int32_t a2, int32_t a3,
                        int32_t a4);
  // The frame's size, the position moved by the anchor; the set and frame must exist.
  int32_t addItemKind11(int32_t layer, int32_t set, int32_t frame, int32_t x, int32_t y, int32_t anchor, int32_t key,
                        int32_t coolState, int32_t cover, int32_t colour);
  // Panel A of the given kind (12 scrolls one line sideways).
  int32_t addItemOfKind(int32_t x, int32_t y, int32_t w, int32_t h, int32_t layer, int32_t counter, int32_t value,
                        int32_t kind);
  int32_t addItemOfKindDefault(int32_t x, int32_t y, int32_t w, int32_t h, int32_t layer, int32_t counter,
                               int32_t value) {
    return addItemOfKind(x, y, w, h, layer, counter, value, 12);
  }
  // Panel B.
  int32_t addItemKind13(int32_t x, int32_t y, int32_t w, int32_t h, int32_t layer, int32_t counter, int32_t value);
  int32_t addItemKind14(int32_t layer, int32_t set, int32_t baseFrame, int32_t x, int32_t y, int32_t anchor,
                        int32_t timer, int32_t tag);
  // Queued notices (any thread), then a short pause of the calling thread.
  void addTextItem(int32_t set, int32_t frame, int32_t colour, const std::u16string& text, int32_t layer,
                   int32_t numberSet, int32_t numberBase, int32_t number);
  void addTextItemShort(int32_t set, int32_t frame, int32_t colour, const std::u16string& text, int32_t layer) {
    addTextItem(set, frame, colour, text, layer, -1, -1, -1);
  }
  void addItemKind16(int32_t set, int32_t frame, int32_t numberSet, int32_t numberBase, int32_t number,
                     int32_t layer);
  // The status line (always present); its text is set at once.
  void configureRootItem(int32_t x, int32_t y, int32_t colour, int32_t outlineColour, int32_t anchor, int32_t layer);
  int32_t addFontText(const std::u16string& text, int32_t x, int32_t y, int32_t p3, int32_t anchor, int32_t p5,
                      int32_t p6, int32_t p7, int32_t p8, int32_t layer, std::shared_ptr<gfx::Font> font);
  int32_t addFontTextDefault(const std::u16string& text, int32_t x, int32_t y, int32_t p3, int32_t anchor,
                             int32_t p5, int32_t p6, int32_t p7, int32_t p8, int32_t layer);
  int32_t addItemKind19(int32_t layer, int32_t colour, int32_t x, int32_t y, int32_t w, int32_t h);
  int32_t addItemKind20(int32_t layer, int32_t set, int32_t frame, int32_t x, int32_t y, int32_t transform,
                        int32_t anchor);

  // ---- changes (an absent id does nothing unless said) ----
  void moveItem(int32_t id, int32_t p1, int32_t p2, int32_t dx, int32_t dy);
  // IndexError for an absent id.
  void setItemPosition(int32_t id, int32_t x, int32_t y);
  void setItemNumber(int32_t id, int32_t n);
  void setItemProgress(int32_t id, int32_t value, int32_t max);
  void setKind10Value(int32_t v);
  void setTopValueA(int32_t v);
  void setTopValueB(int32_t v);
  // {x, y less the panels' heights, frame width, frame height}; all -1 when the item, set or frame is missing.
  std::array<int32_t, 4> itemFrameInfo(int32_t id);
  int32_t registerImageSet(std::shared_ptr<res::ImageSet> set);
  // IndexError outside the table.
  void releaseImageSet(int32_t index);

  // ---- removal ----
  void removeItem(int32_t id);
  // The panels, status item, notices, groups, hot rectangles and timers stay.
  void clearItems();

  // ---- groups ----
  int32_t newGroup();
  void addItem(int32_t groupId, int32_t kind, int32_t layer, int32_t transform, int32_t anchor, int32_t x, int32_t y,
               int32_t w, int32_t h, int32_t param1, int32_t param2, const script::Ref& obj1, const script::Ref& obj2,
               int32_t counter, int32_t stamp);
  // A negative template value v takes argument ~v; IndexError outside the arrays (items filled before stay).
  // The first new id, -1 for an empty or absent group.
  int32_t addItemArray(int32_t groupId, int32_t dx, int32_t dy, const script::Ref& ints, const script::Ref& objs);
  void setItemArray(int32_t groupId, int32_t firstId, int32_t dx, int32_t dy, const script::Ref& ints,
                    const script::Ref& objs);
  void removeFromGroup(int32_t groupId, int32_t firstId);
  void clearGroup(int32_t groupId, int32_t firstId);

  // ---- touch rectangles ----
  void addHotRect(int32_t ownerId, int32_t x, int32_t y, int32_t w, int32_t h, bool followPanels, int32_t extra,
                  int32_t anchor);
  void removeHotRects(int32_t ownerId);
  void enableHotRects(int32_t ownerId, bool on);
  void clearHotRects();
  const std::vector<HotRect>& hotRects() const { return hotRects_; }

  // ---- timers per scene id ----
  void startTimer(int32_t id, int32_t start, int32_t duration);
  // With a timer: removes it and sends 15030 {id}; without: nothing.
  void stopTimer(int32_t id);
  int32_t timerOf(int32_t id) const;

  // ---- panels ----
  // The key maps (MapObject) of panel A or B; none without the panel.
  script::Ref topListA() const;
  script::Ref topListB() const;
  // Lines of panel A when which != 0, else of panel B.
  int32_t topChildCount(int32_t which) const { return which != 0 ? panelLineCountA() : panelLineCountB(); }
  virtual int32_t panelLineCountA() const;
  virtual int32_t panelLineCountB() const;
  // The program registry re-bases the panels on a line when it opens or closes a UI program.
  void onProgramLoaded(int32_t y);
  int32_t baseOffset() const;
  void appendTextM(int32_t id, const std::u16string& text, int32_t colour, int32_t max);
  void appendTextN(int32_t id, const std::u16string& text, int32_t colour, int32_t max);

  // ---- array helpers of the natives ----
  // The point in {x, y, w, h}, edges included; IndexError for a shorter array.
  static bool pointInRect(int32_t px, int32_t py, const script::Ref& rect);
  static void fillArray(const script::Ref& ints, int32_t v);

  // ---- DataHolder ----
  script::Ref getData(const std::u16string& name) override;
  void putData(const std::u16string& name, script::Ref value) override;
  void removeData(const std::u16string& name) override;

  // ---- script ----
  // Under the layer's lock, then the VM's monitor: "GameCommand" with {layer handle, command, argument handle}.
  // Before "game_panel" has arrived the VM is looked up by name; without one the command is skipped.
  virtual void gameCommand(int32_t command, const script::Ref& argument);

  // ---- per tick (scene_update.cpp) ----
  // Counts the tick, sorts the list after a change; waiting: 15010 to the script; running: cooldowns, notices,
  // status line. A bad record ends the tick's update (logged once, then counted).
  virtual void update();
  // By layer, a Shell sort on the map view's gaps (its order among equal layers is kept as scripts know it).
  void sortByLayer();
  void updateCooldowns();
  void updateNotices();
  void refreshStatusText();
  static int64_t updateFailureCount();

  // ---- touch picking (scene_pick.cpp) ----
  // {-1, owner, x, y, w, h, extra} for a touch rectangle, {uid, 0 ...} for a unit, {-1, -1, 0 ...} for nothing.
  // ArithmeticError for a screen width of 0; IndexError, NullError or KindError for a unit's or the own role's
  // named data that is short or of the wrong kind.
  virtual std::array<int32_t, 7> pick(int32_t x, int32_t y);
  // Inserts after any candidate of equal distance.
  static void insertCandidate(std::vector<std::shared_ptr<Unit>>& list, const std::shared_ptr<Unit>& unit, int32_t wx,
                              int32_t wy);
  static int32_t pickThreshold();
  // The team table scripts keep (team key -> map of member records, uid first); none until the VM keeps one.
  virtual script::Ref teamMembers(int32_t teamKey) const;
  // One pass over the item layers [lo, hi]: in state 3 the list, the notices and the status line; the panels in
  // every state. A failing item ends the pass (logged once, then counted); the clip and font come back.
  virtual void draw(gfx::Graphics& g, int32_t lo, int32_t hi);
  void drawItem(gfx::Graphics& g, const std::shared_ptr<SceneItem>& item, int32_t lo, int32_t hi);
  // The status line's text: the area's name before its "|", then "(x/16,y/16)" of the own role; "" without area.
  std::u16string statusText() const;

  // ---- state read by tests, the pick and the natives ----
  const std::shared_ptr<script::ScriptVM>& vm() const { return vm_; }
  void setVm(std::shared_ptr<script::ScriptVM> vm) { vm_ = std::move(vm); }
  int32_t frameCount = 0;
  bool needsSort = true;
  int32_t noticeSpeed = 6;
  int32_t panelAId = 0, panelBId = 0;
  int32_t panelBBaseY = 0;
  std::shared_ptr<SceneItem> panelA, panelB;
  std::shared_ptr<SceneItem> statusItem;
  std::shared_ptr<SceneItem> textNoticeSlot, numberNoticeSlot;
  const std::vector<std::shared_ptr<SceneItem>>& drawList() const { return drawList_; }
  std::shared_ptr<SceneItem> findItem(int32_t id) const;
  const std::map<int32_t, SceneGroup>& groups() const { return groups_; }
  const std::map<int32_t, int32_t>& timers() const { return timers_; }
  // The queued notices (copies, under their locks).
  std::vector<std::shared_ptr<SceneItem>> queuedTextNotices() const;
  std::vector<std::shared_ptr<SceneItem>> queuedNumberNotices() const;
  std::shared_ptr<res::ImageSet> imageSet(int32_t index) const;
  size_t imageSetCount() const { return imageSets_.size(); }

  // The pause after queueing a notice: 5 ms unless replaced (tests).
  static void setNoticePause(std::function<void()> pause);
  // Draw failures caught so far (each distinct one was logged once).
  static int64_t drawFailureCount();
  static void resetForTests();

 protected:
  // The notice queues, also taken from by the update.
  std::shared_ptr<SceneItem> takeTextNotice();
  std::shared_ptr<SceneItem> takeNumberNotice();

 private:
  std::shared_ptr<SceneItem> newItem(int8_t kind, int32_t layer);
  int32_t registerItem(const std::shared_ptr<SceneItem>& item);
  std::shared_ptr<SceneItem> makePanel(int32_t x, int32_t y, int32_t w, int32_t h, int32_t layer, int32_t counter,
                                       int32_t value, int32_t kind);
  // Frame item of kinds 2, 8 and 20.
  std::shared_ptr<SceneItem> frameItem(int8_t kind, int32_t layer, int32_t set, int32_t frame, int32_t x, int32_t y,
                                       int32_t transform, int32_t anchor);
  std::shared_ptr<SceneItem> rectItem(int8_t kind, int32_t layer, int32_t colour, int32_t x, int32_t y, int32_t w,
                                      int32_t h);
  void fillFromTemplate(SceneItem& item, const SceneItem& t, int32_t dx, int32_t dy, const script::IntArray* ints,
                        const script::ObjectArray* objs);
  void eraseFromDrawList(int32_t id);
  // The height of panel A when it holds lines plus that of panel B when it does.
  int32_t panelShift() const;
  // Where the notices and following texts sit: on panel A, else B, else B's bottom.
  int32_t panelBase() const;
  void placePanelA();
  void appendWrapped(const std::shared_ptr<SceneItem>& panel, const std::u16string& text, int32_t colour);
  bool inOwnTeam(const Unit& unit);

  // Drawing by kind (scene_draw.cpp).
  res::ImageSet& setAt(int32_t index) const;
  void drawPanels(gfx::Graphics& g, int32_t lo, int32_t hi);
  void drawPanelBackdrop(gfx::Graphics& g, const SceneItem& item);
  void drawMotion(gfx::Graphics& g, SceneItem& item);
  void drawAnimation(gfx::Graphics& g, SceneItem& item);
  void drawIndicator(gfx::Graphics& g, SceneItem& item);
  void drawCooldown(gfx::Graphics& g, SceneItem& item);
  void drawPanelA(gfx::Graphics& g, SceneItem& item, int32_t lo);
  void drawPanelB(gfx::Graphics& g, SceneItem& item, int32_t lo);
  void drawCountdown(gfx::Graphics& g, const std::shared_ptr<SceneItem>& item);
  void drawTextNotice(gfx::Graphics& g, SceneItem& item);
  void drawNumberNotice(gfx::Graphics& g, SceneItem& item);
  void drawStatus(gfx::Graphics& g, SceneItem& item);
  void drawRichText(gfx::Graphics& g, SceneItem& item);

  std::shared_ptr<script::ScriptVM> vm_;
  DataTable dataTable_;
  std::vector<std::shared_ptr<res::ImageSet>> imageSets_;
  std::map<int32_t, SceneGroup> groups_;
  std::unordered_map<int32_t, std::shared_ptr<SceneItem>> items_;
  std::vector<std::shared_ptr<SceneItem>> drawList_;
  // The list pass walks this copy: an item that changes the list while drawn leaves the others drawn once.
  std::vector<std::shared_ptr<SceneItem>> drawWalk_;
  mutable std::mutex textQueueMutex_, numberQueueMutex_;
  std::deque<std::shared_ptr<SceneItem>> textNoticeQueue_, numberNoticeQueue_;
  std::vector<HotRect> hotRects_;
  std::map<int32_t, int32_t> timers_;
  core::IdCounter itemIds_;
  std::recursive_mutex commandMutex_;
};

}  // namespace qxn::world
