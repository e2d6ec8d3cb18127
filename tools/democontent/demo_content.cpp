#include "tools/democontent/demo_content.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tools/content/map_writer.h"

namespace qxn::democontent {
namespace {

using content::Bytes;

// Tiles 0..3: grass, path, water, stone; a soft pattern on each so movement shows.
uint32_t tilePixel(int x, int y) {
  static constexpr uint32_t base[4] = {0x3C7A32, 0xB89A60, 0x2F5FA8, 0x7A7A7A};
  int tile = x / kCell;
  int lx = x % kCell, ly = y % kCell;
  uint32_t c = base[tile & 3];
  int shade = ((lx * 7 + ly * 13) % 11 == 0) ? 24 : ((lx + ly) % 9 == 0 ? -16 : 0);
  auto channel = [&](int s) {
    int v = static_cast<int>(c >> s & 0xFF) + shade;
    return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v) << s;
  };
  return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

// Map objects: a tree (kind 0, 32 x 48) and a rock (kind 1, 24 x 16), side by side.
uint32_t objectPixel(int x, int y) {
  if (x < 32) {
    int dx = x - 16, dy = y - 16;
    if (dx * dx + dy * dy < 15 * 15) return 0xFF1E5A1E;
    if (x >= 13 && x < 19 && y >= 28) return 0xFF5A3A1A;
    return 0;
  }
  int dx = x - 44, dy = y - 8;
  if (y < 16 && dx * dx * 4 + dy * dy * 9 < 12 * 12 * 4) return 0xFF8C8C84;
  return 0;
}

// Units: three figures (own role, other player, NPC), one row each, of eight frames (four directions x two
// steps). Rows keep the image within an atlas page's largest side, so units batch with their plates and texts.
constexpr int kUnitRowFrames = 8;
uint32_t unitPixel(int x, int y) {
  static constexpr uint32_t body[3] = {0xFFD04030, 0xFF3060D0, 0xFFD0B030};
  int frame = x / kUnitFrameW;
  int figure = y / kUnitFrameH, direction = frame / 2, step = frame % 2;
  int lx = x % kUnitFrameW, ly = y % kUnitFrameH;
  int hx = lx - 12, hy = ly - 7;
  if (hx * hx + hy * hy <= 36) return 0xFFF0C8A0;               // head
  if (ly >= 13 && ly < 30 && lx >= 6 && lx < 18) {
    // a mark on the side the figure faces
    bool mark = (direction == 0 && ly > 25) || (direction == 1 && lx < 9) || (direction == 2 && lx >= 15) ||
                (direction == 3 && ly < 16);
    return mark ? 0xFFFFFFFF : body[figure % 3];
  }
  int leg = step ? 2 : -2;
  if (ly >= 30 && ((lx >= 7 + leg && lx < 11 + leg) || (lx >= 13 - leg && lx < 17 - leg))) return 0xFF303030;
  return 0;
}

// Digits 0..9 in a 3 x 5 font scaled by two (8 x 12 frames with a border column).
constexpr uint16_t kDigitRows[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};
uint32_t digitPixel(int x, int y) {
  int d = x / 8, lx = x % 8 / 2 - 1, ly = y / 2 - 1;
  if (lx < 0 || lx > 2 || ly < 0 || ly > 4) return 0;
  bool on = kDigitRows[d] >> (14 - (ly * 3 + lx)) & 1;
  return on ? 0xFFFFE040 : 0;
}

// Icons, 16 x 16: quest mark, quest done, minimap own role, minimap other unit.
uint32_t iconPixel(int x, int y) {
  int icon = x / 16, lx = x % 16, ly = y;
  switch (icon) {
    case 0:
      return (lx >= 6 && lx < 10 && (ly < 10 || ly >= 12)) ? 0xFFFFD000 : 0;
    case 1:
      return (lx >= 4 && lx < 12 && ly >= 4 && ly < 12 && (lx + ly) % 3 != 0) ? 0xFF40E040 : 0;
    case 2:
      return ((lx - 8) * (lx - 8) + (ly - 8) * (ly - 8) < 25) ? 0xFFFF4040 : 0;
    default:
      return ((lx - 8) * (lx - 8) + (ly - 8) * (ly - 8) < 16) ? 0xFF40A0FF : 0;
  }
}

// The scene panel: a translucent dark plate with a gold frame and rounded corners.
uint32_t panelPixel(int x, int y) {
  const int w = kPanelW, h = kPanelH, r = 6;
  int cx = x < r ? r : x >= w - r ? w - 1 - r : x, cy = y < r ? r : y >= h - r ? h - 1 - r : y;
  int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
  if (d > r * r) return 0;
  bool edge = d > (r - 2) * (r - 2) || x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
  return edge ? 0xFFC8B478 : 0xC0182030;
}

// The scene's image font: '0'..'9', '+', '-', '/', '(', ')' in the order the image-font text takes them, a 3 x 5
// pattern scaled by three and outlined, then a coin.
constexpr uint16_t kGlyphRows[kFontGlyphs] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249,
                                              0x7BEF, 0x7BCF, 0x05D0, 0x01C0, 0x12A4, 0x2922, 0x224A};
bool glyphOn(int glyph, int lx, int ly) {
  int gx = lx - 2, gy = ly - 2;
  if (gx < 0 || gy < 0 || gx >= 9 || gy >= 15) return false;
  return kGlyphRows[glyph] >> (14 - (gy / 3 * 3 + gx / 3)) & 1;
}
uint32_t fontPixel(int x, int y) {
  int frame = x / kFontW, lx = x % kFontW;
  if (frame == kFontGlyphs) {  // the coin
    int dx = 2 * lx - (kFontW - 1), dy = 2 * y - (kFontH - 1), d = dx * dx + dy * dy;
    if (d <= 10 * 10) return (dx + dy < -8) ? 0xFFFFF0A0 : 0xFFE8B020;
    return d <= 13 * 13 ? 0xFF7A5010 : 0;
  }
  if (glyphOn(frame, lx, y)) return 0xFFFFF4C0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (glyphOn(frame, lx + dx, y + dy)) return 0xFF201408;
  return 0;
}

// The badge only the game server has: a shield with a star, sent to the client in chunks when asked for.
uint32_t badgePixel(int x, int y) {
  const int w = kBadgeSize, h = kBadgeSize;
  int dx = 2 * x - (w - 1);
  bool inside = y >= 2 && (y < h / 2 ? std::abs(dx) <= w - 6 : std::abs(dx) <= (w - 6) * (h - 2 - y) * 2 / h);
  if (!inside) return 0;
  bool rim = y < 5 || (y < h / 2 ? std::abs(dx) > w - 12 : std::abs(dx) > (w - 6) * (h - 2 - y) * 2 / h - 6);
  if (rim) return 0xFFE0E0F0;
  // a five-pointed star around the middle, by angle and radius
  constexpr double kPi = 3.14159265358979, kPoint = 2 * kPi / 5;
  double fx = x - (w - 1) / 2.0, fy = y - h * 0.42, rr = std::sqrt(fx * fx + fy * fy);
  double k = std::fmod(std::atan2(fy, fx) + kPi / 2 + 8 * kPi, kPoint);
  double edge = 4 + 6 * std::abs(k - kPoint / 2) / (kPoint / 2);
  return rr <= edge ? 0xFFFFD040 : 0xFF9A2030;
}

Bytes unitAnimation(int figure) {
  content::CtnDesc d;
  for (int f = 0; f < kUnitRowFrames; ++f)
    d.frames.push_back({{content::v1Part(0, figure * kUnitRowFrames + f, 0, -kUnitFrameW / 2, -kUnitFrameH), 0}});
  for (int direction = 0; direction < 4; ++direction)
    d.anims.push_back({content::stepWord(direction * 2, 0, 0, 4), content::stepWord(direction * 2 + 1, 0, 0, 4)});
  d.images = {"units.zib"};
  return content::ctn(d);
}

// A hit spark over a unit: two frames of the quest-done icon rising.
Bytes effectAnimation() {
  content::CtnDesc d;
  d.frames = {{{content::v1Part(0, 1, 0, -8, -16), 0}}};
  d.anims = {{content::stepWord(0, 0, 0, 2), content::stepWord(0, 0, -4 & 0x3FF, 2), content::stepWord(0, 0, -8 & 0x3FF, 2)}};
  d.images = {"icons.zib"};
  return content::ctn(d);
}

// The scripts' UI set ("VarUIRes"): frames 0..12 a gold star (the login's welcome line shows one), 13 the speech
// bubble's tail and 14 its corner, in the bubble's own colours so they meet its translucent body and border.
constexpr uint32_t kBubbleBody = 0xAAFAFFE5, kBubbleBorder = 0xFF3E0000;
uint32_t starPixel(int x, int y) {
  constexpr double kPi = 3.14159265358979, kPoint = 2 * kPi / 5;
  double fx = x - 7.5, fy = y - 8.0, rr = std::sqrt(fx * fx + fy * fy);
  double k = std::fmod(std::atan2(fy, fx) + kPi / 2 + 8 * kPi, kPoint);
  double edge = 3 + 4.5 * std::abs(k - kPoint / 2) / (kPoint / 2);
  if (rr <= edge - 1) return 0xFFFFD040;
  return rr <= edge ? 0xFF8A5A10 : 0;
}
// The tail as drawn (turned half round): its top row meets the body, its tip is the bottom right pixel.
uint32_t tailPixel(int x, int y) {
  int fx = kBubbleTailW - 1 - x, fy = kBubbleTailH - 1 - y;
  int left = 2 + (kBubbleTailW - 3) * fy / kBubbleTailH;
  if (fx < left || fx >= kBubbleTailW) return 0;
  return (fx == left || fx == kBubbleTailW - 1) ? kBubbleBorder : kBubbleBody;
}
// The top left corner: a quarter ring of border around the body, on the straight borders' line 2 pixels in.
uint32_t cornerPixel(int x, int y) {
  const double c = kBubbleCorner, dx = x + 0.5 - c, dy = y + 0.5 - c, d = std::sqrt(dx * dx + dy * dy);
  if (d <= c - 2.5) return kBubbleBody;
  return d <= c - 1.5 ? kBubbleBorder : 0;
}
uint32_t uiPixel(int x, int y) {
  if (x < 16) return starPixel(x, y);
  if (x < 16 + kBubbleTailW) return y < kBubbleTailH ? tailPixel(x - 16, y) : 0;
  return y < kBubbleCorner ? cornerPixel(x - 16 - kBubbleTailW, y) : 0;
}

// A state effect over a unit's name: three orbs circling, blue for state 0 and red for state 1, for 12.8 s.
Bytes auraAnimation() {
  constexpr double kPi = 3.14159265358979;
  content::CtnDesc d;
  for (int state = 0; state < 2; ++state)
    for (int f = 0; f < 8; ++f) {
      std::vector<std::pair<uint32_t, int>> parts;
      for (int orb = 0; orb < 3; ++orb) {
        double a = 2 * kPi * (f / 8.0 + orb / 3.0);
        int x = static_cast<int>(std::lround(16 * std::cos(a))) - 8, y = static_cast<int>(std::lround(5 * std::sin(a))) - 20;
        parts.push_back({content::v1Part(0, state == 0 ? 3 : 2, 0, x, y), 0});
      }
      d.frames.push_back(parts);
    }
  for (int state = 0; state < 2; ++state) {
    std::vector<uint32_t> steps;
    for (int turn = 0; turn < 20; ++turn)
      for (int f = 0; f < 8; ++f) steps.push_back(content::stepWord(state * 8 + f, 0, 0, 1));
    d.anims.push_back(steps);
  }
  d.images = {"icons.zib"};
  return content::ctn(d);
}

}  // namespace

