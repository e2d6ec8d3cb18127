/*
 * Runs the game's script programs as one stack, from loading to destruction. A load looks in the
 * cache, then the bundle, and requests a UI program found in neither; each source ends in
 * addProgramHere, which brings in libraries, runs slot 0 and puts the program on top. On each pass
 * cycleAll runs posted tasks and then the programs from the top down; messages go the same way,
 * drawing goes upwards. Closing marks a program, and cycleAll later destroys the marked UI
 * programs. The program list belongs to the game thread, so loads and closes from other threads
 * are posted to it.
 */
#include "script/vm_game.h"

#include <algorithm>
#include <thread>

#include "core/game_util.h"
#include "core/gzip_inflater.h"
#include "core/id_counter.h"
#include "net/net_message.h"
#include "script/debug_script_vm.h"
#include "script/shared_objects.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace qxn::script {

using platform::Log;

namespace {

// Names come from scripts and the server: escaped, so that they cannot forge log lines.
std::string logText(std::u16string_view text) { return Log::escape(toUtf8(text)); }

std::string errorOf(const std::exception& e) { return errorText(e); }

// The registry's state. The tables below the program map are the game thread's; the atomics and the maps under a
// mutex are read from other threads.
struct Registry {
  // In stacking order: a new program is put last, and the last one counts as the top for messages,
  // modality and drawing.
  core::OrderedMap<int32_t, std::shared_ptr<VMGame>> programs;
  std::map<std::u16string, int64_t> pending;  // monotonic ms of the request
  std::map<std::u16string, std::shared_ptr<const std::vector<uint8_t>>> cache;
  std::vector<std::u16string> loading;  // names being created, for library cycles

  std::mutex sharedMutex;  // launch parameters, global widgets, posted tasks
  std::map<std::u16string, Ref> launchParameters;
  std::unordered_map<int32_t, Ref> widgets;
  std::vector<std::function<void()>> posted;

  core::IdCounter ids;
  std::atomic<int32_t> gameWorldId{0};
  // -1 while no download is awaited, 1 from the first request until pending is empty again;
  // cycleAll runs no program while it is 1.
  std::atomic<int8_t> loadState{-1};
  std::atomic<int32_t> cycles{0}, topLists{0}, draws{0}, uiCycles{0};
  std::atomic<std::thread::id> gameThread{};
};

Registry& registry() {
  static Registry r;
  return r;
}

int64_t nowMs() { return platform::Clock::get().monotonicMillis(); }

std::vector<uint8_t> inflate(std::span<const uint8_t> gz) {
  return core::GzipInflater::gunzip(gz, VMGame::kMaxScriptBytes);
}

// Keeps a name in the set of names being created while it lives.
struct Creating {
  explicit Creating(const std::u16string& name) {
    auto& loading = registry().loading;
    // A program is registered only near the end of its creation, so find cannot reveal a cycle,
    // but this list can. With a needing b and b needing a, it holds a and b when a comes round
    // again, and the error reads "a -> b -> a".
    if (std::find(loading.begin(), loading.end(), name) != loading.end()) {
      std::string chain;
      for (const auto& n : loading) chain += logText(n) + " -> ";
      throw StateError("library cycle: " + chain + logText(name));
    }
    loading.push_back(name);
  }
  // Guards nest, so the last name is this guard's own. When the constructor throws, nothing was
  // pushed and no destructor runs, so the list stays balanced.
  ~Creating() { registry().loading.pop_back(); }
};

}  // namespace

// ------------------------------------------------------------------------------------------------ instance

VMGame::VMGame(std::u16string name, int8_t type) : name_(std::move(name)), type_(type), modal_(type == kUi) {}

VMGame::~VMGame() = default;

// Answers a shared owner, so a caller's VM stays alive through its call even when destroy drops
// vm_ meanwhile.
std::shared_ptr<ScriptVM> VMGame::vm() const {
  std::lock_guard lock(mutex_);
  return vm_;
}

std::vector<std::shared_ptr<ScriptWindow>> VMGame::windows() const { return *windows_.values(); }

std::string VMGame::ownerName() const { return logText(name_); }

std::string VMGame::describe() const { return "VMGame(" + logText(name_) + " #" + std::to_string(id_) + ")"; }

// Only marks the program; cycleAll destroys a UI program at the end of its turn. An opaque one
// that took a scene offset reports it here: with offset 200 on a screen 720 high, it reported 720
// when added and reports 200 now.
void VMGame::close() {
  closing_ = true;
  auto services = ProgramServices::get();
  if (type_ == kUi && !transparent_ && sceneOffset_ > 0 && services->sceneLayerExists()) {
    services->sceneProgramLoaded(sceneOffset_);
  }
}

// The program's own map is swapped out first, so mutex_ and sharedMutex are not held together
// here.
void VMGame::dropWidgets() {
  std::unordered_map<int32_t, Ref> mine;
  {
    std::lock_guard lock(mutex_);
    mine.swap(widgets_);
  }
  auto& r = registry();
  std::lock_guard lock(r.sharedMutex);
  for (const auto& [id, widget] : mine) {
    auto it = r.widgets.find(id);
    // Erased only while the id still leads to this program's widget: if another program has since
    // registered its own widget under id 7, that entry stays.
    if (it != r.widgets.end() && it->second == widget) r.widgets.erase(it);
  }
}

