// Natives of the scene layer: items of every kind, their changes, groups, image sets, timers, the two text panels
// and touch rectangles; and a few values of other parts that share the range (the program order, a label's
// marquee, the camera and the map's size). The layer narrows each value to its field's width.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "natives/call.h"
#include "natives/natives.h"
#include "natives/widget_args.h"
#include "res/image_set.h"
#include "res/map_stage.h"
#include "script/vm_game.h"
#include "ui/text_label.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/scene_layer.h"

namespace qxn::natives {
namespace {

using script::Ref;
using world::SceneLayer;

std::shared_ptr<SceneLayer> sceneOrNull() {
  // Gives null both when there is no world and when the world has no layer. Only the natives that
  // may run before the world exists use this form; the others go through scene().
  auto w = world::GameWorld::instance();
  return w ? w->sceneLayer() : nullptr;
}

std::shared_ptr<SceneLayer> scene() {
  auto layer = sceneOrNull();
  // Raised before the script's arguments are read: the natives either fetch the layer in a
  // statement of its own or call through it, and C++17 evaluates the object of a call before its
  // arguments.
  if (!layer) throw NullError("no scene layer");
  return layer;
}

// The handle of an array of that kind, checked (null passes).
template <class T>
Ref arrayRef(Call& c, size_t k) {
  return c.obj<T>(k);
}

// ---- items ----

template <int32_t (SceneLayer::*F)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>
int32_t six(Call& c) {
  // The layer's method is a template argument, not a stored pointer, so each use makes a separate
  // plain function that native<> can wrap. A method whose parameters do not match fails to compile
  // instead of being called wrongly.
  auto layer = scene();
  return ((*layer).*F)(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5));
}
template <int32_t (SceneLayer::*F)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>
int32_t seven(Call& c) {
  // One template is needed per argument count, since the count is part of the method pointer's
  // type. As in the others, the arguments go to the method in script order and its int goes back
  // to the script.
  auto layer = scene();
  return ((*layer).*F)(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6));
}
template <int32_t (SceneLayer::*F)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)>
int32_t eight(Call& c) {
  auto layer = scene();
  return ((*layer).*F)(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6), c.i(7));
}
template <int32_t (SceneLayer::*F)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t)>
int32_t ten(Call& c) {
  auto layer = scene();
  return ((*layer).*F)(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6), c.i(7), c.i(8), c.i(9));
}

int32_t addMarker(Call& c) { return scene()->addMarker(c.i(0), c.i(1)); }

int32_t addKind9(Call& c) {
  auto layer = scene();
  // Cannot use the eight template, because the last argument is an array and not an int. The array
  // may be null and is then passed on as null.
  return layer->addItemKind9(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6), arrayRef<script::IntArray>(c, 7));
}

int32_t addTextNotice(Call& c) {
  auto layer = scene();
  // The text sits fourth, between the ints. This native and addNumberNotice return 0 whatever
  // happens in the layer, so a script gets no item number to use later, unlike with the other add
  // natives.
  layer->addTextItemShort(c.i(0), c.i(1), c.i(2), c.needStr(3), c.i(4));
  return 0;
}
int32_t addNumberNotice(Call& c) {
  auto layer = scene();
  layer->addItemKind16(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5));
  return 0;
}

int32_t addFontText(Call& c) {
  auto layer = scene();
  // Here the text comes first and nine ints follow, so the indexes are shifted by one against the
  // all-int natives.
  return layer->addFontTextDefault(c.needStr(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6), c.i(7), c.i(8),
                                   c.i(9));
}

// ---- changes and layer state ----

