// The start-up and login scripts' natives: the forced resource update, the client reset, the world update switch,
// the unit-detail cache, countdown timers, array and text utilities, the game menu and the other programs, quests,
// and string buffers.
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/countdown_timer.h"
#include "core/gzip_inflater.h"
#include "core/utf.h"
#include "game/game_screen.h"
#include "game/reset_hold_guard.h"
#include "gfx/draw_util.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/text_render.h"
#include "gfx/text_segment.h"
#include "natives/call.h"
#include "natives/live_views.h"
#include "natives/natives.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "net/store_repair_flag.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/image_set.h"
#include "res/resource_manager.h"
#include "script/host_objects.h"
#include "script/vm_game.h"
#include "world/other_units.h"
#include "world/quest.h"
#include "world/world_sync.h"

namespace qxn::natives {
namespace {

using platform::Log;
using script::Ref;

// A growable text that several threads may use.
class StringBufferObject : public script::HostObject {
 public:
  std::string describe() const override { return "StringBuffer"; }
  void append(const std::u16string& text) {
    std::lock_guard lock(mutex_);
    // The size is that of the joined text in bytes: 10 characters plus 5 more ask for 30. It is
    // checked under the lock, since another append could change the length, and before the text
    // grows, so a refusal leaves the buffer as it was.
    script::checkScriptAllocation(static_cast<int64_t>((text_.size() + text.size()) * sizeof(char16_t)));
    text_ += text;
  }
  void setLength(int32_t length) {
    // Negative lengths must be turned away before the casts below, where -1 would become the
    // largest size_t.
    if (length < 0) throw IndexError("String index out of range: " + std::to_string(length));
    std::lock_guard lock(mutex_);
    // Only growth is checked against the allocation limit; shortening needs no new memory.
    if (static_cast<size_t>(length) > text_.size())
      script::checkScriptAllocation(static_cast<int64_t>(length) * static_cast<int64_t>(sizeof(char16_t)));
    // Cuts the tail or pads with NUL characters: "abc" set to 2 is "ab", and "ab" set to 4 is "ab"
    // followed by two NULs. Length 0 empties the buffer for reuse.
    text_.resize(static_cast<size_t>(length), u'\0');
  }
  std::u16string text() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can go on using it while other threads
    // append.
    return text_;
  }