// Ends the program at once, in a fixed order: slot 5 while the VM still works, then release, then
// off the list, then the notice to the game world. A second call after that finds no VM and
// returns.
void VMGame::destroy() {
  std::shared_ptr<ScriptVM> vm = this->vm();
  if (!vm) return;
  auto self = shared_from_this();  // valid to the end, whatever slot 5 does
  if (type_ != kLibrary) vm->callSlot(ScriptVM::kSlotDestroy);  // libraries run no entry slot
  vm->release();
  {
    std::lock_guard lock(mutex_);
    vm_.reset();
  }
  registry().programs.remove(id_);
  // The program is off the list by now, so when the game world itself ends, the lookup finds
  // nothing and no notice is sent.
  if (std::shared_ptr<VMGame> world = findById(registry().gameWorldId)) {
    if (std::shared_ptr<ScriptVM> wvm = world->vm()) {
      std::lock_guard lock(wvm->monitor());
      const int32_t args[] = {id_, wvm->registerObject(world), wvm->registerObject(makeString(name_)), type_};
      wvm->callByName(u"VMGameDestroyNotify", args);
    }
  }
  // always, also without "game_world": no widget of a destroyed program stays reachable by id
  dropWidgets();
}

// Entered twice: in widgets_, so that dropWidgets knows what to take away, and in the shared map,
// where widgetById finds it for any program. A repeated id replaces the earlier entry in both.
void VMGame::registerWidget(int32_t id, const Ref& widget) {
  if (!widget) return;
  {
    std::lock_guard lock(mutex_);
    widgets_[id] = widget;
  }
  auto& r = registry();
  std::lock_guard lock(r.sharedMutex);
  r.widgets[id] = widget;
}

void VMGame::unregisterWidget(int32_t id) {
  {
    std::lock_guard lock(mutex_);
    widgets_.erase(id);
  }
  auto& r = registry();
  std::lock_guard lock(r.sharedMutex);
  r.widgets.erase(id);
}

size_t VMGame::widgetCount() const {
  std::lock_guard lock(mutex_);
  return widgets_.size();
}

std::shared_ptr<ScriptWindow> VMGame::createWindow(int32_t kind, std::shared_ptr<IntArray> properties, bool flag,
                                                   const std::u16string& name) {
  std::shared_ptr<ScriptWindow> window = ProgramServices::get()->createWindow(*this, kind, std::move(properties), flag, name);
  if (!window) throw StateError("no window toolkit");
  windows_.put(window.get(), window);
  window->setVisible(false);
  return window;
}

void VMGame::closeWindow(const std::shared_ptr<ScriptWindow>& window) {
  if (!window) return;
  windows_.remove(window.get());
  window->destroy();
}

void VMGame::hideWindow(const std::shared_ptr<ScriptWindow>& window) {
  if (window) window->setVisible(false);
}

void VMGame::bringWindowToFront(const std::shared_ptr<ScriptWindow>& window) {
  if (!window) return;
  // Removed before it is put back, so that it moves to the end of the list, where it is drawn last
  // and asked first by windowAt.
  windows_.remove(window.get());
  windows_.put(window.get(), window);
  window->setVisible(true);
}

void VMGame::setWindowHandler(int32_t kind, const std::shared_ptr<ScriptWindow>& window, const std::u16string& name) {
  if (window && kind >= 1 && kind <= 4) window->setHandler(kind, name);
}

void VMGame::clearWindowHandler(int32_t kind, const std::shared_ptr<ScriptWindow>& window) {
  if (window && kind >= 1 && kind <= 4) window->setHandler(kind, u"");
}

void VMGame::addChild(const Ref& container, const Ref& widget) { ProgramServices::get()->addChild(container, widget); }
void VMGame::insertChild(const Ref& container, const Ref& widget, int32_t index) {
  ProgramServices::get()->insertChild(container, widget, index);
}
void VMGame::removeChild(const Ref& container, const Ref& widget) {
  ProgramServices::get()->removeChild(container, widget);
}

// The name decides, not this instance: the call goes to the lowest listed program of this name,
// and gives -1 when there is none or its VM is gone. Absent args call the function without an
// argument list; otherwise a BoxedInt goes in as its value and other objects as handles from
// registerObject.
int32_t VMGame::callFunction(const std::u16string& function, const std::optional<std::vector<Ref>>& args) {
  if (name_ == u"ui_gamemenu") {
    std::string p0 = "-";
    if (args && !args->empty()) {
      const Ref& first = args->front();
      auto* s = objectIf<StringObject>(first);
      p0 = !first ? "null" : s ? logText(s->text) : first->describe();
    }
    Log::out().println("[GMENU-CB] fn=" + logText(function) + " p0=" + p0);
  }
  std::shared_ptr<VMGame> target = find(name_);
  std::shared_ptr<ScriptVM> vm = target ? target->vm() : nullptr;
  if (!vm) return -1;
  std::lock_guard lock(vm->monitor());
  if (!args) return vm->callByName(function);
  std::vector<int32_t> ints;
  for (const Ref& a : *args) {
    auto* boxed = objectIf<BoxedInt>(a);
    ints.push_back(boxed ? boxed->value : vm->registerObject(a));
  }
  return vm->callByName(function, ints);
}

