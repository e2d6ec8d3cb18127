// The program registry: loading (cache, store, server), libraries and their cycles, the cycle, message and draw
// passes, closing, destroying and the notifications to "game_world".
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "support/capture_stream.h"
#include "vm_game_fixture.h"

namespace qxn::test {
namespace {

using script::VMGame;

// Builds the id in big-endian order followed by four payload bytes: 300 is 0x012C and gives 01 2C
// 00 00 00 05. The cast to uint16_t keeps the shift free of sign extension for negative ids.
std::shared_ptr<net::NetMessage> message(int16_t id) {
  return std::make_shared<net::NetMessage>(
      std::vector<uint8_t>{static_cast<uint8_t>(static_cast<uint16_t>(id) >> 8), static_cast<uint8_t>(id), 0, 0, 0, 5});
}

// Loading a name that is already active replaces the program: the old one runs its slot 5, then
// the new one its slot 0, and one entry of that name remains. The new program gets a fresh id and
// the old id finds nothing, so an id kept across a reload is stale.
TEST_F(VmGameTest, ReloadingRunsTheOldSlot5BeforeTheNewSlot0) {
  services->store("ui_a", slots());
  // The capture has to exist before the load, as it collects only what is logged while it lives.
  LogCapture log;
  int32_t first = VMGame::load(u"ui_a", VMGame::kUi);
  EXPECT_EQ(first, 1);
  EXPECT_TRUE(log.contains("[ADDUI] ui_a type=1"));
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"ui_a:s0", "quest 32"}));
  int32_t second = VMGame::load(u"ui_a", VMGame::kUi);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"ui_a:s5", "ui_a:s0", "quest 32"}));
  EXPECT_EQ(names(), std::vector<std::string>{"ui_a"});
  EXPECT_EQ(VMGame::findById(first), nullptr);
  EXPECT_TRUE(VMGame::find(u"ui_a")->isModal());  // UI programs start modal
}

// Follows one missing UI program through its request, the wait, the timeout and a late delivery.
// "game_world" is loaded first so that its notifications show each change of the load state.
TEST_F(VmGameTest, AMissingUiProgramIsRequestedAndExpiresOnTheMonotonicClock) {
  services->store("game_world", gameWorld());
  VMGame::load(u"game_world", VMGame::kPlain);
  journal.take();
  LogCapture log;
  // A load that has to wait returns 0, the same value as a failed one; loadState() and isPending()
  // tell them apart.
  EXPECT_EQ(VMGame::load(u"ui_shop", VMGame::kUi), 0);
  EXPECT_TRUE(log.contains("[REQ-VMUI] etf not local, requesting: ui_shop")) << log.text();
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"request ui_shop.etf", "game_world:LoadEtfStart(ui_shop)"}));
  EXPECT_EQ(VMGame::loadState(), 1);
  EXPECT_TRUE(VMGame::isPending(u"ui_shop"));
  // a missing plain program is not requested
  EXPECT_EQ(VMGame::load(u"plain_missing", VMGame::kPlain), 0);
  EXPECT_TRUE(journal.take().empty());

  // while waiting, no program is cycled; the wall clock set back hours changes nothing
  VMGame::cycleAll();
  // The wall clock moves by a huge step while the elapsed time moves by 5999 ms, so an expiry
  // measured on wall time would come out differently here.
  clock->setWallMillis(1'600'000'000'000);
  clock->advanceMillis(5999);
  VMGame::cycleAll();
  EXPECT_TRUE(journal.take().empty());
  EXPECT_EQ(VMGame::loadState(), 1);
  // 5999 + 1 = 6000 ms is the first moment at which the wait counts as expired.
  clock->advanceMillis(1);
  VMGame::cycleAll();
  // The pass that ends the wait only notifies; "game_world" gets its slot 1 again from the
  // following pass.
  EXPECT_EQ(journal.take(), std::vector<std::string>{"game_world:LoadEtfEnd()"});
  EXPECT_EQ(VMGame::loadState(), -1);
  VMGame::cycleAll();
  EXPECT_EQ(journal.take(), std::vector<std::string>{"game_world:s1"});

  // a late arrival is still created, as a UI program
  VMGame::onProgramDownloaded(u"ui_shop", gzipBytes(assembleScript(slots())));
  // The name had expired from waiting, yet the delivery creates the program. LoadEtfEnd1 carries
  // the new id, which the expected line reads from shop, and it comes after slot 0 and before
  // LoadEtfEnd.
  auto shop = VMGame::find(u"ui_shop");
  ASSERT_TRUE(shop);
  EXPECT_EQ(shop->type(), VMGame::kUi);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"ui_shop:s0", "quest 32",
                                                      "game_world:LoadEtfEnd1(ui_shop," + std::to_string(shop->id()) + ")",
                                                      "game_world:LoadEtfEnd()"}));
}

