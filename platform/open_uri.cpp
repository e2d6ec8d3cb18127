#include "platform/open_uri.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace qxn::platform {

bool openUri(const std::string& link) {
  if (link.empty() || link.find('\0') != std::string::npos) return false;
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(link.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // reap the handler in the background so that it leaves no zombie
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace qxn::platform