// ------------------------------------------------------------------------------------------------ threads

void VMGame::setGameThread() { registry().gameThread = std::this_thread::get_id(); }

// Before the first setGameThread the owner is the default id and every thread passes, so early
// loads run directly instead of waiting for a pass.
bool VMGame::onGameThread() {
  std::thread::id owner = registry().gameThread;
  return owner == std::thread::id() || owner == std::this_thread::get_id();
}

void VMGame::post(std::function<void()> task) {
  auto& r = registry();
  std::lock_guard lock(r.sharedMutex);
  r.posted.push_back(std::move(task));
}

void VMGame::runPosted() {
  std::vector<std::function<void()>> tasks;
  {
    auto& r = registry();
    std::lock_guard lock(r.sharedMutex);
    // Taken out under the lock and run without it: a task may call post, which locks the same
    // mutex, and what it posts waits for the next runPosted.
    tasks.swap(r.posted);
  }
  for (auto& task : tasks) {
    try {
      task();
    } catch (const std::exception& e) {
      Log::out().println("[VMGAME-POST] " + errorOf(e));
    }
  }
}

void VMGame::resetForTests() {
  auto& r = registry();
  // Outside the block below, because destroyAll takes sharedMutex itself and that mutex is not
  // recursive.
  destroyAll();
  {
    std::lock_guard lock(r.sharedMutex);
    r.launchParameters.clear();
    r.posted.clear();
  }
  r.loading.clear();
  r.ids.resetForTests();
  r.gameWorldId = 0;
  r.loadState = -1;
  r.cycles = r.topLists = r.draws = r.uiCycles = 0;
  r.gameThread = std::thread::id();
}

// ------------------------------------------------------------------------------------------------ loading

int32_t VMGame::load(const std::u16string& name, int8_t type, bool, std::function<void(int32_t)> done) {
  // From another thread the load is queued and 0 comes back at once; the id then reaches the
  // caller through done only. On the game thread 0 also stands for a failed load or a download
  // still to come.
  if (!onGameThread()) {
    post([name, type, done] {
      int32_t id = loadHere(name, type);
      if (done) done(id);
    });
    return 0;
  }
  int32_t id = loadHere(name, type);
  if (done) done(id);
  return id;
}

int32_t VMGame::loadHere(const std::u16string& name, int8_t type) {
  auto& r = registry();
  if (std::shared_ptr<VMGame> old = find(name); old && old->isActive()) {
    old->close();
    old->destroy();
  }
  // The number for the error log: 702 or 693 once the cache is used, 661 or 650 once the bundle
  // is. While it is 0 the catch picks between the last two by type.
  int where = 0;
  try {
    if (auto it = r.cache.find(name); it != r.cache.end()) {
      // A library is not created on its own; addProgramHere adds it for the program that names it.
      if (type == kLibrary) return 0;
      where = type == kUi ? 702 : 693;
      auto bytes = it->second;  // the cache may change while the program is created
      return addProgramHere(name, *bytes, type);
    }
    if (type == kLibrary) return 0;
    std::optional<std::vector<uint8_t>> stored = ProgramServices::get()->resourceBytes(toUtf8(name) + ".etf");
    if (stored) {
      where = type == kUi ? 661 : 650;
      std::vector<uint8_t> bytes = inflate(*stored);
      return addProgramHere(name, bytes, type);
    }
    if (type != kUi) return 0;
    Log::out().println("[REQ-VMUI] etf not local, requesting: " + logText(name));
    ProgramServices::get()->requestAsync(toUtf8(name) + ".etf");
    r.pending[name] = nowMs();
    // Only the first request of a batch tells the game world: with a and then b missing, a turns
    // -1 into 1 and calls LoadEtfStart, while b just joins pending. LoadEtfEnd follows once both
    // are gone.
    if (r.loadState == -1) {
      r.loadState = 1;
      tellGameWorld(u"LoadEtfStart", {Ref(makeString(name))});
    }
    return 0;
  } catch (const std::exception& e) {
    Log::out().println("[EXC@VMGame:" + std::to_string(where ? where : type == kUi ? 661 : 650) + "] " + errorOf(e));
    Log::err().println(errorOf(e));
    return 0;
  }
}

int32_t VMGame::openWithParameter(const std::u16string& name, Ref parameter) {
  {
    auto& r = registry();
    std::lock_guard lock(r.sharedMutex);
    // Stored before load, because on the game thread slot 0 runs inside that call and may already
    // ask for the parameter. A second open before it is taken replaces it.
    r.launchParameters[name] = std::move(parameter);
  }
  return load(name, kUi);
}

Ref VMGame::takeLaunchParameter(const std::u16string& name) {
  auto& r = registry();
  std::lock_guard lock(r.sharedMutex);
  auto it = r.launchParameters.find(name);
  if (it == r.launchParameters.end()) return nullptr;
  Ref p = std::move(it->second);
  r.launchParameters.erase(it);
  return p;
}

