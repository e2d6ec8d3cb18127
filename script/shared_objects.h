#pragma once
// One process-wide table of objects under int keys, shared by every program (and read by the quests' target
// refresh). Keys count up from 1 and are never handed out twice, not even after the table is emptied; every call
// locks the table for its whole operation, so two programs never get the same key.
#include <cstdint>
#include <unordered_map>

#include "script/object.h"

namespace qxn::script {

class SharedObjects {
 public:
  // Stores the object under the next key and answers the key. NullError for null and StateError once the keys
  // are spent (past INT32_MAX); the counter is then unchanged.
  static int32_t put(Ref object);
  // The object under the key; null when none.
  static Ref get(int32_t key);
  static void remove(int32_t key);
  // Empties the table; the counter goes on.
  static void clear();
  static size_t size();
  // Tests: an empty table whose next key is `next`.
  static void resetForTests(int64_t next = 1);
};

}  // namespace qxn::script