// Checks the order in which libraries enter the registry and that a call through two of them
// works. C is listed before B because B needs it, and both stand before A.
TEST_F(VmGameTest, LibrariesLoadFirstAndRunNoSlot) {
  services->store("C", ".library\n.func c export\nLOAD8 3\nVRET\n");
  services->store("B", ".library\n.lib \"C\"\n.func b export\nCALL 0 1:0\nLOAD8 10\nMUL\nVRET\n");
  // B reaches C through the program's table: A names both (B first, so B brings C in before A's own turn)
  services->store("A", slots(".func viaB export\nCALL 0 1:0\nVRET\n", ".lib \"B\"\n.lib \"C\"\n"));
  int32_t id = VMGame::load(u"A", VMGame::kPlain);
  ASSERT_GT(id, 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(journal.take(), std::vector<std::string>{"A:s0"});
  // c returns 3 and b multiplies it by 10, so 30 shows that the call from A reached B and the one
  // from B reached C.
  EXPECT_EQ(VMGame::findById(id)->vm()->callByName(u"viaB"), 30);
  // the cycle passes over libraries
  VMGame::cycleAll();
  EXPECT_EQ(journal.take(), std::vector<std::string>{"A:s1"});
}

// One library graph: files pairs each program name with the .lib lines that go into its header.
struct CycleCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
};

class LibraryCycles : public VmGameTest, public ::testing::WithParamInterface<CycleCase> {};

// A cycle must fail the whole load: load() returns 0, the error is logged rather than thrown to
// the caller, and no library created on the way stays registered.
TEST_P(LibraryCycles, FailTheCreationCleanly) {
  for (const auto& [name, libs] : GetParam().files) {
    std::string header = libs;
    // A is an ordinary program with slots, so a slot run by mistake would show in the journal. The
    // others are marked as libraries and hold a single function.
    services->store(name, name == "A" ? slots("", header) : ".library\n" + header + ".func f\nRET\n");
  }
  LogCapture log;
  EXPECT_EQ(VMGame::load(u"A", VMGame::kPlain), 0);
  // The reported path starts at the program being loaded even if the loop does not return to it:
  // in ThreeWay, A needs B, B needs C and C needs B again, and the text still begins with "A -> ".
  EXPECT_TRUE(log.contains("[EXC@VMGame:650] StateError: library cycle: A -> ")) << log.text();
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(journal.take().empty());  // no slot ran
  // and nothing is left that blocks a later, sound load
  services->store("A", slots());
  // The same name loads once its file names no libraries, so the failed attempt must not leave A
  // marked as being loaded.
  EXPECT_GT(VMGame::load(u"A", VMGame::kPlain), 0);
}

