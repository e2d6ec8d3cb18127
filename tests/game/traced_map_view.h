#pragma once
// A map view of nothing that notes the game screen's calls into it.
#include "core/stand_in_trace.h"
#include "world/map_view.h"

namespace qxn::test {

class TracedMapView : public world::MapView {
 public:
  void layoutViewport() override { core::StandInTrace::note("MapView::layoutViewport"); }
  void onScreenResize() override { core::StandInTrace::note("MapView::onScreenResize"); }
  void release() override { core::StandInTrace::note("MapView::release"); }
  void restore() override { core::StandInTrace::note("MapView::restore"); }
};

}  // namespace qxn::test