 private:
  // Mutable so that the const text() can lock it too. It guards each access to text_.
  mutable std::mutex mutex_;
  std::u16string text_;
};

// The calling program's name; none for a quest's VM or a program that is gone.
std::optional<std::u16string> callerName(Call& c) {
  // The owner is kept in a local so that the raw pointer from the cast stays valid while the name
  // is copied out.
  auto owner = c.vm().owner();
  if (auto* program = dynamic_cast<script::VMGame*>(owner.get())) return program->name();
  return std::nullopt;
}

// Makes a new string object for each text and keeps the order, so index k of the script array is
// index k of the vector.
Ref stringArray(const std::vector<std::u16string>& texts) {
  auto array = script::makeObjectArray(texts.size(), script::ObjKind::String);
  for (size_t k = 0; k < texts.size(); ++k) array->items[k] = script::makeString(texts[k]);
  return array;
}

// A null array gives an empty list. An item that is not a string becomes an empty text instead of
// being dropped, so the count and the positions still match the script's array.
std::vector<std::u16string> textsOf(Call& c, size_t k) {
  auto array = c.obj<script::ObjectArray>(k);
  std::vector<std::u16string> texts;
  if (!array) return texts;
  for (const Ref& item : array->items) {
    auto* s = script::objectIf<script::StringObject>(item);
    texts.push_back(s ? s->text : std::u16string());
  }
  return texts;
}

// Asks for the current manager each time rather than keeping a reference, so a replaced manager is
// followed. There must be a current one when a native that uses this runs.
res::ResourceTransfer& transfer() { return res::ResourceManager::current()->transfer(); }

// ---- the resource update and the client ----

int32_t initResourceManager(Call& c) {
  auto m = c.needHosted<net::NetMessage>(0);
  Log::out().println("[INITRESMGR]");
  // The message is finished and then rewound, in that order, before the transfer gets it, so that
  // it is handed over from its start and not from where the script left off.
  m->finish();
  m->rewind();
  transfer().resetUpdateState(*m);
  return 0;
}

int32_t pendingUpdates(Call& c) {
  std::vector<std::u16string> names;
  // The transfer keeps file names in UTF-8 while script strings are UTF-16, so each is converted
  // on the way out; requestFile converts the other way.
  for (const std::string& n : transfer().pendingUpdates()) names.push_back(core::fromUtf8(n));
  return c.ret(stringArray(names));
}

int32_t suspendWorldUpdate(Call& c) {
  game::GameScreen::setWorldUpdateSuspended(c.flag(0));
  return 0;
}

int32_t requestFile(Call& c) {
  const std::string name = core::toUtf8(c.needStr(0));
  // The name comes from a script, so it is tested before the transfer sees it: a refused name
  // raises an error and no request is made. The error text carries the name escaped.
  if (!res::ResourceManager::isSafeName(name)) throw ArgumentError("unsafe file name: " + Log::escape(name));
  transfer().requestFile(name);
  return 0;
}

int32_t resetClient(Call& c) {
  const int32_t kind = c.i(0);
  const std::optional<std::u16string> requester = callerName(c);
  // Stored before requestReset is called, so that whatever acts on the request finds the requester
  // of this reset and not of the one before. A caller without a program name clears the field and
  // is logged as "null".
  game::GameScreen::resetRequester = requester;
  Log::out().println("[qxn] reset vm=" + (requester ? Log::escape(core::toUtf8(*requester)) : std::string("null")) +
                     " kieu=" + std::to_string(kind));
  game::GameScreen::requestReset(kind);
  return 0;
}

int32_t updateState(Call&) { return transfer().updateState(); }

int32_t versionReport(Call& c) {
  transfer().sendVersionReport(c.flag(0));
  return 0;
}

// resetType is read through load(), as a single atomic read; the script gets the number as it
// stands.
int32_t resetState(Call&) { return game::GameScreen::resetType.load(); }

int32_t compactDatabase(Call&) {
  transfer().compactClientDatabase();
  return 0;
}

int32_t wipeLocalData(Call&) {
  res::ResourceManager::current()->wipe();
  // Set only after the wipe has returned: if wipe() throws, the flag is left as it was.
  net::StoreRepairFlag::set();
  return 0;
}

// ---- the unit-detail cache ----

int32_t storeDetail(Call& c) {
  const int32_t type = c.i(0);
  const int32_t id = c.i(1);
  // a reply is replayed as a message: anything else is refused
  world::WorldSync::storeCachedDetail(type, id, *c.needHosted<net::NetMessage>(2));
  return 0;
}

int32_t dropDetailsOfType(Call& c) {
  world::WorldSync::dropCachedDetails(c.i(0));
  return 0;
}

int32_t dropDetail(Call& c) {
  // Takes the same type and id pair that storeDetail stores under; dropDetailsOfType needs the
  // type alone, and clearDetails empties the cache whatever the type.
  world::WorldSync::dropCachedDetail(c.i(0), c.i(1));
  return 0;
}

int32_t clearDetails(Call&) {
  world::WorldSync::clearCachedDetails();
  return 0;
}

// ---- text and arrays ----

int32_t richLayout(Call& c) {
  const std::u16string text = c.needStr(0);
  const gfx::SegmentList segments =
      gfx::TextRender::layoutRichText(text, c.i(1), *net::NetManager::defaultFont(), false);
  // The segments are a local list, so each is copied into a shared object of its own. The script's
  // vector can then outlive this call, and changing one of its segments touches nothing else.
  auto vector = std::make_shared<script::VectorObject>();
  for (const gfx::TextSegment& s : segments)
    vector->add(std::make_shared<script::Hosted<gfx::TextSegment>>(std::make_shared<gfx::TextSegment>(s),
                                                                   "TextSegment"));
  return c.ret(vector);
}

int32_t imageFontText(Call& c) {
  auto g = c.needHosted<gfx::Graphics>(0);
  auto set = c.hosted<res::ImageSet>(1);
  gfx::DrawUtil::drawImageFontText(g.get(), set, c.i(2), c.needStr(3), c.i(4), c.i(5), c.i(6), c.i(7));
  return 0;
}

Ref emptyArray(int32_t count, std::optional<script::ObjKind> kind) {
  // The count is widened to 64 bits before the multiplication, so the product cannot overflow an
  // int, and the check comes before the count is cast to size_t and memory is asked for.
  script::checkScriptAllocation(static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(Ref)));
  return script::makeObjectArray(static_cast<size_t>(count), kind);
}

int32_t newStringArray(Call& c) { return c.ret(emptyArray(c.i(0), script::ObjKind::String)); }
// The array is tagged with the general host kind, so the tag itself does not say that the items
// are image sets.
int32_t newImageSetArray(Call& c) { return c.ret(emptyArray(c.i(0), script::ObjKind::Host)); }

int32_t widestPlain(Call& c) {
  const auto texts = textsOf(c, 0);
  // textsOf gives an empty list both for a null array and for an empty one. The argument is looked
  // at again here so that widestString can tell them apart: it gets a null pointer only for the
  // null array.
  return gfx::TextRender::widestString(c.ref(0) ? &texts : nullptr, false);
}

