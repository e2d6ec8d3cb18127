// Random quest texts through the expansion, and random params and texts through the link parser, on a quest with
// globals beside the programs it asks. Project errors are fine; a crash, a hang or undefined behaviour is not.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/log.h"
#include "script/host_objects.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "support/script_assembler.h"
#include "world/game_world.h"
#include "world/own_role.h"
#include "world/quest.h"
#include "world/unit_view.h"

namespace {

std::shared_ptr<qxn::script::ScriptVM> gCaller;

// Input bytes to text: mostly the markup's own characters, so that tags and placeholders come often.
std::u16string textOf(qxn::fuzz::Reader& r) {
  static constexpr char16_t kAlphabet[] = u"<>nlm/${},:_vXYGetItemCount()0123456789- A";
  std::u16string text;
  const size_t length = r.byte() * 2u;
  for (size_t i = 0; i < length && r.n > 0; ++i) {
    const uint8_t b = r.byte();
    constexpr size_t kSize = sizeof(kAlphabet) / sizeof(char16_t) - 1;
    text += b < 4 * kSize ? kAlphabet[b % kSize] : static_cast<char16_t>(b == 255 ? r.int32() : b);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace qxn;
  platform::Log::out().setStream(std::make_shared<fuzz::NullStream>());
  platform::Log::err().setStream(std::make_shared<fuzz::NullStream>());
  script::VMGame::setGameThread();
  const std::vector<uint8_t> bytes = test::assembleScript(
      ".stack 64\n.func init\nRET\n.func cycle\nRET\n.func QuestGetItemCount args=1 export\nLOADVS 0\nVRET\n");
  for (const char16_t* name : {u"game_world", u"game_role", u"game_panel"})
    script::VMGame::addProgram(name, bytes, script::VMGame::kPlain);
  gCaller = script::VMGame::find(u"game_panel")->vm();
  auto world = std::make_shared<world::GameWorld>();
  world::GameWorld::setInstance(world);
  auto own = world::Unit::make<world::OwnRole>(1);
  own->view().setPosition(120, 340);
  world->setOwnRole(own);
  auto quest = world::Quest::create(7, 0, 0, 0, test::assembleScript(".globals 16\n.func init\nRET\n"));
  for (int32_t i = 0; i < 16; ++i) quest->vm()->globals()[static_cast<size_t>(i)] = i * 1000 - 3;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qxn;
  fuzz::Reader r{data, size};
  const uint8_t what = r.byte();
  std::vector<int32_t> params(r.byte() % 12);
  for (auto& p : params) p = r.value();
  const std::u16string text = textOf(r);
  try {
    if (what & 1) {
      world::Quest::expandText(what & 2 ? 7 : 8, text);
    } else {
      script::VectorObject out;
      world::Quest::parseTextLinks(params, text, out, *gCaller);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