int32_t VMGame::addProgram(const std::u16string& name, std::span<const uint8_t> bytes, int8_t type,
                           std::function<void(int32_t)> done) {
  if (!onGameThread()) {
    // The span may be dead by the time the task runs, so the task owns a copy. Here an exception
    // becomes id 0 for done; on the game thread it goes to the caller and done is not called.
    post([name, copy = std::vector<uint8_t>(bytes.begin(), bytes.end()), type, done] {
      int32_t id = 0;
      try {
        id = addProgramHere(name, copy, type);
      } catch (const std::exception& e) {
        Log::out().println("[EXC@VMGame:add] " + errorOf(e));
      }
      if (done) done(id);
    });
    return 0;
  }
  int32_t id = addProgramHere(name, bytes, type);
  if (done) done(id);
  return id;
}

// Builds a program from inflated bytes: libraries, VM, linking, slot 0, then the list. An
// exception before the put leaves it unlisted, though libraries added on the way stay.
int32_t VMGame::addProgramHere(const std::u16string& name, std::span<const uint8_t> bytes, int8_t type) {
  auto& r = registry();
  auto services = ProgramServices::get();
  Log::out().println("[ADDUI] " + logText(name) + " type=" + std::to_string(type));
  Creating creating(name);
  if (services->isCacheable(name)) {
    r.cache[name] = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  }
  // libraries first, each before the program that names it
  {
    // A throwaway VM parses the bytes just to learn the library names; the program's own VM is
    // made after the libraries are in place.
    ScriptVM reader;
    LoadedProgram parsed = reader.parseProgram(bytes);
    if (parsed.libraryNames) {
      for (const auto& lib : *parsed.libraryNames) {
        if (find(lib)) continue;
        std::optional<std::vector<uint8_t>> stored = services->resourceBytes(toUtf8(lib) + ".etf");
        if (!stored) throw StateError("library not found: " + logText(lib));
        std::vector<uint8_t> libBytes = inflate(*stored);
        addProgramHere(lib, libBytes, kLibrary);
      }
    }
  }
  auto program = std::make_shared<VMGame>(name, type);
  // a debug file in the bundle selects the debugging VM
  std::optional<std::vector<uint8_t>> debugFile =
      core::GameUtil::loadResource(toUtf8(name) + "_" + services->uiModel() + ".etd");
  std::shared_ptr<ScriptVM> vm;
  if (debugFile) {
    auto debugVm = std::make_shared<DebugScriptVM>(program);
    debugVm->attachDebugger(bytes, *debugFile);
    vm = std::move(debugVm);
  } else {
    vm = std::make_shared<ScriptVM>(program);
    vm->load(bytes);
  }
  vm->linkLibraries();
  {
    std::lock_guard lock(program->mutex_);
    program->vm_ = vm;
  }
  program->id_ = r.ids.nextId();
  program->active_ = true;
  if (name == u"game_world") r.gameWorldId = program->id_;
  // not yet registered while its slot 0 runs: lookups by name do not find it
  if (type != kLibrary) vm->callSlot(ScriptVM::kSlotInit);
  // Checked after slot 0, so the value transparent_ has by then counts. The offset is kept for
  // close; at 0 neither the load nor the close is reported.
  if (type == kUi && services->sceneLayerExists() && !program->transparent_) {
    program->sceneOffset_ = services->sceneBaseOffset();
    if (program->sceneOffset_ >= 1) services->sceneProgramLoaded(services->screenHeight());
  }
  // Last in the list, so above every program listed so far; others that slot 0 loaded are already
  // there and end up below.
  r.programs.put(program->id_, program);
  if (type == kUi) services->raiseQuestEvent(32);
  return program->id_;
}

void VMGame::onProgramDownloaded(const std::u16string& name, std::vector<uint8_t> compressed) {
  if (!onGameThread()) {
    post([name, bytes = std::move(compressed)]() mutable { onProgramDownloaded(name, std::move(bytes)); });
    return;
  }
  auto& r = registry();
  try {
    std::vector<uint8_t> bytes = inflate(compressed);
    int32_t id = addProgramHere(name, bytes, kUi);
    tellGameWorld(u"LoadEtfEnd1", {Ref(makeString(name)), id});
  } catch (const std::exception& e) {
    Log::out().println("[EXC@VMGame:725] " + errorOf(e));
    Log::err().println(errorOf(e));
  }
  // Also after a failure: a name left in pending would keep cycleAll waiting until it expires.
  r.pending.erase(name);
  checkDownloadsDone();
}

void VMGame::checkDownloadsDone() {
  auto& r = registry();
  if (!r.pending.empty()) return;
  // Reset before the call: if LoadEtfEnd opens another missing program, loadHere must find -1 to
  // start a new wait, and a later reset would undo that wait.
  r.loadState = -1;
  tellGameWorld(u"LoadEtfEnd", {});
}

// Without a game_world program, or once its VM is gone, the call is dropped. Integers pass as they
// are, objects as handles.
void VMGame::tellGameWorld(const std::u16string& function, const std::vector<std::variant<int32_t, Ref>>& args) {
  std::shared_ptr<VMGame> world = find(u"game_world");
  std::shared_ptr<ScriptVM> vm = world ? world->vm() : nullptr;
  if (!vm) return;
  std::lock_guard lock(vm->monitor());
  std::vector<int32_t> ints;
  for (const auto& a : args) {
    ints.push_back(std::holds_alternative<int32_t>(a) ? std::get<int32_t>(a) : vm->registerObject(std::get<Ref>(a)));
  }
  vm->callByName(function, ints);
}

