#pragma once
// The script native functions: one file per family, each with a registerXxx(NativeRegistry&) that adds the
// family's handlers by id (written as the tables write them, 0x1400, so that an id can be searched for).
// install() registers them all into the VM's registry, and the kinds of host objects that global variables hand
// back to scripts; app/ calls it before the MIDlet starts, tests, fuzz targets and benchmarks call the same. It may
// run again after NativeRegistry::reset().
#include <memory>

#include "script/native_dispatch.h"

namespace qxn::res {
class AnimationListener;
}

namespace qxn::natives {

void install();
void install(script::NativeRegistry& registry);

// The ids of the frame itself: the no-op ids and the drawing ids that only count.
void registerFrame(script::NativeRegistry& registry);
// Keys, random numbers, the clock, number parsing, handles, drawing, images and the game font (0x0001-0x001E).
void registerBuiltins(script::NativeRegistry& registry);
// Strings (0x001F-0x0030).
void registerStrings(script::NativeRegistry& registry);
// Byte readers over script byte arrays and growable byte buffers (0x004F-0x0060).
void registerByteStreams(script::NativeRegistry& registry);
// Windows, the widget tree, clones and the window statics.
void registerWidgetTree(script::NativeRegistry& registry);
// The state every widget shares, containers' layout and scrolling, side bars, ticking and content painting.
void registerWidgetProps(script::NativeRegistry& registry);
// Text utilities, the clock, pause and resume, the end of the game and the network jobs.
void registerTextClockJobs(script::NativeRegistry& registry);
// The resource update, the client reset, timers, the game menu and other programs, and string buffers.
void registerResourcesPrograms(script::NativeRegistry& registry);
// Game messages: create, read, write, send, deliver as received.
void registerMessages(script::NativeRegistry& registry);
// Global variables, properties, program loading, program flags and lookup.
void registerPrograms(script::NativeRegistry& registry);
// Vectors, ordered maps, console output, boxing, own role, record stores, file bytes, text wrapping.
void registerCollections(script::NativeRegistry& registry);
// Device-profile screens: forms, text fields, commands, choice groups, string items, alerts, the current screen.
void registerScreens(script::NativeRegistry& registry);
// Text joining and wrapping, window statics, widget tests, rectangles, cell grids, fonts, form items, script flags.
void registerMixedUi(script::NativeRegistry& registry);
// Music tracks (0x6010-0x601D).
void registerMusic(script::NativeRegistry& registry);
// NPCs, walking to a screen point, the map view's effects and picture, paint records, circle points, replacements.
void registerWorldUtility(script::NativeRegistry& registry);
// The state of one widget kind each: labels, text areas, icon slots, number labels, image panels, character views.
void registerWidgetKinds(script::NativeRegistry& registry);
// The widget block's others: programs and their parameters, world objects and holders, the shared object table,
// rich text and unit icons drawn, rectangle tests and the input slots.
void registerWidgetBlock(script::NativeRegistry& registry);
// Animation sets, image sets, sprite transforms and the particle emitter's image sets (0x0031-0x004C).
void registerAnimations(script::NativeRegistry& registry);
// Client setup, animation players, the loader, composite frames, fade, shake and the screen effect (0x1301-0x1339).
void registerClientSetup(script::NativeRegistry& registry);
// The game-screen ids: zoom, unit icons and flags, the particle emitter and the host version (0x6239-0x7000).
void registerGameScreenNatives(script::NativeRegistry& registry);
// One unit of any kind: animations, values, display, direction, flags, locks, paths (0x5001-0x5089).
void registerUnits(script::NativeRegistry& registry);
// The own role, NPCs, unit icons and other players (0x5101-0x5403).
void registerUnitKinds(script::NativeRegistry& registry);
// The world as a whole: units, icons, map facts, quests, notifications, random points, settings (0x5501-0x5548).
void registerWorld(script::NativeRegistry& registry);
// The scene layer's items, groups, timers, panels and touch rectangles, and their range's others (0x5601-0x5651).
void registerScene(script::NativeRegistry& registry);
// The listener of players whose end event is -1 (0x1304): it hears nothing.
std::shared_ptr<res::AnimationListener> sharedAnimationListener();

}  // namespace qxn::natives
