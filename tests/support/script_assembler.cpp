/*
 * Passes script source to the assembler and patches numbers into the bytes it yields.
 */
#include "support/script_assembler.h"

namespace qxn::test {

ScriptImage assembleScriptImage(std::string_view source) { return etfasm::assemble(source); }

std::vector<uint8_t> assembleScript(std::string_view source) { return etfasm::assemble(source).bytes; }

std::vector<uint8_t> gzipBytes(const std::vector<uint8_t>& bytes) { return etfasm::gzip(bytes); }

// Big-endian: 0x1234 is stored as 12 34. at() throws std::out_of_range past the end; the vector
// never grows.
void putU16(std::vector<uint8_t>& b, size_t offset, uint32_t v) {
  b.at(offset) = static_cast<uint8_t>(v >> 8);
  b.at(offset + 1) = static_cast<uint8_t>(v);
}

void putU32(std::vector<uint8_t>& b, size_t offset, uint32_t v) {
  putU16(b, offset, v >> 16);
  putU16(b, offset + 2, v & 0xFFFF);
}

}  // namespace qxn::test
