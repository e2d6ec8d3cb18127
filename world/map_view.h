#pragma once
// The view of one map stage: its ground (a tile or terrain grid, through a ring buffer that follows the camera),
// its placed objects, one depth-sorted list of units, exits and objects, the per-paint overlays, the lasting map
// effects and the minimap; and the stage's runtime map state: the collision bitmap, paths, and the target tables
// that target choice reads.
//
// Built on the loader thread from a stage and its package, without touching the world; the world's install on
// the game thread attaches it, which hands over the exits. Stages, packages, minimap tables and script-set values
// are outside data: a reference into the package that does not fit draws nothing (logged once), a view whose
// construction stopped early keeps what it built (no ground, nothing walkable, no path).
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/ordered_map.h"
#include "world/map_overlay.h"
#include "world/map_units.h"

namespace qxn::gfx {
class Graphics;
class Image;
}  // namespace qxn::gfx
namespace qxn::net {
class NetMessage;
}
namespace qxn::res {
class AnimationSet;
class ImageSet;
class MapStageData;
class TerrainTileSet;
}  // namespace qxn::res

namespace qxn::world {

class MapView {
 public:
  // Resource bytes by name, or none (the resource manager's, handed in by whoever builds the view).
  using ByteSource = std::function<std::optional<std::vector<uint8_t>>(const std::string& name)>;

  // One entry of the draw list or a target table: {kind, index, sort key, second key}.
  struct Entry {
    int32_t kind, index, key, key2;
  };
  // Draw-list kinds.
  static constexpr int32_t OWN_ROLE = 1, OBJECT_LOWER = 2, OBJECT_MIDDLE = 3, OBJECT_UPPER = 4, NPC = 5,
                           OTHER_PLAYER = 6, EXIT = 9, TRANSIENT = 10, PET = 11;
  static constexpr int32_t EXIT_ENTERED_COMMAND = 10140;
  static constexpr int32_t kNoTick = INT32_MIN;

  struct MapObject {
    int32_t kind, x, y, position;
    bool valid;  // the kind names an animation of the package
  };
  struct EdgeObject {
    int32_t kind, step, x, y;
  };

  // The view of the stage: ground from its package, collision, viewport, minimap. `bytes` gives the backdrop of
  // a stage smaller than the world frame (none: no backdrop). Failures are logged and leave a partial view.
  MapView(std::shared_ptr<const res::MapStageData> stage, ByteSource bytes = {});
  // A view of nothing: no ground, nothing walkable.
  MapView();
  virtual ~MapView();
  MapView(const MapView&) = delete;
  MapView& operator=(const MapView&) = delete;

  // Game thread, when the world installs the view: links it to the world and makes the world's exits.
  void attach(const std::shared_ptr<MapViewWorld>& world);
  std::vector<MapExitEntry> exitEntries() const;

  // ---- per tick and per paint ----
  virtual void ensureCapacity();
  virtual void update(int32_t cameraX, int32_t cameraY);
  virtual void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY);
  virtual void onScreenResize();
  virtual void layoutViewport();
  virtual void loadPatchImage();
  virtual void drawPatch(gfx::Graphics& g, int32_t cameraX, int32_t cameraY);
  virtual void release();
  virtual void restore();
  virtual void renderMapImage();

  // ---- collision, paths, targets ----
  virtual bool isWalkable(int32_t x, int32_t y) const;
  virtual int32_t sweepAgainstGrid(int32_t toX, int32_t toY, int32_t width, int32_t height, int32_t direction,
                                   int32_t ignored, int32_t x, int32_t y, int32_t limit) const;
  virtual int32_t sweepAgainstUnits(int32_t toX, int32_t toY, int32_t width, int32_t height, int32_t direction,
                                    int32_t ignored, int32_t x, int32_t y, int32_t limit) const;
  // Sub-cells from the first step to the target, or none. Game thread: searches share the view's buffers.
  virtual std::optional<std::vector<std::array<int32_t, 2>>> findPath(int32_t startColumn, int32_t startRow,
                                                                      int32_t targetColumn, int32_t targetRow,
                                                                      int32_t mode) const;
  // Most sub-cells queued at once by the last path search.
  size_t lastPathQueuePeak() const { return pathQueuePeak_; }
  std::shared_ptr<MapUnit> unitOfEntry(int32_t kind, int32_t index) const;
  virtual std::shared_ptr<MapUnit> selectableOrNull(const std::shared_ptr<MapUnit>& unit) const;
  virtual std::shared_ptr<MapUnit> findTarget(bool primary) const;
  virtual std::shared_ptr<MapUnit> findNpcTarget() const;
  virtual std::shared_ptr<MapUnit> nextTargetAfter(const std::shared_ptr<MapUnit>& unit) const;
  virtual std::shared_ptr<MapUnit> findTargetInUnitList() const;
  void autoTargetCheck();