std::vector<std::pair<std::string, Bytes>> demoFiles() {
  content::MapLayout m;
  m.key = 1;
  m.cellWidth = m.cellHeight = kCell;
  m.tileFrames = 4;
  // (frame, attribute): bit 0 blocks, bits 1..5 pick the minimap colour (grass 0, path 1, water 2, stone 3)
  m.tileTable = {{0, 0}, {1, 2}, {2, 5}, {3, 7}};
  m.tilePixel = tilePixel;
  m.npcPixel = objectPixel;
  m.areaId = 1;
  m.areaName = "Talvor";
  m.stageName = "Meadow";
  m.kinds = {{32, 48, -16, -48, {1}, {{-6, -6, 12, 6}}, 0}, {24, 16, -12, -16, {1}, {{-10, -6, 20, 6}}, 0}};
  // Area 1: grass with a path across, a pond, trees along the top; the exit on the path's east end.
  m.grid = content::gridOf(kAreaRows[0], kAreaColumns[0], 0);
  for (int c = 0; c < kAreaColumns[0]; ++c) m.grid[15][c] = 1;
  for (int r = 20; r < 25; ++r)
    for (int c = 6; c < 12; ++c) m.grid[r][c] = 2;
  for (int c = 2; c < kAreaColumns[0]; c += 5) m.layers[1].push_back({0, c * kCell + 16, 3 * kCell});
  m.layers[1].push_back({1, 20 * kCell, 10 * kCell});
  m.layers[1].push_back({1, 28 * kCell, 22 * kCell});
  m.exits = {{1, (kAreaColumns[0] - 1) * kCell, 15 * kCell + 16, 2, "To the stone court", 1 * kCell, 10 * kCell + 16}};
  // Area 2: a stone court with a grass border; the exit back on its west side.
  content::AreaLayout court;
  court.key = 2;
  court.name = "court";
  court.grid = content::gridOf(kAreaRows[1], kAreaColumns[1], 0);
  for (int r = 2; r < kAreaRows[1] - 2; ++r)
    for (int c = 2; c < kAreaColumns[1] - 2; ++c) court.grid[r][c] = 3;
  for (int c = 0; c < 3; ++c) court.grid[10][c] = 1;
  court.layers[1] = {{1, 8 * kCell, 6 * kCell}, {1, 20 * kCell, 14 * kCell}};
  court.exits = {{2, 0, 10 * kCell + 16, 1, "To the meadow", (kAreaColumns[0] - 2) * kCell, 15 * kCell + 16}};
  m.moreAreas = {court};

  std::vector<std::pair<std::string, Bytes>> files;
  files.push_back({"demo.pkg", content::mapPackage(m)});
  content::RebuildZibDesc units;
  for (int f = 0; f < 3 * kUnitRowFrames; ++f)
    units.frames.push_back(
        {f % kUnitRowFrames * kUnitFrameW, f / kUnitRowFrames * kUnitFrameH, kUnitFrameW, kUnitFrameH});
  units.pngs = {content::pngOf(kUnitRowFrames * kUnitFrameW, 3 * kUnitFrameH, unitPixel)};
  files.push_back({"units.zib", content::rebuildZib(units)});
  for (int figure = 0; figure < 3; ++figure) files.push_back({kUnitAnimations[figure], unitAnimation(figure)});
  files.push_back({"digits.zib", content::stripSet(10, 8, 12, digitPixel)});
  files.push_back({"icons.zib", content::stripSet(4, 16, 16, iconPixel)});
  files.push_back({"effect.ctn", effectAnimation()});
  files.push_back({"aura.ctn", auraAnimation()});
  content::RebuildZibDesc ui;
  for (int f = 0; f < kUiStarFrames; ++f) ui.frames.push_back({0, 0, 16, 16});
  ui.frames.push_back({16, 0, kBubbleTailW, kBubbleTailH});
  ui.frames.push_back({16 + kBubbleTailW, 0, kBubbleCorner, kBubbleCorner});
  ui.pngs = {content::pngOf(16 + kBubbleTailW + kBubbleCorner, 16, uiPixel)};
  files.push_back({"ui.zib", content::rebuildZib(ui)});
  files.push_back({"panel.zib", content::stripSet(1, kPanelW, kPanelH, panelPixel)});
  files.push_back({"font.zib", content::stripSet(kFontGlyphs + 1, kFontW, kFontH, fontPixel)});
  return files;
}

std::vector<std::pair<std::string, Bytes>> serverFiles() {
  return {{kBadgeFile, content::pngOf(kBadgeSize, kBadgeSize, badgePixel)}};
}

namespace {

void writeFiles(const std::filesystem::path& folder, const std::vector<std::pair<std::string, Bytes>>& files) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : files) {
    std::filesystem::path target = folder / name, tmp = folder / (name + ".tmp");
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, target);
  }
}

}  // namespace

void writeDemoFiles(const std::filesystem::path& folder) { writeFiles(folder, demoFiles()); }
void writeServerFiles(const std::filesystem::path& folder) { writeFiles(folder, serverFiles()); }

}  // namespace qxn::democontent
