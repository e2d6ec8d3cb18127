// Stand-in for the form overlay until it is built.
#include "midp/form_overlay.h"

namespace qxn::midp {

bool FormOverlay::update(const std::shared_ptr<Displayable>&) { return false; }

}  // namespace qxn::midp
