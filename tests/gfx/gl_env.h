#pragma once
// One hidden GLES window for the whole test program; the test thread is the GL thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/image_surface.h"

namespace qxn::test {

// Makes the context (once) and the calling thread the GL thread; call at the start of every GL test.
void useGlThread();

// Un-premultiplied ARGB pixels of a whole surface, row-major.
std::vector<int32_t> readAll(gfx::ImageSurface& surface);

}  // namespace qxn::test