int32_t widestRich(Call& c) {
  const auto texts = textsOf(c, 0);
  // Same steps as widestPlain; only the last argument differs, which selects the rich form.
  return gfx::TextRender::widestString(c.ref(0) ? &texts : nullptr, true);
}

int32_t gunzip(Call& c) {
  auto bytes = c.need<script::ByteArray>(0);
  // A view of the script's bytes, not a copy: it is valid only while the array held in bytes
  // lives, which is until the end of this function.
  const std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(bytes->data.data()), bytes->data.size());
  // The limit is handed to the inflater itself, because a small input can unpack to a very large
  // output. The second check below counts the unpacked size, not the packed one.
  std::vector<uint8_t> out = core::GzipInflater::gunzip(in, script::VMGame::kMaxScriptBytes);
  script::checkScriptAllocation(static_cast<int64_t>(out.size()));
  auto array = script::makeByteArray(out.size());
  // Skipped for an empty result, where data() may be null and memcpy must not be given a null
  // pointer. The script then gets an array of length 0.
  if (!out.empty()) std::memcpy(array->data.data(), out.data(), out.size());
  return c.ret(array);
}

int32_t serverTime(Call&) { return net::NetManager::serverTime(); }

// ---- countdown timers ----

int32_t newTimer(Call& c) {
  const std::optional<std::u16string> name = callerName(c);
  // The time asked for first passes through messageDelay with the caller's name, so the timer is
  // created with what that returns, which need not be the script's own number. The id from
  // create() is what the other timer natives take.
  return core::CountdownTimer::create(game::ResetHoldGuard::messageDelay(name ? *name : u"", c.i(0)));
}
int32_t timerSeconds(Call& c) { return core::CountdownTimer::remainingSeconds(c.i(0)); }
int32_t timerMs(Call& c) { return core::CountdownTimer::remainingMs(c.i(0)); }
int32_t removeTimer(Call& c) {
  core::CountdownTimer::remove(c.i(0));
  return 0;
}
int32_t clearTimers(Call&) {
  // Takes no id and no owner, so it is not limited to the timers of the calling program.
  core::CountdownTimer::clearAll();
  return 0;
}

// Copies length ints; with length < 1 nothing is looked at. Bounds are checked in 64 bits before anything moves,
// and a copy within one array is a memmove.
int32_t copyInts(Call& c) {
  // Length and positions are held in 64 bits so that the sums below cannot wrap: position
  // 2147483647 plus length 1 stays positive and is found out of range.
  const int64_t length = c.i(4);
  if (length < 1) return 0;
  auto src = c.need<script::IntArray>(0);
  const int64_t srcPos = c.i(1);
  script::Ref dstRef = c.ref(2);
  // A null destination and one of the wrong kind raise different errors, so the null test must
  // come first: describe() below needs an object.
  if (!dstRef) throw NullError("null destination");
  auto* dst = script::objectIf<script::IntArray>(dstRef);
  if (!dst) throw KindError("arraycopy: destination is " + dstRef->describe() + ", not an int array");
  const int64_t dstPos = c.i(3);
  auto outside = [](const char* which, int64_t pos, int64_t length, size_t size) {
    // The end may equal the size: for an array of 6, position 2 with length 4 ends at 6 and
    // passes, while position 3 ends at 7 and throws. A negative position throws even if its end is
    // inside. The number in the message is position plus length.
    if (pos >= 0 && pos + length <= static_cast<int64_t>(size)) return;
    throw IndexError(std::string("arraycopy: last ") + which + " index " + std::to_string(pos + length) +
                     " out of bounds for int[" + std::to_string(size) + "]");
  };
  outside("source", srcPos, length, src->size());
  outside("destination", dstPos, length, dst->size());
  // Reached only after both ranges have passed, so a failed copy changes nothing. The size is in
  // bytes, 4 for each int.
  std::memmove(dst->data.data() + dstPos, src->data.data() + srcPos, static_cast<size_t>(length) * sizeof(int32_t));
  return 0;
}

// ---- programs ----

int32_t callGameMenu(Call& c) {
  const std::u16string function = c.needStr(0);
  const int32_t value = c.i(1);
  const Ref object = c.ref(2);
  Log::out().println("[GMENU-CB] fn=" + Log::escape(core::toUtf8(function)));
  auto menu = script::VMGame::find(u"ui_gamemenu");
  // A menu that is not loaded gives -1, unlike the world program's natives, which give 0 when
  // their program is missing.
  if (!menu) return -1;
  // Arguments travel as objects here, so the number is boxed first; the object is passed on as it
  // came, null included.
  return menu->callFunction(function, std::vector<Ref>{script::makeInt(value), object});
}

int32_t closeByName(Call& c) {
  script::VMGame::closeByName(c.needStr(0));
  return 0;
}

