#pragma once
// Mnemonics and operand layouts of the instruction set. The numbers come from the VM's own opcode list, and the
// layouts are checked against its length table at compile time, so the assembler and the VM cannot drift apart.
#include <cstdint>
#include <string_view>

#include "script/opcodes.h"

namespace qxn::etfasm {

// Operand kinds: b signed byte, B unsigned byte, s signed 16 bits (a native id for SYSCALL), i int32, L jump target
// (16 bits, from the function's start), F function reference (16 bits). "*": the switches' own layouts.
struct OpInfo {
  std::string_view name;
  uint8_t code;
  std::string_view operands;
};

namespace sc = qxn::script;
inline constexpr OpInfo kOps[] = {
    {"ADD", sc::ADD, ""}, {"SUB", sc::SUB, ""}, {"MUL", sc::MUL, ""}, {"DIV", sc::DIV, ""}, {"MOD", sc::MOD, ""},
    {"AND", sc::AND, ""}, {"OR", sc::OR, ""}, {"ANDB", sc::ANDB, ""}, {"ORB", sc::ORB, ""},
    {"LSHIFT", sc::LSHIFT, ""}, {"RSHIFT", sc::RSHIFT, ""}, {"INCV", sc::INCV, "i"}, {"ADDV8", sc::ADDV8, "ib"},
    {"SUBV8", sc::SUBV8, "ib"}, {"EQ", sc::EQ, ""}, {"GT", sc::GT, ""}, {"LT", sc::LT, ""}, {"EQ8", sc::EQ8, "b"},
    {"GT8", sc::GT8, "b"}, {"LT8", sc::LT8, "b"}, {"NE8", sc::NE8, "b"}, {"INCVS", sc::INCVS, "i"},
    {"ADDV8S", sc::ADDV8S, "ib"}, {"SUBV8S", sc::SUBV8S, "ib"}, {"LOADVS", sc::LOADVS, "i"},
    {"SAVEVS", sc::SAVEVS, "i"}, {"DUP", sc::DUP, "b"}, {"JMP", sc::JMP, "L"}, {"JEQ", sc::JEQ, "L"},
    {"JNE", sc::JNE, "L"}, {"CALL", sc::CALL, "BF"}, {"RET", sc::RET, ""}, {"VRET", sc::VRET, ""},
    {"SYSCALL", sc::SYSCALL, "sBB"}, {"ALOAD8", sc::ALOAD8, "b"}, {"ASAVE8", sc::ASAVE8, "b"},
    {"STLOAD8", sc::STLOAD8, "b"}, {"STSAVE8", sc::STSAVE8, "b"}, {"TSWITCH", sc::TSWITCH, "*"},
    {"LSWITCH", sc::LSWITCH, "*"}, {"CALLPTR", sc::CALLPTR, "B"}, {"LOAD", sc::LOAD, ""}, {"SAVE", sc::SAVE, ""},
    {"LOAD32", sc::LOAD32, "i"}, {"LOAD16", sc::LOAD16, "s"}, {"LOAD8", sc::LOAD8, "b"}, {"ALOAD", sc::ALOAD, ""},
    {"ASAVE", sc::ASAVE, ""}, {"ALLOC", sc::ALLOC, "b"}, {"FREE", sc::FREE, ""}, {"STALLOC", sc::STALLOC, "s"},
    {"STLOAD", sc::STLOAD, ""}, {"STSAVE", sc::STSAVE, ""}, {"LOADV", sc::LOADV, "i"}, {"SAVEV", sc::SAVEV, "i"},
    {"LOADFUNC", sc::LOADFUNC, "F"}, {"LOADVS3", sc::LOADVS3, "iii"}, {"LOADVS2", sc::LOADVS2, "ii"},
    {"LOAD8X2", sc::LOAD8X2, "bb"}, {"LOAD8VS", sc::LOAD8VS, "bi"}, {"LOADVS8", sc::LOADVS8, "ib"},
    {"SYSCALLVS", sc::SYSCALLVS, "sBBi"}, {"STLOADVS8", sc::STLOADVS8, "ib"},
    {"LOAD8STLOADVS8", sc::LOAD8STLOADVS8, "bib"}, {"ALOADADDVS", sc::ALOADADDVS, "i"},
    {"ALOADVS", sc::ALOADVS, "i"},
};

constexpr int operandWidth(char kind) { return kind == 'b' || kind == 'B' ? 1 : kind == 'i' ? 4 : 2; }

// The encoded length of a fixed-length instruction (opcode byte included); 0 for the switches.
constexpr int fixedLength(const OpInfo& op) {
  if (op.operands == "*") return 0;
  int n = 1;
  for (char k : op.operands) n += operandWidth(k);
  return n;
}

// The description of an opcode (name and operand layout), or null when it has none.
constexpr const OpInfo* opByCode(int code) {
  for (const OpInfo& op : kOps) {
    if (op.code == code) return &op;
  }
  return nullptr;
}

constexpr bool tableMatchesVm() {
  int assigned = 0;
  for (int c = 0; c < sc::kOpCount; ++c) assigned += sc::isAssigned(c) ? 1 : 0;
  if (assigned != static_cast<int>(std::size(kOps))) return false;
  for (const OpInfo& op : kOps) {
    if (!sc::isAssigned(op.code)) return false;
    if (fixedLength(op) != sc::kOpLength[op.code]) return false;
    for (const OpInfo& other : kOps) {
      if (&other != &op && (other.code == op.code || other.name == op.name)) return false;
    }
  }
  return true;
}
static_assert(tableMatchesVm(), "the assembler's opcode table disagrees with script/opcodes.h");

}  // namespace qxn::etfasm