int32_t setState(Call& c) {
  scene()->setState(c.i(0));
  return 0;
}
int32_t registerImageSet(Call& c) {
  auto layer = scene();
  // The script gets the layer's number for the set. releaseImageSet takes a number and not the set
  // itself, so the script has to keep it.
  return layer->registerImageSet(c.hosted<res::ImageSet>(0));
}
int32_t releaseImageSet(Call& c) {
  scene()->releaseImageSet(c.i(0));
  return 0;
}
int32_t moveItem(Call& c) {
  scene()->moveItem(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4));
  return 0;
}
int32_t setProgress(Call& c) {
  scene()->setItemProgress(c.i(0), c.i(1), c.i(2));
  return 0;
}
int32_t removeItem(Call& c) {
  scene()->removeItem(c.i(0));
  return 0;
}
int32_t clearItems(Call&) {
  scene()->clearItems();
  return 0;
}
int32_t setNumber(Call& c) {
  scene()->setItemNumber(c.i(0), c.i(1));
  return 0;
}
int32_t setKind10Value(Call& c) {
  // Takes only the value and no item number, unlike setNumber and setProgress, which name the item
  // first.
  scene()->setKind10Value(c.i(0));
  return 0;
}
int32_t configureStatus(Call& c) {
  scene()->configureRootItem(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5));
  return 0;
}
int32_t setPosition(Call& c) {
  scene()->setItemPosition(c.i(0), c.i(1), c.i(2));
  return 0;
}
int32_t setTopA(Call& c) {
  scene()->setTopValueA(c.i(0));
  return 0;
}
int32_t setTopB(Call& c) {
  scene()->setTopValueB(c.i(0));
  return 0;
}
int32_t frameInfo(Call& c) {
  const auto info = scene()->itemFrameInfo(c.i(0));
  // The values are copied into a new int array, so a script that writes into it does not change
  // the layer's item.
  return c.ret(std::make_shared<script::IntArray>(std::vector<int32_t>(info.begin(), info.end())));
}

// ---- text panels ----

int32_t appendA(Call& c) {
  auto layer = scene();
  // This text goes to the layer's M panel, the one from appendB to its N panel; the arguments are
  // the same, with the text second.
  layer->appendTextM(c.i(0), c.needStr(1), c.i(2), c.i(3));
  return 0;
}
int32_t appendB(Call& c) {
  auto layer = scene();
  layer->appendTextN(c.i(0), c.needStr(1), c.i(2), c.i(3));
  return 0;
}

// ---- groups ----

int32_t newGroup(Call&) { return scene()->newGroup(); }
int32_t addTemplate(Call& c) {
  auto layer = scene();
  // Fifteen arguments: ints at 0 to 10, two objects at 11 and 12, then two more ints. The objects
  // are passed as plain references with no check of their kind here, and may be null.
  layer->addItem(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6), c.i(7), c.i(8), c.i(9), c.i(10), c.ref(11),
                 c.ref(12), c.i(13), c.i(14));
  return 0;
}
int32_t instantiate(Call& c) {
  auto layer = scene();
  // The ints and the objects travel in two separate arrays, each checked for its kind, and the
  // layer's result goes back to the script.
  return layer->addItemArray(c.i(0), c.i(1), c.i(2), arrayRef<script::IntArray>(c, 3),
                             arrayRef<script::ObjectArray>(c, 4));
}
int32_t refill(Call& c) {
  auto layer = scene();
  // Has one int more in front than instantiate, so the arrays are at 4 and 5 instead of 3 and 4.
  // Nothing is returned but 0.
  layer->setItemArray(c.i(0), c.i(1), c.i(2), c.i(3), arrayRef<script::IntArray>(c, 4),
                      arrayRef<script::ObjectArray>(c, 5));
  return 0;
}
int32_t removeFromGroup(Call& c) {
  scene()->removeFromGroup(c.i(0), c.i(1));
  return 0;
}

// ---- timers, touch rectangles and arrays ----