// ------------------------------------------------------------------------------------------------ passes

void VMGame::cycleAll() {
  // Set on each pass and before runPosted, so posted loads find themselves on the game thread and
  // run instead of queueing again.
  setGameThread();
  runPosted();
  auto& r = registry();
  const int32_t cycle = ++r.cycles;
  if (cycle % 100 == 0) {
    std::string summary;
    for (auto all = r.programs.values(); const auto& p : *all) {
      auto windows = p->windows();
      summary += logText(p->name_) + "#" + std::to_string(windows.size());
      // For example "bag#2S3/h0/," is a program with two windows, the first visible with 3
      // children, the second hidden with none.
      for (const auto& w : windows) summary += std::string(w->isVisible() ? "S" : "h") + std::to_string(w->childCount()) + "/";
      summary += ",";
    }
    Log::out().println("[VMSTATE] state=" + std::to_string(r.loadState) + " uis=" + summary);
  }
  if (cycle % 500 == 0) {
    for (auto all = r.programs.values(); const auto& p : *all) {
      if (!p->windows().empty()) Log::out().println("[PANELTREE] === vm " + logText(p->name_));
    }
  }
  // While a download is awaited only posted tasks and expiry run; the programs get no cycle until
  // pending is empty.
  if (r.loadState == 1) {
    const int64_t now = nowMs();
    // A download that never comes must not hold the programs for good; a request exactly
    // kDownloadExpiryMs old is dropped too.
    std::erase_if(r.pending, [&](const auto& e) { return now - e.second >= kDownloadExpiryMs; });
    checkDownloadsDone();
    return;
  }
  if (r.programs.size() > 0) {
    if (++r.topLists % 300 == 1) {
      std::string line = "[X-VMTHU] ";
      for (auto all = r.programs.values(); const auto& p : *all) {
        line += logText(p->name_) + "/" + std::to_string(p->type_);
        if (p->modal_) line += "/ci";
        if (hasNoModalAbove(p->name_)) line += "/TOP";
        line += " ";
      }
      Log::out().println(line);
    }
  }
  auto services = ProgramServices::get();
  // From the top down, so that a modal program has the tick's keys dropped before the programs
  // below get their turn.
  for (int32_t i = r.programs.size() - 1; i >= 0; --i) {
    auto programs = r.programs.values();  // scripts may load, close or destroy programs meanwhile
    if (static_cast<size_t>(i) >= programs->size()) break;
    std::shared_ptr<VMGame> p = (*programs)[static_cast<size_t>(i)];
    if (p->type_ == kPlain) {
      // Not caught here: a plain program's exception ends the whole pass and goes to cycleAll's
      // caller, while a UI program's closes that program and the pass goes on.
      cycleProgram(p);
    } else if (p->type_ == kUi) {
      try {
        cycleProgram(p);
      } catch (const std::exception& e) {
        Log::out().println("error ui : " + logText(p->name_) + "e=" + errorOf(e));
        p->close();
      }
      if (hasNoModalAbove(p->name_)) {
        try {
          uiCycle(p);
        } catch (const std::exception& e) {
          Log::out().println("[CYCLEUI-ERR] vm=" + logText(p->name_) + " e=" + errorOf(e));
          Log::out().println("[EXC@VMGame:448] " + errorOf(e));
          Log::err().println(errorOf(e));
          p->close();
        }
      }
      if (p->modal_) services->dropTickKeys();
      // Destroyed here, after its own slots have returned. One closed by a program further down
      // has had its turn and waits for the next pass.
      if (p->closing_) p->destroy();
    }
  }
}

void VMGame::cycleProgram(const std::shared_ptr<VMGame>& p) {
  std::shared_ptr<ScriptVM> vm = p->vm();
  if (p->closing_ || !vm) return;
  try {
    p->dispatchToWindows(1);
    vm->callSlot(ScriptVM::kSlotCycle);
  } catch (const std::exception& e) {
    Log::out().println("[VMCYCLE-ERR] vm=" + logText(p->name_) + " ex=" + errorOf(e));
    throw;
  }
}

void VMGame::uiCycle(const std::shared_ptr<VMGame>& p) {
  std::shared_ptr<ScriptVM> vm = p->vm();
  if (p->closing_ || !vm) return;
  if (++registry().uiCycles % 100 == 0) {
    Log::out().println("[CUI] vm=" + logText(p->name_) + " blocked=" + (vm->isSuspended() ? "true" : "false"));
  }
  p->dispatchToWindows(3);
  vm->callSlot(ScriptVM::kSlotUi);
}

