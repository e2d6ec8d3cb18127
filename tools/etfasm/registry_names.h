#pragma once
// The native names the etfasm program assembles with: every native the client registers, on a registry of its
// own (nothing runs). For the program and the tests, which link the natives; the assembler library does not.
#include "natives/natives.h"
#include "script/native_dispatch.h"
#include "tools/etfasm/assembler.h"

namespace qxn::etfasm {

inline NativeNames registryNames() {
  script::NativeRegistry registry;
  natives::install(registry);
  return NativeNames::from(registry.names());
}

}  // namespace qxn::etfasm
