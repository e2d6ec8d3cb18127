#pragma once
// Script handles: the ints that stand for host objects in scripts.
//   0             null
//   bit 31 set    string constant: bits 0-15 string index, bits 16-30 module id (0 = the VM's own strings)
//   otherwise     object: bits 0-11 slot, bits 12-24 element index, bit 25 element flag, bits 26-30 kind
#include <cstdint>

namespace qxn::script::handle {

inline constexpr int32_t kSlotMask = 0xFFF;
inline constexpr int32_t kElementFlag = 0x2000000;
inline constexpr int32_t kMaxSlots = 4096;  // what 12 bits of slot can address

inline constexpr int32_t kObjectTag = 0x10000000;       // kind 4: any other host object
inline constexpr int32_t kBoolArrayTag = 0x40000000;    // kind 16
inline constexpr int32_t kByteArrayTag = 0x44000000;    // kind 17
inline constexpr int32_t kShortArrayTag = 0x48000000;   // kind 18
inline constexpr int32_t kIntArrayTag = 0x4C000000;     // kind 19 (also records)
inline constexpr int32_t kObjectArrayTag = 0x50000000;  // kind 20 (20..31: object arrays)

inline constexpr bool isString(int32_t h) { return h < 0; }
inline constexpr int32_t kindOf(int32_t h) { return static_cast<int32_t>((static_cast<uint32_t>(h) >> 26) & 0x1F); }
inline constexpr int32_t slotOf(int32_t h) { return h & kSlotMask; }
inline constexpr bool isElement(int32_t h) { return h > 0 && (h & kElementFlag) != 0; }
inline constexpr int32_t elementIndexOf(int32_t h) { return (h >> 12) & 0x1FFF; }
inline constexpr int32_t stringModuleOf(int32_t h) { return (h >> 16) & 0x7FFF; }
inline constexpr int32_t stringIndexOf(int32_t h) { return h & 0xFFFF; }
inline constexpr int32_t makeStringHandle(int32_t moduleId, int32_t index) {
  return static_cast<int32_t>(0x80000000u | (static_cast<uint32_t>(moduleId & 0x7FFF) << 16) |
                              static_cast<uint32_t>(index & 0xFFFF));
}

}  // namespace qxn::script::handle
