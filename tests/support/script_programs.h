// Real script programs for suites that need some on the registry: a plain or UI program that does nothing.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "script/vm_game.h"
#include "support/script_assembler.h"

namespace qxn::game::testing_programs {

inline std::shared_ptr<script::VMGame> addProgram(const std::u16string& name, int8_t type) {
  static const std::vector<uint8_t> bytes = test::assembleScript(
      ".stack 64\n.func init\nRET\n.func cycle\nRET\n.func message\nRET\n.func ui\nRET\n.func draw\nRET\n"
      ".func destroy\nRET\n");
  return script::VMGame::findById(script::VMGame::addProgram(name, bytes, type));
}

}  // namespace qxn::game::testing_programs
