/*
 * Lets a test check the exact order in which programs and services act: entry slots,
 * notifications, window dispatches and many service calls append lines to one shared Journal,
 * which the test empties with take() between steps. Script text from slots() or gameWorld() is
 * stored through FakeServices::store(), the registry loads it from there, and the programs'
 * SYSCALLs end in the two natives that SetUp registers. SetUp has to run before a program is
 * loaded, since it installs the services, the clock and those natives. The fakes hold the Journal
 * by reference, so it must outlive them.
 */
#pragma once
// The program registry's tests: fake resources, windows, scene layer, quests and input behind ProgramServices,
// and programs whose entry slots and "game_world" notifications record themselves.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/net_message.h"
#include "platform/clock.h"
#include "script/vm_game.h"
#include "vm_fixture.h"

namespace qxn::test {

// Everything the programs and the services did, in order.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(s));
  }
  // Hands out the lines and leaves the journal empty, so each check sees just what happened since
  // the previous take(). Tests call it once with the result ignored to drop the lines of their
  // setup.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

struct FakeWindow : script::ScriptWindow {
  FakeWindow(Journal& j, std::string tag) : journal(j), tag(std::move(tag)) {}
  void dispatch(int32_t kind, bool) override { journal.add(tag + ":w" + std::to_string(kind)); }
  bool isVisible() const override { return visible; }
  void setVisible(bool v) override { visible = v; }
  bool isCapturing() const override { return capturing; }
  bool isModal() const override { return modal; }
  // An index outside 0 to 35 reads as 0 instead of running off the array.
  int32_t element(int32_t i) const override { return i >= 0 && i < 36 ? elements[i] : 0; }
  int32_t childCount() const override { return 0; }
  void setHandler(int32_t kind, const std::u16string& name) override { handlers[kind] = name; }
  // Two separate preset widgets let a test tell which value of skip the registry passed.
  script::Ref widgetAt(int32_t, int32_t, bool skip) override { return skip ? hitSkipping : hit; }
  void destroy() override { journal.add(tag + ":destroyed"); }
  Journal& journal;
  std::string tag;
  bool visible = false, capturing = false, modal = false;
  int32_t elements[36] = {};
  std::map<int32_t, std::u16string> handlers;
  script::Ref hit, hitSkipping;
};

