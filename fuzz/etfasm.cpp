// Disassembles arbitrary bytes as a compiled script file: a file that is refused must be refused cleanly, and the
// text of one that is accepted must assemble back to exactly the bytes the file's sections hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/etfasm/assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  std::string text;
  try {
    text = qxn::etfasm::disassemble(bytes);
  } catch (const std::runtime_error&) {
    return 0;
  }
  std::vector<uint8_t> again = qxn::etfasm::assemble(text).bytes;
  // nothing after the last section is read, so only the read part comes back
  if (again.size() > size || !std::equal(again.begin(), again.end(), bytes.begin())) std::abort();
  if (qxn::etfasm::disassemble(again) != text) std::abort();
  return 0;
}
