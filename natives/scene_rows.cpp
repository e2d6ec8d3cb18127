/*
 * Binds script calls to the scene layer and to the quests' text helpers. Each native reads its
 * words from the Call by index, hands them on and returns a number, a handle or 0. The scene layer
 * is fetched anew on each call through one helper that throws when there is none, so no layer is
 * kept between calls; the key-map views hold theirs only weakly. Two registration functions tie
 * the natives to their numeric ids.
 */
#include "natives/scene_rows.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/int32_ops.h"
#include "gfx/font.h"
#include "gfx/text_settings.h"
#include "natives/call.h"
#include "natives/live_views.h"
#include "script/host_objects.h"
#include "world/game_world.h"
#include "world/quest.h"
#include "world/scene_layer.h"

namespace qxn::natives {
namespace {

using script::Ref;
using world::SceneLayer;

std::shared_ptr<SceneLayer> scene() {
  // A missing world and a missing layer end in the same NullError, so callers use the result
  // without a test.
  auto w = world::GameWorld::instance();
  auto layer = w ? w->sceneLayer() : nullptr;
  if (!layer) throw NullError("no scene layer");
  return layer;
}

// A panel's key map, read-only and live: it follows the panel the layer has now (the layer alone adds lines).
template <Ref (SceneLayer::*List)() const>
int32_t panelKeys(Call& c) {
  // Only a weak pointer enters the closure: a view that a script keeps does not hold the layer
  // alive, and once the layer is gone it reads as empty instead of failing.
  std::weak_ptr<SceneLayer> weak = scene();
  return c.ret(MapView::ofEntries([weak] {
    std::vector<std::pair<Ref, Ref>> entries;
    auto layer = weak.lock();
    auto* map = layer ? script::objectIf<script::MapObject>(((*layer).*List)()) : nullptr;
    if (!map) return entries;
    const auto keys = map->map.keys();
    // A key whose value is null is left out, so the view can show fewer entries than the map has
    // keys.
    for (const script::ScriptKey& k : *keys)
      if (Ref v = map->map.get(k)) entries.emplace_back(k.ref(), std::move(v));
    return entries;
  }));
}

int32_t clearGroup(Call& c) {
  scene()->clearGroup(c.i(0), c.i(1));
  return 0;
}

int32_t addTextItem(Call& c) {
  auto layer = scene();
  layer->addTextItem(c.i(0), c.i(1), c.i(2), c.needStr(3), c.i(4), c.i(5), c.i(6), c.i(7));
  return 0;
}

// a9 is read as the layer and as the font's handle, as scripts have always passed it: a layer number names no
// object, which gives the default font.
int32_t addFontText(Call& c) {
  auto layer = scene();
  const std::u16string text = c.needStr(0);
  auto* wrapped = script::objectIf<script::Hosted<gfx::Font>>(c.ref(9));
  std::shared_ptr<gfx::Font> font = wrapped ? wrapped->get() : nullptr;
  if (!font) font = gfx::TextSettings::defaultFont();
  return layer->addFontText(text, c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6), c.i(7), c.i(8), c.i(9),
                            std::move(font));
}

int32_t addItemOfKind(Call& c) {
  auto layer = scene();
  return layer->addItemOfKind(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6), core::toInt8(c.i(7)));
}

int32_t topChildCount(Call& c) { return scene()->topChildCount(c.i(0)); }

int32_t parseTextLinks(Call& c) {
  auto params = c.need<script::IntArray>(0);
  const std::u16string text = c.needStr(1);
  auto out = c.need<script::VectorObject>(2);
  // The result reaches the script through the vector in word 2, which is passed by reference; the
  // return value is a plain 0.
  world::Quest::parseTextLinks(params->data, text, *out, c.vm());
  return 0;
}

int32_t refreshTargets(Call& c) {
  if (auto list = c.obj<script::VectorObject>(0)) world::Quest::refreshTargets(*list);
  return 0;
}

}  // namespace

void addMixedUiSceneRows(script::NativeRegistry& r) {
  // One template serves both lists: another list needs only a const SceneLayer getter that returns
  // a Ref, and a row here.
  r.add(0x5701, "panelKeysB", native<panelKeys<&SceneLayer::topListB>>);
  r.add(0x5702, "panelKeysA", native<panelKeys<&SceneLayer::topListA>>);
  r.add(0x5716, "clearGroup", native<clearGroup>);
  r.add(0x5772, "addTextItem", native<addTextItem>);
  r.add(0x575a, "rowAddFontText", native<addFontText>);
}

void addWorldUtilitySceneRows(script::NativeRegistry& r) {
  r.add(0x612c, "addItemOfKind", native<addItemOfKind>);
  r.add(0x612e, "topChildCount", native<topChildCount>);
  r.add(0x6187, "parseTextLinks", native<parseTextLinks>);
  r.add(0x618a, "refreshTargets", native<refreshTargets>);
}

}  // namespace qxn::natives