// The lambda turns each case's name into the test's suffix, so the names have to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    VmGame, LibraryCycles,
    ::testing::Values(CycleCase{"SelfNamed", {{"A", ".lib \"A\"\n"}}},
                      CycleCase{"TwoWay", {{"A", ".lib \"B\"\n"}, {"B", ".lib \"A\"\n"}}},
                      CycleCase{"ThreeWay", {{"A", ".lib \"B\"\n"}, {"B", ".lib \"C\"\n"}, {"C", ".lib \"B\"\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A library that is not stored is an error for the program that names it, and A itself is not left
// in the registry either.
TEST_F(VmGameTest, AMissingLibraryFailsTheCreation) {
  services->store("A", slots("", ".lib \"gone\"\n"));
  LogCapture log;
  EXPECT_EQ(VMGame::load(u"A", VMGame::kPlain), 0);
  EXPECT_TRUE(log.contains("[EXC@VMGame:650] StateError: library not found: gone")) << log.text();
  EXPECT_TRUE(names().empty());
}

// The size limit has to hold on both ways in: a file read from the store and one delivered by the
// server. Neither may register a program, and each logs its own error.
TEST_F(VmGameTest, AGzipBombIsAnError) {
  // 17 MiB of zeros inflate past the cap
  std::string source = slots();
  // The cap plus 1 << 20 bytes is 1 MiB too much, which puts the cap at 16 MiB. Zeros compress
  // well, so the stored file itself stays small.
  std::vector<uint8_t> bomb = gzipBytes(std::vector<uint8_t>(VMGame::kMaxScriptBytes + (1 << 20), 0));
  {
    // The map is written directly here, so the test takes the lock that resourceBytes() uses.
    std::lock_guard lock(services->mutex);
    services->files["ui_big.etf"] = bomb;
  }
  LogCapture log;
  EXPECT_EQ(VMGame::load(u"ui_big", VMGame::kUi), 0);
  EXPECT_TRUE(log.contains("[EXC@VMGame:661]")) << log.text();
  VMGame::onProgramDownloaded(u"ui_big", bomb);
  EXPECT_TRUE(log.contains("[EXC@VMGame:725]")) << log.text();
  EXPECT_TRUE(names().empty());
}

// The pass goes from the last loaded program down. A UI program runs slot 1 and then slot 3, while
// "game_world", a plain one, runs slot 1 only. A modal program above takes slot 3 away from those
// below but leaves them slot 1.
TEST_F(VmGameTest, TheCycleVisitsTopDownAndAModalProgramStopsTheUiCyclesBelow) {
  services->store("game_world", gameWorld());
  services->store("ui_a", slots());
  services->store("ui_b", slots());
  VMGame::load(u"game_world", VMGame::kPlain);
  VMGame::load(u"ui_a", VMGame::kUi);
  VMGame::load(u"ui_b", VMGame::kUi);
  // UI programs are modal after loading, so ui_b has to be opened up before ui_a can get its slot
  // 3.
  VMGame::find(u"ui_b")->setModal(false);
  journal.take();
  VMGame::cycleAll();
  // ui_a is still modal, so the keys are dropped after its slots, before "game_world" runs.
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"ui_b:s1", "ui_b:s3", "ui_a:s1", "ui_a:s3", "drop keys",
                                                      "game_world:s1"}));
  VMGame::find(u"ui_b")->setModal(true);
  VMGame::cycleAll();
  // ui_b now drops the keys as soon as its slots are done. ui_a loses slot 3, yet being modal it
  // drops them again.
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"ui_b:s1", "ui_b:s3", "drop keys", "ui_a:s1", "drop keys",
                                                      "game_world:s1"}));
  // ui_b is on top and has nothing above it, ui_a has the modal ui_b above it, and a name that is
  // not registered gives false.
  EXPECT_TRUE(VMGame::hasNoModalAbove(u"ui_b"));
  EXPECT_FALSE(VMGame::hasNoModalAbove(u"ui_a"));
  EXPECT_FALSE(VMGame::hasNoModalAbove(u"nobody"));
}

// Drawing runs from the bottom up but starts at an opaque UI program, with the backdrop painted
// just before it. Here ui_a is opaque, so "game_world" beneath it is skipped, while the
// transparent ui_b is drawn over it.
TEST_F(VmGameTest, AnOpaqueUiProgramHidesWhatLiesBelowAndGetsTheBackdrop) {
  services->store("game_world", gameWorld());
  services->store("ui_a", slots());
  services->store("ui_b", slots());
  VMGame::load(u"game_world", VMGame::kPlain);
  VMGame::load(u"ui_a", VMGame::kUi);
  VMGame::load(u"ui_b", VMGame::kUi);
  VMGame::find(u"ui_b")->setTransparent(true);
  journal.take();
  gfx::Graphics g(gfx::ImageSurface::createMutable(4, 4));
  VMGame::drawAll(g, 0, 0);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"backdrop 1520x720", "ui_a:s4", "ui_b:s4"}));
  EXPECT_FALSE(VMGame::isSceneUncovered(false));
  // all transparent: drawing starts at the bottom
  VMGame::find(u"ui_a")->setTransparent(true);
  VMGame::drawAll(g, 0, 0);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"game_world:s4", "ui_a:s4", "ui_b:s4"}));
  // The argument decides whether modal programs count as covering: with false only transparency
  // matters, with true the modal ui_a and ui_b still cover the scene.
  EXPECT_TRUE(VMGame::isSceneUncovered(false));
  EXPECT_FALSE(VMGame::isSceneUncovered(true));  // they are still modal
}

