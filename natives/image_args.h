#pragma once
// Script arguments shared by the animation and client-setup natives.
#include <memory>

#include "platform/errors.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "script/host_objects.h"
#include "script/object.h"

namespace qxn::natives {

// The image sets of an object array, in order (null entries stay null); KindError for an element of another kind.
inline res::AnimationSet::ImageSets imageSetsOf(const script::ObjectArray& array) {
  res::AnimationSet::ImageSets sets;
  sets.reserve(array.items.size());
  for (const script::Ref& item : array.items) {
    if (!item) {
      sets.push_back(nullptr);
      continue;
    }
    auto* h = script::objectIf<script::Hosted<res::ImageSet>>(item);
    if (!h) throw KindError("expected an image set, got " + item->describe());
    sets.push_back(h->get());
  }
  return sets;
}

}  // namespace qxn::natives
