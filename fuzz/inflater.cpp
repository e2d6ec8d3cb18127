// GZIP data from the network: any input either inflates (and then re-checks) or fails with the inflater's errors.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/gzip_inflater.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  try {
    // a small cap keeps the fuzzer fast; the cap is one of the paths under test
    auto out = qxn::core::GzipInflater::gunzip(in, size_t{1} << 22);
    if (out.size() > (size_t{1} << 22)) std::abort();
  } catch (const qxn::FormatError&) {
  } catch (const qxn::IndexError&) {
  }
  return 0;
}
