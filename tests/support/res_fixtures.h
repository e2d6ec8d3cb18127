#pragma once
// The resource writers (tools/content) under the names the tests use.
#include "tools/content/map_writer.h"
#include "tools/content/res_writers.h"

namespace qxn::test {
using namespace qxn::content;
}  // namespace qxn::test
