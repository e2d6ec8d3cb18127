#pragma once
// Runs a task on a running application's GL thread, between two frames, and waits for it.
#include <chrono>
#include <future>
#include <memory>

#include "platform/app.h"

namespace qxn::test {

// False when the task did not run within 20 s.
template <class F>
bool onGlThread(platform::Application& app, F f) {
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  app.postRunnable([f, done]() mutable {
    struct Set {
      std::shared_ptr<std::promise<void>> p;
      ~Set() { p->set_value(); }
    } set{done};
    f();
  });
  return result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

}  // namespace qxn::test
