#pragma once
// The natives suites' fixture: a fresh registry of programs and natives around each test.
#include <gtest/gtest.h>

#include "script/native_dispatch.h"
#include "script/program_services.h"
#include "script/vm_game.h"
#include "script/vm_host.h"

namespace qxn::test {

class NativesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script::VmHost::reset();
    script::ProgramServices::reset();
    script::VMGame::resetForTests();
    script::NativeRegistry::reset();
  }
  void TearDown() override {
    script::VMGame::resetForTests();
    script::NativeRegistry::reset();
    script::VmHost::reset();
  }
};

}  // namespace qxn::test