// Slot 4 divides by zero on each paint. Repeats of one failure must be folded into a count, or 600
// paints would write 600 traces.
TEST_F(VmGameTest, ADrawSlotFailingEveryPaintIsLoggedOnceThenCounted) {
  services->store("ui_a", ".stack 128\n.func s0\nRET\n.func s1\nRET\n.func s2\nRET\n.func s3\nRET\n"
                          ".func s4\nLOAD8 1\nLOAD8 0\nDIV\nRET\n.func s5\nRET\n");
  VMGame::load(u"ui_a", VMGame::kUi);
  LogCapture log;
  gfx::Graphics g(gfx::ImageSurface::createMutable(4, 4));
  for (int frame = 0; frame < 600; ++frame) {  // ten seconds
    VMGame::drawAll(g, 0, 0);
    // 600 steps of 16 ms are 9600 ms, long enough for one interval of five seconds and too short
    // for a second.
    clock->advanceMillis(16);
  }
  const std::string text = log.text();
  const std::string failure = "execute ui_a self:fn4@4 ArithmeticError: / by zero";
  // the first in full with its trace, then a count at most every five seconds
  EXPECT_EQ(countOf(text, "[X-VM-LOI] " + failure + "\n"), 1) << text;
  EXPECT_EQ(countOf(text, "\nArithmeticError: / by zero\n"), 1) << text;
  EXPECT_EQ(countOf(text, "[X-VM-LOI] "), 2) << text;
  // The clock reaches 5000 ms between frames 312 (4992 ms) and 313 (5008 ms). Frame 0 was logged
  // in full, so frames 1 to 313 make the 313 repeats in the count line.
  EXPECT_NE(text.find("[X-VM-LOI] them 313 lan: " + failure), std::string::npos) << text;
  // another failure is news at once
  VMGame::find(u"ui_a")->vm()->execute(7);
  // The program has functions 0 to 5 only. The new text is logged in full at once, so the message
  // appears twice: at the end of its log line and at the head of the trace.
  EXPECT_EQ(countOf(log.text(), "StateError: no function 7\n"), 2) << log.text();
}

// A message travels from the top program down until one marks it handled. Id 300 is handled by
// nobody and reaches "game_world" and its window; 301 stops at ui_a.
TEST_F(VmGameTest, AMessageHandledAtTheTopStopsThere) {
  services->store("game_world", gameWorld());
  services->store("ui_a", slots());
  VMGame::load(u"game_world", VMGame::kPlain);
  VMGame::load(u"ui_a", VMGame::kUi);
  auto window = VMGame::find(u"game_world")->createWindow(0, nullptr, false, u"main");
  journal.take();
  std::shared_ptr<net::NetMessage> m = message(300);
  // m is captured by reference, so the same callback sees the second message after m is
  // reassigned.
  onSlot = [&](script::ScriptVM& vm, int32_t slot) {
    if (slot == 2) {
      // The two id bytes are already read, hence 2. The readInt() below moves the cursor on, so
      // this check would fail in the next program without a rewind.
      EXPECT_EQ(m->cursor(), 2);  // rewound for every program
      m->readInt();
      if (vm.ownerName() == "ui_a" && m->commandId() == 301) m->setHandled(true);
    }
  };
  VMGame::dispatchMessage(*m);
  // kind 2 reaches hidden windows too
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"ui_a:s2", "game_world:s2", "game_world/main:w2"}));
  m = message(301);
  VMGame::dispatchMessage(*m);
  EXPECT_EQ(journal.take(), std::vector<std::string>{"ui_a:s2"});
}

