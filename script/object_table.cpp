/*
 * Keeps the slot table behind script handles: a ring of temporaries below ring_ and a growable
 * heap of slots above it. Free heap slots are chained through links_ into a circle that starts and
 * ends at head_, so taking or returning one only touches the entry behind that sentinel. allocSlot
 * can resize the vectors, so a reference obtained from at() must not be held across it.
 */
#include "script/object_table.h"

#include <algorithm>
#include <string>

#include "script/handles.h"

namespace qxn::script {

ObjectTable::ObjectTable(int32_t size, int32_t ringSize)
    : objects_(static_cast<size_t>(size)), links_(static_cast<size_t>(size)), allocated_(static_cast<size_t>(size)),
      ring_(ringSize), head_(ringSize - 1) {
  // putTemporary wraps with a mask, which needs a power of two; size must exceed the ring so that
  // the free list starts with a slot.
  if (ringSize < 1 || (ringSize & (ringSize - 1)) != 0 || size <= ringSize || size > handle::kMaxSlots) {
    throw ArgumentError("bad object table geometry");
  }
  // With size 10 and ring 8 the chain reads 7 -> 8 -> 9 -> 7.
  links_[head_] = static_cast<uint16_t>(ring_);
  for (int32_t i = ring_; i < size - 1; ++i) links_[i] = static_cast<uint16_t>(i + 1);
  links_[size - 1] = static_cast<uint16_t>(head_);
}

int32_t ObjectTable::putTemporary(Ref object) {
  int32_t slot = cursor_;
  objects_[slot] = std::move(object);
  cursor_ = (slot + 1) & (ring_ - 1);
  return slot;
}

void ObjectTable::clearRing() {
  for (int32_t i = 0; i < ring_; ++i) objects_[static_cast<size_t>(i)].reset();
}

int32_t ObjectTable::allocSlot() {
  // A sentinel linked to itself means no free slot: 256 slots then become 384, and the new ones
  // are chained.
  if (links_[head_] == head_) {
    int32_t oldSize = size();
    int32_t newSize = std::min(oldSize + oldSize / 2, handle::kMaxSlots);
    if (newSize <= oldSize) throw StateError("object table full (" + std::to_string(oldSize) + " slots)");
    objects_.resize(newSize);
    links_.resize(newSize);
    allocated_.resize(newSize);
    for (int32_t i = oldSize; i < newSize - 1; ++i) links_[i] = static_cast<uint16_t>(i + 1);
    links_[newSize - 1] = static_cast<uint16_t>(head_);
    links_[head_] = static_cast<uint16_t>(oldSize);
  }
  int32_t slot = links_[head_];
  links_[head_] = links_[slot];
  allocated_[slot] = 1;
  return slot;
}

void ObjectTable::freeSlot(int32_t slot) {
  if (slot < ring_) return;
  if (slot >= size()) throw IndexError("free of slot " + std::to_string(slot) + " outside the object table");
  if (!allocated_[slot]) throw StateError("double free of object slot " + std::to_string(slot));
  allocated_[slot] = 0;
  objects_[slot].reset();
  links_[slot] = links_[head_];
  links_[head_] = static_cast<uint16_t>(slot);
}

bool ObjectTable::isAllocated(int32_t slot) const {
  return slot >= ring_ && slot < size() && allocated_[slot] != 0;
}

Ref& ObjectTable::at(int32_t slot) {
  if (slot < 0 || slot >= size()) throwIndex(slot, objects_.size());
  return objects_[slot];
}

const Ref& ObjectTable::at(int32_t slot) const {
  if (slot < 0 || slot >= size()) throwIndex(slot, objects_.size());
  return objects_[slot];
}

}  // namespace qxn::script
