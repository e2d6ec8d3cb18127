#pragma once
// The script assembler: readable assembly to compiled script files (format versions 0 and 1), and back.
//
// Syntax, one statement per line; ';' or '#' starts a comment:
//   .version 0|1            format version (default 1; version 0 has no export table and library list)
//   .library [flag]         marks a library file (flag default 1)
//   .module N               module id of the file (default 0)
//   .globals N              number of globals (default 0)
//   .stack N                operand stack words (default 256)
//   .reserved N             the header's reserved int32 (default 0)
//   .header "a" "b" N       the two unused header strings and int (default "" "" 0)
//   .string "text"          appends a string constant (index = order from 0); \n \t \" \\ \uXXXX escapes
//   .strtab long            writes the string table size as 0xFFFF plus a 32-bit size
//   .func NAME [args=A] [locals=L] [desc=HEX] [export] [export=OTHER]
//                           starts a function (index = order from 0); A descriptor bytes are written (zeros, or
//                           the bytes given by desc); export puts NAME (or OTHER) into the export table
//   .end                    ends the function (optional)
//   .export "NAME" INDEX|FUNC   an export entry as given (duplicates allowed: the later wins in the loader)
//   .lib "NAME"             appends a library name (module i + 1)
//   .native NAME ID         names a native function for SYSCALL and SYSCALLVS (over a name options give)
//   .include "FILE"         reads FILE (relative to the including file) in place
//   label:                  a jump target inside the current function (may share a line with an instruction)
//   MNEMONIC operands       operands separated by blanks or commas:
//       numbers: 12, -3, 0x1F; labels for jump targets; function refs: a function NAME of this file,
//       M:F (module M, function index F) or a number; native ids: a number, a name given by .native or one
//       of options.natives (the natives' registry names, in the etfasm program)
//   TSWITCH default low high t0 t1 ...   (t = label or * for the 0xFFFF "default" entry)
//   LSWITCH keysize default key:label ...  (keysize 1, 2 or 4; pairs written in the order given)
//   .byte N ...             raw code bytes (e.g. opcodes the VM must refuse)
// Instruction names are the VM's (opcode_table.h).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qxn::etfasm {

// A refused source: what() is "FILE:LINE: message".
class AsmError : public std::runtime_error {
 public:
  AsmError(std::string file, int line, const std::string& message);
  const std::string& file() const { return file_; }
  int line() const { return line_; }

 private:
  std::string file_;
  int line_;
};

// Native function names and ids, both ways. The natives' registry fills it (the etfasm program does); `.native`
// lines add to it and win over what it had.
class NativeNames {
 public:
  // From (id, name) pairs such as NativeRegistry::names(). std::invalid_argument for a name given two ids.
  static NativeNames from(const std::vector<std::pair<uint16_t, std::string>>& entries);
  // False when the name is already taken by another id.
  bool add(const std::string& name, int32_t id);
  // Gives the name this id, whatever it named before.
  void set(const std::string& name, int32_t id);
  std::optional<int32_t> id(const std::string& name) const;
  // The first name given for the id's low 16 bits (that still names it).
  std::optional<std::string> name(int32_t id) const;
  // Every (id, name), by id and then name.
  std::vector<std::pair<uint16_t, std::string>> entries() const;
  bool empty() const { return byName_.empty(); }

 private:
  std::map<std::string, int32_t> byName_;
  std::map<uint16_t, std::string> byId_;
};

struct Options {
  // Names that SYSCALL operands may use besides numbers (copied; `.native` lines add to the copy, and a name they
  // give means their id even where these name another).
  NativeNames natives;
  // Reads an included file; default: the file system. Returns nothing when the file cannot be read.
  std::function<std::optional<std::string>(const std::filesystem::path&)> readFile;
};

struct Image {
  std::vector<uint8_t> bytes;
  // Offsets of fields in bytes, for fixtures that break a file on purpose: "st.tag", "st.count", "st.size",
  // "ct.tag", "ct.count", "ct.size", "cb.tag", "cb.count", "cb.size", "lb.tag", "lb.count", "lb.size", and
  // "fn<N>" (function N's argument count byte), "code<N>" (its first code byte).
  std::map<std::string, size_t> at;
};

// Assembles source text; fileName names it in errors and is the base of its includes. Throws AsmError.
Image assemble(std::string_view source, const std::string& fileName = "<text>", const Options& options = {});
Image assembleFile(const std::filesystem::path& file, const Options& options = {});
// The native names a source file gives (its .native lines and those of its includes), with options.natives.
NativeNames readNatives(const std::filesystem::path& file, const Options& options = {});

// The text of a compiled script file, which assembles back to the same bytes. Native ids are shown by the names
// in natives. Throws std::runtime_error for a file the loader would refuse.
std::string disassemble(std::span<const uint8_t> bytes, const NativeNames& natives = {});

// The GZIP form of bytes (as the bundle's ".etf.gz" files).
std::vector<uint8_t> gzip(std::span<const uint8_t> bytes);
// The bundle's file name of a script: "<name>_NewUI_AndroidLarge.etf.gz".
std::string bundleFileName(const std::string& scriptName);

}  // namespace qxn::etfasm
