#pragma once
// The script native functions: one file per family, each with a registerXxx(NativeRegistry&) that adds the
// family's handlers by id (written as the tables write them, 0x1400, so that an id can be searched for).
// install() registers them all into the VM's registry, and the kinds of host objects that global variables hand
// back to scripts; app/ calls it before the MIDlet starts, tests, fuzz targets and benchmarks call the same. It may
// run again after NativeRegistry::reset().
#include "script/native_dispatch.h"

namespace qxn::natives {

void install();
void install(script::NativeRegistry& registry);

// The ids of the frame itself: the no-op ids and the drawing ids that only count.
void registerFrame(script::NativeRegistry& registry);
// Text utilities, the clock, pause and resume, the end of the game and the network jobs.
void registerTextClockJobs(script::NativeRegistry& registry);
// The resource update, the client reset, timers, the game menu and other programs, and string buffers.
void registerResourcesPrograms(script::NativeRegistry& registry);

}  // namespace qxn::natives