// Closing only marks a program; it stays findable until the next cycle removes it. The second
// argument decides whether the given program itself stays open.
TEST_F(VmGameTest, ClosingUiProgramsAboveOne) {
  for (const char* n : {"game_panel", "ui_gamemenu", "ui_a", "ui_b"}) services->store(n, slots());
  // The load order sets the stack: ui_a lies below ui_gamemenu and ui_b above it.
  for (const char16_t* n : {u"game_panel", u"ui_a", u"ui_gamemenu", u"ui_b"}) VMGame::load(n, VMGame::kUi);
  // ui_a closes too, although it lies below the given program. ui_gamemenu stays open even with 0,
  // whereas ui_c further down closes with the same argument.
  VMGame::closeUiAbove(VMGame::find(u"ui_gamemenu"), 0);
  EXPECT_TRUE(VMGame::find(u"ui_b")->isClosing());
  EXPECT_TRUE(VMGame::find(u"ui_a")->isClosing());
  EXPECT_FALSE(VMGame::find(u"ui_gamemenu")->isClosing());
  EXPECT_FALSE(VMGame::find(u"game_panel")->isClosing());
  // the next cycle destroys closing UI programs
  journal.take();
  VMGame::cycleAll();
  EXPECT_EQ(names(), (std::vector<std::string>{"game_panel", "ui_gamemenu"}));
  // keep 1 leaves the given program open
  services->store("ui_c", slots());
  VMGame::load(u"ui_c", VMGame::kUi);
  // ui_b was destroyed by the cycle and is loaded again, this time above ui_c.
  VMGame::load(u"ui_b", VMGame::kUi);
  VMGame::closeUiAbove(VMGame::find(u"ui_c"), 1);
  EXPECT_TRUE(VMGame::find(u"ui_b")->isClosing());
  EXPECT_FALSE(VMGame::find(u"ui_c")->isClosing());
  VMGame::closeUiAbove(VMGame::find(u"ui_c"), 0);
  EXPECT_TRUE(VMGame::find(u"ui_c")->isClosing());
}

// Covers destroy() while a "game_world" is present, and the replacement of "game_world" itself.
TEST_F(VmGameTest, ASecondGameWorldMovesTheIdAndDestroyNotifies) {
  services->store("game_world", gameWorld());
  services->store("ui_a", slots());
  int32_t w1 = VMGame::load(u"game_world", VMGame::kPlain);
  EXPECT_EQ(VMGame::gameWorldId(), w1);
  int32_t a = VMGame::load(u"ui_a", VMGame::kUi);
  journal.take();
  // Holding the pointer keeps the object alive after destroy(), so the test can see that its VM is
  // gone and that a second call adds no lines.
  auto ui = VMGame::findById(a);
  ui->registerWidget(77, script::makeString(u"button"));
  ui->destroy();
  // Slot 5 runs while the program still has its VM; the notification to "game_world" follows, with
  // the destroyed program's id, the "game_world" object, the name and 1.
  EXPECT_EQ(journal.take(), (std::vector<std::string>{
                                "ui_a:s5", "game_world:VMGameDestroyNotify(" + std::to_string(a) + ",VMGame(game_world #" +
                                               std::to_string(w1) + "),ui_a,1)"}));
  EXPECT_EQ(VMGame::widgetById(77), nullptr);
  EXPECT_EQ(ui->vm(), nullptr);
  ui->destroy();  // a second destroy does nothing
  EXPECT_TRUE(journal.take().empty());
  // a second "game_world" (the first still active) replaces it, and the id moves
  int32_t w2 = VMGame::load(u"game_world", VMGame::kPlain);
  EXPECT_NE(w2, w1);
  EXPECT_EQ(VMGame::gameWorldId(), w2);
}

// Widget ids are looked up in one table shared by all programs, so a program has to take its own
// entries out when it goes, and only those: after ui_a is destroyed, widget 2 of ui_b is still
// found.
TEST_F(VmGameTest, NoWidgetOfADestroyedProgramStaysInTheGlobalTable) {
  services->store("ui_a", slots());
  services->store("ui_b", slots());
  VMGame::load(u"ui_a", VMGame::kUi);
  VMGame::load(u"ui_b", VMGame::kUi);
  VMGame::find(u"ui_a")->registerWidget(1, script::makeString(u"a1"));
  VMGame::find(u"ui_b")->registerWidget(2, script::makeString(u"b2"));
  // no "game_world" registered: destroy still unregisters the widgets, and so does destroyByName
  VMGame::find(u"ui_a")->destroy();
  EXPECT_EQ(VMGame::widgetById(1), nullptr);
  EXPECT_NE(VMGame::widgetById(2), nullptr);
  VMGame::destroyByName(u"ui_b");
  EXPECT_EQ(VMGame::widgetById(2), nullptr);
  EXPECT_TRUE(names().empty());
  // the VM's widget lookup goes through the registry
  services->store("ui_c", slots());
  VMGame::load(u"ui_c", VMGame::kUi);
  auto widget = script::makeString(u"c3");
  VMGame::find(u"ui_c")->registerWidget(3, widget);
  // SetUp has reset the VmHost, so this asks the default host, and it must return the very same
  // object that was registered.
  EXPECT_EQ(script::VmHost::get()->widgetById(3), widget);
}