  // ---- overlays and effects ----
  virtual void addTextOverlay(std::u16string text, int32_t x, int32_t y, int32_t colour, int32_t outlineColour,
                              int32_t anchor, bool outlined, bool upper);
  virtual void addImageOverlay(std::shared_ptr<res::ImageSet> set, int32_t frame, int32_t x, int32_t y,
                               int32_t anchor, bool upper);
  // Always drawn with the lower overlays, whatever `upper` says.
  virtual void addFloatingTextOverlay(std::shared_ptr<MapPopup> popup, int32_t x, int32_t y, bool upper);
  virtual void addAnimationOverlay(std::shared_ptr<res::AnimationPlayer> player, int32_t x, int32_t y, bool upper);
  virtual void addStringListOverlay(std::vector<std::optional<std::u16string>> lines, int32_t x, int32_t y,
                                    bool upper);
  virtual int32_t addEffect(std::shared_ptr<res::AnimationSet> animations, std::shared_ptr<res::ImageSet> images,
                            int32_t index, int32_t x, int32_t y, int32_t transform, int32_t anchor);
  virtual void removeEffect(int32_t id);
  virtual void clearEffects();
  void drawEffects(gfx::Graphics& g, int32_t cameraX, int32_t cameraY);
  void drawOverlays(gfx::Graphics& g);

  // ---- minimap ----
  // Palette, then settings, as two int arrays of the message; replaces both tables whole.
  static void setMinimapTables(net::NetMessage& message);
  static void setMinimapTables(std::vector<int32_t> palette, std::vector<int32_t> settings);
  // Scripts change the base colour (element 0); the caller rebuilds the current view's minimap.
  static void setMinimapBase(int32_t base);
  static std::shared_ptr<const std::vector<int32_t>> minimapPalette();
  static std::shared_ptr<const std::vector<int32_t>> minimapSettings();
  // None when the settings are too short for the bands.
  std::optional<int32_t> minimapScalePercent() const;
  virtual void buildMinimap();
  virtual std::array<int32_t, 2> minimapSize() const;
  virtual void drawMinimap(gfx::Graphics& g, int32_t x, int32_t y);

  // ---- ground ----
  void drawGround(gfx::Graphics& g, int32_t cameraX, int32_t cameraY);
  void drawCell(gfx::Graphics& g, int32_t x, int32_t y, int32_t column, int32_t row);
  void paintCells(int32_t firstColumn, int32_t firstRow, int32_t lastColumn, int32_t lastRow);
  int32_t cellColumnOf(int32_t x) const { return cellWidth_ > 0 ? x / cellWidth_ : 0; }
  int32_t cellRowOf(int32_t y) const { return cellHeight_ > 0 ? y / cellHeight_ : 0; }
  // Adds the cell to the dirty list: {buffer x, y, w, h, map x, y, w, h}.
  void mergeDirtyRect(std::vector<std::array<int32_t, 8>>& list, int32_t bx, int32_t by, int32_t column,
                      int32_t row) const;

