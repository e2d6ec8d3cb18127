// Stand-in for the canvas until it is built.
#include "host/canvas.h"

#include "host/ung_dung.h"

namespace qxn::host {

void Canvas::serviceRepaints() { UngDung::ve(*this); }

}  // namespace qxn::host
