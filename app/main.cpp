#include <cstdlib>

#include "app/chay_ios.h"
#include "platform/log.h"

int main(int argc, char** argv) {
  int status = qxn::app::ChayIos::main(argc, argv);
  qxn::platform::Log::out().flush();
  // Background threads still wait on process-wide queues: end without running static destructors under them.
  std::_Exit(status);
}
