/*
 * Keeps a scene's drawable items, image sets, touch rectangles, timers and named data, and sends
 * commands to a script program. newItem builds an item, the caller fills its general-purpose slots
 * according to its kind, and registerItem files it by id and on the draw list. Notices take
 * another path, through two mutex-guarded queues. Groups hold templates from which runs of items
 * are created, refilled and removed together by id range. Two text panels are stacked, A above B,
 * and other positions depend on which of them hold lines. init looks up the script VM that
 * gameCommand uses.
 */
#include "world/scene_layer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/countdown_timer.h"
#include "core/geometry.h"
#include "core/int32_ops.h"
#include "gfx/font.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "platform/errors.h"
#include "res/image_set.h"
#include "res/map_stage.h"
#include "script/host_objects.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "world/game_world.h"
#include "world/own_role.h"
#include "world/unit_view.h"

namespace qxn::world {
namespace {

// Items keep positions and sizes in 16 bits, so sums are worked out in 32 bits first and narrowed
// here as the last step.
int16_t s16(int32_t v) { return static_cast<int16_t>(core::toInt16(v)); }
int8_t s8(int32_t v) { return static_cast<int8_t>(core::toInt8(v)); }

// Digits and the minus sign are ASCII, so widening each char separately gives valid UTF-16.
std::u16string decimal(int32_t n) {
  const std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// Numbers the panels' text keys across every layer.
core::IdCounter gTextKeys;

std::mutex gPauseMutex;
// Shared by all layers. While it is empty, pauseAfterNotice falls back to a 5 ms sleep.
std::function<void()> gNoticePause;

// Copies the hook under the lock but runs it after the lock is released. A slow hook therefore
// does not hold up setNoticePause, and a hook may call setNoticePause itself without deadlock.
void pauseAfterNotice() {
  std::function<void()> pause;
  {
    std::lock_guard lock(gPauseMutex);
    pause = gNoticePause;
  }
  if (pause)
    pause();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Takes its values by copy or move, so the array it builds shares no storage with the caller's
// vector.
std::shared_ptr<script::IntArray> ints(std::vector<int32_t> values) {
  return std::make_shared<script::IntArray>(std::move(values));
}

}  // namespace

// The status item has an id but is not registered, so findItem does not return it and clearItems
// leaves it alone.
SceneLayer::SceneLayer() {
  statusItem = newItem(17, 0);
}

SceneLayer::~SceneLayer() = default;

void SceneLayer::init() {
  // A load would replace a "game_panel" already running; one still being fetched is looked up by the commands.
  std::shared_ptr<script::VMGame> program = script::VMGame::find(u"game_panel");
  if (!program) {
    // A result of zero or below is not used as an id; the program is looked up by name again. If
    // that finds nothing too, vm_ stays unset and gameCommand repeats the lookup later.
    const int32_t id = script::VMGame::load(u"game_panel", script::VMGame::kUi);
    program = id > 0 ? script::VMGame::findById(id) : script::VMGame::find(u"game_panel");
  }
  if (program) vm_ = program->vm();
  script::VMGame::bringToTop(u"game_init");
}

// ---- creation ----

std::shared_ptr<SceneItem> SceneLayer::newItem(int8_t kind, int32_t layer) {
  // The new item has an id but is in neither items_ nor drawList_ until registerItem is called, so
  // a caller can finish filling it first.
  auto item = std::make_shared<SceneItem>();
  item->id = itemIds_.nextId();
  item->kind = kind;
  item->layer = layer;
  return item;
}

// Both containers share the same object, so a change made through findItem is seen on the draw
// list as well. The item goes to the end whatever its layer, hence the request to sort.
int32_t SceneLayer::registerItem(const std::shared_ptr<SceneItem>& item) {
  items_[item->id] = item;
  drawList_.push_back(item);
  needsSort = true;
  return item->id;
}

// Puts the set index in param1 and the frame in param2, the layout itemFrameInfo relies on when it
// reads an item back.
std::shared_ptr<SceneItem> SceneLayer::frameItem(int8_t kind, int32_t layer, int32_t set, int32_t frame, int32_t x,
                                                 int32_t y, int32_t transform, int32_t anchor) {
  auto item = newItem(kind, layer);
  item->param1 = set;
  item->param2 = frame;
  item->x = s16(x);
  item->y = s16(y);
  item->transform = s8(transform);
  item->anchor = s8(anchor);
  return item;
}

std::shared_ptr<SceneItem> SceneLayer::rectItem(int8_t kind, int32_t layer, int32_t colour, int32_t x, int32_t y,
                                                int32_t w, int32_t h) {
  auto item = newItem(kind, layer);
  item->param1 = colour;
  item->x = s16(x);
  item->y = s16(y);
  item->width = s16(w);
  item->height = s16(h);
  return item;
}

int32_t SceneLayer::addMarker(int32_t layer, int32_t iconId) {
  auto item = newItem(0, layer);
  item->param1 = iconId;
  return registerItem(item);
}

// Here param1 carries the icon id, in the slot that other rectangle kinds use for a colour.
int32_t SceneLayer::addItemKind1(int32_t layer, int32_t iconId, int32_t x, int32_t y, int32_t w, int32_t h) {
  return registerItem(rectItem(1, layer, iconId, x, y, w, h));
}

int32_t SceneLayer::addItemKind2(int32_t layer, int32_t set, int32_t frame, int32_t x, int32_t y, int32_t transform,
                                 int32_t anchor) {
  return registerItem(frameItem(2, layer, set, frame, x, y, transform, anchor));
}

int32_t SceneLayer::addItemKind3(int32_t layer, int32_t colour, int32_t x, int32_t y, int32_t w, int32_t h) {
  return registerItem(rectItem(3, layer, colour, x, y, w, h));
}

int32_t SceneLayer::addItemKind4(int32_t layer, int32_t colour, int32_t x, int32_t y, int32_t w, int32_t h) {
  return registerItem(rectItem(4, layer, colour, x, y, w, h));
}

// Takes two corner points and stores the second as a difference, which may be negative: from
// (10,20) to (4,50) gives width -6 and height 30.
int32_t SceneLayer::addItemKind5(int32_t layer, int32_t colour, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return registerItem(rectItem(5, layer, colour, x1, y1, core::wrapSub(x2, x1), core::wrapSub(y2, y1)));
}

int32_t SceneLayer::addItemKind6(int32_t layer, int32_t colour, int32_t x, int32_t y, int32_t w, int32_t h) {
  auto item = rectItem(6, layer, colour, x, y, w, h);
  // Starts at the full scale, the same value setItemProgress stores when value equals max.
  item->param2 = kProgressScale;
  return registerItem(item);
}

// The two style values land in the transform and anchor slots. The number is kept as decimal text
// in obj1, which setItemNumber later replaces.
int32_t SceneLayer::addItemKind7(int32_t layer, int32_t set, int32_t baseFrame, int32_t x, int32_t y, int32_t styleA,
                                 int32_t styleB, int32_t number) {
  auto item = frameItem(7, layer, set, baseFrame, x, y, styleA, styleB);
  item->obj1 = script::makeString(decimal(number));
  return registerItem(item);
}

int32_t SceneLayer::addItemKind8(int32_t layer, int32_t set, int32_t frame, int32_t x, int32_t y, int32_t transform,
                                 int32_t anchor, int32_t axis, int32_t distance, int32_t period) {
  // the steps first: a motion that cannot step spends no id
  const int32_t g = core::Geometry::gcd(distance, period);
  // Reduces distance over period to lowest terms, so the motion uses whole steps: distance 6 and
  // period 4 share the divisor 2, giving a step of 3 and an interval of 2.
  const int32_t step = core::checkedDiv(distance, g), interval = core::checkedDiv(period, g);
  auto item = frameItem(8, layer, set, frame, x, y, transform, anchor);
  const int32_t start = axis == 0 ? item->x : item->y;
  // Slot order is axis, step, interval, distance, end position and starting frame. Axis 0 starts
  // from x and any other value from y, read back after narrowing; a start of 100 with distance 40
  // stores 140 as the end.
  item->obj1 = ints({axis, step, interval, distance, core::wrapAdd(start, distance), frameCount});
  return registerItem(item);
}

int32_t SceneLayer::addItemKind9(int32_t layer, int32_t set, int32_t x, int32_t y, int32_t transform, int32_t anchor,
                                 int32_t frameTime, const script::Ref& frames) {
  const auto& source = script::objectAs<script::IntArray>(frames);
  auto item = frameItem(9, layer, set, frameTime, x, y, transform, anchor);
  // Copies the frame list, so later writes to the script's own array do not alter this item. For
  // this kind param2 holds the frame time rather than a frame.
  item->obj1 = ints(source.data);
  item->active = true;
  item->stamp = frameCount;
  return registerItem(item);
}

int32_t SceneLayer::addItemKind10(int32_t value, int32_t x, int32_t y, int32_t a0, int32_t a1, int32_t a2, int32_t a3,
                                  int32_t a4) {
  auto item = newItem(10, 0);
  // setKind10Value later overwrites this on all registered items of kind 10 at once.
  item->param1 = value;
  item->x = s16(x);
  item->y = s16(y);
  item->obj1 = ints({a0, a1, a2, a3, a4});
  item->anchor = 24;
  item->stamp = frameCount;
  return registerItem(item);
}

int32_t SceneLayer::addItemKind11(int32_t layer, int32_t set, int32_t frame, int32_t x, int32_t y, int32_t anchor,
                                  int32_t key, int32_t coolState, int32_t cover, int32_t colour) {
  // The set and the frame are both checked before the item is built, so a bad argument throws
  // without spending an id or leaving a half-made item on the list.
  res::ImageSet& images = setAt(set);
  if (frame < 0 || frame >= images.frameCount()) script::throwIndex(frame, static_cast<size_t>(images.frameCount()));
  auto item = frameItem(11, layer, set, frame, x, y, 0, anchor);
  item->width = s16(images.frameWidth(frame));
  item->height = s16(images.frameHeight(frame));
  // Turns the anchor point into the top-left corner. With x 100 and a frame 30 wide, bit 1 centres
  // it at 85 and bit 8 right-aligns it at 70; bits 2 and 32 do the same for y with the height.
  // With neither bit of a pair set, that coordinate is kept.
  if (anchor & 1)
    item->x = s16(item->x - item->width / 2);
  else if (anchor & 8)
    item->x = s16(item->x - item->width);
  if (anchor & 2)
    item->y = s16(item->y - item->height / 2);
  else if (anchor & 32)
    item->y = s16(item->y - item->height);
  item->obj1 = ints({key, coolState, cover, colour});
  return registerItem(item);
}

// obj1, obj2 and obj3 are parallel lists of lines, colours and keys, where one index describes one
// line. obj4 maps a key to its whole text. The panel is not registered here; the callers do that.
std::shared_ptr<SceneItem> SceneLayer::makePanel(int32_t x, int32_t y, int32_t w, int32_t h, int32_t layer,
                                                 int32_t counter, int32_t value, int32_t kind) {
  auto item = rectItem(s8(kind), layer, value, x, y, w, h);
  item->counter = counter;
  item->obj1 = std::make_shared<PanelLines>();
  item->obj2 = std::make_shared<PanelColours>();
  item->obj3 = std::make_shared<PanelKeys>();
  item->obj4 = std::make_shared<script::MapObject>();
  return item;
}

// The newest panel becomes panel A. One made earlier stays registered as an item and can become
// panel A again through appendTextM. The kind matters there too, since 12 is handled differently.
int32_t SceneLayer::addItemOfKind(int32_t x, int32_t y, int32_t w, int32_t h, int32_t layer, int32_t counter,
                                  int32_t value, int32_t kind) {
  panelA = makePanel(x, y, w, h, layer, counter, value, kind);
  panelAId = panelA->id;
  return registerItem(panelA);
}

int32_t SceneLayer::addItemKind13(int32_t x, int32_t y, int32_t w, int32_t h, int32_t layer, int32_t counter,
                                  int32_t value) {
  panelB = makePanel(x, y, w, h, layer, counter, value, 13);
  panelBId = panelB->id;
  // Remembers the y given at creation, because onProgramLoaded can move the panel later while
  // baseOffset still needs the first position.
  panelBBaseY = panelB->y;
  return registerItem(panelB);
}

int32_t SceneLayer::addItemKind14(int32_t layer, int32_t set, int32_t baseFrame, int32_t x, int32_t y,
                                  int32_t anchor, int32_t timer, int32_t tag) {
  auto item = frameItem(14, layer, set, baseFrame, x, y, 0, anchor);
  item->obj1 = script::makeInt(timer);
  item->obj2 = ints({tag});
  return registerItem(item);
}

void SceneLayer::addTextItem(int32_t set, int32_t frame, int32_t colour, const std::u16string& text, int32_t layer,
                             int32_t numberSet, int32_t numberBase, int32_t number) {
  auto item = newItem(15, layer);
  item->param1 = set;
  item->param2 = frame;
  item->obj2 = script::makeInt(colour);
  item->obj1 = script::makeString(text);
  // A numberSet of -1 means the notice has no number, and obj3 is left unset.
  if (numberSet != -1) item->obj3 = ints({numberSet, numberBase, number});
  {
    // The lock covers only the push. The pause comes after it is released, so another thread can
    // take the notice while this one waits.
    std::lock_guard lock(textQueueMutex_);
    textNoticeQueue_.push_back(std::move(item));
  }
  pauseAfterNotice();
}

void SceneLayer::addItemKind16(int32_t set, int32_t frame, int32_t numberSet, int32_t numberBase, int32_t number,
                               int32_t layer) {
  auto item = newItem(16, layer);
  item->param1 = set;
  item->param2 = frame;
  item->obj1 = ints({numberSet, numberBase, number});
  {
    std::lock_guard lock(numberQueueMutex_);
    numberNoticeQueue_.push_back(std::move(item));
  }
  pauseAfterNotice();
}

// Returns the oldest notice and hands its ownership to the caller, or null when none is waiting,
// so a caller can poll without checking first.
std::shared_ptr<SceneItem> SceneLayer::takeTextNotice() {
  std::lock_guard lock(textQueueMutex_);
  if (textNoticeQueue_.empty()) return nullptr;
  auto item = std::move(textNoticeQueue_.front());
  textNoticeQueue_.pop_front();
  return item;
}

std::shared_ptr<SceneItem> SceneLayer::takeNumberNotice() {
  std::lock_guard lock(numberQueueMutex_);
  if (numberNoticeQueue_.empty()) return nullptr;
  auto item = std::move(numberNoticeQueue_.front());
  numberNoticeQueue_.pop_front();
  return item;
}

// Gives a snapshot in queue order. The caller can walk it without the lock, and the shared
// pointers keep the items alive even if they are taken from the queue meanwhile.
std::vector<std::shared_ptr<SceneItem>> SceneLayer::queuedTextNotices() const {
  std::lock_guard lock(textQueueMutex_);
  return {textNoticeQueue_.begin(), textNoticeQueue_.end()};
}

std::vector<std::shared_ptr<SceneItem>> SceneLayer::queuedNumberNotices() const {
  std::lock_guard lock(numberQueueMutex_);
  return {numberNoticeQueue_.begin(), numberNoticeQueue_.end()};
}

void SceneLayer::configureRootItem(int32_t x, int32_t y, int32_t colour, int32_t outlineColour, int32_t anchor,
                                   int32_t layer) {
  statusItem->x = s16(x);
  statusItem->y = s16(y);
  statusItem->param1 = colour;
  statusItem->param2 = outlineColour;
  statusItem->anchor = s8(anchor);
  statusItem->layer = layer;
  // The text is worked out from the world as it stands at this call, so it is empty if there is no
  // stage data yet.
  statusItem->obj1 = script::makeString(statusText());
}

int32_t SceneLayer::addFontText(const std::u16string& text, int32_t x, int32_t y, int32_t p3, int32_t anchor,
                                int32_t p5, int32_t p6, int32_t p7, int32_t p8, int32_t layer,
                                std::shared_ptr<gfx::Font> font) {
  auto item = newItem(18, layer);
  item->obj1 = script::makeString(text);
  item->x = s16(x);
  item->y = s16(y);
  item->anchor = s8(anchor);
  // p3 goes last, after p5 to p8, so code that reads this array must not assume parameter order.
  item->obj2 = ints({p5, p6, p7, p8, p3});
  // The font is attached only when the host version is above 1; otherwise obj3 stays unset.
  if (script::ScriptVM::hostVersion() > 1) item->obj3 = script::wrap(font, "Font");
  return registerItem(item);
}

int32_t SceneLayer::addFontTextDefault(const std::u16string& text, int32_t x, int32_t y, int32_t p3, int32_t anchor,
                                       int32_t p5, int32_t p6, int32_t p7, int32_t p8, int32_t layer) {
  return addFontText(text, x, y, p3, anchor, p5, p6, p7, p8, layer, gfx::TextSettings::defaultFont());
}

int32_t SceneLayer::addItemKind19(int32_t layer, int32_t colour, int32_t x, int32_t y, int32_t w, int32_t h) {
  return registerItem(rectItem(19, layer, colour, x, y, w, h));
}

int32_t SceneLayer::addItemKind20(int32_t layer, int32_t set, int32_t frame, int32_t x, int32_t y, int32_t transform,
                                  int32_t anchor) {
  return registerItem(frameItem(20, layer, set, frame, x, y, transform, anchor));
}

// ---- changes ----

std::shared_ptr<SceneItem> SceneLayer::findItem(int32_t id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

// Replaces both params but moves the position by an offset. An unknown id is ignored here, whereas
// setItemPosition throws for it.
void SceneLayer::moveItem(int32_t id, int32_t p1, int32_t p2, int32_t dx, int32_t dy) {
  auto item = findItem(id);
  if (!item) return;
  item->param1 = p1;
  item->param2 = p2;
  item->x = s16(core::wrapAdd(item->x, dx));
  item->y = s16(core::wrapAdd(item->y, dy));
}

void SceneLayer::setItemPosition(int32_t id, int32_t x, int32_t y) {
  auto item = findItem(id);
  if (!item) throw IndexError("no scene item " + std::to_string(id));
  item->x = s16(x);
  item->y = s16(y);
}

// The kind is not checked, so the id must belong to an item that keeps its number as text in obj1,
// as kind 7 does.
void SceneLayer::setItemNumber(int32_t id, int32_t n) {
  if (auto item = findItem(id)) item->obj1 = script::makeString(decimal(n));
}

void SceneLayer::setItemProgress(int32_t id, int32_t value, int32_t max) {
  auto item = findItem(id);
  // Rejecting a max of zero or below also prevents a division by zero. A value above max is
  // ignored rather than clamped, so the old progress stays.
  if (!item || max <= 0 || value > max) return;
  // Multiplies in 64 bits so that a large value cannot overflow before the division. A value of 1
  // with max 4 stores a quarter of the scale, and fractions are cut off.
  item->param2 = core::lowInt(int64_t{value} * kProgressScale / max);
}

void SceneLayer::setKind10Value(int32_t v) {
  for (const auto& item : drawList_)
    if (item->kind == 10) item->param1 = v;
}

void SceneLayer::setTopValueA(int32_t v) {
  if (panelA) panelA->param1 = v;
}

void SceneLayer::setTopValueB(int32_t v) {
  if (panelB) panelB->param1 = v;
}

// Gives x, y, width and height, or four -1s when the item, its set or its frame cannot be
// resolved. The y is raised by the panels in use: 200 becomes 170 when only a panel 30 high holds
// lines.
std::array<int32_t, 4> SceneLayer::itemFrameInfo(int32_t id) {
  constexpr std::array<int32_t, 4> kNone{-1, -1, -1, -1};
  auto item = findItem(id);
  if (!item || item->param1 < 0 || static_cast<size_t>(item->param1) >= imageSets_.size()) return kNone;
  const std::shared_ptr<res::ImageSet>& set = imageSets_[static_cast<size_t>(item->param1)];
  if (!set || item->param2 < 0 || item->param2 >= set->frameCount()) return kNone;
  return {item->x, core::wrapSub(item->y, panelShift()), set->frameWidth(item->param2),
          set->frameHeight(item->param2)};
}

// The returned index is the position in the vector, so entries must keep their places for as long
// as items refer to them.
int32_t SceneLayer::registerImageSet(std::shared_ptr<res::ImageSet> set) {
  imageSets_.push_back(std::move(set));
  return static_cast<int32_t>(imageSets_.size() - 1);
}

void SceneLayer::releaseImageSet(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= imageSets_.size()) script::throwIndex(index, imageSets_.size());
  // Empties the slot instead of erasing it, because erasing would shift the indexes of all later
  // sets.
  imageSets_[static_cast<size_t>(index)].reset();
}

// Gives null both for an index out of range and for a released set, for callers that can do
// without the images. setAt throws in both cases.
std::shared_ptr<res::ImageSet> SceneLayer::imageSet(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= imageSets_.size()) return nullptr;
  return imageSets_[static_cast<size_t>(index)];
}

res::ImageSet& SceneLayer::setAt(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= imageSets_.size()) script::throwIndex(index, imageSets_.size());
  const std::shared_ptr<res::ImageSet>& set = imageSets_[static_cast<size_t>(index)];
  if (!set) throw NullError("image set " + std::to_string(index) + " released");
  return *set;
}

// ---- removal ----

void SceneLayer::eraseFromDrawList(int32_t id) {
  auto it = std::find_if(drawList_.begin(), drawList_.end(), [id](const auto& item) { return item->id == id; });
  if (it != drawList_.end()) drawList_.erase(it);
}

void SceneLayer::removeItem(int32_t id) {
  items_.erase(id);
  eraseFromDrawList(id);
  needsSort = true;
}

// Drops only the registered items. Groups with their templates, touch rectangles, timers and
// queued notices are left as they are.
void SceneLayer::clearItems() {
  drawList_.clear();
  items_.clear();
}

// ---- groups ----

int32_t SceneLayer::newGroup() {
  // Groups draw from the same counter as items, so a new group also uses up one number in the item
  // sequence.
  const int32_t id = itemIds_.nextId();
  groups_[id] = SceneGroup{id, {}};
  return id;
}

void SceneLayer::addItem(int32_t groupId, int32_t kind, int32_t layer, int32_t transform, int32_t anchor, int32_t x,
                         int32_t y, int32_t w, int32_t h, int32_t param1, int32_t param2, const script::Ref& obj1,
                         const script::Ref& obj2, int32_t counter, int32_t stamp) {
  // Stores a template and draws nothing; addItemArray makes the real items. An unknown group is
  // ignored.
  auto group = groups_.find(groupId);
  if (group == groups_.end()) return;
  auto t = std::make_shared<SceneItem>();
  // Templates are not registered and cannot be found by id, so they carry -1 instead of spending
  // one.
  t->id = -1;
  t->kind = s8(kind);
  t->layer = layer;
  t->transform = s8(transform);
  t->anchor = s8(anchor);
  t->x = s16(x);
  t->y = s16(y);
  t->width = s16(w);
  t->height = s16(h);
  t->param1 = param1;
  t->param2 = param2;
  t->obj1 = obj1;
  t->obj2 = obj2;
  t->counter = counter;
  t->stamp = stamp;
  group->second.templates.push_back(std::move(t));
}

void SceneLayer::fillFromTemplate(SceneItem& item, const SceneItem& t, int32_t dx, int32_t dy,
                                  const script::IntArray* args, const script::ObjectArray* objs) {
  // A negative number in a template stands for an argument: -1 picks index 0 and -3 picks index 2,
  // since ~v equals -v - 1. Zero and above are used as they are. With no argument array the size
  // counts as 0, so any placeholder throws.
  auto intArg = [args](int32_t v) -> int32_t {
    if (v >= 0) return v;
    const int32_t i = ~v;
    const size_t n = args ? args->size() : 0;
    if (static_cast<size_t>(i) >= n) script::throwIndex(i, n);
    return args->data[static_cast<size_t>(i)];
  };
  // The same rule for objects: only a boxed negative integer is a placeholder. Other objects pass
  // straight through and are shared by all items made from the template.
  auto objArg = [objs](const script::Ref& v) -> script::Ref {
    auto* boxed = script::objectIf<script::BoxedInt>(v);
    if (!boxed || boxed->value >= 0) return v;
    const int32_t i = ~boxed->value;
    const size_t n = objs ? objs->size() : 0;
    if (static_cast<size_t>(i) >= n) script::throwIndex(i, n);
    return objs->items[static_cast<size_t>(i)];
  };
  item.layer = t.layer;
  item.transform = t.transform < 0 ? s8(intArg(t.transform)) : t.transform;
  item.anchor = t.anchor < 0 ? s8(intArg(t.anchor)) : t.anchor;
  // Positions are exempt from the placeholder rule, so a negative x is a real offset: -5 with dx
  // 100 gives 95.
  item.x = s16(core::wrapAdd(t.x, dx));
  item.y = s16(core::wrapAdd(t.y, dy));
  item.width = s16(intArg(t.width));
  item.height = s16(intArg(t.height));
  item.param1 = intArg(t.param1);
  item.param2 = intArg(t.param2);
  item.counter = intArg(t.counter);
  item.obj1 = objArg(t.obj1);
  item.obj2 = objArg(t.obj2);
  // A template's stamp is relative to the current frame: 10 at frame 500 becomes 510.
  item.stamp = core::wrapAdd(frameCount, t.stamp);
  item.active = true;
}

int32_t SceneLayer::addItemArray(int32_t groupId, int32_t dx, int32_t dy, const script::Ref& ints,
                                 const script::Ref& objs) {
  auto group = groups_.find(groupId);
  if (group == groups_.end() || group->second.templates.empty()) return -1;
  // A null reference means no arguments, which is fine as long as no template contains a
  // placeholder.
  const auto* args = ints ? &script::objectAs<script::IntArray>(ints) : nullptr;
  const auto* objects = objs ? &script::objectAs<script::ObjectArray>(objs) : nullptr;
  const std::vector<std::shared_ptr<SceneItem>> templates = group->second.templates;
  int32_t first = -1;
  for (const auto& t : templates) {
    auto item = newItem(t->kind, 0);
    // The first id is the handle for the whole batch: setItemArray, removeFromGroup and clearGroup
    // work out the rest of the range from it.
    if (first == -1) first = item->id;
    item->groupId = groupId;
    item->templateItem = t;
    // Filling comes before registering, so an item whose placeholder throws never reaches the draw
    // list. Items made earlier in the same call stay registered.
    fillFromTemplate(*item, *t, dx, dy, args, objects);
    registerItem(item);
  }
  return first;
}

void SceneLayer::setItemArray(int32_t groupId, int32_t firstId, int32_t dx, int32_t dy, const script::Ref& ints,
                              const script::Ref& objs) {
  auto group = groups_.find(groupId);
  if (group == groups_.end()) return;
  const auto* args = ints ? &script::objectAs<script::IntArray>(ints) : nullptr;
  const auto* objects = objs ? &script::objectAs<script::ObjectArray>(objs) : nullptr;
  // A batch covers one id per template: with three templates and firstId 40 it is 40, 41 and 42.
  // This relies on the ids having been handed out in sequence and on the template count being the
  // same as when the batch was made. The 64-bit sum cannot overflow near the top of the id range.
  const int64_t end = int64_t{firstId} + static_cast<int64_t>(group->second.templates.size());
  for (const auto& item : drawList_)
    if (item->id >= firstId && item->id < end && item->templateItem)
      fillFromTemplate(*item, *item->templateItem, dx, dy, args, objects);
}

void SceneLayer::removeFromGroup(int32_t groupId, int32_t firstId) {
  auto group = groups_.find(groupId);
  if (group == groups_.end()) return;
  const int64_t end = int64_t{firstId} + static_cast<int64_t>(group->second.templates.size());
  // Walks backwards so that erasing an entry does not shift those still to be visited.
  for (size_t i = drawList_.size(); i-- > 0;) {
    const int32_t id = drawList_[i]->id;
    if (id < firstId || id >= end) continue;
    items_.erase(id);
    drawList_.erase(drawList_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  needsSort = true;
}

void SceneLayer::clearGroup(int32_t groupId, int32_t firstId) {
  // Must run before the templates are cleared, because their count sets the range; the other way
  // round the range would be empty and the items would stay. The group itself remains and can take
  // new templates.
  removeFromGroup(groupId, firstId);
  auto group = groups_.find(groupId);
  if (group != groups_.end()) group->second.templates.clear();
}

// ---- touch rectangles ----

void SceneLayer::addHotRect(int32_t ownerId, int32_t x, int32_t y, int32_t w, int32_t h, bool followPanels,
                            int32_t extra, int32_t anchor) {
  const int32_t halfW = w / 2, halfH = h / 2;
  // Moves x and y from the anchor point to the top-left corner. In the anchor, 1 centres across, 2
  // centres down, 8 means the right edge and 32 the bottom edge. Anchor 3 with x 100 and width 41
  // gives 80, as the half is rounded down to 20. Values not listed leave the point as the top-left
  // corner.
  switch (anchor) {
    case 1: case 17: x = core::wrapSub(x, halfW); break;
    case 2: case 6: y = core::wrapSub(y, halfH); break;
    case 3: x = core::wrapSub(x, halfW), y = core::wrapSub(y, halfH); break;
    case 8: case 24: x = core::wrapSub(x, w); break;
    case 10: x = core::wrapSub(x, w), y = core::wrapSub(y, halfH); break;
    case 32: case 36: y = core::wrapSub(y, h); break;
    case 33: x = core::wrapSub(x, halfW), y = core::wrapSub(y, h); break;
    case 40: x = core::wrapSub(x, w), y = core::wrapSub(y, h); break;
    default: break;
  }
  hotRects_.push_back(HotRect{x, y, w, h, ownerId, extra, followPanels, true});
}

void SceneLayer::removeHotRects(int32_t ownerId) {
  std::erase_if(hotRects_, [ownerId](const HotRect& r) { return r.ownerId == ownerId; });
}

// Disabled rectangles stay in the list, so an owner can switch all of its own off and on again
// without adding them anew.
void SceneLayer::enableHotRects(int32_t ownerId, bool on) {
  for (HotRect& r : hotRects_)
    if (r.ownerId == ownerId) r.enabled = on;
}

void SceneLayer::clearHotRects() { hotRects_.clear(); }

// ---- timers ----

void SceneLayer::startTimer(int32_t id, int32_t start, int32_t duration) {
  // timers_ maps the layer's id to the countdown timer's own handle. Starting an id that is
  // already running resets that timer in place, so a handle obtained from timerOf stays the same.
  auto it = timers_.find(id);
  if (it == timers_.end())
    timers_[id] = core::CountdownTimer::createAt(start, duration);
  else
    core::CountdownTimer::set(it->second, start, duration);
}

void SceneLayer::stopTimer(int32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  core::CountdownTimer::remove(it->second);
  timers_.erase(it);
  // Sent only if the timer existed, and after it is erased, so timerOf already gives -1 while the
  // script handles the command.
  gameCommand(CMD_TIMER_STOPPED, ints({id}));
}

int32_t SceneLayer::timerOf(int32_t id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? -1 : it->second;
}

// ---- panels ----

namespace {
PanelLines* linesOf(const std::shared_ptr<SceneItem>& panel) {
  if (!panel || !panel->obj1) return nullptr;
  return &script::objectAs<PanelLines>(panel->obj1);
}
// A missing panel counts as having no lines, which spares the layout code below separate null
// checks.
int32_t lineCount(const std::shared_ptr<SceneItem>& panel) {
  PanelLines* lines = linesOf(panel);
  return lines ? static_cast<int32_t>(lines->lines.size()) : 0;
}
}  // namespace

int32_t SceneLayer::panelLineCountA() const { return lineCount(panelA); }
int32_t SceneLayer::panelLineCountB() const { return lineCount(panelB); }

script::Ref SceneLayer::topListA() const { return panelA ? panelA->obj4 : nullptr; }
script::Ref SceneLayer::topListB() const { return panelB ? panelB->obj4 : nullptr; }

// Only panels that hold lines take up room. Heights of 30 and 40 give 70 when both have text and
// 40 when only the second does.
int32_t SceneLayer::panelShift() const {
  int32_t shift = 0;
  if (lineCount(panelA) > 0) shift = core::wrapAdd(shift, panelA->height);
  if (lineCount(panelB) > 0) shift = core::wrapAdd(shift, panelB->height);
  return shift;
}

// Finds the top edge of the stack: that of A if it has lines, otherwise that of B. If neither has
// any, it is B's bottom edge, so y 300 and height 40 give 340. Panel B may be missing only while A
// has lines.
int32_t SceneLayer::panelBase() const {
  if (lineCount(panelA) > 0) return panelA->y;
  if (!panelB) throw NullError("no text panel B");
  if (lineCount(panelB) > 0) return panelB->y;
  return panelB->y + panelB->height;
}

// Puts A directly above B, or level with B's bottom edge while B is empty. With B at y 300 and 40
// high and A 30 high, A goes to 270 or 310.
void SceneLayer::placePanelA() {
  if (!panelA || !panelB) return;
  panelA->y = lineCount(panelB) > 0 ? s16(panelB->y - panelA->height)
                                    : s16(panelB->y + panelB->height - panelA->height);
}

void SceneLayer::onProgramLoaded(int32_t y) {
  // y is the bottom edge for the stack. B has to move first because placePanelA reads its
  // position; without B, panel A rests on y itself.
  if (panelB) panelB->y = s16(core::wrapSub(y, panelB->height));
  if (!panelA) return;
  if (panelB)
    placePanelA();
  else
    panelA->y = s16(core::wrapSub(y, panelA->height));
}

// Gives B's bottom edge from its position at creation, unaffected by later moves.
int32_t SceneLayer::baseOffset() const {
  return panelB ? core::wrapAdd(panelBBaseY, panelB->height) : panelBBaseY;
}

void SceneLayer::appendWrapped(const std::shared_ptr<SceneItem>& panel, const std::u16string& text,
                               int32_t colour) {
  PanelLines& lines = script::objectAs<PanelLines>(panel->obj1);
  auto& colours = script::objectAs<PanelColours>(panel->obj2).colours;
  auto& keys = script::objectAs<PanelKeys>(panel->obj3).keys;
  auto& map = script::objectAs<script::MapObject>(panel->obj4).map;
  const int32_t id = gTextKeys.nextId();
  // Packs the colour into the high 32 bits and the id into the low ones: colour 2 with id 5 gives
  // 8589934597. Going through unsigned types keeps a negative colour from being shifted as a
  // signed value. The id keeps texts of the same colour apart.
  auto key = std::make_shared<SceneTextKey>(static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(colour))
                                                                 << 32) |
                                            static_cast<int64_t>(id));
  map.put(script::ScriptKey(key), script::makeString(text));
  const gfx::TextMetrics& font = *gfx::TextSettings::defaultFont();
  // One text can become several lines. All of them share one key, so the map holds the full text
  // once, and the three lists must each grow by one per line to stay aligned. Lines are broken at
  // the panel's width but laid out with kPanelLayoutWidth.
  for (const std::u16string& line : gfx::TextRender::wrapRichText(text, panel->width, font)) {
    lines.lines.push_back({line, gfx::TextRender::layoutRichText(line, kPanelLayoutWidth, font, true)});
    colours.push_back(colour);
    keys.push_back(key);
  }
  panel->stamp = frameCount;
}

void SceneLayer::appendTextN(int32_t id, const std::u16string& text, int32_t colour, int32_t max) {
  // max decides whether another text may be added and does not cut one off: with 4 lines and a max
  // of 5, a text that wraps into 3 lines brings the panel to 7.
  if (lineCount(panelB) >= max) return;
  auto item = findItem(id);
  if (!item) return;
  // The result is dropped on purpose; the call checks that the item really is a panel before
  // panelB is switched to it.
  script::objectAs<PanelLines>(item->obj1);
  panelB = item;
  panelBId = id;
  appendWrapped(panelB, text, colour);
  if (panelA) panelA->y = s16(panelB->y - panelA->height);
}

void SceneLayer::appendTextM(int32_t id, const std::u16string& text, int32_t colour, int32_t max) {
  if (lineCount(panelA) >= max) return;
  auto item = findItem(id);
  if (!item) return;
  PanelLines& lines = script::objectAs<PanelLines>(item->obj1);
  panelA = item;
  panelAId = id;
  // Text equal to a line already on the panel is not added again, though the item has become panel
  // A by this point.
  for (const auto& line : lines.lines)
    if (line.text == text) return;
  // Kind 12 shows the text on panel A itself as a single line. For other kinds the text goes to
  // panel B, and is dropped if there is none.
  if (panelA->kind == 12) {
    // The stamp is set only for the first line, so it marks when the panel began to fill.
    // appendWrapped instead renews it with every text.
    if (lines.lines.empty()) panelA->stamp = frameCount;
    auto key = std::make_shared<SceneTextKey>(static_cast<int64_t>(colour | gTextKeys.nextId()));
    if (panelB) script::objectAs<script::MapObject>(panelB->obj4).map.put(script::ScriptKey(key),
                                                                          script::makeString(text));
    auto& colours = script::objectAs<PanelColours>(panelA->obj2).colours;
    auto& keys = script::objectAs<PanelKeys>(panelA->obj3).keys;
    // The line is neither wrapped nor laid out, so its layout is left empty and readers must allow
    // for that.
    lines.lines.push_back({text, std::nullopt});
    colours.push_back(colour);
    keys.push_back(key);
  } else if (panelB) {
    appendWrapped(panelB, text, colour);
  }
  // Panel B may just have gained its first line, which changes where A belongs.
  placePanelA();
}

// ---- helpers of the natives ----

bool SceneLayer::pointInRect(int32_t px, int32_t py, const script::Ref& rect) {
  auto& r = script::objectAs<script::IntArray>(rect);
  // The array must hold at least four numbers, and index 3 is the one reported when it is shorter.
  // Further entries are ignored.
  if (r.size() < 4) script::throwIndex(3, r.size());
  return core::Geometry::pointInRect(r.data[0], r.data[1], r.data[2], r.data[3], px, py);
}

void SceneLayer::fillArray(const script::Ref& array, int32_t v) {
  auto& a = script::objectAs<script::IntArray>(array);
  // Writes into the script's own array without changing its length, so the script sees the new
  // values directly.
  std::fill(a.data.begin(), a.data.end(), v);
}

// ---- DataHolder ----

script::Ref SceneLayer::getData(const std::u16string& name) { return dataTable_.get(name); }
void SceneLayer::putData(const std::u16string& name, script::Ref value) { dataTable_.put(name, std::move(value)); }
void SceneLayer::removeData(const std::u16string& name) { dataTable_.remove(name); }

// ---- script ----

void SceneLayer::gameCommand(int32_t command, const script::Ref& argument) {
  // Taken before the VM's monitor and held through the call, so commands from different threads
  // reach the script one after another. Code that needs both locks must keep this order.
  std::lock_guard lock(commandMutex_);
  std::shared_ptr<script::ScriptVM> vm = vm_;
  if (!vm) {
    // "game_panel" may still have been on its way when the layer was made.
    if (auto program = script::VMGame::find(u"game_panel")) vm = program->vm();
    if (!vm) return;
  }
  // Held over both registrations and the call, so other users of this monitor cannot run between
  // them.
  std::lock_guard monitor(vm->monitor());
  // weak_from_this gives null when no shared_ptr owns the layer, where shared_from_this would
  // throw.
  const int32_t self = vm->registerObject(weak_from_this().lock());
  const int32_t arg = vm->registerObject(argument);
  const int32_t args[3] = {self, command, arg};
  vm->callByName(u"GameCommand", args);
}

// Gives the map name, followed by the own unit's position in units of 16: x 200 and y 88 add
// "(12,5)". Without an own unit the name stands alone, and without a world or stage data the text
// is empty.
std::u16string SceneLayer::statusText() const {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  if (!w || !w->stageData()) return {};
  std::u16string text = w->mapName();
  if (auto own = w->ownRoleUnit())
    text += u"(" + decimal(own->view().x() / 16) + u"," + decimal(own->view().y() / 16) + u")";
  return text;
}

// Replaces the wait for all layers. An empty function brings back the default sleep.
void SceneLayer::setNoticePause(std::function<void()> pause) {
  std::lock_guard lock(gPauseMutex);
  gNoticePause = std::move(pause);
}

}  // namespace qxn::world
