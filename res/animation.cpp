// Stand-in for the animation registry and players until they are built.
#include "res/animation.h"

#include "core/stand_in_trace.h"

namespace qxn::res {

void AnimationRegistry::deliverQueued() { core::StandInTrace::note("AnimationRegistry::deliverQueued"); }
void AnimationRegistry::clear() { core::StandInTrace::note("AnimationRegistry::clear"); }
void AnimationPlayer::tick() { core::StandInTrace::note("AnimationPlayer::tick"); }

}  // namespace qxn::res