struct FakeServices : script::ProgramServices {
  explicit FakeServices(Journal& j) : journal(j) {}
  // The key includes the extension: store("ui_a", ...) answers for "ui_a.etf". A name without an
  // entry gives nullopt, which is how a test makes a program missing.
  std::optional<std::vector<uint8_t>> resourceBytes(const std::string& name) override {
    std::lock_guard lock(mutex);
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  // Nothing is fetched; a test plays the server itself by calling VMGame::onProgramDownloaded.
  void requestAsync(const std::string& name) override { journal.add("request " + name); }
  std::shared_ptr<script::ScriptWindow> createWindow(script::VMGame& owner, int32_t, std::shared_ptr<script::IntArray>,
                                                     bool, const std::u16string& name) override {
    // The tag joins program and window, so window "front" of "ui_a" writes lines such as
    // "ui_a/front:w1".
    return std::make_shared<FakeWindow>(journal, script::toUtf8(owner.name()) + "/" + script::toUtf8(name));
  }
  void drawBackdrop(gfx::Graphics&, int32_t w, int32_t h) override {
    journal.add("backdrop " + std::to_string(w) + "x" + std::to_string(h));
  }
  bool sceneLayerExists() override { return scene; }
  int32_t sceneBaseOffset() override { return baseOffset; }
  void sceneProgramLoaded(int32_t v) override { journal.add("scene " + std::to_string(v)); }
  void raiseQuestEvent(int32_t bit) override { journal.add("quest " + std::to_string(bit)); }
  void dropTickKeys() override { journal.add("drop keys"); }
  bool isCacheable(const std::u16string& name) override { return cacheable.count(name) != 0; }
  void clearNativeSharedTable() override { journal.add("natives table cleared"); }
  // A stored file: gzipped, as the resource store keeps ".etf" files.
  void store(const std::string& name, const std::string& source) {
    std::lock_guard lock(mutex);
    files[name + ".etf"] = gzipBytes(assembleScript(source));
  }
  Journal& journal;
  std::mutex mutex;
  std::map<std::string, std::vector<uint8_t>> files;
  std::set<std::u16string> cacheable;
  bool scene = false;
  int32_t baseOffset = 0;
};

// A program whose slot k records "<name>:s<k>", with more functions after the slots.
inline std::string slots(const std::string& more = "", const std::string& header = "") {
  // The header stands before .stack, where the tests put their .lib lines. The slots take function
  // numbers 0 to 5, so the first function in more is number 6.
  std::string s = header + ".stack 128\n";
  for (int k = 0; k < 6; ++k) s += ".func s" + std::to_string(k) + "\nLOAD8 " + std::to_string(k) + "\nSYSCALL 0x2D00 1 0\nRET\n";
  return s + more;
}

// "game_world" with the functions the registry calls, each recording its name and arguments.
inline std::string gameWorld(const std::string& more = "") {
  // The first value each function pushes, 10 to 13, picks its name in the native 0x2D01. That
  // makes the SYSCALL count one higher than args: LoadEtfEnd1 takes 2 and passes 3.
  return slots(".func LoadEtfStart args=1 export\nLOAD8 10\nLOADVS 0\nSYSCALL 0x2D01 2 0\nRET\n"
               ".func LoadEtfEnd1 args=2 export\nLOAD8 11\nLOADVS 0\nLOADVS 1\nSYSCALL 0x2D01 3 0\nRET\n"
               ".func LoadEtfEnd export\nLOAD8 12\nSYSCALL 0x2D01 1 0\nRET\n"
               ".func VMGameDestroyNotify args=4 export\nLOAD8 13\nLOADVS 0\nLOADVS 1\nLOADVS 2\nLOADVS 3\n"
               "SYSCALL 0x2D01 5 0\nRET\n" + more);
}

class VmGameTest : public VmTest {
 protected:
  // The base SetUp comes first because it resets the natives, which would drop the two added here.
  void SetUp() override {
    VmTest::SetUp();
    script::VmHost::reset();  // programs are found in the registry
    script::VMGame::resetForTests();
    services = std::make_shared<FakeServices>(journal);
    script::ProgramServices::set(services);
    clock = std::make_shared<platform::ManualClock>(1'700'000'000'000);
    platform::Clock::install(clock);
    auto& natives = script::NativeRegistry::instance();
    natives.add(0x2D00, [this](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
      journal.add(vm.ownerName() + ":s" + std::to_string(a[0]));
      // The callback runs after the slot's own line is written, so lines it causes by loading or
      // destroying programs follow that line.
      if (onSlot) onSlot(vm, a[0]);
      return 0;
    });
    natives.add(0x2D01, [this](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
      static const char* names[] = {"LoadEtfStart", "LoadEtfEnd1", "LoadEtfEnd", "VMGameDestroyNotify"};
      std::string line = vm.ownerName() + ":" + names[a[0] - 10] + "(";
      for (int i = 1; i < a.argc; ++i) {
        int32_t v = a[static_cast<size_t>(i)];
        // Values above 0xFFFFFF are tried as object handles, smaller ones such as program ids are
        // printed as numbers. A string prints its text, another object its describe(), and a
        // handle that resolves to nothing its number.
        script::Ref o = v > 0xFFFFFF ? vm.resolveHandle(v) : nullptr;
        auto* s = script::objectIf<script::StringObject>(o);
        line += (i > 1 ? "," : "") + (s ? script::toUtf8(s->text) : o ? o->describe() : std::to_string(v));
      }
      journal.add(line + ")");
      return 0;
    });
  }
  // The registry is reset while the fake services and the clock are still installed, and the
  // natives go last with the base class.
  void TearDown() override {
    script::VMGame::resetForTests();
    script::ProgramServices::reset();
    platform::Clock::reset();
    VmTest::TearDown();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // The init-statement holds the returned list for the whole loop, so p does not refer into a
    // list already dropped.
    for (auto all = script::VMGame::programList(); const auto& p : *all) out.push_back(script::toUtf8(p->name()));
    return out;
  }
  Journal journal;
  std::shared_ptr<FakeServices> services;
  std::shared_ptr<platform::ManualClock> clock;
  // called by every slot's recording native: (vm, slot)
  std::function<void(script::ScriptVM&, int32_t)> onSlot;
};

}  // namespace qxn::test
