/*
 * Fills a native registry by calling the registration function of one group after another, so a
 * new group needs its call here. The overload without arguments first registers three resource
 * kinds with the script layer, then fills the shared registry.
 */
#include "natives/natives.h"

#include "res/animation_player.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "script/host_objects.h"

namespace qxn::natives {

// Works on the registry it is given, so a separate one can be filled too, but it does not register
// the resource kinds.
void install(script::NativeRegistry& registry) {
  registerFrame(registry);
  registerBuiltins(registry);
  registerStrings(registry);
  registerByteStreams(registry);
  registerWidgetTree(registry);
  registerWidgetProps(registry);
  registerTextClockJobs(registry);
  registerResourcesPrograms(registry);
  registerMessages(registry);
  registerPrograms(registry);
  registerCollections(registry);
  registerScreens(registry);
  registerMixedUi(registry);
  registerMusic(registry);
  registerWorldUtility(registry);
  registerWidgetKinds(registry);
  registerWidgetBlock(registry);
  registerAnimations(registry);
  registerClientSetup(registry);
  registerGameScreenNatives(registry);
  registerUnits(registry);
  registerUnitKinds(registry);
  registerWorld(registry);
  registerScene(registry);
}

void install() {
  // what global variables hold of the resources returns to scripts as the resources' own wrappers
  script::registerAnyKind<res::ImageSet>("ImageSet");
  script::registerAnyKind<res::AnimationSet>("AnimationSet");
  script::registerAnyKind<res::AnimationPlayer>("AnimationPlayer");
  install(script::NativeRegistry::instance());
}

}  // namespace qxn::natives
