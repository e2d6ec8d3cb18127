#pragma once
// Opens a link with the desktop's handler (xdg-open), started directly with the link as its one argument: no shell
// ever sees the link.
#include <string>

namespace qxn::platform {

// True when the handler was started.
bool openUri(const std::string& link);

}  // namespace qxn::platform
