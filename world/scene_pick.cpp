// What a touch hits: the scripts' touch rectangles (the last registered first), then the world's units near the
// touch with priorities among those at about the same distance, then the own role.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/geometry.h"
#include "core/global_vars.h"
#include "core/int32_ops.h"
#include "core/screen_size.h"
#include "core/world_frame.h"
#include "gfx/text_settings.h"
#include "platform/errors.h"
#include "script/host_objects.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"
#include "world/scene_layer.h"
#include "world/unit.h"
#include "world/unit_view.h"

namespace qxn::world {
namespace {

// Resolves a touch point to a seven-number record. Screen-space rectangles are tested first and a
// hit ends the pick, even when there is no world. Otherwise the point is converted to world
// pixels, the selectable units whose bounds hold it are sorted by distance, and one is chosen by
// distance or class. The candidate list and the distance map are shared static state that
// insertCandidate also uses, so pick clears both before gathering. Script data of the wrong shape
// raises out of the pick.
constexpr std::array<int32_t, 7> kNothing{-1, -1, 0, 0, 0, 0, 0};

// The pick's scratch, rebuilt by every pick on the game thread.
struct PickState {
  int32_t threshold = 20;
  std::vector<std::shared_ptr<Unit>> candidates;
  // Keyed by raw pointer, which stays valid because the candidate list owns the same units.
  std::unordered_map<const Unit*, int32_t> distances;
};

PickState& pickState() {
  static PickState s;
  return s;
}

// Pins instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would go negative
// and sort the farthest unit first.
int32_t clampToInt(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Element 1 of a unit's "npc_data".
int32_t npcFlag(Unit& unit) {
  script::IntArray& data = script::objectAs<script::IntArray>(unit.getData(u"npc_data"));
  if (data.size() < 2) script::throwIndex(1, data.size());
  return data.data[1];
}

}  // namespace

int32_t SceneLayer::pickThreshold() { return pickState().threshold; }

// With this base answer inOwnTeam finds no members and returns false, so class 3 in pick stays
// empty unless a subclass overrides it.
script::Ref SceneLayer::teamMembers(int32_t) const { return nullptr; }

// Binary search on a list already sorted by distance. Every unit in it must have its distance in
// the shared map, since a missing one would read as 0.
void SceneLayer::insertCandidate(std::vector<std::shared_ptr<Unit>>& list, const std::shared_ptr<Unit>& unit,
                                 int32_t wx, int32_t wy) {
  auto& distances = pickState().distances;
  const int32_t d = clampToInt(core::Geometry::distance(unit->view().x(), unit->view().y(), wx, wy));
  // Entries up to lo are at distance d or less, entries from hi on are farther. For 5, 9, 9, 12
  // and d = 9, lo goes 1, 2, then hi becomes 3, so the unit lands after both nines.
  int64_t lo = -1, hi = static_cast<int64_t>(list.size());
  while (hi - lo >= 2) {
    const int64_t mid = (lo + hi) / 2;
    if (d < distances[list[static_cast<size_t>(mid)].get()])
      hi = mid;
    else
      lo = mid;
  }
  list.insert(list.begin() + hi, unit);
  distances[unit.get()] = d;
}

// Element 61 of the role's array is the team key, so 62 elements are needed. Member records that
// are empty or not int arrays are skipped.
bool SceneLayer::inOwnTeam(const Unit& unit) {
  std::shared_ptr<GameWorld> world = GameWorld::instance();
  script::IntArray& info = script::objectAs<script::IntArray>(world ? world->getData(u"game_role_infor") : nullptr);
  if (info.size() < 62) script::throwIndex(61, info.size());
  const script::Ref team = teamMembers(info.data[61]);
  auto* members = script::objectIf<script::MapObject>(team);
  if (!members) return false;
  auto values = members->map.values();
  return std::any_of(values->begin(), values->end(), [&unit](const script::Ref& v) {
    auto* member = script::objectIf<script::IntArray>(v);
    return member && member->size() > 0 && member->data[0] == unit.uid();
  });
}

std::array<int32_t, 7> SceneLayer::pick(int32_t px, int32_t py) {
  // 1. The rectangles, the last registered first.
  const int32_t shift = panelShift();
  for (size_t i = hotRects_.size(); i-- > 0;) {
    const HotRect& r = hotRects_[i];
    if (!r.enabled) continue;
    // The shifted y is both tested and returned: y 400 with panels 60 high gives 340.
    const int32_t y = r.followPanels ? core::wrapSub(r.y, shift) : r.y;
    if (core::Geometry::pointInRect(r.x, y, r.width, r.height, px, py))
      return {-1, r.ownerId, r.x, y, r.width, r.height, r.extra};
  }
  std::shared_ptr<GameWorld> world = GameWorld::instance();
  if (!world || !world->mapView()) return kNothing;
  const std::shared_ptr<MapView>& view = world->mapView();
  PickState& s = pickState();
  const int32_t t = core::GlobalVars::getInt(u"SELECT_SPRITE_FRESHHOLD");
  if (t != s.threshold) s.threshold = t;

  // 4. The touch in world pixels: the world is drawn scaled by screen width / frame width.
  const int32_t screenWidth = core::ScreenSize::width;
  if (screenWidth == 0) throw ArithmeticError("/ by zero: screen width 0");
  const int64_t frame = core::WorldFrame::width;
  // Multiplies before dividing to keep precision, in 64 bits. With frame 720, screen 1080 and
  // camera 100, px 540 gives 360 + 100 = 460. The y line uses the same width ratio.
  const int32_t wx = core::lowInt(int64_t{px} * frame / screenWidth + world->cameraX());
  const int32_t wy = core::lowInt(int64_t{py} * frame / screenWidth + world->cameraY());

  // 5. The units under the touch, nearest first.
  s.candidates.clear();
  s.distances.clear();
  const std::shared_ptr<OwnRole> own = world->ownRoleUnit();
  const int32_t hintRise = gfx::TextSettings::defaultFontHeight() + 47;
  for (const std::shared_ptr<Unit>& unit : world->unitList()) {
    if (view->selectableOrNull(unit) != unit) continue;
    const MapRect r = unit->frameBounds();
    int32_t e = 0;
    if (unit->typeByte() == Unit::NPC_A && own && unit->camp() == own->camp() && unit->scriptFlag() &&
        !unit->isTargetLocked() && unit->getData(u"AnimateKey_Hint"))
      e = hintRise;
    // Raises the top by e and keeps the bottom: top 300, height 80 and e 67 become top 233, height
    // 147, still ending at 380.
    if (core::Geometry::pointInRect(r[0], core::wrapSub(r[1], e), r[2], core::wrapAdd(r[3], e), wx, wy))
      insertCandidate(s.candidates, unit, wx, wy);
  }

  // 7. Among the candidates at about the nearest distance, by class.
  std::shared_ptr<Unit> picked;
  const size_t count = s.candidates.size();
  if (count == 1) {
    picked = s.candidates[0];
  } else if (count > 1) {
    const int64_t d0 = s.distances[s.candidates[0].get()];
    size_t last = 0;
    for (size_t i = 1; i < count; ++i) {
      if (std::abs(s.distances[s.candidates[i].get()] - d0) > s.threshold) {
        last = i - 1;
        break;
      }
    }
    if (last == 0) {
      picked = s.candidates[0];
    } else {
      // The index is the rank, and the nearest fitting unit takes each slot: other-camp player,
      // friendly unlocked NPC, unfriendly locked NPC, own-camp team mate.
      std::shared_ptr<Unit> classes[4];
      for (size_t i = 0; i <= last; ++i) {
        const std::shared_ptr<Unit>& u = s.candidates[i];
        const int8_t type = u->typeByte();
        if (type == Unit::OTHER_PLAYER) {
          const bool ownCamp = own && u->camp() == own->camp();
          if (!ownCamp && own && !classes[0]) classes[0] = u;
          // ownCamp implies own is set, so the dereference holds; inOwnTeam comes last because it
          // walks the member map and can raise.
          if (ownCamp && !classes[3] && own->isInTeam() && u->isInTeam() && inOwnTeam(*u)) classes[3] = u;
        } else if (type == Unit::NPC_A) {
          const bool friendly = npcFlag(*u) == 1;
          if (friendly && !u->isTargetLocked() && !classes[1]) classes[1] = u;
          if (!friendly && u->isTargetLocked() && !classes[2]) classes[2] = u;
        }
      }
      // Rank beats distance here. If no slot was filled, picked stays null and the own role is
      // tried next.
      for (const auto& c : classes)
        if (c) {
          picked = c;
          break;
        }
    }
  }
  // 8. Nothing picked: the own role, when touched.
  if (!picked && own) {
    const MapRect r = own->frameBounds();
    if (core::Geometry::pointInRect(r[0], r[1], r[2], r[3], wx, wy)) picked = own;
  }
  if (!picked) return kNothing;
  return {picked->uid(), 0, 0, 0, 0, 0, 0};
}

}  // namespace qxn::world
