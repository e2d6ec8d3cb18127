// The demo's scripts load into the VM with the entry slots in their places (init, cycle, message, ui, draw,
// destroy are functions 0..5) and export every function the client calls each program by.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "script/script_vm.h"
#include "tools/etfasm/assembler.h"
#include "tools/etfasm/registry_names.h"

namespace qxn::etfasm {
namespace {

TEST(DemoScripts, LoadWithTheirSlotsAndTheFunctionsTheClientCalls) {
  const std::map<std::string, std::vector<std::u16string>> programs = {
      {"game_init", {}},
      {"ui_update", {}},
      {"game_world", {u"GameCommand", u"RevcFile", u"isNeedDownloadPkg", u"DisConnected", u"ScreenSizeChanged"}},
      {"game_role", {u"GameCommand"}},
      {"game_netplayer", {u"GameCommand"}},
      {"game_npc", {u"GameCommand"}},
      {"game_exit", {u"GameCommand"}},
      {"game_icon", {u"GameCommand", u"ReceiveFile"}},
      {"game_panel", {u"GameNotify", u"GameCommand"}},
  };
  const std::u16string slots[] = {u"init", u"cycle", u"message", u"ui", u"draw", u"destroy"};
  Options options;  // as the etfasm program builds them
  options.natives = registryNames();
  for (const auto& [name, functions] : programs) {
    SCOPED_TRACE(name);
    Image image = assembleFile(std::string(QXN_SOURCE_DIR) + "/demo/scripts/" + name + ".s", options);
    script::ScriptVM vm;
    vm.load(image.bytes);
    ASSERT_TRUE(vm.exports());
    for (int32_t i = 0; i < 6; ++i) {
      ASSERT_TRUE(vm.exports()->count(slots[i])) << i;
      EXPECT_EQ(vm.exports()->at(slots[i]), i);
    }
    for (const auto& f : functions) EXPECT_TRUE(vm.exports()->count(f)) << std::string(f.begin(), f.end());
  }
}

// A quest program has two entry slots (started, events) and answers its targets by name.
TEST(DemoScripts, QuestLoadsWithItsSlotsAndTargets) {
  Image image = assembleFile(std::string(QXN_SOURCE_DIR) + "/demo/scripts/quest_elder.s");
  script::ScriptVM vm;
  vm.load(image.bytes);
  ASSERT_TRUE(vm.exports());
  EXPECT_EQ(vm.exports()->at(u"init"), 0);
  EXPECT_EQ(vm.exports()->at(u"cycle"), 1);
  EXPECT_TRUE(vm.exports()->count(u"target0"));
}

}  // namespace
}  // namespace qxn::etfasm