int32_t startTimer(Call& c) {
  scene()->startTimer(c.i(0), c.i(1), c.i(2));
  return 0;
}
int32_t stopTimer(Call& c) {
  scene()->stopTimer(c.i(0));
  return 0;
}
// Scripts register their rectangles before the world exists: nothing to do then.
int32_t addHotRect(Call& c) {
  if (auto layer = sceneOrNull()) layer->addHotRect(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.flag(5), c.i(6), c.i(7));
  return 0;
}
int32_t removeHotRects(Call& c) {
  // Quiet without a layer, like addHotRect: no rectangle can have been added then. enableHotRects
  // and clearHotRects go through scene() and throw in the same situation.
  if (auto layer = sceneOrNull()) layer->removeHotRects(c.i(0));
  return 0;
}
int32_t enableHotRects(Call& c) {
  scene()->enableHotRects(c.i(0), c.flag(1));
  return 0;
}
int32_t clearHotRects(Call&) {
  scene()->clearHotRects();
  return 0;
}
int32_t pointInRect(Call& c) {
  // The rectangle is the third argument, after the point's two ints. The test is a static
  // function, so it works with no world and no layer.
  auto rect = c.need<script::IntArray>(2);
  return Call::retBool(SceneLayer::pointInRect(c.i(0), c.i(1), rect));
}
int32_t fillArray(Call& c) {
  auto ints = c.need<script::IntArray>(0);
  // Changes the script's own array in place, so there is nothing to return. Like pointInRect it
  // needs no layer.
  SceneLayer::fillArray(ints, c.i(1));
  return 0;
}

// ---- other values ----

int32_t bringToTop(Call& c) {
  // Finds the program by name through the program set and not through the scene, so no layer is
  // needed.
  script::VMGame::bringToTop(c.needStr(0));
  return 0;
}
int32_t setMarqueeLoop(Call& c) {
  needWidget<ui::TextLabel>(c, 0)->setMarqueeLoop(c.flag(1));
  return 0;
}
int32_t cameraX(Call&) {
  auto w = world::GameWorld::instance();
  // Without a world the camera natives raise an error, while mapWidth and mapHeight answer -1.
  if (!w) throw NullError("no game world");
  return w->cameraX();
}
int32_t cameraY(Call&) {
  auto w = world::GameWorld::instance();
  if (!w) throw NullError("no game world");
  return w->cameraY();
}
std::shared_ptr<const res::MapStageData> viewStage() {
  // World, view and stage may each be missing, so each is tested before the next is asked for. The
  // shared pointer returned keeps the stage's data alive while a size is read from it, even if the
  // view changes its stage meanwhile.
  auto w = world::GameWorld::instance();
  auto view = w ? w->mapView() : nullptr;
  return view ? view->stage() : nullptr;
}
int32_t mapWidth(Call&) {
  auto stage = viewStage();
  // -1 stands for no stage, so a script can ask before a map is there; mapHeight does the same.
  return stage ? stage->mapWidth : -1;
}
int32_t mapHeight(Call&) {
  auto stage = viewStage();
  return stage ? stage->mapHeight : -1;
}

}  // namespace