// Scripts that load, close and destroy programs inside every pass.
TEST_F(VmGameTest, ScriptsDestroyingProgramsInsideEachPass) {
  // The passes must survive a list that changes under them: while the registry walks its programs,
  // a slot destroys some of them and adds new ones. The first letter picks the gameWorld() source
  // for "game_world".
  for (const char* n : {"game_world", "ui_a", "ui_b", "ui_c"}) services->store(n, n[0] == 'g' ? gameWorld() : slots());
  VMGame::load(u"game_world", VMGame::kPlain);
  for (const char16_t* n : {u"ui_a", u"ui_b", u"ui_c"}) VMGame::load(n, VMGame::kUi);
  for (const char16_t* n : {u"ui_a", u"ui_b", u"ui_c"}) VMGame::find(n)->setModal(false);
  gfx::Graphics g(gfx::ImageSurface::createMutable(4, 4));
  // every slot of ui_c destroys every program but itself and game_world, and loads ui_a again
  onSlot = [&](script::ScriptVM& vm, int32_t slot) {
    // Only ui_c acts, and not in slots 0 and 5, which belong to loading and destroying.
    if (vm.ownerName() != "ui_c" || slot == 0 || slot == 5) return;
    VMGame::destroyByName(u"ui_b");
    // The local pointer keeps ui_a alive until its own destroy() has returned.
    if (auto a = VMGame::find(u"ui_a")) a->destroy();
    VMGame::load(u"ui_a", VMGame::kUi);
  };
  VMGame::cycleAll();
  auto m = message(5);
  VMGame::dispatchMessage(*m);
  VMGame::drawAll(g, 0, 0);
  VMGame::cycleAll();
  // Each fresh load puts ui_a at the end of the list, behind ui_c, and ui_b is not loaded again
  // after its first destruction.
  EXPECT_EQ(names(), (std::vector<std::string>{"game_world", "ui_c", "ui_a"}));
  // A destroyed program has no VM, so a null here would mean that one was still listed.
  for (auto all = VMGame::programList(); const auto& p : *all) EXPECT_NE(p->vm(), nullptr);
}

// Walks through a program's windows: creation, stacking, hit tests, handlers, dispatch order and
// closing. The end of windows() is the front.
TEST_F(VmGameTest, WindowsOfAProgram) {
  services->store("ui_a", slots());
  VMGame::load(u"ui_a", VMGame::kUi);
  auto p = VMGame::find(u"ui_a");
  // The cast holds because FakeServices::createWindow makes nothing but FakeWindows.
  auto back = std::static_pointer_cast<FakeWindow>(p->createWindow(0, nullptr, false, u"back"));
  auto front = std::static_pointer_cast<FakeWindow>(p->createWindow(0, nullptr, false, u"front"));
  EXPECT_FALSE(front->isVisible());  // a new window is hidden
  EXPECT_EQ(VMGame::topWindow(), nullptr);
  // Bringing a window to the front also shows it: back was hidden until here and is the top window
  // afterwards.
  p->bringWindowToFront(back);
  EXPECT_EQ(p->windows().back(), back);
  EXPECT_EQ(VMGame::topWindow(), back);
  // Elements 5 and 6 are width and height, 7 and 8 the left and top edge, as the logged
  // rect=10,20,100,50 confirms.
  back->elements[5] = 100, back->elements[6] = 50, back->elements[7] = 10, back->elements[8] = 20;
  LogCapture log;
  EXPECT_EQ(VMGame::windowAt(10, 20), back);
  // The left edge is inside and the right one outside: 10 + 100 = 110 is the first column past the
  // window.
  EXPECT_EQ(VMGame::windowAt(110, 20), nullptr);
  EXPECT_TRUE(log.contains("[MTW] query 10,20\n[MTW] win vm=ui_a rect=10,20,100,50 catch=false")) << log.text();
  front->setVisible(true);
  front->capturing = true;
  // A visible capturing window takes every point, even one far outside its own empty rectangle.
  EXPECT_EQ(VMGame::windowAt(999, 999), front);
  p->setWindowHandler(3, front, u"OnUi");
  p->setWindowHandler(9, front, u"Ignored");
  // Kind 3 is passed on to the window, while kind 9 is ignored and leaves no entry.
  EXPECT_EQ(front->handlers, (std::map<int32_t, std::u16string>{{3, u"OnUi"}}));
  p->clearWindowHandler(3, front);
  EXPECT_EQ(front->handlers[3], u"");
  // Setting only hitSkipping shows that the registry asks with skip set. The point 1,1 lies
  // outside back's rectangle and the widget is found all the same.
  back->hitSkipping = script::makeString(u"hit");  // back is in front now
  EXPECT_EQ(VMGame::widgetAt(1, 1), back->hitSkipping);
  EXPECT_EQ(VMGame::widgetInWindowAt(nullptr, 1, 1), nullptr);
  // kind 3 runs from the front down; a visible capturing window drops the tick's keys
  journal.take();
  VMGame::cycleAll();
  // The windows are now front, then back. Kind 1 follows that order, kind 3 the reverse. The first
  // key drop comes from the capturing window, the second from the modal program.
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"ui_a/front:w1", "ui_a/back:w1", "ui_a:s1", "ui_a/back:w3",
                                                      "ui_a/front:w3", "drop keys", "ui_a:s3", "drop keys"}));
  p->closeWindow(front);
  EXPECT_EQ(journal.take(), std::vector<std::string>{"ui_a/front:destroyed"});
  EXPECT_EQ(p->windows().size(), 1u);
}

