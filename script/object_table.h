#pragma once
// The object table of a program VM: slot -> object. Slots below the ring size form a ring of temporary slots that
// registrations overwrite in turn; the slots above are a heap handed out from a circular free list whose sentinel
// is slot ring - 1 (its free link belongs to the list, its object entry to the ring).
#include <cstdint>
#include <vector>

#include "script/object.h"

namespace qxn::script {

class ObjectTable {
 public:
  ObjectTable(int32_t size, int32_t ringSize);

  int32_t size() const { return static_cast<int32_t>(objects_.size()); }
  int32_t ringSize() const { return ring_; }
  int32_t ringCursor() const { return cursor_; }

  // Puts the object into the next ring slot (overwriting the oldest temporary) and returns the slot.
  int32_t putTemporary(Ref object);
  // Empties every ring slot: all temporary handles then resolve to null. Heap slots are untouched.
  void clearRing();
  // A heap slot off the free list; grows the table by half when the list is empty. StateError when the table
  // would grow past the slots a handle can address.
  int32_t allocSlot();
  // Returns a heap slot to the free list (most recently freed is handed out next). A ring slot is ignored;
  // StateError for a slot that is not allocated (a double free) or outside the table.
  void freeSlot(int32_t slot);
  bool isAllocated(int32_t slot) const;

  // Checked slot access: IndexError outside the table.
  Ref& at(int32_t slot);
  const Ref& at(int32_t slot) const;

 private:
  std::vector<Ref> objects_;
  std::vector<uint16_t> links_;
  std::vector<uint8_t> allocated_;  // heap slots handed out and not freed
  int32_t ring_;
  int32_t cursor_ = 0;
  int32_t head_;
};

}  // namespace qxn::script
