// Vectors and ordered maps of script values, console output, boxed ints, the own role, record stores, bundle
// files, rich-text wrapping, translucent rectangles and the key state.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/utf.h"
#include "gfx/draw_util.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "midp/input_state.h"
#include "natives/call.h"
#include "natives/live_views.h"
#include "natives/natives.h"
#include "platform/log.h"
#include "script/host_objects.h"
#include "script/object_table.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::natives {
namespace {

using platform::Log;
using script::MapObject;
using script::Ref;
using script::VectorObject;

// The array gets its own list of references: adding to the source vector later does not change it,
// while the elements are the same objects in both.
std::shared_ptr<script::ObjectArray> arrayOf(const std::vector<Ref>& items) {
  auto array = script::makeObjectArray(items.size());
  array->items = items;
  return array;
}

// Copies the bit patterns unchanged, so a byte of 200 reads as -56 in the script.
std::shared_ptr<script::ByteArray> bytesOf(const std::vector<uint8_t>& bytes) {
  std::vector<int8_t> values(bytes.size());
  // An empty vector may return a null data(), which memcpy does not accept even for length 0.
  if (!bytes.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  return std::make_shared<script::ByteArray>(std::move(values));
}

// The reading natives also read the live read-only views (the world's unit list, a container's children, a
// program's windows); the writing natives take only a script's own vectors and maps.
ListView* listView(Call& c, size_t k) { return dynamic_cast<ListView*>(c.ref(k).get()); }
// Null for a null handle as well as for an object that is not a view. The reading natives then go
// on to need<MapObject>, which raises the error for both. listView works the same way for vectors.
MapView* mapView(Call& c, size_t k) { return dynamic_cast<MapView*>(c.ref(k).get()); }
// Bounds check for views, which hand out whole lists: with three items, 0 to 2 pass, and -1 and 3
// throw. The reference is returned by value, so it does not depend on the list staying alive.
Ref itemAt(const std::vector<Ref>& items, int64_t i) {
  if (i < 0 || static_cast<uint64_t>(i) >= items.size()) script::throwIndex(i, items.size());
  return items[static_cast<size_t>(i)];
}

// ---- vectors ----
int32_t newVector(Call& c) { return c.ret(std::make_shared<VectorObject>()); }
// The view is tried first because need<VectorObject> would reject it as the wrong kind. The other
// reading natives follow the same order.
int32_t vectorSize(Call& c) {
  if (auto* view = listView(c, 0)) return view->size();
  return c.need<VectorObject>(0)->size();
}
// Takes no view: a live view here ends in a KindError from need, which keeps views read-only for
// scripts.
int32_t vectorAdd(Call& c) {
  auto v = c.need<VectorObject>(0);
  v->add(c.ref(1));
  return 0;
}
int32_t vectorRemoveAt(Call& c) {
  auto v = c.need<VectorObject>(0);
  v->removeAt(c.i(1));
  return 0;
}
int32_t vectorAt(Call& c) {
  if (auto* view = listView(c, 0)) return c.ret(view->at(c.i(1)));
  auto v = c.need<VectorObject>(0);
  return c.ret(v->at(c.i(1)));
}
// Accepts null and then does nothing, unlike the other writing natives, which throw for a null
// vector.
int32_t vectorClear(Call& c) {
  if (auto v = c.obj<VectorObject>(0)) v->clear();
  return 0;
}
// The value is word 1 and the index word 2, the reverse of the order in which insert takes them.
int32_t vectorInsert(Call& c) {
  auto v = c.need<VectorObject>(0);
  Ref value = c.ref(1);
  v->insert(c.i(2), std::move(value));
  return 0;
}
// Returns a separate array, so a script can walk it while the vector or view changes. A null
// vector gives 0 instead of an error.
int32_t vectorToArray(Call& c) {
  if (auto* view = listView(c, 0)) return c.ret(arrayOf(view->snapshot()));
  auto v = c.obj<VectorObject>(0);
  return v ? c.ret(arrayOf(v->snapshot())) : 0;
}

// ---- ordered maps ----
int32_t mapClear(Call& c) {
  c.need<MapObject>(0)->map.clear();
  return 0;
}
int32_t newMap(Call& c) { return c.ret(std::make_shared<MapObject>()); }
// The key is wrapped in a ScriptKey, as it is in mapGet and mapRemove; the three must build keys
// the same way for a lookup to find what was put.
int32_t mapPut(Call& c) {
  auto m = c.need<MapObject>(0);
  Ref key = c.ref(1);
  m->map.put(script::ScriptKey(key), c.ref(2));
  return 0;
}
// ret turns a null result into handle 0, so a script cannot tell a stored null from another null
// result.
int32_t mapGet(Call& c) {
  if (auto* view = mapView(c, 0)) return c.ret(view->get(c.ref(1)));
  auto m = c.need<MapObject>(0);
  return c.ret(m->map.get(script::ScriptKey(c.ref(1))));
}
int32_t mapRemove(Call& c) {
  auto m = c.need<MapObject>(0);
  m->map.remove(script::ScriptKey(c.ref(1)));
  return 0;
}
// The map holds ScriptKey wrappers, so ref() unwraps each one to give the script the key object
// itself. The order is the one keys() returns.
int32_t mapKeys(Call& c) {
  if (auto* view = mapView(c, 0)) return c.ret(arrayOf(view->keys()));
  auto keys = c.need<MapObject>(0)->map.keys();
  std::vector<Ref> items;
  items.reserve(keys->size());
  for (const auto& k : *keys) items.push_back(k.ref());
  return c.ret(arrayOf(items));
}
int32_t mapValues(Call& c) {
  if (auto* view = mapView(c, 0)) return c.ret(arrayOf(view->values()));
  auto values = c.need<MapObject>(0)->map.values();
  return c.ret(arrayOf(std::vector<Ref>(values->begin(), values->end())));
}
int32_t mapSize(Call& c) {
  if (auto* view = mapView(c, 0)) return view->size();
  return c.need<MapObject>(0)->map.size();
}
// Reads a key by position. A view is indexed through its key list with itemAt's check, a script
// map through its own keyAt.
int32_t mapKeyAt(Call& c) {
  if (auto* view = mapView(c, 0)) return c.ret(itemAt(view->keys(), c.i(1)));
  auto m = c.need<MapObject>(0);
  return c.ret(m->map.keyAt(c.i(1)).ref());
}
int32_t mapValueAt(Call& c) {
  if (auto* view = mapView(c, 0)) return c.ret(itemAt(view->values(), c.i(1)));
  auto m = c.need<MapObject>(0);
  return c.ret(m->map.valueAt(c.i(1)));
}

// ---- console and boxing ----
int32_t printInt(Call& c) {
  Log::out().println(std::to_string(c.i(0)));
  return 0;
}
// A null is reported here, before textForm is asked for its text.
int32_t printObject(Call& c) {
  Ref r = c.ref(0);
  if (!r) throw NullError("argument 0 is null");
  // escaped: a script's text cannot start a line of its own in the log
  Log::out().println(Log::escape(core::toUtf8(script::textForm(r))));
  return 0;
}
int32_t box(Call& c) { return c.ret(script::makeInt(c.i(0))); }
// Returns the plain int rather than a handle, so it bypasses ret; a null box throws.
int32_t unbox(Call& c) { return c.need<script::BoxedInt>(0)->value; }
int32_t arrayLength(Call& c) { return script::ScriptVM::arrayLength(c.ref(0)); }

// ---- own role ----
std::shared_ptr<world::OwnRole> ownRole() {
  // Null both when there is no world and when the world has no own role. needOwnRole turns either
  // into a NullError, while ownRoleObject passes it on as 0 so that scripts can test for it.
  auto w = world::GameWorld::instance();
  return w ? w->ownRoleUnit() : nullptr;
}
std::shared_ptr<world::OwnRole> needOwnRole() {
  auto role = ownRole();
  if (!role) throw NullError("there is no own role");
  return role;
}
int32_t ownRoleId(Call&) { return needOwnRole()->id(); }
int32_t ownRoleName(Call& c) { return c.retString(needOwnRole()->name()); }
int32_t ownRoleValue(Call&) { return needOwnRole()->scriptValue(); }
int32_t ownRoleObject(Call& c) { return c.ret(ownRole()); }
int32_t roleInfo(Call& c) {
  auto w = world::GameWorld::instance();
  if (!w) throw NullError("there is no world");
  // The key has to match, letter for letter, the one the data was stored under.
  return c.ret(w->getData(u"game_role_infor"));
}

// Drops every temporary of the calling VM, then frees what only cycles of arrays still hold.
int32_t dropTemporaries(Call& c) {
  // Clearing the ring has to come first: a cycle that a temporary still refers to is not yet
  // garbage and would survive the collection. Handles that earlier natives returned through ret
  // are temporaries too, so a script must not use them after this call.
  if (auto* table = c.vm().objectTable()) table->clearRing();
  c.vm().collectCycles();
  return 0;
}

// ---- files, text, drawing, keys, stores ----
int32_t readFile(Call& c) {
  // The name is read outside the try, so a null or non-string argument still throws; only a
  // failure of the read itself becomes 0.
  const std::string name = core::toUtf8(c.needStr(0));
  std::vector<uint8_t> bytes;
  try {
    bytes = c.vm().readFile(name);
  } catch (const std::exception&) {
    return 0;  // logged by the reader
  }
  // An empty file yields an array of length 0, which differs from the 0 returned for a failed
  // read.
  return c.ret(bytesOf(bytes));
}
// The font is checked before the wrapping, which takes it by reference. The result has one string
// element for each line.
int32_t wrapText(Call& c) {
  const std::u16string text = c.needStr(0);
  auto font = gfx::TextSettings::defaultFont();
  if (!font) throw NullError("no game font");
  std::vector<std::u16string> lines = gfx::TextRender::wrapRichText(text, c.i(1), *font);
  auto array = script::makeObjectArray(lines.size(), script::ObjKind::String);
  for (size_t k = 0; k < lines.size(); ++k) array->items[k] = script::makeString(std::move(lines[k]));
  return c.ret(array);
}
// The script passes the value of word 5 last, but fillTranslucentRect takes it first, ahead of
// words 1 to 4.
int32_t fillTranslucent(Call& c) {
  auto g = c.needHosted<gfx::Graphics>(0);
  gfx::DrawUtil::fillTranslucentRect(*g, c.i(5), c.i(1), c.i(2), c.i(3), c.i(4));
  return 0;
}
int32_t clearKeys(Call&) {
  midp::InputState::clear();
  return 0;
}
// A store that cannot be supplied gives 0, an empty one an array of length 0.
int32_t readStore(Call& c) {
  auto bytes = script::ScriptVM::readStore(c.needStr(0));
  return bytes ? c.ret(bytesOf(*bytes)) : 0;
}
// The signed script bytes are viewed as unsigned without changing a bit, and readStore reverses
// this through bytesOf: -56 is written as 200 and comes back as -56. The result is 1 or 0, not a
// handle.
int32_t writeStore(Call& c) {
  const std::u16string name = c.needStr(0);
  auto bytes = c.need<script::ByteArray>(1);
  const auto& data = bytes->data;
  return Call::retBool(script::ScriptVM::writeStore(
      name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size())));
}
int32_t deleteStore(Call& c) {
  script::ScriptVM::deleteStore(c.needStr(0));
  return 0;
}
// Returns InputState's int as it is. The second argument counts as true only when it is exactly 1,
// so 2 means false.
int32_t firstPressed(Call& c) {
  auto slots = c.need<script::IntArray>(0);
  return midp::InputState::firstPressed(slots->data, c.flag(1));
}

}  // namespace

