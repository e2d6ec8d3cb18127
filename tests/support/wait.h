#pragma once
// Polls a condition until it holds or a limit passes; for tests that wait on other threads.
#include <chrono>
#include <thread>

namespace qxn::test {

template <class P>
bool waitFor(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qxn::test
