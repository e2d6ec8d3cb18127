// Stand-in for the form overlay until it is built.
#include "host/form_overlay.h"

namespace qxn::host {

bool FormOverlay::update(const std::shared_ptr<Displayable>&) { return false; }

}  // namespace qxn::host
