#pragma once
// Script arguments shared by the unit natives and the unit kinds' natives.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "natives/call.h"
#include "platform/errors.h"
#include "script/object.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::natives::unit_args {

inline std::string utf8(const std::u16string& s) { return script::toUtf8(s); }

// The names of a string array handle, in order: null array NullError, an element that is not a string KindError
// (null elements too: a name is needed).
inline std::vector<std::string> names(const Call& c, size_t k) {
  auto array = c.need<script::ObjectArray>(k);
  std::vector<std::string> out;
  out.reserve(array->items.size());
  for (const script::Ref& item : array->items) {
    if (!item) throw NullError("a null name in a name array");
    auto* s = script::objectIf<script::StringObject>(item);
    if (!s) throw KindError("expected a string, got " + item->describe());
    out.push_back(utf8(s->text));
  }
  return out;
}

// The ints of an int array handle; null gives none.
inline std::vector<int32_t> ints(const Call& c, size_t k) {
  auto array = c.obj<script::IntArray>(k);
  return array ? array->data : std::vector<int32_t>{};
}

inline std::shared_ptr<world::OwnRole> ownRoleOrNull() {
  auto w = world::GameWorld::instance();
  return w ? w->ownRoleUnit() : nullptr;
}

inline std::shared_ptr<world::OwnRole> needOwnRole() {
  auto role = ownRoleOrNull();
  if (!role) throw NullError("no own role");
  return role;
}

}  // namespace qxn::natives::unit_args
