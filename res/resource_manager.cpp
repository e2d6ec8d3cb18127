/*
 * Finds a resource's bytes by name and hands complete resources to the code that uses them. A
 * request looks locally first (a database, the bundle, then the resource source) and delivers what
 * it finds; otherwise it asks the server through the transfer, which calls back here to store and
 * deliver the file. The file extension picks the receiver. Slow work is queued on the loader when
 * one takes work and otherwise runs on the calling thread. loadResourceInfo has to run before
 * lookups, because the client table it fills decides which database a name belongs to.
 */
#include "res/resource_manager.h"

#include <stdexcept>

#include "core/byte_codec.h"
#include "core/game_util.h"
#include "core/resource_source.h"
#include "core/screen_size.h"
#include "core/game_thread_tasks.h"
#include "core/utf.h"
#include "gfx/text_settings.h"
#include "midp/record_store_util.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "platform/log.h"
#include "res/animation_registry.h"
#include "res/image_set.h"
#include "res/loader_world.h"
#include "res/resource_asyn_loader.h"
#include "script/object.h"
#include "script/script_vm.h"
#include "script/vm_game.h"

namespace qxn::res {
namespace {

constexpr const char16_t* kClientTableStore = u"clientdata.db";

void println(const std::string& line) { platform::Log::out().println(line); }
std::string esc(const std::string& s) { return platform::Log::escape(s); }
bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Calls a function of a loaded program under its VM's monitor; skipped silently without the program or its VM.
template <class MakeArgs>
void callProgram(const char16_t* program, const char16_t* function, MakeArgs makeArgs) {
  // The shared pointers keep the game and its VM alive through the call. makeArgs runs under the
  // monitor too, so the objects it registers and the call that uses them form one step for other
  // threads.
  std::shared_ptr<script::VMGame> game = script::VMGame::find(program);
  std::shared_ptr<script::ScriptVM> vm = game ? game->vm() : nullptr;
  if (!vm) return;
  std::lock_guard lock(vm->monitor());
  std::vector<int32_t> args = makeArgs(*vm);
  vm->callByName(function, args);
}

// Script bytes are signed, so values above 127 turn negative: 200 becomes -56.
std::shared_ptr<script::ByteArray> byteArrayOf(const std::vector<uint8_t>& bytes) {
  auto a = script::makeByteArray(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) a->data[i] = static_cast<int8_t>(bytes[i]);
  return a;
}

// The loader when it will run queued work; none means the work runs at once on the calling thread.
std::shared_ptr<ResourceAsynLoader> workingLoader() {
  std::shared_ptr<ResourceAsynLoader> loader = ResourceAsynLoader::current();
  return loader && loader->takesWork() ? loader : nullptr;
}

// A script file to its program, then to "RevcFile" like any other file.
void deliverScript(const std::string& name, int32_t version, const std::vector<uint8_t>& bytes);

// The name and the bytes travel as the ints registerObject returns, in the order name, version,
// bytes.
void callRevcFile(const std::string& name, int32_t version, const std::vector<uint8_t>& bytes) {
  callProgram(u"game_world", u"RevcFile", [&](script::ScriptVM& vm) {
    return std::vector<int32_t>{vm.registerObject(script::makeString(core::fromUtf8(name))), version,
                                vm.registerObject(byteArrayOf(bytes))};
  });
}

// The program registry gets the new program before game_world hears of the file, under the name
// without its extension: "menu.etf" arrives as program "menu", while RevcFile still receives
// "menu.etf".
void deliverScript(const std::string& name, int32_t version, const std::vector<uint8_t>& bytes) {
  script::VMGame::onProgramDownloaded(core::fromUtf8(ResourceManager::stripScriptExtension(name)), bytes);
  callRevcFile(name, version, bytes);
}

}  // namespace

ResourceManager::ResourceManager()
    : ResourceManager(std::make_unique<RecordStoreDatabase>(1, 2147483647, "app_clt_", true, kClientVersion),
                      std::make_unique<RecordStoreDatabase>(16, 204800, "app_db_", false, kClientVersion)) {}

// The transfer is given references to the tables and to both databases, so those members must stay
// declared before transfer_ in the class; otherwise it would bind to members not yet constructed.
ResourceManager::ResourceManager(std::unique_ptr<BlobDatabase> clientDb, std::unique_ptr<BlobDatabase> dataDb)
    : clientDb_(std::move(clientDb)),
      dataDb_(std::move(dataDb)),
      transfer_(*this, tables_, *clientDb_, *dataDb_, kUiModel, kClientVersion, kDeviceModel) {
  // A read of a name whose write is still queued in the loader answers the queued bytes.
  for (BlobDatabase* db : {clientDb_.get(), dataDb_.get()}) {
    // The database pointer is part of the lookup, so a queued write of the same name for the other
    // database is not taken for this one. The loader is fetched at each read because install can
    // replace it.
    db->setPendingLookup([db](const std::string& name) -> std::optional<BlobDatabase::Bytes> {
      std::shared_ptr<ResourceAsynLoader> loader = ResourceAsynLoader::current();
      return loader ? loader->pendingWriteData(name, db) : std::nullopt;
    });
  }
}

ResourceManager::~ResourceManager() = default;

namespace {
std::mutex currentMutex;
std::shared_ptr<ResourceManager> currentManager;
}  // namespace

// Creation happens under the lock, so two threads asking at once get the same manager. The mutex
// is not recursive: nothing the constructor runs may call current() or install().
std::shared_ptr<ResourceManager> ResourceManager::current() {
  std::lock_guard g(currentMutex);
  if (!currentManager) currentManager = std::make_shared<ResourceManager>();
  return currentManager;
}

void ResourceManager::install(std::shared_ptr<ResourceManager> manager) {
  // Declared before the guard so that it is destroyed after it: if this was the last reference,
  // the old manager's destructor runs with the mutex released. Installing null makes the next
  // current() create a plain manager.
  std::shared_ptr<ResourceManager> old;
  std::lock_guard g(currentMutex);
  old = std::move(currentManager);
  currentManager = std::move(manager);
}

// ---- names

int8_t ResourceManager::typeOf(const std::string& name) {
  // The match is case sensitive and looks only at the end of the name. The number selects the case
  // in deliver, where 4 and -1 share the default branch.
  if (endsWith(name, ".pkg")) return 0;
  if (endsWith(name, ".ctn")) return 1;
  if (endsWith(name, ".zib")) return 2;
  if (endsWith(name, ".etf")) return 3;
  if (endsWith(name, ".png")) return 4;
  return -1;
}

std::string ResourceManager::bundleFileName(const std::string& name) {
  if (typeOf(name) != 3) return name;
  // Four characters are the length of ".etf", so "menu.etf" becomes
  // "menu_NewUI_AndroidLarge.etf.gz". Other names pass unchanged.
  return name.substr(0, name.size() - 4) + "_" + kUiModel + ".etf.gz";
}

std::string ResourceManager::stripScriptExtension(const std::string& name) {
  return typeOf(name) == 3 ? name.substr(0, name.size() - 4) : name;
}

bool ResourceManager::isSafeName(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
  size_t start = 0;
  // Checks each part between slashes of either kind. "a/../b" is refused because its middle part
  // is exactly "..", while "a..b" is one harmless part. A trailing slash gives a last empty part
  // at start == size, which compare accepts; the next start lies past the end and stops the loop.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// ---- tables

std::map<std::string, int32_t> ResourceManager::parseTable(const std::vector<uint8_t>& bytes, size_t from) {
  std::map<std::string, int32_t> out;
  try {
    if (from > bytes.size()) throw std::out_of_range("short table");
    core::ByteArrayInput in(std::span<const uint8_t>(bytes).subspan(from));
    int32_t n = in.readInt();
    // A zero or negative count reads nothing, and a repeated name keeps its last version.
    for (int32_t i = 0; i < n; ++i) {
      std::string name = core::toUtf8(core::ByteCodec::readModifiedUtf8(in));
      // The right side of the assignment is evaluated first, so a name whose version is cut off
      // leaves no entry. A table that announces 2 pairs but ends after the second name returns
      // just the first pair.
      out[name] = in.readInt();
    }
  } catch (const std::exception& e) {
    platform::Log::err().println(std::string("version table: ") + e.what());
  }
  return out;
}

void ResourceManager::loadVersionTables() {
  {
    std::lock_guard g(tables_.mutex);
    tables_.clientTable.clear();
  }
  std::optional<std::vector<uint8_t>> stored = midp::RecordStoreUtil::getKeyed(kClientTableStore, 0);
  // The stored form is a four-byte table version followed by the table, hence the parse from
  // offset 4. The bundled client.data has no such prefix and is parsed from 0; it is used only
  // when the store has no usable record.
  if (stored && stored->size() >= 4) {
    {
      std::lock_guard g(tables_.mutex);
      tables_.tableVersion = core::ByteCodec::getInt(*stored, 0);
    }
    std::map<std::string, int32_t> t = parseTable(*stored, 4);
    std::lock_guard g(tables_.mutex);
    tables_.clientTable.insert(t.begin(), t.end());
  } else if (auto bundled = core::GameUtil::loadResource("client.data")) {
    std::map<std::string, int32_t> t = parseTable(*bundled, 0);
    std::lock_guard g(tables_.mutex);
    tables_.clientTable.insert(t.begin(), t.end());
  }
  if (auto packages = core::GameUtil::loadResource("pkg.data")) {
    std::map<std::string, int32_t> t = parseTable(*packages, 0);
    std::lock_guard g(tables_.mutex);
    for (auto& [k, v] : t) tables_.packageTable[k] = v;
  }
  for (const std::string& name : clientDb_->names()) {
    // The sign bit marks a client resource in this table, as in the server's version list, where
    // negative versions mean client files. A stored version 5 becomes 0x80000005. These entries
    // come last and overwrite the table's, so the table shows the version really held in the
    // database.
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(clientDb_->versionOf(name)) | 0x80000000u);
    std::lock_guard g(tables_.mutex);
    tables_.clientTable[name] = v;
  }
}

void ResourceManager::loadResourceInfo() {
  // Must come before loadVersionTables: once the stored table is deleted, that call falls back to
  // the bundled client.data instead of a table that no longer matches the database.
  if (clientDb_->loadInfo()) midp::RecordStoreUtil::deleteStore(kClientTableStore);
  loadVersionTables();
  dataDb_->loadInfo();
  println("Resource Info Loaded");
}

void ResourceManager::saveDatabaseInfo(bool now) {
  if (now) {
    clientDb_->saveInfo(true);
    dataDb_->saveInfo(true);
    return;
  }
  // Every caller passes true; the queued form saves (version 0: no commit) on the loader.
  std::shared_ptr<ResourceAsynLoader> loader = workingLoader();
  for (BlobDatabase* db : {clientDb_.get(), dataDb_.get()}) {
    // Databases without changes queue nothing. The immediate form above leaves that decision to
    // saveInfo.
    if (!db->isDirty()) continue;
    if (loader) {
      loader->enqueueDatabaseJob(ResourceAsynLoader::DB_SAVE_INDEX, *db, "", {}, 0);
    } else {
      db->saveInfo(false);
    }
  }
}

void ResourceManager::flush() {
  saveDatabaseInfo(true);
  std::optional<std::vector<uint8_t>> pending;
  {
    std::lock_guard g(tables_.mutex);
    // The table is moved out under the lock and written after it is released, so other threads
    // don't wait for the record store. The reset leaves the optional empty, so a second flush
    // doesn't write it again.
    pending = std::move(tables_.pendingClientTable);
    tables_.pendingClientTable.reset();
  }
  if (pending) midp::RecordStoreUtil::putKeyed(kClientTableStore, *pending, 0);
  // With no changed names the whole image cache is emptied; otherwise only the changed images
  // leave and the rest stay decoded.
  std::vector<std::string> changed = transfer_.changedNames();
  if (changed.empty()) {
    imageCache_.clear();
  } else {
    for (const std::string& name : changed) imageCache_.remove(name);
  }
  std::lock_guard g(tables_.mutex);
  // Bundled packages are no longer found through this table until loadVersionTables fills it
  // again.
  tables_.packageTable.clear();
}

// Removes stored data only; the version tables in memory keep their entries until they are loaded
// again.
void ResourceManager::wipe() {
  midp::RecordStoreUtil::deleteStore(kClientTableStore);
  clientDb_->deleteAllStores();
  dataDb_->deleteAllStores();
}

void ResourceManager::advanceCheckTimer() {
  int32_t now = gfx::TextSettings::tickCount.load();
  // The next check counts from the current tick, not from the missed one: at tick 250 it becomes
  // 350. The unsigned sum wraps instead of overflowing a signed int.
  if (now >= nextCheck_.load()) nextCheck_ = static_cast<int32_t>(static_cast<uint32_t>(now) + kCheckInterval);
}

// ---- lookup

bool ResourceManager::isClientResource(const std::string& name) { return transfer_.isClientResource(name); }

// A listed client name counts as present even if its bytes are not in the database, and a package
// that exists only in the bundle does not count. Use getResourceBytes to learn whether bytes can
// be had.
bool ResourceManager::hasResource(const std::string& name) {
  return isClientResource(name) || dataDb_->contains(name);
}

std::optional<std::vector<uint8_t>> ResourceManager::getResourceBytes(const std::string& name) {
  if (!isSafeName(name)) {
    println("refused resource name : " + esc(name));
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> bytes;
  if (isClientResource(name)) {
    bytes = clientDb_->get(name);
    if (!bytes) bytes = core::GameUtil::loadResource(bundleFileName(name));
    // For scripts the bundled file replaces what the database gave, even when there is none in the
    // bundle; the resource source at the end is then the remaining chance.
    if (kBundleScripts && endsWith(name, ".etf")) bytes = core::GameUtil::loadResource(bundleFileName(name));
    println("load Resource from client database : " + esc(name));
  } else {
    bytes = dataDb_->get(name);
    if (!bytes && endsWith(name, ".pkg")) {
      bool listed;
      {
        std::lock_guard g(tables_.mutex);
        // The bundle serves a package only while the table lists it. onVersionList erases the
        // entry when the server names a new version, so an outdated bundled copy is passed over
        // here.
        listed = tables_.packageTable.count(name) != 0;
      }
      if (listed) bytes = core::GameUtil::loadResource(name);
    }
    if (kBundleScripts && endsWith(name, ".etf")) bytes = core::GameUtil::loadResource(bundleFileName(name));
    println("load Resource from data database : " + esc(name));
  }
  if (bytes) return bytes;
  return core::ResourceSourceHolder::readResource(name);
}

std::shared_ptr<ImageSet> ResourceManager::getImageSet(const std::string& name, bool cache) {
  // A cached set is returned whatever the cache argument says; that argument only decides whether
  // a newly decoded set is kept.
  if (std::shared_ptr<ImageSet> cached = imageCache_.get(name)) {
    println("load ImageSet from ImageCache : " + esc(name));
    return cached;
  }
  try {
    std::optional<std::vector<uint8_t>> bytes = getResourceBytes(name);
    // Missing bytes take the same way out as a failed decode: the error is printed, the caller
    // gets null, and nothing enters the cache, so a later call tries again.
    if (!bytes) throw std::runtime_error("no resource " + name);
    auto set = std::make_shared<ImageSet>(*bytes);
    set->setName(name);
    if (cache) imageCache_.put(name, set);
    println("load ImageSet from Resource : " + esc(name));
    return set;
  } catch (const std::exception& e) {
    platform::Log::err().println(std::string("image set: ") + platform::Log::escape(e.what()));
    println("load ImageSet from Resource : " + esc(name));
    return nullptr;
  }
}

bool ResourceManager::imageCached(const std::string& name) const { return imageCache_.indexOf(name) >= 0; }

void ResourceManager::requestAsync(const std::string& name) {
  if (!isSafeName(name)) {
    println("refused resource name : " + esc(name));
    return;
  }
  if (std::shared_ptr<ResourceAsynLoader> loader = workingLoader()) {
    loader->enqueue(ResourceAsynLoader::REQUEST_RESOURCE, name);
  } else {
    requestResource(name);
  }
}

void ResourceManager::requestResource(const std::string& name) {
  std::optional<std::vector<uint8_t>> bytes = getResourceBytes(name);
  println("[REQIMPL] " + esc(name) + " local=" + (bytes ? std::to_string(bytes->size()) + "B" : "null"));
  const bool package = endsWith(name, ".pkg");
  auto needDownload = [&](int32_t flag) {
    // The byte counter restarts before the script hears of the package, so download progress for
    // it begins at zero. Flag 1 means it must be downloaded, 0 that it was found locally.
    transfer_.resetDownloadedBytes();
    callProgram(u"game_world", u"isNeedDownloadPkg", [&](script::ScriptVM&) { return std::vector<int32_t>{flag}; });
  };
  if (!bytes) {
    if (package) needDownload(1);
    // A refused name also reads as having no bytes, so it is stopped here before it can reach the
    // server.
    if (!isSafeName(name)) return;
    transfer_.requestFile(name);
    println("download new Resource : " + esc(name));
    return;
  }
  if (package) needDownload(0);
  // A local copy is delivered with version -1, which tells RevcFile apart from a received file's
  // version.
  deliver(name, -1, *bytes);
}

void ResourceManager::deliver(const std::string& name, int32_t version, const std::vector<uint8_t>& bytes) {
  const int8_t type = typeOf(name);
  println("[NOTIFY] name=" + esc(name) + " type=" + std::to_string(type) + " len=" + std::to_string(bytes.size()));
  switch (type) {
    case 0:
      // The world gets its own copy, since the reference belongs to the caller. Without an
      // installed world the bytes go no further.
      if (auto world = LoaderWorld::installed()) world->storePackageBytes(std::make_shared<const std::vector<uint8_t>>(bytes));
      return;
    case 1:
      AnimationRegistry::onAnimationBytes(name, bytes);
      return;
    case 2:
      if (std::shared_ptr<ResourceAsynLoader> loader = workingLoader()) {
        // Decoding happens later on the loader, so the image set may not be registered yet when
        // deliver returns.
        loader->enqueue(ResourceAsynLoader::DECODE_IMAGE_SET, name, bytes);
      } else {
        auto set = std::make_shared<ImageSet>(bytes);
        set->setName(name);
        AnimationRegistry::onImageSet(name, set);
      }
      return;
    case 3:
      // The program registry belongs to the game thread.
      if (ResourceAsynLoader::onLoaderThread()) {
        // The task runs after this call has returned, so it captures copies of the name and bytes.
        core::GameThreadTasks::post([name, version, bytes] { deliverScript(name, version, bytes); });
      } else {
        deliverScript(name, version, bytes);
      }
      return;
    default:
      callRevcFile(name, version, bytes);
      return;
  }
}

// ---- transfer host

void ResourceManager::queueStore(BlobDatabase& db, const std::string& name, std::vector<uint8_t> bytes,
                                 int32_t version) {
  // When queued, the bytes stay readable through the pending lookup set in the constructor, so a
  // read that follows at once still finds them.
  if (std::shared_ptr<ResourceAsynLoader> loader = workingLoader()) {
    loader->enqueueDatabaseJob(ResourceAsynLoader::DB_PUT, db, name, std::move(bytes), version);
  } else {
    db.put(name, bytes, version);
  }
}

void ResourceManager::notifyScripts(const std::string& name) {
  for (const char16_t* program : {u"game_icon", u"game_init_once"}) {
    // The string is registered anew for each program because an object handle belongs to the VM
    // that issued it.
    callProgram(program, u"ReceiveFile", [&](script::ScriptVM& vm) {
      return std::vector<int32_t>{vm.registerObject(script::makeString(core::fromUtf8(name)))};
    });
  }
}

int32_t ResourceManager::screenWidth() { return core::ScreenSize::width.load(); }

void ResourceManager::send(std::shared_ptr<net::NetMessage> m) { net::NetManager::sendMessage(std::move(m)); }

}  // namespace qxn::res
