// Stand-in for the map view until it is built.
#include "res/map_view.h"

#include "game/stand_in_trace.h"

namespace qxn::res {

void MapView::layoutViewport() { game::StandInTrace::note("MapView::layoutViewport"); }
void MapView::onScreenResize() { game::StandInTrace::note("MapView::onScreenResize"); }

}  // namespace qxn::res
