// The ids the frame answers itself: the script drawing calls that only count, and the ids scripts call that have
// no effect.
#include <cstdio>

#include "natives/call.h"
#include "natives/natives.h"

namespace qxn::natives {
namespace {

int32_t countOnly(Call& c) {
  c.countDraw();
  return 0;
}

int32_t nothing(Call&) { return 0; }

}  // namespace

void registerFrame(script::NativeRegistry& r) {
  r.add(0x004D, "countDraw004D", native<countOnly>);
  r.add(0x004E, "countDraw004E", native<countOnly>);
  for (int32_t id : {0x1330, 0x3000, 0x5726, 0x5727, 0x6012, 0x6045, 0x6047, 0x6057, 0x6147, 0x6148, 0x6149, 0x6150,
                     0x6152, 0x6268}) {
    char name[16];  // named by their ids: nothing else tells them apart
    std::snprintf(name, sizeof name, "nothing%04X", id);
    r.add(id, name, native<nothing>);
  }
}

}  // namespace qxn::natives
