#pragma once
// Script programs: one loaded compiled script with its VM, windows and widgets (VMGame), and the process-wide
// registry around them: loading by name (libraries first; from the script cache, the resources or the server),
// the per-tick cycle over the entry slots, message delivery, drawing, closing and destroying, and the lookups of
// the natives and the host.
//
// Threads: the registry belongs to the game thread. Its mutating calls made on another thread are posted and run
// at the start of the next cycleAll (load and addProgram answer 0 there; a completion gets the real id). Lookups
// read snapshots and are safe from any thread; drawAll runs in the paint, on the GL thread, while the game thread
// waits for it. There is no registry lock: registry calls run scripts under their VMs' monitors.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/ordered_map.h"
#include "script/object.h"
#include "script/program_services.h"
#include "script/script_vm.h"
#include "script/vm_host.h"

namespace qxn::net {
class NetMessage;
}
namespace qxn::gfx {
class Graphics;
}

namespace qxn::script {

class VMGame : public HostObject, public ScriptOwner, public std::enable_shared_from_this<VMGame> {
 public:
  static constexpr int8_t kPlain = 0, kUi = 1, kLibrary = 2;
  // An inflated script file is at most this large: a bigger one (a gzip bomb) is an error.
  static constexpr size_t kMaxScriptBytes = size_t{16} << 20;
  // A program requested from the server and not arrived after this long is given up.
  static constexpr int64_t kDownloadExpiryMs = 6000;

  VMGame(std::u16string name, int8_t type);
  ~VMGame() override;

  // --- fields ---
  const std::u16string& name() const { return name_; }
  int32_t id() const { return id_; }
  int8_t type() const { return type_; }
  std::shared_ptr<ScriptVM> vm() const;
  // The windows in stacking order (last = front).
  std::vector<std::shared_ptr<ScriptWindow>> windows() const;
  // The natives' live view of the window table: one object, made on first use (under the natives' lock).
  Ref windowsView;
  bool isActive() const { return active_; }
  void setActive(bool v) { active_ = v; }
  bool isTransparent() const { return transparent_; }
  void setTransparent(bool v) { transparent_ = v; }
  bool isModal() const { return modal_; }
  void setModal(bool v) { modal_ = v; }
  bool isClosing() const { return closing_; }
  int32_t sceneOffset() const { return sceneOffset_; }

  // --- instance operations ---
  // Sets closing; an opaque UI program gives its scene offset back to the scene layer.
  void close();
  // Slot 5, release of the VM, removal from the registry, "VMGameDestroyNotify" to "game_world", and its widgets
  // leave the global table.
  void destroy();
  // A widget under its unique id (element 29 of its property array), in the global and the program's tables.
  void registerWidget(int32_t id, const Ref& widget);
  void unregisterWidget(int32_t id);
  size_t widgetCount() const;
  // A new window of this program, hidden, in front. StateError without a widget toolkit.
  std::shared_ptr<ScriptWindow> createWindow(int32_t kind, std::shared_ptr<IntArray> properties, bool flag,
                                             const std::u16string& name);
  void closeWindow(const std::shared_ptr<ScriptWindow>& window);
  void hideWindow(const std::shared_ptr<ScriptWindow>& window);
  void bringWindowToFront(const std::shared_ptr<ScriptWindow>& window);
  // Kinds 1 to 4; others are ignored.
  void setWindowHandler(int32_t kind, const std::shared_ptr<ScriptWindow>& window, const std::u16string& name);
  void clearWindowHandler(int32_t kind, const std::shared_ptr<ScriptWindow>& window);
  void addChild(const Ref& container, const Ref& widget);
  void insertChild(const Ref& container, const Ref& widget, int32_t index);
  void removeChild(const Ref& container, const Ref& widget);
  // Calls a function by name in the first program of this name: boxed ints pass as values, other objects as
  // handles. -1 when that program has no VM.
  int32_t callFunction(const std::u16string& function, const std::optional<std::vector<Ref>>& args);

  // ScriptOwner, HostObject
  std::string ownerName() const override;
  std::string describe() const override;