  // ---- read-outs ----
  const std::shared_ptr<const res::MapStageData>& stage() const { return stage_; }
  int32_t cellWidth() const { return cellWidth_; }
  int32_t cellHeight() const { return cellHeight_; }
  // Not 0 once the view has laid out its stage.
  int32_t halfCellWidth() const { return halfCellWidth_; }
  int32_t halfCellHeight() const { return halfCellHeight_; }
  int32_t columns() const { return columns_; }
  int32_t rows() const { return rows_; }
  int32_t collisionColumns() const { return collisionColumns_; }
  int32_t collisionRows() const { return collisionRows_; }
  bool subCellBlocked(int32_t column, int32_t row) const;
  // The attribute byte of a cell (0 outside the grid or without ground).
  int32_t cellAttribute(int32_t column, int32_t row) const;
  std::span<const Entry> drawList() const { return {drawList_.data(), drawListLength_}; }
  size_t drawListCapacity() const { return drawList_.size(); }
  std::span<const Entry> primaryTargets() const { return {primaryTargets_.data(), primaryLength_}; }
  std::span<const Entry> secondaryTargets() const { return {secondaryTargets_.data(), secondaryLength_}; }
  const std::vector<MapRect>& drawnUnitRects() const { return drawnUnitRects_; }
  const std::array<std::vector<MapObject>, 3>& objects() const { return objects_; }
  bool isReleased() const { return released_; }
  bool hasGround() const;
  int32_t bufferColumns() const { return bufferColumns_; }
  int32_t bufferRows() const { return bufferRows_; }
  int32_t bufferWidth() const { return bufferWidth_; }
  int32_t bufferHeight() const { return bufferHeight_; }
  std::array<int32_t, 4> bufferRange() const {
    return {bufferFirstColumn_, bufferFirstRow_, bufferLastColumn_, bufferLastRow_};
  }
  bool bufferStale() const { return bufferStale_; }
  void markBufferStale() { bufferStale_ = true; }
  const std::shared_ptr<gfx::Image>& bufferImage() const { return bufferImage_; }
  const std::shared_ptr<res::ImageSet>& patchImageSet() const { return patchImageSet_; }
  const std::vector<int32_t>& minimapPixels() const { return minimapPixels_; }
  std::array<int32_t, 2> minimapBlink() const { return minimapBlink_; }
  size_t overlayCount() const { return lowerOverlays_.size() + upperOverlays_.size(); }
  // Cells painted into the buffer since the last call (tests and benchmarks).
  int32_t takePaintedCellCount() { return std::exchange(paintedCells_, 0); }
  // Tests: cells and objects go to this context instead of the buffer image's.
  void setBufferGraphicsForTests(std::shared_ptr<gfx::Graphics> g) { bufferGraphics_ = std::move(g); }
  void setTerrainCellForTests(int32_t column, int32_t row, int32_t value) {
    terrainGrid_.at(static_cast<size_t>(row)).at(static_cast<size_t>(column)) = value;
  }

  // Ground through the ring buffer (true from construction) or drawn directly.
  bool buffered = true;
  // Screen-shake offset of the buffered ground, written by the game screen.
  std::atomic<int32_t> shakeX{0}, shakeY{0};

  // ---- process-wide ----
  static inline std::atomic<int32_t> viewFrameWidth{0}, viewFrameHeight{0};
  // The next view takes its package's NPC animations (set when a new package is built).
  static inline std::atomic<bool> reloadObjectAnimations{true};
  // Objects with animations longer than a tick are drawn live every paint; the native that changes it marks the
  // current view's buffer stale.
  static inline std::atomic<bool> animateObjects{true};
  static inline std::atomic<bool> hideForeignPets{false};
  static constexpr std::array<int32_t, 18> shellGaps = {1,     4,     10,    23,     57,     132,
                                                        301,   701,   1577,  3548,   7983,   17961,
                                                        40412, 90927, 204585, 460316, 1035711, 2330349};
  static inline std::atomic<bool> minimapShown{false};
  static inline std::atomic<int32_t> latencyLevel{1};
  static inline std::atomic<int32_t> mapPictureScaleNum{1}, mapPictureScaleDen{1};
  static inline std::atomic<bool> scriptFlag{false};
  static inline std::array<std::atomic<int32_t>, 6> scriptInts{};
  static std::shared_ptr<gfx::Image> mapPicture();
  static void setMapPicture(std::shared_ptr<gfx::Image> picture);
  static std::shared_ptr<res::AnimationSet> objectAnimations();
  static core::OrderedMap<int32_t, std::shared_ptr<MapEffect>>& effects();
  // Tests: every process-wide value back to its start.
  static void resetStaticsForTests();

  // Shell sort over the gap table by (key, key2).
  static void sortEntries(std::span<Entry> entries);

 private:
  void construct(ByteSource bytes);
  void buildTables();
  void buildCollision();
  void buildDrawList(MapViewWorld* world, int32_t cameraX, int32_t cameraY);
  void addTargets(const MapUnit& unit, const MapOwnRole* own, int32_t kind, int32_t index, int32_t radius,
                  MapViewWorld& world);
  void pushEntry(std::vector<Entry>& list, size_t& length, Entry e);
  void recordBounds(const MapRect& bounds, int32_t cameraX, int32_t cameraY);
  void drawSorted(gfx::Graphics& g, MapViewWorld* world, int32_t cameraX, int32_t cameraY);
  void drawObjectLive(gfx::Graphics& g, MapObject& o, int32_t cameraX, int32_t cameraY, bool advance);
  void drawObjectsInRect(gfx::Graphics& target, const std::array<int32_t, 8>& rect, bool restoreToBuffer);
  void drawEdgeObjects(gfx::Graphics& g, int32_t cameraX, int32_t cameraY);
  void drawGroundDirect(gfx::Graphics& g, int32_t cameraX, int32_t cameraY);
  void drawGroundBuffered(gfx::Graphics& g, int32_t cameraX, int32_t cameraY);
  bool objectBounds(const MapObject& o, MapRect& out) const;
  bool lineClear(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t mode) const;
  bool qualifies(const Entry& e, const MapOwnRole* own, int32_t slack, bool useSlack) const;
  bool excludedAsFriend(const MapUnit& unit, const MapOwnRole* own) const;
  int32_t topAttribute(int32_t cell) const;
  std::shared_ptr<MapViewWorld> world() const { return world_.lock(); }
  void logOnce(const std::string& what);

