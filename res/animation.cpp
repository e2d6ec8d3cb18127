// Stand-in for the animation registry and players until they are built.
#include "res/animation.h"

#include "game/stand_in_trace.h"

namespace qxn::res {

void AnimationRegistry::deliverQueued() { game::StandInTrace::note("AnimationRegistry::deliverQueued"); }
void AnimationRegistry::clear() { game::StandInTrace::note("AnimationRegistry::clear"); }
void AnimationPlayer::tick() { game::StandInTrace::note("AnimationPlayer::tick"); }

}  // namespace qxn::res