// Part of the ids count as if they were decimal: 0x5609 is followed by 0x5610 and 0x5649 by
// 0x5650, while 0x5639 goes on to 0x563A. Do not take the next hex number for granted when adding
// one. 0x5627 and 0x5629 are not registered here.
void registerScene(script::NativeRegistry& r) {
  r.add(0x5601, "setState", native<setState>);
  r.add(0x5602, "registerImageSet", native<registerImageSet>);
  r.add(0x5603, "releaseImageSet", native<releaseImageSet>);
  r.add(0x5604, "addMarker", native<addMarker>);
  // Ids bound through six, seven, eight or ten have no function of their own above: the table line
  // names the layer's method directly, and the template's name gives the number of arguments.
  r.add(0x5605, "addItemKind1", native<six<&SceneLayer::addItemKind1>>);
  r.add(0x5606, "addItemKind2", native<seven<&SceneLayer::addItemKind2>>);
  r.add(0x5607, "sceneMoveItem", native<moveItem>);
  r.add(0x5608, "addItemKind3", native<six<&SceneLayer::addItemKind3>>);
  r.add(0x5609, "addItemKind4", native<six<&SceneLayer::addItemKind4>>);
  r.add(0x5610, "addItemKind5", native<six<&SceneLayer::addItemKind5>>);
  r.add(0x5611, "addItemKind6", native<six<&SceneLayer::addItemKind6>>);
  r.add(0x5612, "setProgress", native<setProgress>);
  r.add(0x5613, "removeItem", native<removeItem>);
  r.add(0x5614, "clearItems", native<clearItems>);
  r.add(0x5615, "addItemKind7", native<eight<&SceneLayer::addItemKind7>>);
  r.add(0x5616, "setNumber", native<setNumber>);
  r.add(0x5617, "addItemKind8", native<ten<&SceneLayer::addItemKind8>>);
  r.add(0x5618, "addKind9", native<addKind9>);
  r.add(0x5619, "addItemKind10", native<eight<&SceneLayer::addItemKind10>>);
  r.add(0x5620, "setKind10Value", native<setKind10Value>);
  r.add(0x5621, "addItemKind11", native<ten<&SceneLayer::addItemKind11>>);
  r.add(0x5622, "startTimer", native<startTimer>);
  r.add(0x5623, "addItemKind14", native<eight<&SceneLayer::addItemKind14>>);
  r.add(0x5624, "addTextNotice", native<addTextNotice>);
  r.add(0x5625, "addNumberNotice", native<addNumberNotice>);
  r.add(0x5626, "addItemOfKindDefault", native<seven<&SceneLayer::addItemOfKindDefault>>);
  r.add(0x5628, "addItemKind13", native<seven<&SceneLayer::addItemKind13>>);
  r.add(0x5630, "appendA", native<appendA>);
  r.add(0x5631, "appendB", native<appendB>);
  r.add(0x5632, "configureStatus", native<configureStatus>);
  // The scene prefix stands only in the table name; the handler is addFontText. The same goes for
  // sceneMoveItem, sceneSetPosition and scenePointInRect.
  r.add(0x5633, "sceneAddFontText", native<addFontText>);
  r.add(0x5634, "stopTimer", native<stopTimer>);
  r.add(0x5635, "addItemKind19", native<six<&SceneLayer::addItemKind19>>);
  r.add(0x5636, "newGroup", native<newGroup>);
  r.add(0x5637, "addTemplate", native<addTemplate>);
  r.add(0x5638, "instantiate", native<instantiate>);
  r.add(0x5639, "refill", native<refill>);
  r.add(0x563A, "removeFromGroup", native<removeFromGroup>);
  r.add(0x563B, "sceneSetPosition", native<setPosition>);
  r.add(0x563C, "fillArray", native<fillArray>);
  r.add(0x563D, "bringToTop", native<bringToTop>);
  r.add(0x563E, "setTopA", native<setTopA>);
  r.add(0x563F, "setTopB", native<setTopB>);
  r.add(0x5640, "setMarqueeLoop", native<setMarqueeLoop>);
  r.add(0x5641, "addItemKind20", native<seven<&SceneLayer::addItemKind20>>);
  r.add(0x5642, "frameInfo", native<frameInfo>);
  r.add(0x5643, "scenePointInRect", native<pointInRect>);
  r.add(0x5644, "addHotRect", native<addHotRect>);
  r.add(0x5645, "removeHotRects", native<removeHotRects>);
  r.add(0x5646, "enableHotRects", native<enableHotRects>);
  r.add(0x5647, "clearHotRects", native<clearHotRects>);
  r.add(0x5648, "cameraX", native<cameraX>);
  r.add(0x5649, "cameraY", native<cameraY>);
  r.add(0x5650, "mapWidth", native<mapWidth>);
  r.add(0x5651, "mapHeight", native<mapHeight>);
}

}  // namespace qxn::natives
