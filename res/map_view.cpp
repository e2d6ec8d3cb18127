// Stand-in for the map view until it is built.
#include "res/map_view.h"

#include "core/stand_in_trace.h"

namespace qxn::res {

void MapView::layoutViewport() { core::StandInTrace::note("MapView::layoutViewport"); }
void MapView::onScreenResize() { core::StandInTrace::note("MapView::onScreenResize"); }
void MapView::release() { core::StandInTrace::note("MapView::release"); }
void MapView::restore() { core::StandInTrace::note("MapView::restore"); }

}  // namespace qxn::res
