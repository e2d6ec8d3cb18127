// The map view's ground: a ring buffer one or two cells larger than the world frame that follows the camera by
// whole cells, painting only the cells that scroll in (and the static objects over them), blitted in one to four
// pieces; the direct pass without it; the objects on the border of a small stage; the whole-map picture.
#include <algorithm>

#include "core/game_util.h"
#include "core/world_frame.h"
#include "gfx/draw_util.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "res/map_package.h"
#include "world/map_view.h"

namespace qxn::world {
namespace {

int32_t frameWidth() { return core::WorldFrame::width.load(); }
int32_t frameHeight() { return core::WorldFrame::height.load(); }

struct ClipKeeper {
  explicit ClipKeeper(gfx::Graphics& g)
      : g(g), x(g.getClipX()), y(g.getClipY()), w(g.getClipWidth()), h(g.getClipHeight()) {}
  ~ClipKeeper() { g.setClip(x, y, w, h); }
  gfx::Graphics& g;
  int x, y, w, h;
};

}  // namespace

void MapView::layoutViewport() {
  if (!buffered) return;
  int32_t w = frameWidth(), h = frameHeight();
  if (cellWidth_ < 1 || cellHeight_ < 1 || w < 1 || h < 1) {
    logOnce("no ground buffer: cell or frame size below 1");
    return;
  }
  int64_t columns = w / cellWidth_ + (w % cellWidth_ == 0 ? 1 : 2);
  int64_t rows = h / cellHeight_ + (h % cellHeight_ == 0 ? 1 : 2);
  int64_t bw = columns * cellWidth_, bh = rows * cellHeight_;
  if (bw > gfx::ImageSurface::MAX_SIDE || bh > gfx::ImageSurface::MAX_SIDE) {
    logOnce("no ground buffer: " + std::to_string(bw) + " x " + std::to_string(bh) + " is past the surface limit");
    bufferImage_.reset();
    bufferGraphics_.reset();
    return;
  }
  bufferColumns_ = static_cast<int32_t>(columns);
  bufferRows_ = static_cast<int32_t>(rows);
  bufferWidth_ = static_cast<int32_t>(bw);
  bufferHeight_ = static_cast<int32_t>(bh);
  if (!bufferImage_ || bufferImage_->getWidth() != bufferWidth_ || bufferImage_->getHeight() != bufferHeight_)
    bufferImage_ = gfx::Image::createImage(bufferWidth_, bufferHeight_);
  bufferGraphics_ = bufferImage_->getGraphics();
  bufferStale_ = true;
}

void MapView::drawCell(gfx::Graphics& g, int32_t x, int32_t y, int32_t column, int32_t row) {
  if (column < 0 || row < 0) return;
  auto r = static_cast<size_t>(row), c = static_cast<size_t>(column);
  if (terrainMode_ == 0) {
    if (!tiles_ || r >= tileCells_.size() || c >= tileCells_[r].size()) return;
    uint8_t i = tileCells_[r][c];
    if (tileFrame_[i] >= 0) tiles_->drawFrameTransformed(g, tileFrame_[i], x, y, tileTransform_[i]);
    return;
  }
  if (r >= terrainGrid_.size() || c >= terrainGrid_[r].size()) return;
  auto w = static_cast<uint32_t>(terrainGrid_[r][c]);
  // The first slot decides whether the cell has ground at all.
  if (w < 0x400000u) return;
  auto slot = [&](uint32_t set, int32_t frame, int32_t transform) {
    if (set >= terrainSets_.size() || frame < 0 || !(terrainFrames_[set] >> frame & 1) || !terrainSets_[set]) {
      logOnce("terrain reference outside its tile set: drawn as nothing");
      return;
    }
    terrainSets_[set]->drawFrameTransformed(g, frame, x, y, transform);
  };
  slot(w >> 29, static_cast<int32_t>((w >> 22) & 31) - 1, static_cast<int32_t>((w >> 27) & 3));
  if ((w & 0x3FF800u) != 0)
    slot((w >> 18) & 15, static_cast<int32_t>((w >> 11) & 31) - 1, static_cast<int32_t>((w >> 16) & 3));
  if ((w & 0x7FFu) != 0) slot((w >> 7) & 15, static_cast<int32_t>(w & 31) - 1, static_cast<int32_t>((w >> 5) & 3));
}

void MapView::mergeDirtyRect(std::vector<std::array<int32_t, 8>>& list, int32_t bx, int32_t by, int32_t column,
                             int32_t row) const {
  for (const auto& d : list)
    if (core::GameUtil::rectsOverlap(bx, by, cellWidth_, cellHeight_, d[0], d[1], d[2], d[3])) return;
  for (auto& d : list) {
    if (d[0] + d[2] == bx && d[1] <= by) {
      d[2] += cellWidth_;
      d[6] += cellWidth_;
      return;
    }
    if (d[1] + d[3] == by && d[0] <= bx) {
      d[3] += cellHeight_;
      d[7] += cellHeight_;
      return;
    }
  }
  list.push_back({bx, by, cellWidth_, cellHeight_, column * cellWidth_, row * cellHeight_, cellWidth_, cellHeight_});
}

void MapView::drawObjectsInRect(gfx::Graphics& target, const std::array<int32_t, 8>& d, bool toBuffer) {
  if (!animations_) return;
  target.setClip(d[0], d[1], d[2], d[3]);
  int32_t ox = d[0] - d[4], oy = d[1] - d[5];
  bool animate = animateObjects.load();
  for (const auto& layer : objects_)
    for (const auto& o : layer) {
      MapRect b;
      if (!objectBounds(o, b)) continue;
      if (animate && kindDuration_[static_cast<size_t>(o.kind)] > 1) continue;
      if (core::GameUtil::rectsOverlap(b[0], b[1], b[2], b[3], d[4], d[5], d[6], d[7]))
        animations_->drawStep(target, o.kind, 0, o.x + ox, o.y + oy);
    }
  if (toBuffer)
    target.setClip(0, 0, bufferWidth_, bufferHeight_);
  else
    target.setClip(0, 0, mapWidth_, mapHeight_);
}

void MapView::paintCells(int32_t c0, int32_t r0, int32_t c1, int32_t r1) {
  if (!bufferGraphics_ || bufferColumns_ < 1 || bufferRows_ < 1) return;
  if (terrainMode_ == 1 && released_) return;
  std::vector<std::array<int32_t, 8>> dirty;
  for (int32_t r = std::max(r0, 0); r <= r1 && r < rows_; ++r)
    for (int32_t c = std::max(c0, 0); c <= c1 && c < columns_; ++c)
      mergeDirtyRect(dirty, (c % bufferColumns_) * cellWidth_, (r % bufferRows_) * cellHeight_, c, r);
  gfx::Graphics& g = *bufferGraphics_;
  // What scrolled out stays in the buffer until covered: cells that draw little or nothing must not show it.
  g.setColor(0);
  for (const auto& d : dirty) g.fillRect(d[0], d[1], d[2], d[3]);
  for (int32_t r = std::max(r0, 0); r <= r1 && r < rows_; ++r)
    for (int32_t c = std::max(c0, 0); c <= c1 && c < columns_; ++c) {
      drawCell(g, (c % bufferColumns_) * cellWidth_, (r % bufferRows_) * cellHeight_, c, r);
      ++paintedCells_;
    }
  for (const auto& d : dirty) drawObjectsInRect(g, d, true);
}

void MapView::drawGround(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  if (cellWidth_ < 1 || cellHeight_ < 1) return;
  if (!buffered || !bufferImage_)
    drawGroundDirect(g, cameraX, cameraY);
  else
    drawGroundBuffered(g, cameraX, cameraY);
}

void MapView::drawGroundDirect(gfx::Graphics& g, int32_t cx, int32_t cy) {
  if (terrainMode_ == 1 && released_) return;
  int32_t w = frameWidth(), h = frameHeight();
  int32_t firstColumn = cellColumnOf(cx), firstRow = cellRowOf(cy);
  int32_t endColumn = std::min(columns_, cellColumnOf(cx + w) + 1), endRow = std::min(rows_, cellRowOf(cy + h) + 1);
  for (int32_t r = std::max(0, firstRow); r < endRow; ++r)
    for (int32_t c = std::max(0, firstColumn); c < endColumn; ++c)
      drawCell(g, c * cellWidth_ - cx, r * cellHeight_ - cy, c, r);
}

void MapView::drawGroundBuffered(gfx::Graphics& g, int32_t cx, int32_t cy) {
  int32_t W = frameWidth(), H = frameHeight();
  int32_t c0 = cx / cellWidth_, r0 = cy / cellHeight_;
  int32_t c1 = c0 + bufferColumns_ - 1, r1 = r0 + bufferRows_ - 1;
  if (bufferStale_) {
    bufferStale_ = false;
    bufferGraphics_->setClip(0, 0, bufferWidth_, bufferHeight_);
    bufferGraphics_->setColor(0);
    bufferGraphics_->fillRect(0, 0, bufferWidth_, bufferHeight_);
    paintCells(c0, r0, c1, r1);
    bufferFirstColumn_ = c0;
    bufferFirstRow_ = r0;
    bufferLastColumn_ = c1;
    bufferLastRow_ = r1;
  }
  if (c0 != bufferFirstColumn_) {
    if (c0 < bufferFirstColumn_)
      paintCells(c0, bufferFirstRow_, std::min(c1, bufferFirstColumn_ - 1), bufferLastRow_);
    else
      paintCells(std::max(c0, bufferLastColumn_ + 1), bufferFirstRow_, c1, bufferLastRow_);
    bufferFirstColumn_ = c0;
    bufferLastColumn_ = c1;
  }
  if (r0 != bufferFirstRow_) {
    if (r0 < bufferFirstRow_)
      paintCells(bufferFirstColumn_, r0, bufferLastColumn_, std::min(r1, bufferFirstRow_ - 1));
    else
      paintCells(bufferFirstColumn_, std::max(r0, bufferLastRow_ + 1), bufferLastColumn_, r1);
    bufferFirstRow_ = r0;
    bufferLastRow_ = r1;
  }
  int32_t bw = bufferWidth_, bh = bufferHeight_;
  int32_t ox = cx % bw, ox2 = (cx + W) % bw, oy = cy % bh, oy2 = (cy + H) % bh;
  int32_t sx = shakeX.load(), sy = shakeY.load();
  auto piece = [&](int x, int y, int w, int h, int ix, int iy) {
    ClipKeeper keep(g);
    g.clipRect(x, y, w, h);
    g.drawImage(bufferImage_, ix, iy, 0);
  };
  if (ox < ox2 && oy < oy2) {
    g.drawImage(bufferImage_, sx - ox, sy - oy, 0);
  } else if (ox < ox2) {
    piece(sx, sy, W, bh - oy, sx - ox, sy - oy);
    piece(sx, sy + bh - oy, W, oy2, sx - ox, sy + bh - oy);
  } else if (oy < oy2) {
    piece(sx, sy, bw - ox, H, sx - ox, sy - oy);
    piece(sx + bw - ox, sy, ox2, H, sx + bw - ox, sy - oy);
  } else {
    piece(sx, sy, bw - ox, bh - oy, sx - ox, sy - oy);
    piece(sx + bw - ox, sy, ox2, bh - oy, sx + bw - ox, sy - oy);
    piece(sx, sy + bh - oy, bw - ox, oy2, sx - ox, sy + bh - oy);
    piece(sx + bw - ox, sy + bh - oy, ox2, oy2, sx + bw - ox, sy + bh - oy);
  }
  if (mapWidth_ >= W && mapHeight_ >= H) return;
  ClipKeeper keep(g);
  g.setClip(0, 0, W, H);
  drawEdgeObjects(g, cx, cy);
}

void MapView::drawEdgeObjects(gfx::Graphics& g, int32_t cx, int32_t cy) {
  if (!animations_) return;
  if (!edgeCollected_ || cx != edgeCameraX_ || cy != edgeCameraY_) {
    edgeCollected_ = true;
    edgeCameraX_ = cx;
    edgeCameraY_ = cy;
    for (size_t l = 0; l < 3; ++l) {
      edgeObjects_[l].clear();
      for (const auto& o : objects_[l]) {
        MapRect b;
        if (!objectBounds(o, b)) continue;
        bool inside = b[0] > 0 && b[0] + b[2] < mapWidth_ && b[1] > 0 && b[1] + b[3] < mapHeight_;
        if (!inside) edgeObjects_[l].push_back({o.kind, 0, o.x - cx, o.y - cy});
      }
    }
  }
  for (const auto& list : edgeObjects_)
    for (const auto& e : list) animations_->drawStep(g, e.kind, e.step, e.x, e.y);
}

void MapView::renderMapImage() {
  if (!drawListBuilt_) return;
  int32_t num = mapPictureScaleNum.load(), den = mapPictureScaleDen.load();
  if (den == 0) {
    logOnce("whole-map picture refused: scale denominator 0");
    return;
  }
  if (mapWidth_ < 1 || mapHeight_ < 1 || mapWidth_ > gfx::ImageSurface::MAX_SIDE ||
      mapHeight_ > gfx::ImageSurface::MAX_SIDE) {
    logOnce("whole-map picture refused: map " + std::to_string(mapWidth_) + " x " + std::to_string(mapHeight_));
    return;
  }
  int64_t sw = std::max<int64_t>(1, int64_t{mapWidth_} * num / den);
  int64_t sh = std::max<int64_t>(1, int64_t{num} * mapHeight_ / den);
  if (sw > gfx::ImageSurface::MAX_SIDE || sh > gfx::ImageSurface::MAX_SIDE) {
    logOnce("whole-map picture refused: scaled size past the surface limit");
    return;
  }
  auto picture = gfx::Image::createImage(mapWidth_, mapHeight_);
  auto g = picture->getGraphics();
  std::vector<std::array<int32_t, 8>> dirty;
  if (!(terrainMode_ == 1 && released_))
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < columns_; ++c) {
        drawCell(*g, c * cellWidth_, r * cellHeight_, c, r);
        mergeDirtyRect(dirty, c * cellWidth_, r * cellHeight_, c, r);
      }
  for (const auto& d : dirty) drawObjectsInRect(*g, d, false);
  setMapPicture(gfx::DrawUtil::scaleImage(picture, static_cast<int32_t>(sw), static_cast<int32_t>(sh)));
}

}  // namespace qxn::world