int32_t closeById(Call& c) {
  script::VMGame::closeById(c.i(0));
  return 0;
}

int32_t newOtherPlayer(Call& c) { return c.ret(world::OtherPlayer::create(c.i(0), 0)); }

// The registry itself, read live: later loads show, and the collection natives refuse to write into it.
int32_t programList(Call& c) {
  // The view is made once, on the first call, and the same object is handed out from then on. The
  // lambda builds the pairs of id and program, leaving out null entries.
  static const std::shared_ptr<MapView> registry = MapView::ofEntries([] {
    MapView::Entries entries;
    for (const auto& program : *script::VMGame::programList())
      if (program) entries.emplace_back(script::makeInt(program->id()), program);
    return entries;
  });
  return c.ret(registry);
}

// Only an active quest is asked; its program answers through "target<index>".
int32_t questTargetDone(Call& c) {
  const int32_t id = c.i(0), index = c.i(1);
  auto quest = world::Quest::find(id, false);
  // The quest is tested before its target, so an id with no active quest gives 0. A script cannot
  // tell that from a target that is not done yet.
  return quest && quest->isTargetDone(index) ? 1 : 0;
}

// ---- string buffers ----

int32_t newBuffer(Call& c) { return c.ret(std::make_shared<StringBufferObject>()); }

int32_t appendBuffer(Call& c) {
  auto buffer = c.need<StringBufferObject>(0);
  // A null text is appended as the four letters "null", as Java's StringBuffer does, rather than
  // being skipped or raising an error.
  buffer->append(c.str(1).value_or(u"null"));
  return 0;
}

int32_t setBufferLength(Call& c) {
  c.need<StringBufferObject>(0)->setLength(c.i(1));
  return 0;
}

// The script gets a string of its own; later appends to the buffer do not change it.
int32_t bufferText(Call& c) { return c.retString(c.need<StringBufferObject>(0)->text()); }

}  // namespace

// The ids leave gaps between the groups, such as 0x300E to 0x301C. A few table names differ from
// the functions, as newStringBuffer does from newBuffer, so search by id to find a handler.
void registerResourcesPrograms(script::NativeRegistry& r) {
  r.add(0x3001, "initResourceManager", native<initResourceManager>);
  r.add(0x3002, "pendingUpdates", native<pendingUpdates>);
  r.add(0x3003, "suspendWorldUpdate", native<suspendWorldUpdate>);
  r.add(0x3004, "requestFile", native<requestFile>);
  r.add(0x3005, "resetClient", native<resetClient>);
  r.add(0x3006, "updateState", native<updateState>);
  r.add(0x3007, "versionReport", native<versionReport>);
  r.add(0x3008, "resetState", native<resetState>);
  r.add(0x3009, "compactDatabase", native<compactDatabase>);
  r.add(0x300A, "storeDetail", native<storeDetail>);
  r.add(0x300B, "dropDetailsOfType", native<dropDetailsOfType>);
  r.add(0x300C, "dropDetail", native<dropDetail>);
  r.add(0x300D, "clearDetails", native<clearDetails>);
  r.add(0x300E, "wipeLocalData", native<wipeLocalData>);
  r.add(0x301C, "richLayout", native<richLayout>);
  r.add(0x3030, "imageFontText", native<imageFontText>);
  r.add(0x3040, "newStringArray", native<newStringArray>);
  r.add(0x3041, "newImageSetArray", native<newImageSetArray>);
  r.add(0x3045, "widestPlain", native<widestPlain>);
  r.add(0x3046, "widestRich", native<widestRich>);
  r.add(0x3051, "gunzip", native<gunzip>);
  r.add(0x3052, "serverTime", native<serverTime>);
  r.add(0x3060, "newTimer", native<newTimer>);
  r.add(0x3061, "timerSeconds", native<timerSeconds>);
  r.add(0x3062, "timerMs", native<timerMs>);
  r.add(0x3063, "removeTimer", native<removeTimer>);
  r.add(0x3064, "clearTimers", native<clearTimers>);
  r.add(0x3070, "copyInts", native<copyInts>);
  r.add(0x3080, "callGameMenu", native<callGameMenu>);
  r.add(0x3082, "closeByName", native<closeByName>);
  r.add(0x3083, "closeById", native<closeById>);
  r.add(0x3084, "newOtherPlayer", native<newOtherPlayer>);
  r.add(0x3085, "programList", native<programList>);
  r.add(0x3090, "questTargetDone", native<questTargetDone>);
  r.add(0x3091, "newStringBuffer", native<newBuffer>);
  r.add(0x3092, "appendBuffer", native<appendBuffer>);
  r.add(0x3093, "setBufferLength", native<setBufferLength>);
  r.add(0x3094, "bufferText", native<bufferText>);
}

}  // namespace qxn::natives