// Offers the message from the top program down until one handles it; libraries and closing
// programs are passed over. Within a program the message slot comes first, then the windows.
void VMGame::dispatchMessage(net::NetMessage& m) {
  auto programs = registry().programs.values();
  for (auto it = programs->rbegin(); it != programs->rend(); ++it) {
    const std::shared_ptr<VMGame>& p = *it;
    if (p->type_ == kLibrary || p->closing_) continue;
    try {
      // Each program reads from the start, whatever the one above consumed.
      m.rewind();
      if (std::shared_ptr<ScriptVM> vm = p->vm()) vm->callSlot(ScriptVM::kSlotMessage);
      if (m.handled()) return;
      p->dispatchToWindows(2);
      if (m.handled()) return;
    } catch (const std::exception& e) {
      Log::out().println("[VMSEG-ERR] script=" + logText(p->name_) + " op=" + std::to_string(m.commandId()) +
                         " ex=" + errorOf(e));
      throw;
    }
  }
}

void VMGame::drawAll(gfx::Graphics& g, int32_t, int32_t) {
  auto& r = registry();
  auto programs = r.programs.values();
  // An opaque UI program covers what lies below, so drawing starts at the topmost one. For a plain
  // world, a transparent panel, an opaque bag and a transparent tip, first is 2 and only bag and
  // tip are drawn; with no opaque one it stays 0.
  int32_t first = 0;
  for (int32_t i = static_cast<int32_t>(programs->size()) - 1; i >= 0; --i) {
    const auto& p = (*programs)[static_cast<size_t>(i)];
    if (p->type_ == kUi && !p->transparent_) {
      first = i;
      break;
    }
  }
  if (++r.draws % 150 == 0) {
    std::string line = "[DRAWALL]";
    for (const auto& p : *programs) {
      line += " " + logText(p->name_) + ":" + std::to_string(p->type_) + (p->transparent_ ? "T" : "O");
    }
    Log::out().println(line + " first=" + std::to_string(first));
  }
  for (int32_t i = first;; ++i) {
    auto now = r.programs.values();
    if (static_cast<size_t>(i) >= now->size()) break;
    std::shared_ptr<VMGame> p = (*now)[static_cast<size_t>(i)];
    if (p->type_ == kPlain) {
      if (std::shared_ptr<ScriptVM> vm = p->vm()) vm->callSlot(ScriptVM::kSlotDraw);
      p->dispatchToWindows(4);
    } else if (p->type_ == kUi) {
      drawUi(p, g);
    }
  }
}

void VMGame::drawUi(const std::shared_ptr<VMGame>& p, gfx::Graphics& g) {
  if (p->closing_) return;
  auto services = ProgramServices::get();
  if (!p->transparent_ && !services->noBackdrop()) {
    services->drawBackdrop(g, services->screenWidth(), services->screenHeight());
  }
  if (std::shared_ptr<ScriptVM> vm = p->vm()) {
    // The slot comes before the windows, so that the windows lie over what the program itself
    // draws.
    vm->callSlot(ScriptVM::kSlotDraw);
    p->dispatchToWindows(4);
  }
}

void VMGame::dispatchToWindows(int32_t kind) {
  std::vector<std::shared_ptr<ScriptWindow>> windows = this->windows();
  if (windows.empty()) return;
  size_t start = 0;
  if (kind != 2) {
    // For kinds other than 2, windows below the topmost non-modal one with a non-zero element 20
    // are left out. With a, b (non-zero) and c (modal), start is 1: b and c are served, a is not.
    // With no match it stays 0.
    for (size_t i = windows.size(); i-- > 0;) {
      if (windows[i]->isModal()) continue;
      if (windows[i]->element(20) != 0) {
        start = i;
        break;
      }
    }
  }
  if (kind == 3) {
    // Top down here, so that a visible capturing window has the keys dropped before the windows
    // under it are served; the other kinds go upwards, which for drawing puts upper windows over
    // lower ones.
    for (size_t i = windows.size(); i-- > start;) {
      dispatchWindow(windows[i], kind);
      if (windows[i]->isVisible() && windows[i]->isCapturing()) ProgramServices::get()->dropTickKeys();
    }
  } else {
    for (size_t i = start; i < windows.size(); ++i) dispatchWindow(windows[i], kind);
  }
}

void VMGame::dispatchWindow(const std::shared_ptr<ScriptWindow>& window, int32_t kind) {
  if (!window) return;
  // Kind 2, the message pass, reaches hidden windows as well; the others need a visible one.
  if (kind != 2 && !window->isVisible()) return;
  try {
    std::shared_ptr<ScriptVM> vm = this->vm();
    window->dispatch(kind, vm && vm->isSuspended());
  } catch (const std::exception& e) {
    // Not rethrown: one failing window neither keeps the rest from their dispatch nor closes the
    // program.
    Log::out().println("[EXC@VMGame:344] " + errorOf(e));
    Log::err().println(errorOf(e));
  }
}

// ------------------------------------------------------------------------------------------------ lookups

std::shared_ptr<VMGame> VMGame::find(const std::u16string& name) {
  // First match from the bottom, where findLast starts at the top. They differ when a name is
  // listed twice, which addProgram allows, as it does not look for an older program of that name.
  for (auto all = registry().programs.values(); const auto& p : *all)
    if (p->name_ == name) return p;
  return nullptr;
}

std::shared_ptr<VMGame> VMGame::findLast(const std::u16string& name) {
  auto programs = registry().programs.values();
  for (auto it = programs->rbegin(); it != programs->rend(); ++it)
    if ((*it)->name_ == name) return *it;
  return nullptr;
}

