// The map view's collision bitmap (sub-cells of half a cell), movement sweeps, path search and target tables.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/game_util.h"
#include "res/map_stage.h"
#include "world/map_view.h"

namespace qxn::world {
namespace {

struct Step {
  int32_t dc, dr, cost;
};
constexpr int32_t kUnreached = std::numeric_limits<int32_t>::max();
constexpr Step kNeighbours[8] = {{-1, 0, 2}, {1, 0, 2}, {0, -1, 2}, {0, 1, 2},
                                 {-1, -1, 3}, {1, -1, 3}, {-1, 1, 3}, {1, 1, 3}};
// By the signs of the target's row and column offsets (each + 1), bit k: neighbour k leads away from the target.
constexpr auto kAway = [] {
  std::array<std::array<unsigned, 3>, 3> masks{};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      for (int k = 0; k < 8; ++k)
        if ((y - 1) * kNeighbours[k].dr < 0 || (x - 1) * kNeighbours[k].dc < 0) masks[y][x] |= 1u << k;
  return masks;
}();

}  // namespace

int32_t MapView::topAttribute(int32_t w) const {
  int32_t ref;
  if ((w & 0x7FF) != 0) {
    ref = w & 0x7FF;
  } else if (((w >> 11) & 0x7FF) != 0) {
    ref = (w >> 11) & 0x7FF;
  } else {
    // First slot: three layer bits only.
    ref = static_cast<int32_t>(static_cast<uint32_t>(w) >> 22);
  }
  int32_t frame = (ref & 31) - 1;
  int32_t layer = (ref >> 7) & 15;
  if (frame < 0 || static_cast<size_t>(layer) >= terrainAttributes_.size()) return 0;
  const auto& attrs = terrainAttributes_[static_cast<size_t>(layer)];
  return static_cast<size_t>(frame) < attrs.size() ? static_cast<uint8_t>(attrs[static_cast<size_t>(frame)]) : 0;
}

int32_t MapView::cellAttribute(int32_t column, int32_t row) const {
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return 0;
  auto r = static_cast<size_t>(row), c = static_cast<size_t>(column);
  if (terrainMode_ == 0) {
    if (r >= tileCells_.size() || c >= tileCells_[r].size()) return 0;
    return tileAttribute_[tileCells_[r][c]];
  }
  if (r >= terrainGrid_.size() || c >= terrainGrid_[r].size()) return 0;
  return topAttribute(terrainGrid_[r][c]);
}

bool MapView::subCellBlocked(int32_t column, int32_t row) const {
  if (column < 0 || row < 0 || column >= collisionColumns_ || row >= collisionRows_) return false;
  return (collision_[static_cast<size_t>(row) * static_cast<size_t>(rowBytes_) + static_cast<size_t>(column >> 3)] >>
          (column & 7)) & 1;
}

void MapView::buildCollision() {
  rowBytes_ = (collisionColumns_ >> 3) + 1;
  collision_.assign(static_cast<size_t>(collisionRows_) * static_cast<size_t>(rowBytes_), 0);
  auto set = [&](int32_t c, int32_t r) {
    collision_[static_cast<size_t>(r) * static_cast<size_t>(rowBytes_) + static_cast<size_t>(c >> 3)] |=
        static_cast<uint8_t>(1 << (c & 7));
  };
  for (int32_t r = 0; r < rows_; ++r)
    for (int32_t c = 0; c < columns_; ++c)
      if (cellAttribute(c, r) & 1) {
        set(2 * c, 2 * r);
        set(2 * c + 1, 2 * r);
        set(2 * c, 2 * r + 1);
        set(2 * c + 1, 2 * r + 1);
      }
  if (halfCellWidth_ < 1 || halfCellHeight_ < 1 || collisionColumns_ < 1 || collisionRows_ < 1) return;
  for (int l = 0; l < 2; ++l)
    for (const auto& o : objects_[static_cast<size_t>(l)]) {
      if (o.kind < 0 || static_cast<size_t>(o.kind) >= objectBoxes_.size()) continue;
      const auto& boxes = objectBoxes_[static_cast<size_t>(o.kind)];
      for (size_t b = 0; b + 1 < boxes.size(); b += 2) {
        int64_t bx = static_cast<int16_t>(boxes[b] >> 16), by = static_cast<int16_t>(boxes[b] & 0xFFFF);
        int64_t bw = static_cast<uint16_t>(boxes[b + 1] >> 16), bh = static_cast<uint16_t>(boxes[b + 1] & 0xFFFF);
        int64_t x = o.x + bx, y = o.y + by;
        auto clampC = [&](int64_t v) {
          return std::clamp<int64_t>(v / halfCellWidth_, 0, collisionColumns_ - 1);
        };
        auto clampR = [&](int64_t v) { return std::clamp<int64_t>(v / halfCellHeight_, 0, collisionRows_ - 1); };
        for (int64_t r = clampR(y); r <= clampR(y + bh); ++r)
          for (int64_t c = clampC(x); c <= clampC(x + bw); ++c) set(static_cast<int32_t>(c), static_cast<int32_t>(r));
      }
    }
}

bool MapView::isWalkable(int32_t x, int32_t y) const {
  if (cellWidth_ < 1 || cellHeight_ < 1 || collision_.empty()) return false;
  int64_t column = x / cellWidth_;
  int64_t byteIndex = (2 * column) >> 3;
  int64_t row = 2 * static_cast<int64_t>(y / cellHeight_);
  if (byteIndex < 0 || byteIndex >= rowBytes_ || row < 0 || row >= collisionRows_) return false;
  int64_t c = 2 * column;
  return ((collision_[static_cast<size_t>(row * rowBytes_ + byteIndex)] >> (c & 7)) & 1) == 0;
}

int32_t MapView::sweepAgainstGrid(int32_t toX, int32_t toY, int32_t w, int32_t h, int32_t direction, int32_t,
                                  int32_t x, int32_t y, int32_t limit) const {
  if (halfCellWidth_ < 1 || halfCellHeight_ < 1 || collision_.empty()) return limit;
  int64_t left = x, top = y, right = x, bottom = y;
  switch (direction) {
    case 0: left = toX, top = int64_t{y} + h, right = int64_t{toX} + w, bottom = int64_t{toY} + h; break;
    case 1: left = int64_t{x} + w, top = toY, right = int64_t{toX} + w, bottom = int64_t{toY} + h; break;
    case 2: left = toX, top = toY, right = x, bottom = int64_t{toY} + h; break;
    case 3: left = toX, top = toY, right = int64_t{toX} + w, bottom = y; break;
    default: break;
  }
  int64_t c0 = std::max<int64_t>(0, left / halfCellWidth_), r0 = std::max<int64_t>(0, top / halfCellHeight_);
  int64_t c1 = std::min<int64_t>(right / halfCellWidth_, collisionColumns_ - 1);
  int64_t r1 = std::min<int64_t>(bottom / halfCellHeight_, collisionRows_ - 1);
  int32_t result = limit;
  for (int64_t r = r0; r <= r1; ++r)
    for (int64_t c = c0; c <= c1; ++c)
      if (subCellBlocked(static_cast<int32_t>(c), static_cast<int32_t>(r)))
        result = std::min(result, core::GameUtil::edgeGap(static_cast<int32_t>(c * halfCellWidth_),
                                                          static_cast<int32_t>(r * halfCellHeight_), halfCellWidth_,
                                                          halfCellHeight_, x, y, w, h, direction));
  return result;
}

int32_t MapView::sweepAgainstUnits(int32_t toX, int32_t toY, int32_t w, int32_t h, int32_t direction, int32_t,
                                   int32_t x, int32_t y, int32_t limit) const {
  int32_t result = limit;
  auto world = this->world();
  auto test = [&](int32_t bx, int32_t by, int32_t bw, int32_t bh) {
    if (core::GameUtil::rectsOverlap(bx, by, bw, bh, toX, toY, w, h))
      result = std::min(result, core::GameUtil::edgeGap(bx, by, bw, bh, x, y, w, h, direction));
  };
  for (size_t n = 0; n < drawListLength_; ++n) {
    const Entry& e = drawList_[n];
    if (e.kind == OBJECT_LOWER || e.kind == OBJECT_MIDDLE) {
      const auto& layer = objects_[static_cast<size_t>(e.kind - OBJECT_LOWER)];
      if (e.index < 0 || static_cast<size_t>(e.index) >= layer.size()) continue;
      const MapObject& o = layer[static_cast<size_t>(e.index)];
      if (o.kind < 0 || static_cast<size_t>(o.kind) >= objectBoxes_.size()) continue;
      const auto& boxes = objectBoxes_[static_cast<size_t>(o.kind)];
      for (size_t b = 0; b + 1 < boxes.size(); b += 2)
        test(o.x + static_cast<int16_t>(boxes[b] >> 16), o.y + static_cast<int16_t>(boxes[b] & 0xFFFF),
             static_cast<uint16_t>(boxes[b + 1] >> 16), static_cast<uint16_t>(boxes[b + 1] & 0xFFFF));
    } else if (e.kind == NPC && world) {
      const auto& units = world->units();
      if (e.index < 0 || static_cast<size_t>(e.index) >= units.size()) continue;
      const auto& u = units[static_cast<size_t>(e.index)];
      if (!u || !u->blocking()) continue;
      MapRect p = u->pickRect(), f = u->frameBounds();
      // The foot rectangle widened to the frame's width, centred where it was.
      test(p[0] + p[2] / 2 - f[2] / 2, p[1], f[2], p[3]);
    }
  }
  return result;
}

bool MapView::lineClear(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t mode) const {
  auto blocked = [&](int64_t c, int64_t r) {
    return c < 0 || r < 0 || c >= collisionColumns_ || r >= collisionRows_ ||
           subCellBlocked(static_cast<int32_t>(c), static_cast<int32_t>(r));
  };
  if (mode != 0) {
    int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
    if (std::llabs(dy) < std::llabs(dx)) {
      for (int64_t i = std::min(x0, x1); i < std::max(x0, x1); ++i)
        if (blocked(i, y0 + dy * (i - x0) / dx)) return false;
    } else {
      for (int64_t j = std::min(y0, y1); j < std::max(y0, y1); ++j)
        if (blocked(x0 + dx * (j - y0) / dy, j)) return false;
    }
    return true;
  }
  int64_t hw = halfCellWidth_, hh = halfCellHeight_;
  int64_t px0 = x0 * hw + hw / 2, py0 = y0 * hh + hh / 2, px1 = x1 * hw + hw / 2, py1 = y1 * hh + hh / 2;
  int64_t DX = px1 - px0, DY = (int64_t{y1} - y0) * hh;
  if (std::llabs(DY) < std::llabs(DX)) {
    for (int64_t i = std::min(px0, px1); i < std::max(px0, px1); i += 2)
      if (blocked(i / hw, (py0 + DY * (i - px0) / DX) / hh)) return false;
  } else {
    for (int64_t j = std::min(py0, py1); j < std::max(py0, py1); j += 2)
      if (blocked((px0 + DX * (j - py0) / DY) / hw, j / hh)) return false;
  }
  return true;
}

std::optional<std::vector<std::array<int32_t, 2>>> MapView::findPath(int32_t sc, int32_t sr, int32_t tc, int32_t tr,
                                                                     int32_t mode) const {
  int32_t cols = collisionColumns_, rowsN = collisionRows_;
  auto inside = [&](int32_t c, int32_t r) { return c >= 0 && r >= 0 && c < cols && r < rowsN; };
  if (collision_.empty() || halfCellWidth_ < 1 || halfCellHeight_ < 1) return std::nullopt;
  if (!inside(sc, sr) || !inside(tc, tr) || (sc == tc && sr == tr) || subCellBlocked(tc, tr)) return std::nullopt;
  // The framed grid: sub-cell (c, r) at (r + 1) x width + c + 1, so that every neighbour has an index. Costs stay
  // under 1 + 3 x cells, below kUnreached.
  const size_t width = static_cast<size_t>(cols) + 2, cells = width * (static_cast<size_t>(rowsN) + 2);
  if (cells > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4)) return std::nullopt;
  const auto stride = static_cast<int32_t>(width);
  auto at = [&](int32_t c, int32_t r) { return (r + 1) * stride + c + 1; };
  PathScratch& s = pathScratch_;
  if (s.cost.size() != cells) {
    // Blocked sub-cells and the frame stay -1, which no cost undercuts: the search skips them as it would
    // unvisited blocked ones and cells outside. Open ones not reached are kUnreached, which every cost undercuts.
    s.cost.assign(cells, -1);
    size_t open = 0;
    for (int32_t r = 0; r < rowsN; ++r)
      for (int32_t c = 0; c < cols; ++c)
        if (!subCellBlocked(c, r)) {
          s.cost[static_cast<size_t>(at(c, r))] = kUnreached;
          ++open;
        }
    s.from.assign(cells, -1);
    // A search reaches each open sub-cell once; one slot more for the store that does not count.
    s.touched.assign(open + 1, 0);
  }
  if (s.queue.size() < 1024) s.queue.assign(1024, {0, 0});
  const int32_t first = at(sc, sr), goal = at(tc, tr);
  int32_t* cost = s.cost.data();
  // Whatever way the search ends, the costs it set go back for the next one; the start may be a blocked one.
  struct Reset {
    int32_t* cost;
    const int32_t* touched;
    size_t count = 0;
    int32_t first, firstCost;
    ~Reset() {
      for (size_t i = 0; i < count; ++i) cost[touched[i]] = kUnreached;
      cost[first] = firstCost;
    }
  } reset{cost, s.touched.data(), 0, first, cost[first]};
  int32_t* touched = s.touched.data();
  size_t touchedCount = 0;
  // The neighbour each cost came from: costs may still drop after the target is reached, leaving cells on the way
  // back without a neighbour at cost - step. Either step back lowers the cost, so the walk ends at the start. Only
  // cells that got a cost in this search are read, so the array is never cleared.
  int32_t* from = s.from.data();
  // A double-ended queue on a ring: toward the target goes to the front, away to the back.
  std::array<int32_t, 2>* queue = s.queue.data();
  size_t mask = s.queue.size() - 1, head = 0, length = 0, peak = 1;
  auto grow = [&] {
    reset.count = touchedCount;  // the allocation may throw
    std::vector<std::array<int32_t, 2>> bigger((mask + 1) * 2);
    for (size_t i = 0; i < length; ++i) bigger[i] = queue[(head + i) & mask];
    s.queue.swap(bigger);
    queue = s.queue.data();
    mask = s.queue.size() - 1;
    head = 0;
  };
  cost[first] = 1;
  queue[0] = {first, sr + 1};
  length = 1;
  bool found = false;
  const int32_t goalRow = tr + 1, goalColumn = tc + 1;
  while (length != 0) {
    peak = std::max(peak, length);
    const int32_t cell = queue[head][0], r = queue[head][1];
    head = (head + 1) & mask;
    --length;
    if (cell == goal) {
      found = true;
      break;
    }
    const int32_t c = cell - r * stride;
    const unsigned away = kAway[(r < goalRow) - (r > goalRow) + 1][(c < goalColumn) - (c > goalColumn) + 1];
    if (length + 8 > mask + 1) grow();
    const int32_t here = cost[cell];
    // The neighbours in their order, unrolled.
    [&]<size_t... K>(std::index_sequence<K...>) {
      auto visit = [&]<size_t k>(std::integral_constant<size_t, k>) {
        const int32_t next = cell + kNeighbours[k].dr * stride + kNeighbours[k].dc;
        const int32_t reached = here + kNeighbours[k].cost;
        int32_t& there = cost[next];
        if (there <= reached) return;
        touched[touchedCount] = next;
        touchedCount += there == kUnreached;
        there = reached;
        from[next] = cell;
        if (away >> k & 1u) {
          queue[(head + length) & mask] = {next, r + kNeighbours[k].dr};
        } else {
          head = (head - 1) & mask;
          queue[head] = {next, r + kNeighbours[k].dr};
        }
        ++length;
      };
      (visit(std::integral_constant<size_t, K>{}), ...);
    }(std::make_index_sequence<8>{});
  }
  reset.count = touchedCount;
  pathQueuePeak_ = peak;
  if (!found) return std::nullopt;
  int32_t offset[8];
  for (size_t k = 0; k < 8; ++k) offset[k] = kNeighbours[k].dr * stride + kNeighbours[k].dc;
  std::vector<std::array<int32_t, 2>> path;
  int32_t cell = goal;
  size_t guard = static_cast<size_t>(cols) * static_cast<size_t>(rowsN);
  while (cell != first) {
    if (path.size() > guard) return std::nullopt;
    path.push_back({cell % stride - 1, cell / stride - 1});
    int32_t here = cost[cell];
    bool moved = false;
    for (int k = 0; k < 8; ++k) {
      int32_t there = cost[cell + offset[k]];
      if (there > 0 && there != kUnreached && there == here - kNeighbours[k].cost) {
        cell += offset[k];
        moved = true;
        break;
      }
    }
    if (moved) continue;
    // Costs lowered after the target was reached: the neighbour that set this cost (a lower one) leads back.
    int32_t back = from[cell];
    if (back < 0) return std::nullopt;
    cell = back;
  }
  std::reverse(path.begin(), path.end());
  // Turning points, then drop every point that the line of sight lets the path skip.
  std::vector<std::array<int32_t, 2>> points;
  std::array<int32_t, 2> previous{0, 0};
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    std::array<int32_t, 2> step{path[i][0] - path[i + 1][0], path[i][1] - path[i + 1][1]};
    if (step != previous) points.push_back(path[i]);
    previous = step;
  }
  points.push_back(path.back());
  for (size_t j = 0; j + 2 < points.size(); ++j)
    while (j + 2 < points.size() && lineClear(points[j][0], points[j][1], points[j + 2][0], points[j + 2][1], mode))
      points.erase(points.begin() + static_cast<std::ptrdiff_t>(j + 1));
  return points;
}

