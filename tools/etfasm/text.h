#pragma once
// Pieces of the assembly text shared by the assembler and the disassembler.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qxn::etfasm::text {

// A number as the assembler reads it: decimal, 0x hex, optional sign; nothing for anything else.
std::optional<int64_t> number(std::string_view token);
// A name the assembler reads as a function or label name (not a number, no ':').
bool isIdentifier(std::string_view name);
// The quoted form of a script string that reads back to the same UTF-16 units.
std::string quote(std::u16string_view s);

}  // namespace qxn::etfasm::text