// Ties ids to the handlers above. The ids have gaps, such as 0x00C4 between unbox and readFile, so
// an entry's number cannot be worked out from its neighbour.
void registerCollections(script::NativeRegistry& r) {
  r.add(0x0091, "newVector", native<newVector>);
  r.add(0x0092, "vectorSize", native<vectorSize>);
  r.add(0x0093, "vectorAdd", native<vectorAdd>);
  r.add(0x0094, "vectorRemoveAt", native<vectorRemoveAt>);
  r.add(0x0095, "vectorAt", native<vectorAt>);
  r.add(0x0096, "vectorClear", native<vectorClear>);
  r.add(0x0097, "vectorInsert", native<vectorInsert>);
  r.add(0x0098, "vectorToArray", native<vectorToArray>);
  r.add(0x00A0, "mapClear", native<mapClear>);
  r.add(0x00A1, "newMap", native<newMap>);
  r.add(0x00A2, "mapPut", native<mapPut>);
  r.add(0x00A3, "mapGet", native<mapGet>);
  r.add(0x00A4, "mapRemove", native<mapRemove>);
  r.add(0x00A5, "mapKeys", native<mapKeys>);
  r.add(0x00A6, "mapValues", native<mapValues>);
  r.add(0x00A7, "mapSize", native<mapSize>);
  r.add(0x00A8, "mapKeyAt", native<mapKeyAt>);
  r.add(0x00A9, "mapValueAt", native<mapValueAt>);
  r.add(0x00B1, "printInt", native<printInt>);
  r.add(0x00B2, "printObject", native<printObject>);
  r.add(0x00B3, "box", native<box>);
  r.add(0x00B4, "ownRoleId", native<ownRoleId>);
  r.add(0x00B5, "ownRoleName", native<ownRoleName>);
  r.add(0x00B6, "ownRoleValue", native<ownRoleValue>);
  r.add(0x00B7, "dropTemporaries", native<dropTemporaries>);
  r.add(0x00B8, "ownRoleObject", native<ownRoleObject>);
  r.add(0x00B9, "roleInfo", native<roleInfo>);
  r.add(0x00C2, "arrayLength", native<arrayLength>);
  r.add(0x00C3, "unbox", native<unbox>);
  r.add(0x00C5, "readFile", native<readFile>);
  r.add(0x00C7, "wrapText", native<wrapText>);
  r.add(0x00CE, "fillTranslucent", native<fillTranslucent>);
  r.add(0x00CF, "clearKeys", native<clearKeys>);
  r.add(0x00D0, "readStore", native<readStore>);
  r.add(0x00D1, "writeStore", native<writeStore>);
  r.add(0x00D2, "deleteStore", native<deleteStore>);
  r.add(0x00E0, "firstPressed", native<firstPressed>);
}

}  // namespace qxn::natives
