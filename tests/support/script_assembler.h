#pragma once
// Turns readable script assembly into compiled script file bytes (format versions 0 and 1) for tests, fuzz seeds and
// benchmarks.
//
// Syntax, one statement per line; ';' or '#' starts a comment:
//   .version 0|1            format version (default 1; version 0 has no export table and library list)
//   .library [flag]         marks a library file (flag default 1)
//   .module N               module id of the file (default 0)
//   .globals N              number of globals (default 0)
//   .stack N                operand stack words (default 256)
//   .header "a" "b" N       the two unused header strings and int (default "" "" 0)
//   .string "text"          appends a string constant (index = order from 0); \n \t \" \\ \uXXXX escapes
//   .strtab long            writes the string table size as 0xFFFF plus a 32-bit size
//   .func NAME [args=A] [locals=L] [export] [export=OTHER]
//                           starts a function (index = order from 0); A descriptor bytes are written;
//                           export puts NAME (or OTHER) into the export table
//   .end                    ends the function (optional)
//   .export "NAME" INDEX    an export entry as given (duplicates allowed: the later wins in the loader)
//   .lib "NAME"             appends a library name (module i + 1)
//   label:                  a jump target inside the current function (may share a line with an instruction)
//   MNEMONIC operands       operands separated by blanks or commas:
//       numbers: 12, -3, 0x1F; labels for jump targets; function refs: a function NAME of this file,
//       M:F (module M, function index F) or a number
//   TSWITCH default low high t0 t1 ...   (t = label or * for the 0xFFFF "default" entry)
//   LSWITCH keysize default key:label ...  (keysize 1, 2 or 4; pairs written in the order given)
//   .byte N ...             raw code bytes (e.g. opcodes the VM must refuse)
// Instruction names are the VM's: ADD SUB ... LOADVS SAVEVS JMP JEQ JNE CALL RET VRET SYSCALL id argc flag ...
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qxn::test {

struct ScriptImage {
  std::vector<uint8_t> bytes;
  // Offsets of fields in bytes, for fixtures that break a file on purpose: "st.tag", "st.count", "st.size",
  // "ct.tag", "ct.count", "ct.size", "cb.tag", "cb.count", "cb.size", "lb.tag", "lb.count", "lb.size", and
  // "fn<N>" (function N's argument count byte), "code<N>" (its first code byte).
  std::map<std::string, size_t> at;
};

// Throws std::runtime_error "line N: ..." on a syntax error.
ScriptImage assembleScriptImage(std::string_view source);
std::vector<uint8_t> assembleScript(std::string_view source);

// The GZIP form of bytes (as the bundle's ".etf.gz" files).
std::vector<uint8_t> gzipBytes(const std::vector<uint8_t>& bytes);

void putU16(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

}  // namespace qxn::test