  // --- registry ---
  // Loads a program by name (its libraries first); the new id or 0. flag: kept for the callers, no effect.
  // From another thread: posted, 0 at once, the id to `done` on the game thread.
  static int32_t load(const std::u16string& name, int8_t type, bool flag = false,
                      std::function<void(int32_t)> done = {});
  static int32_t openWithParameter(const std::u16string& name, Ref parameter);
  static Ref takeLaunchParameter(const std::u16string& name);
  // Creates, initialises and registers a program from inflated bytes; throws on failure (a library missing or
  // in a cycle, a file that does not load). From another thread: posted, 0.
  static int32_t addProgram(const std::u16string& name, std::span<const uint8_t> bytes, int8_t type,
                            std::function<void(int32_t)> done = {});
  // A requested script file (gzipped) has arrived.
  static void onProgramDownloaded(const std::u16string& name, std::vector<uint8_t> compressed);
  static void checkDownloadsDone();
  static void cycleAll();
  static void dispatchMessage(net::NetMessage& m);
  static void drawAll(gfx::Graphics& g, int32_t a, int32_t b);

  static std::shared_ptr<VMGame> find(const std::u16string& name);
  static std::shared_ptr<VMGame> findLast(const std::u16string& name);
  static std::shared_ptr<VMGame> findById(int32_t id);
  static void bringToTop(const std::u16string& name);
  static void destroyByName(const std::u16string& name);
  static void destroyAll();
  static void closeByName(const std::u16string& name);
  static void closeById(int32_t id);
  static void closeUiAbove(const std::shared_ptr<VMGame>& program, int32_t keep);
  static bool isSceneUncovered(bool alsoModal);
  static bool hasNoModalAbove(const std::u16string& name);
  // The programs in load order (the last is the top).
  static core::OrderedMap<int32_t, std::shared_ptr<VMGame>>::ValueArray programList();
  static int32_t nextId();
  static std::shared_ptr<VMGame> topUiProgram();
  static std::optional<std::u16string> topUiProgramName();
  static std::shared_ptr<ScriptWindow> topWindow();
  static std::shared_ptr<ScriptWindow> windowAt(int32_t x, int32_t y);
  static Ref widgetAt(int32_t x, int32_t y);
  static Ref widgetInWindowAt(const std::shared_ptr<ScriptWindow>& window, int32_t x, int32_t y);
  static Ref widgetById(int32_t id);

  // -1 idle, 1 waiting for requested UI programs.
  static int8_t loadState();
  static int32_t gameWorldId();
  static int32_t cycleCount();
  static int32_t drawCount();
  static int32_t uiCycleCount();
  static int32_t topListCount();
  static bool isCached(const std::u16string& name);
  static bool isPending(const std::u16string& name);

  // The thread that owns the registry (the game thread's cycleAll claims it); before any, calls run in place.
  static void setGameThread();
  static bool onGameThread();
  // Runs what other threads posted (also done at the start of cycleAll).
  static void runPosted();
  // Tests: an empty registry, launch parameters included, no game thread, ids from 1.
  static void resetForTests();

 private:
  static void post(std::function<void()> task);
  static int32_t addProgramHere(const std::u16string& name, std::span<const uint8_t> bytes, int8_t type);
  static int32_t loadHere(const std::u16string& name, int8_t type);
  static void cycleProgram(const std::shared_ptr<VMGame>& p);
  static void uiCycle(const std::shared_ptr<VMGame>& p);
  static void drawUi(const std::shared_ptr<VMGame>& p, gfx::Graphics& g);
  void dispatchToWindows(int32_t kind);
  void dispatchWindow(const std::shared_ptr<ScriptWindow>& window, int32_t kind);
  void dropWidgets();
  // Calls a function of "game_world" by name under its VM's monitor, with the handles of the given objects
  // (ints pass as they are).
  static void tellGameWorld(const std::u16string& function, const std::vector<std::variant<int32_t, Ref>>& args);

  const std::u16string name_;
  const int8_t type_;
  int32_t id_ = 0;
  mutable std::mutex mutex_;  // vm_, widgets_
  std::shared_ptr<ScriptVM> vm_;
  core::OrderedMap<ScriptWindow*, std::shared_ptr<ScriptWindow>> windows_;
  std::unordered_map<int32_t, Ref> widgets_;
  std::atomic<int32_t> sceneOffset_{-1000};
  std::atomic<bool> active_{false};
  std::atomic<bool> transparent_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> modal_;
};

}  // namespace qxn::script