// Covers calls into a program by function name, then the parameters handed to a program when it is
// opened.
TEST_F(VmGameTest, CallFunctionAndLaunchParameters) {
  services->store("ui_gamemenu", slots(".func Pick args=2 export\nLOADVS 0\nLOADVS 1\nSYSCALL 0x2D02 2 1\nVRET\n"));
  VMGame::load(u"ui_gamemenu", VMGame::kUi);
  // The native returns a number made of both arguments, with -1 in place of the length if the
  // second is not a string: 7 and "abc" give 7 * 100 + 3 = 703.
  script::NativeRegistry::instance().add(0x2D02, [](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
    auto* s = script::objectIf<script::StringObject>(vm.resolveHandle(a[1]));
    return a[0] * 100 + (s ? static_cast<int32_t>(s->text.size()) : -1);
  });
  LogCapture log;
  auto p = VMGame::find(u"ui_gamemenu");
  EXPECT_EQ(p->callFunction(u"Pick", std::vector<script::Ref>{script::makeInt(7), script::makeString(u"abc")}), 703);
  EXPECT_TRUE(log.contains("[GMENU-CB] fn=Pick p0=7")) << log.text();
  // An unknown function gives 0 instead of an error, and the log shows "-" for the absent
  // parameter.
  EXPECT_EQ(p->callFunction(u"Missing", std::nullopt), 0);
  EXPECT_TRUE(log.contains("[GMENU-CB] fn=Missing p0=-"));
  // the parameter is kept under the name and taken once; destroyAll leaves it
  services->store("ui_shop", slots());
  auto param = script::makeString(u"item 5");
  EXPECT_GT(VMGame::openWithParameter(u"ui_shop", param), 0);
  VMGame::openWithParameter(u"ui_none", script::makeInt(1));
  VMGame::destroyAll();
  EXPECT_EQ(VMGame::takeLaunchParameter(u"ui_shop"), param);
  // Taking the parameter removes it, so a second take gives null.
  EXPECT_EQ(VMGame::takeLaunchParameter(u"ui_shop"), nullptr);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(p->callFunction(u"Pick", std::nullopt), -1);  // no program of its name has a VM
}

// A cacheable script stays loadable after its file is gone from the store, until destroyAll()
// empties the cache.
TEST_F(VmGameTest, CacheableScriptsLoadFromTheCache) {
  services->cacheable.insert(u"ui_a");
  services->store("ui_a", slots());
  VMGame::load(u"ui_a", VMGame::kUi);
  EXPECT_TRUE(VMGame::isCached(u"ui_a"));
  services->files.clear();
  EXPECT_GT(VMGame::load(u"ui_a", VMGame::kUi), 0);  // from the cache, the store being empty
  // The same name asked for as a library gives 0, although the UI load just before succeeded from
  // the cache.
  EXPECT_EQ(VMGame::load(u"ui_a", VMGame::kLibrary), 0);
  VMGame::destroyAll();
  EXPECT_FALSE(VMGame::isCached(u"ui_a"));
  // Clearing the natives' shared table is the last step destroyAll() leaves in the journal.
  EXPECT_EQ(journal.take().back(), "natives table cleared");
}

