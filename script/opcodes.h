#pragma once
// The instruction set of compiled scripts: opcode numbers and the two per-opcode tables (length in bytes and
// stack delta) that complete every instruction that does not move pc itself.
#include <cstdint>

namespace qxn::script {

enum Op : uint8_t {
  ADD = 1, SUB, MUL, DIV, MOD, AND, OR, ANDB, ORB, LSHIFT, RSHIFT, INCV, ADDV8, SUBV8,
  EQ = 17, GT, LT, EQ8, GT8, LT8, NE8, INCVS, ADDV8S, SUBV8S, LOADVS, SAVEVS, DUP,
  JMP = 33, JEQ, JNE, CALL, RET, VRET, SYSCALL, ALOAD8, ASAVE8, STLOAD8, STSAVE8, TSWITCH, LSWITCH, CALLPTR,
  LOAD = 49, SAVE, LOAD32, LOAD16, LOAD8, ALOAD, ASAVE, ALLOC, FREE, STALLOC, STLOAD, STSAVE, LOADV, SAVEV, LOADFUNC,
  LOADVS3 = 65, LOADVS2, LOAD8X2, LOAD8VS, LOADVS8, SYSCALLVS, STLOADVS8, LOAD8STLOADVS8, ALOADADDVS, ALOADVS,
};

inline constexpr int kOpCount = 75;
// The longest instruction of fixed length (LOADVS3).
inline constexpr int kMaxFixedLength = 13;

inline constexpr int8_t kOpLength[kOpCount] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5, 6, 6, 0, 0, 1, 1, 1, 2, 2, 2, 2, 5,
    6, 6, 5, 5, 2, 0, 0, 0, 3, 3, 3, 4, 1, 1, 5, 2, 2, 2, 2, 0, 0, 2, 0, 0, 1,
    1, 5, 3, 2, 1, 1, 2, 1, 3, 1, 1, 5, 5, 3, 0, 13, 9, 3, 6, 6, 9, 6, 7, 5, 5,
};
inline constexpr int8_t kOpDelta[kOpCount] = {
    0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 1, 0, 0, -1, -1, -1, 0, 0, 0, 0, 0,
    1, 1, 1, -1, 1, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0, -2, 0, -2, -1, -1, 0, 0, 0, 0,
    -2, 1, 1, 1, -1, -3, 0, -1, 1, -1, -3, 1, -1, 1, 0, 3, 2, 2, 2, 2, 0, 1, 2, -1, 0,
};

// Opcodes 0, 15, 16, 30-32, 47, 48 and 64 have no instruction.
inline constexpr bool isAssigned(int op) {
  return op > 0 && op < kOpCount && (kOpLength[op] != 0 || op == TSWITCH || op == LSWITCH);
}

}  // namespace qxn::script
