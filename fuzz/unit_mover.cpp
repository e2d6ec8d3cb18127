// A unit's view driven by the input: server moves with the fields a world-view record carries (x, y, angle,
// start time, speed, packed end, predict flag), speed percents, look-ahead and side-probe settings, directions and
// walking vectors, stepped on a server clock the input moves, with the map's probes answered from the input.
// Any values may come; a crash, a hang or undefined behaviour is a failure.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/int32_ops.h"
#include "fuzz_input.h"
#include "gfx/image_surface.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "support/manual_world_clock.h"
#include "support/unit_view_fixture.h"
#include "world/unit_mover.h"
#include "world/unit_view.h"
#include "world/world_settings.h"

namespace {

using namespace qxn;

struct Stage {
  std::shared_ptr<test::ManualWorldClock> clock = std::make_shared<test::ManualWorldClock>();
  test::InstalledProbeWorld world;
  int32_t answers[8] = {};
  Stage() {
    world::WorldClock::install(clock);
    world.view->sweep = [this](int32_t direction, int32_t step) {
      int32_t a = answers[static_cast<size_t>(direction & 7)];
      // Negative entries stand for "as far as asked, less that much".
      return a < 0 ? step + a : a;
    };
  }
};

Stage& stage() {
  static Stage* s = new Stage;
  return *s;
}

double real(fuzz::Reader& r) {
  switch (r.byte() % 6) {
    case 0: return __builtin_nan("");
    case 1: return __builtin_inf();
    case 2: return -__builtin_inf();
    case 3: return std::bit_cast<double>(static_cast<uint64_t>(static_cast<uint32_t>(r.int32())) << 32 |
                                         static_cast<uint32_t>(r.int32()));
    default: return r.value() / 16.0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Log::out().setStream(std::make_shared<fuzz::NullStream>());
  (void)stage();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Surfaces the last run let go wait for the frame that frees them, as in the client.
  qxn::gfx::ImageSurface::reclaimDead();
  Stage& s = stage();
  fuzz::Reader r{data, size};
  world::WorldSettings::reset();
  s.clock->server = r.int32();
  for (int32_t& a : s.answers) a = r.value();
  const int8_t type = static_cast<int8_t>(r.byte() % 2 == 0 ? world::Unit::OWN_ROLE : world::Unit::OTHER_PLAYER);
  auto unit = test::makeViewUnit(type, 1);
  auto leader = test::makeViewUnit(world::Unit::NPC_A, 2);
  leader->ready = r.byte() & 1;
  world::UnitView& view = unit->view();
  view.addAnimation(test::playingPlayer("body", 8));
  view.setPosition(r.value(), r.value());
  for (int op = 0; op < 48 && r.n > 0; ++op) {
    switch (r.byte() % 8) {
      case 0: {
        // A server move: whole coordinates, the record's angle, start time, speed, packed end and predict flag.
        const int32_t x = core::wrapMul(r.value(), 2), y = core::wrapMul(r.value(), 2), angle = r.value(), start = r.int32(), speed = r.value();
        const int32_t packed = r.byte() % 3 == 0 ? r.int32() : -1;
        const uint8_t flags = r.byte();
        view.moveTo(x, y, r.value(), r.value(), flags & 1, angle, start, speed, flags & 2 ? leader : unit, flags & 4,
                    packed);
        break;
      }
      case 1:
        s.clock->advance(r.value());
        view.update();
        break;
      case 2:
        view.setSpeed(r.value());
        view.setSpeedPercent(r.value());
        break;
      case 3:
        world::WorldSettings::lookAheadDistance = r.value();
        // The probe loop runs to the limit by design: a bounded limit keeps one input bounded.
        world::WorldSettings::sideProbeLimit = r.value() % 64;
        world::WorldSettings::sideProbeStep = r.value();
        break;
      case 4:
        view.setDirection(r.value());
        view.setSecondaryDirection(r.byte() % 2 ? -1 : r.value());
        view.setMoving(r.byte() & 1);
        view.setCollisionCheck(r.byte() & 1);
        break;
      case 5: {
        const bool on = r.byte() & 1;
        const double vx = real(r), vy = real(r);
        view.setWalkVector(on, vx, vy);
        break;
      }
      case 6:
        view.mover().finishSegment(r.byte() & 1);
        break;
      default:
        view.moveBy(r.value(), r.value());
        view.freeWalkStep();
        (void)view.pointBehind(r.value());
        break;
    }
  }
  return 0;
}