// The scene is told about an opaque UI program twice: 720 on loading, between slot 0 and the quest
// event, and the base offset 40 on closing. The second call comes from close() itself, without
// waiting for the next cycle.
TEST_F(VmGameTest, SceneOffsetOfAnOpaqueUiProgram) {
  services->scene = true;
  services->baseOffset = 40;
  services->store("ui_a", slots());
  VMGame::load(u"ui_a", VMGame::kUi);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"ui_a:s0", "scene 720", "quest 32"}));
  auto p = VMGame::find(u"ui_a");
  EXPECT_EQ(p->sceneOffset(), 40);
  p->close();
  EXPECT_EQ(journal.take(), std::vector<std::string>{"scene 40"});
}

}  // namespace
}  // namespace qxn::test

namespace qxn::test {
namespace {

using script::VMGame;

// Kinds 1 and 3 skip windows behind the frontmost one that paints and is not modal. Here w1 is
// that start, so w0 is left out though it is visible.
TEST_F(VmGameTest, WindowDispatchStartsAtTheFrontmostPaintingWindow) {
  services->store("ui_a", slots());
  VMGame::load(u"ui_a", VMGame::kUi);
  auto p = VMGame::find(u"ui_a");
  std::vector<std::shared_ptr<FakeWindow>> w;
  for (const char16_t* n : {u"w0", u"w1", u"w2", u"w3"}) {
    w.push_back(std::static_pointer_cast<FakeWindow>(p->createWindow(0, nullptr, false, n)));
    w.back()->setVisible(true);
  }
  // w1 paints; w3 paints too but is modal, so it is passed over as the start: w0 gets no dispatch
  w[1]->elements[20] = 0x0005;
  w[3]->elements[20] = 0x0006;
  w[3]->modal = true;
  w[2]->setVisible(false);  // hidden: no kind 1, 3 or 4, but kind 2
  journal.take();
  VMGame::cycleAll();
  // Kind 1 goes from the start to the front, w1 then w3, and kind 3 back from the front, w3 then
  // w1; the hidden w2 is missing from both.
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"ui_a/w1:w1", "ui_a/w3:w1", "ui_a:s1", "ui_a/w3:w3",
                                                      "ui_a/w1:w3", "ui_a:s3", "drop keys"}));
  // Two bytes are enough for a message: the id 9 without a payload.
  auto m = std::make_shared<net::NetMessage>(std::vector<uint8_t>{0, 9});
  VMGame::dispatchMessage(*m);
  // kind 2 starts at the back window and reaches hidden ones
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"ui_a:s2", "ui_a/w0:w2", "ui_a/w1:w2", "ui_a/w2:w2",
                                                      "ui_a/w3:w2"}));
}

// Checks the text of the periodic state lines and the counters behind them.
TEST_F(VmGameTest, StateLinesOfTheCycle) {
  services->store("game_world", gameWorld());
  services->store("ui_a", slots());
  VMGame::load(u"game_world", VMGame::kPlain);
  VMGame::load(u"ui_a", VMGame::kUi);
  auto a = VMGame::find(u"ui_a");
  // One window is made visible and the other stays hidden, so the state lines describe a program
  // with both sorts.
  a->createWindow(0, nullptr, false, u"x")->setVisible(true);
  a->createWindow(0, nullptr, false, u"y");
  LogCapture log;
  // The checks ask only that each line turns up somewhere within a hundred passes, not on which
  // pass.
  for (int i = 0; i < 100; ++i) VMGame::cycleAll();
  EXPECT_TRUE(log.contains("[X-VMTHU] game_world/0 ui_a/1/ci/TOP \n")) << log.text();
  EXPECT_TRUE(log.contains("[VMSTATE] state=-1 uis=game_world#0,ui_a#2S0/h0/,\n")) << log.text();
  EXPECT_TRUE(log.contains("[CUI] vm=ui_a blocked=false\n")) << log.text();
  // SetUp reset the registry and loading does not count as a cycle, so the counters stand at
  // exactly the hundred passes made here.
  EXPECT_EQ(VMGame::cycleCount(), 100);
  EXPECT_EQ(VMGame::topListCount(), 100);
  EXPECT_EQ(VMGame::uiCycleCount(), 100);
}

}  // namespace
}  // namespace qxn::test
