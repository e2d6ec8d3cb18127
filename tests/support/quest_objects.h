#pragma once
// A shared object table for the quests' target refresh: keys to objects, held by a re-entrant lock. Header only.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "script/object.h"
#include "world/quest.h"

namespace qxn::test {

class QuestObjects : public world::QuestObjectTable {
 public:
  script::Ref object(int32_t key) override {
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : it->second;
  }
  void whileHeld(const std::function<void()>& fn) override {
    std::lock_guard lock(mutex);
    ++holds;
    fn();
  }
  // An array of texts under the key.
  std::shared_ptr<script::ObjectArray> texts(int32_t key, const std::vector<std::u16string>& values) {
    auto array = std::make_shared<script::ObjectArray>(values.size(), script::ObjKind::String);
    for (size_t i = 0; i < values.size(); ++i) array->items[i] = script::makeString(values[i]);
    objects[key] = array;
    return array;
  }
  std::map<int32_t, script::Ref> objects;
  std::recursive_mutex mutex;
  int holds = 0;
};

}  // namespace qxn::test
