#pragma once
// The tests' view of the script assembler (tools/etfasm): readable script assembly to compiled script file bytes
// for tests, fuzz seeds and benchmarks. The syntax is the assembler's (tools/etfasm/assembler.h).
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/etfasm/assembler.h"

namespace qxn::test {

using ScriptImage = etfasm::Image;

// Throws etfasm::AsmError "<text>:N: ..." on a syntax error.
ScriptImage assembleScriptImage(std::string_view source);
std::vector<uint8_t> assembleScript(std::string_view source);

// The GZIP form of bytes (as the bundle's ".etf.gz" files).
std::vector<uint8_t> gzipBytes(const std::vector<uint8_t>& bytes);

void putU16(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

}  // namespace qxn::test