// ---- targets ----

std::shared_ptr<MapUnit> MapView::unitOfEntry(int32_t kind, int32_t index) const {
  auto w = world();
  if (!w || index < 0) return nullptr;
  const MapViewWorld::UnitList* list = nullptr;
  if (kind == NPC || kind == OTHER_PLAYER) list = &w->units();
  else if (kind == EXIT) list = &w->exits();
  if (!list || static_cast<size_t>(index) >= list->size()) return nullptr;
  return (*list)[static_cast<size_t>(index)];
}

std::shared_ptr<MapUnit> MapView::selectableOrNull(const std::shared_ptr<MapUnit>& unit) const {
  if (!unit || !unit->scriptFlag()) return nullptr;
  switch (unit->type()) {
    case 1:
    case 3:
      return unit->viewOff() && unit->isTargetLocked() ? nullptr : unit;
    case 6:
      return nullptr;
    case 5: {
      int32_t v = unit->npcValue();
      if (v == -2) return nullptr;
      if (v == -1) return unit;
      auto w = world();
      auto state = w ? w->questState(v) : std::nullopt;
      return state && *state != 0 && *state != 2 ? unit : nullptr;
    }
    default:
      return unit;
  }
}

bool MapView::excludedAsFriend(const MapUnit& unit, const MapOwnRole* own) const {
  return own && !own->isSelectModeOff() && own->isFriend(unit);
}

