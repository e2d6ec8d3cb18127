#pragma once
// The demo world's binary files, by the names the demo scripts and the server use: the map package with its two
// areas and the exits between them, the unit sprites and their animation files, the digit set, the icons, the
// scene panel and the scene's image font; and the badge that only the game server holds.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tools/content/res_writers.h"

namespace qxn::democontent {

// Area 1 and area 2 of "demo.pkg" ("0.m" and "1.m"), each with an exit to the other.
inline constexpr int kAreaColumns[2] = {40, 30};
inline constexpr int kAreaRows[2] = {30, 20};
inline constexpr int kCell = 32;
// Unit animation files: one figure each, four facing directions of two walking steps; animation d is direction d.
inline constexpr const char* kUnitAnimations[] = {"role.ctn", "player.ctn", "npc.ctn"};
inline constexpr int kUnitFrameW = 24, kUnitFrameH = 40;

// The scene panel's plate; the scene's image font: glyph frames for '0'..'9', '+', '-', '/', '(', ')', then a coin.
inline constexpr int kPanelW = 252, kPanelH = 80;  // frame sizes of a packed set fit a byte
inline constexpr int kFontGlyphs = 15, kFontW = 13, kFontH = 19;
// The scripts' UI set: a star in frames 0..12, then the speech bubble's tail (13) and corner (14).
inline constexpr int kUiStarFrames = 13, kBubbleTailW = 20, kBubbleTailH = 10, kBubbleCorner = 8;
// The file only the game server has: the client asks for it and gets it in chunks.
inline constexpr const char* kBadgeFile = "badge.png";
inline constexpr int kBadgeSize = 40;

// Every file the mirror serves, name and bytes.
std::vector<std::pair<std::string, content::Bytes>> demoFiles();
// The files only the game server sends.
std::vector<std::pair<std::string, content::Bytes>> serverFiles();
// Write them into `folder` (made when missing), each through a temporary sibling.
void writeDemoFiles(const std::filesystem::path& folder);
void writeServerFiles(const std::filesystem::path& folder);

}  // namespace qxn::democontent