  std::shared_ptr<const res::MapStageData> stage_;
  ByteSource bytes_;
  std::weak_ptr<MapViewWorld> world_;
  int32_t stageKey_ = 0, mapWidth_ = 0, mapHeight_ = 0, terrainMode_ = 0;
  int32_t cellWidth_ = 0, cellHeight_ = 0, columns_ = 0, rows_ = 0;
  int32_t halfCellWidth_ = 0, halfCellHeight_ = 0, collisionColumns_ = 0, collisionRows_ = 0, rowBytes_ = 0;
  std::vector<uint8_t> collision_;
  // Tile grid: per tile index byte, the frame (-1: none), transform and attribute.
  std::shared_ptr<res::ImageSet> tiles_;
  std::array<int32_t, 256> tileFrame_{}, tileTransform_{}, tileAttribute_{};
  std::vector<std::vector<uint8_t>> tileCells_;
  // Terrain grid: sets and their attributes per layer; cells dropped while released.
  std::vector<std::shared_ptr<res::TerrainTileSet>> terrainSets_;
  // Per terrain set, bit f: frame f draws (checked when the view is built).
  std::vector<uint32_t> terrainFrames_;
  std::vector<std::vector<int8_t>> terrainAttributes_;
  std::vector<std::vector<int32_t>> terrainGrid_;
  std::vector<std::vector<int32_t>> objectBoxes_;
  std::shared_ptr<res::AnimationSet> animations_;
  std::vector<MapRect> kindBounds_;
  std::vector<int32_t> kindDuration_;
  std::array<std::vector<MapObject>, 3> objects_;
  std::vector<MapExitEntry> exitTable_;
  std::shared_ptr<res::ImageSet> patchImageSet_;

  std::shared_ptr<gfx::Image> bufferImage_;
  std::shared_ptr<gfx::Graphics> bufferGraphics_;
  int32_t bufferColumns_ = 0, bufferRows_ = 0, bufferWidth_ = 0, bufferHeight_ = 0;
  int32_t bufferFirstColumn_ = 0, bufferFirstRow_ = 0, bufferLastColumn_ = -1, bufferLastRow_ = -1;
  bool bufferStale_ = true;
  int32_t edgeCameraX_ = 0, edgeCameraY_ = 0;
  bool edgeCollected_ = false;
  std::array<std::vector<EdgeObject>, 3> edgeObjects_;
  int32_t paintedCells_ = 0;

  std::vector<Entry> drawList_;
  size_t drawListLength_ = 0;
  std::vector<Entry> primaryTargets_, secondaryTargets_;
  size_t primaryLength_ = 0, secondaryLength_ = 0;
  std::vector<MapRect> drawnUnitRects_;
  std::vector<MapOverlay> lowerOverlays_, upperOverlays_;

  int32_t minimapWidth_ = 0, minimapHeight_ = 0;
  std::vector<int32_t> minimapPixels_;
  std::array<int32_t, 2> minimapBlink_{0, 0};
  std::shared_ptr<gfx::Image> minimapImage_;
  bool minimapLogged_ = false;

  int32_t lastTick_ = kNoTick;
  bool tickChanged_ = true;
  bool released_ = true;
  bool drawListBuilt_ = false;
  std::vector<std::string> logged_;
  mutable size_t pathQueuePeak_ = 0;
  // findPath's buffers, kept between its searches (game thread only): per sub-cell of the grid framed by a
  // blocked border, the cost (-1 blocked, the rest unreached between searches) and the neighbour it came from;
  // the sub-cells a search reached, reset at its end; its queue of {sub-cell, framed row}, a ring.
  struct PathScratch {
    std::vector<int32_t> cost, from, touched;
    std::vector<std::array<int32_t, 2>> queue;
  };
  mutable PathScratch pathScratch_;
};

}  // namespace qxn::world