bool MapView::qualifies(const Entry& e, const MapOwnRole* own, int32_t slack, bool useSlack) const {
  if (useSlack && e.key > slack) return false;
  auto u = selectableOrNull(unitOfEntry(e.kind, e.index));
  return u && !excludedAsFriend(*u, own);
}

std::shared_ptr<MapUnit> MapView::findTarget(bool primary) const {
  auto w = world();
  if (!w) return nullptr;
  auto own = w->ownRole();
  int32_t slack = w->targetSlack();
  auto table = primary ? primaryTargets() : secondaryTargets();
  for (const auto& e : table)
    if (qualifies(e, own.get(), slack, true)) return unitOfEntry(e.kind, e.index);
  return nullptr;
}

std::shared_ptr<MapUnit> MapView::findNpcTarget() const {
  auto w = world();
  if (!w) return nullptr;
  auto own = w->ownRole();
  if (own) own->clearTarget();
  int32_t slack = w->targetSlack();
  for (const auto& e : secondaryTargets()) {
    if (e.kind != NPC) continue;
    auto u = unitOfEntry(e.kind, e.index);
    if (u && !u->isTargetLocked() && qualifies(e, own.get(), slack, true)) return u;
  }
  return nullptr;
}

std::shared_ptr<MapUnit> MapView::nextTargetAfter(const std::shared_ptr<MapUnit>& unit) const {
  auto w = world();
  if (!w) return nullptr;
  auto own = w->ownRole();
  auto table = secondaryTargets();
  size_t start = table.size();
  for (size_t i = 0; i < table.size(); ++i) {
    auto u = selectableOrNull(unitOfEntry(table[i].kind, table[i].index));
    if (u && u == unit) {
      start = i;
      break;
    }
  }
  // Without the unit in the table the search starts at the beginning.
  size_t from = start == table.size() ? 0 : start + 1;
  for (size_t i = from; i < table.size(); ++i)
    if (qualifies(table[i], own.get(), 0, false)) return unitOfEntry(table[i].kind, table[i].index);
  size_t to = start == table.size() ? 0 : start;
  for (size_t i = 0; i < to; ++i)
    if (qualifies(table[i], own.get(), 0, false)) return unitOfEntry(table[i].kind, table[i].index);
  return nullptr;
}