std::shared_ptr<VMGame> VMGame::findById(int32_t id) { return registry().programs.get(id); }

void VMGame::bringToTop(const std::u16string& name) {
  if (!onGameThread()) return post([name] { bringToTop(name); });
  if (std::shared_ptr<VMGame> p = findLast(name)) registry().programs.put(p->id_, p);
}

// Ends the topmost program of this name at once, without waiting for cycleAll. Unlike destroy it
// sends the game world no VMGameDestroyNotify.
void VMGame::destroyByName(const std::u16string& name) {
  if (!onGameThread()) return post([name] { destroyByName(name); });
  std::shared_ptr<VMGame> p = findLast(name);
  if (!p) return;
  if (std::shared_ptr<ScriptVM> vm = p->vm()) {
    if (p->type_ != kLibrary) vm->callSlot(ScriptVM::kSlotDestroy);
    vm->release();
  }
  {
    std::lock_guard lock(p->mutex_);
    p->vm_.reset();
  }
  registry().programs.remove(p->id_);
  p->dropWidgets();
}

// Releases every VM without running slot 5 or telling the game world. loadState stays as it is: if
// it is 1, the next cycleAll finds pending empty and sets it back to -1.
void VMGame::destroyAll() {
  auto& r = registry();
  for (auto all = r.programs.values(); const auto& p : *all) {
    {
      std::lock_guard lock(p->mutex_);
      p->widgets_.clear();
    }
    std::shared_ptr<ScriptVM> vm;
    {
      std::lock_guard lock(p->mutex_);
      vm = std::move(p->vm_);
    }
    if (vm) vm->release();
  }
  r.pending.clear();
  r.programs.clear();
  r.cache.clear();
  ProgramServices::get()->clearNativeSharedTable();
  std::lock_guard lock(r.sharedMutex);
  r.widgets.clear();
}

void VMGame::closeByName(const std::u16string& name) {
  if (!onGameThread()) return post([name] { closeByName(name); });
  if (std::shared_ptr<VMGame> p = find(name)) p->close();
}

void VMGame::closeById(int32_t id) {
  if (!onGameThread()) return post([id] { closeById(id); });
  if (std::shared_ptr<VMGame> p = findById(id)) p->close();
}

// Closes UI programs from the top down to the given one, itself included when keep is 0;
// game_panel and ui_gamemenu are passed over. With world, a, b, c listed, a given and keep 1, c
// and b close and a stays.
void VMGame::closeUiAbove(const std::shared_ptr<VMGame>& program, int32_t keep) {
  auto programs = registry().programs.values();
  for (auto it = programs->rbegin(); it != programs->rend(); ++it) {
    const std::shared_ptr<VMGame>& p = *it;
    if (p->name_ == u"game_panel" || p->name_ == u"ui_gamemenu") continue;
    if (p == program) {
      if (p->type_ == kUi && keep == 0) p->close();
      return;
    }
    if (p->type_ == kUi) p->close();
  }
}

// A closing program still counts until it is destroyed. With alsoModal a transparent program
// covers the scene too if it is modal.
bool VMGame::isSceneUncovered(bool alsoModal) {
  for (auto all = registry().programs.values(); const auto& p : *all) {
    if (p->type_ == kUi && (!p->transparent_ || (alsoModal && p->modal_))) return false;
  }
  return true;
}

// Takes the topmost program of this name and looks strictly above it, so its own modal_ does not
// count. With a, a modal b and a plain c, the answer is false for a and true for b and c. An
// unlisted name gives false.
bool VMGame::hasNoModalAbove(const std::u16string& name) {
  auto programs = registry().programs.values();
  size_t at = programs->size();
  for (size_t i = programs->size(); i-- > 0;) {
    if ((*programs)[i]->name_ == name) {
      at = i;
      break;
    }
  }
  if (at == programs->size()) return false;
  for (size_t i = at + 1; i < programs->size(); ++i) {
    if ((*programs)[i]->type_ == kUi && (*programs)[i]->modal_) return false;
  }
  return true;
}

core::OrderedMap<int32_t, std::shared_ptr<VMGame>>::ValueArray VMGame::programList() {
  return registry().programs.values();
}

int32_t VMGame::nextId() { return registry().ids.nextId(); }

std::shared_ptr<VMGame> VMGame::topUiProgram() {
  auto programs = registry().programs.values();
  for (auto it = programs->rbegin(); it != programs->rend(); ++it)
    if ((*it)->type_ == kUi) return *it;
  return nullptr;
}

std::optional<std::u16string> VMGame::topUiProgramName() {
  std::shared_ptr<VMGame> p = topUiProgram();
  if (!p) return std::nullopt;
  return p->name_;
}

std::shared_ptr<ScriptWindow> VMGame::topWindow() {
  auto programs = registry().programs.values();
  for (auto it = programs->rbegin(); it != programs->rend(); ++it) {
    auto windows = (*it)->windows();
    for (auto w = windows.rbegin(); w != windows.rend(); ++w)
      if ((*w)->isVisible()) return *w;
  }
  return nullptr;
}