std::shared_ptr<MapUnit> MapView::findTargetInUnitList() const {
  auto w = world();
  if (!w) return nullptr;
  auto own = w->ownRole();
  if (own) own->clearTarget();
  int32_t slack = w->targetSlack();
  const auto& units = w->units();
  for (const auto& e : secondaryTargets()) {
    if (e.kind != NPC || e.key > slack || e.index < 0 || static_cast<size_t>(e.index) >= units.size()) continue;
    const auto& u = units[static_cast<size_t>(e.index)];
    if (u && u->isTargetLocked() && !u->viewOff()) return u;
  }
  return nullptr;
}

void MapView::autoTargetCheck() {
  auto w = world();
  if (!w) return;
  auto own = w->ownRole();
  if (!own) return;
  MapRect foot = own->pickRect();
  auto target = own->currentTarget();
  bool found = false;
  bool focusing = w->focusing();
  int32_t focus = w->focusDistance(), slack = w->targetSlack();
  for (const auto& e : primaryTargets()) {
    if (e.kind == NPC || e.kind == OTHER_PLAYER) {
      auto u = unitOfEntry(e.kind, e.index);
      if (!focusing || !selectableOrNull(u)) continue;
      if (!found && e.key <= focus) {
        if (u != target) u->setVisible(true);
        found = true;
      } else if (u != target) {
        u->setVisible(false);
      }
    } else if (e.kind == EXIT) {
      auto exit = unitOfEntry(EXIT, e.index);
      if (!exit) continue;
      MapRect p = exit->pickRect();
      exit->setVisible(e.key <= slack);
      if (core::GameUtil::rectsOverlap(foot[0], foot[1], foot[2], foot[3], p[0] - 16, p[1], p[2] + 32, p[3] + 24)) {
        if (!exit->inside()) {
          exit->gameCommand(EXIT_ENTERED_COMMAND);
          exit->setInside(true);
        }
      } else {
        exit->setInside(false);
      }
    } else if (e.kind == PET) {
      const auto& u = w->units();
      if (e.index >= 0 && static_cast<size_t>(e.index) < u.size() && u[static_cast<size_t>(e.index)])
        u[static_cast<size_t>(e.index)]->setVisible(true);
    }
  }
}

}  // namespace qxn::world