std::shared_ptr<ScriptWindow> VMGame::windowAt(int32_t x, int32_t y) {
  Log::out().println("[MTW] query " + std::to_string(x) + "," + std::to_string(y));
  auto programs = registry().programs.values();
  for (auto it = programs->rbegin(); it != programs->rend(); ++it) {
    auto windows = (*it)->windows();
    for (auto wi = windows.rbegin(); wi != windows.rend(); ++wi) {
      const std::shared_ptr<ScriptWindow>& w = *wi;
      if (!w->isVisible()) continue;
      // Elements 5 to 8 are read as width, height, x and y. The right and bottom edges lie
      // outside: x 10 with width 20 takes 10 to 29.
      const int32_t wx = w->element(7), wy = w->element(8), ww = w->element(5), wh = w->element(6);
      Log::out().println("[MTW] win vm=" + logText((*it)->name_) + " rect=" + std::to_string(wx) + "," +
                         std::to_string(wy) + "," + std::to_string(ww) + "," + std::to_string(wh) +
                         " catch=" + (w->isCapturing() ? "true" : "false"));
      // in 64 bits: a rectangle at the edge of the int range does not wrap
      const bool inside = x >= wx && y >= wy && int64_t{x} < int64_t{wx} + ww && int64_t{y} < int64_t{wy} + wh;
      // A capturing window takes every point that no window above it took, even outside its
      // rectangle.
      if (inside || w->isCapturing()) return w;
    }
  }
  return nullptr;
}

Ref VMGame::widgetAt(int32_t x, int32_t y) {
  // Only the top visible window is asked; when it has nothing there, windows below are not tried.
  std::shared_ptr<ScriptWindow> w = topWindow();
  return w ? w->widgetAt(x, y, true) : nullptr;
}

Ref VMGame::widgetInWindowAt(const std::shared_ptr<ScriptWindow>& window, int32_t x, int32_t y) {
  return window ? window->widgetAt(x, y, false) : nullptr;
}

Ref VMGame::widgetById(int32_t id) {
  auto& r = registry();
  std::lock_guard lock(r.sharedMutex);
  auto it = r.widgets.find(id);
  return it == r.widgets.end() ? nullptr : it->second;
}

int8_t VMGame::loadState() { return registry().loadState; }
int32_t VMGame::gameWorldId() { return registry().gameWorldId; }
int32_t VMGame::cycleCount() { return registry().cycles; }
int32_t VMGame::drawCount() { return registry().draws; }
int32_t VMGame::uiCycleCount() { return registry().uiCycles; }
int32_t VMGame::topListCount() { return registry().topLists; }
bool VMGame::isCached(const std::u16string& name) { return registry().cache.count(name) != 0; }
bool VMGame::isPending(const std::u16string& name) { return registry().pending.count(name) != 0; }

// ------------------------------------------------------------------------------------------------ services

std::optional<std::vector<uint8_t>> ProgramServices::resourceBytes(const std::string&) { return std::nullopt; }
// Nothing is fetched, so under these defaults a missing UI program stays pending until it expires.
void ProgramServices::requestAsync(const std::string&) {}
std::shared_ptr<ScriptWindow> ProgramServices::createWindow(VMGame&, int32_t, std::shared_ptr<IntArray>, bool,
                                                            const std::u16string&) {
  return nullptr;
}
void ProgramServices::addChild(const Ref&, const Ref&) {}
void ProgramServices::insertChild(const Ref&, const Ref&, int32_t) {}
void ProgramServices::removeChild(const Ref&, const Ref&) {}
bool ProgramServices::noBackdrop() { return false; }
void ProgramServices::drawBackdrop(gfx::Graphics&, int32_t, int32_t) {}
bool ProgramServices::sceneLayerExists() { return false; }
int32_t ProgramServices::sceneBaseOffset() { return 0; }
void ProgramServices::sceneProgramLoaded(int32_t) {}
void ProgramServices::raiseQuestEvent(int32_t) {}
void ProgramServices::dropTickKeys() {}
bool ProgramServices::isCacheable(const std::u16string&) { return false; }
std::string ProgramServices::uiModel() { return "NewUI_AndroidLarge"; }
int32_t ProgramServices::screenWidth() { return 1520; }
int32_t ProgramServices::screenHeight() { return 720; }
void ProgramServices::clearNativeSharedTable() { SharedObjects::clear(); }

namespace {
std::mutex servicesMutex;
std::shared_ptr<ProgramServices>& servicesSlot() {
  static std::shared_ptr<ProgramServices> services = std::make_shared<ProgramServices>();
  return services;
}
}  // namespace

std::shared_ptr<ProgramServices> ProgramServices::get() {
  // The answer is a shared owner, so a caller's services outlive a set made meanwhile on another
  // thread.
  std::lock_guard lock(servicesMutex);
  return servicesSlot();
}

void ProgramServices::set(std::shared_ptr<ProgramServices> services) {
  std::lock_guard lock(servicesMutex);
  // Null puts the defaults back, so get does not answer null and its callers use the result
  // untested.
  servicesSlot() = services ? std::move(services) : std::make_shared<ProgramServices>();
}

void ProgramServices::reset() { set(nullptr); }

}  // namespace qxn::script
