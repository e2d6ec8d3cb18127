// Natives for NPCs and talking units, the own role's targets, walking to a screen point, the map view's effects,
// whole-map picture and script values, widgets' paint records, cell grids and frames, circle points, text
// substitution, resource presence and download progress.
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/int32_ops.h"
#include "core/screen_size.h"
#include "core/utf.h"
#include "core/world_frame.h"
#include "game/game_screen.h"
#include "game/talvor_midlet.h"
#include "gfx/draw_util.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "natives/call.h"
#include "natives/cell_rows.h"
#include "natives/live_views.h"
#include "natives/natives.h"
#include "natives/scene_rows.h"
#include "natives/widget_args.h"
#include "platform/log.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "res/resource_manager.h"
#include "script/host_objects.h"
#include "ui/text_label.h"
#include "ui/widget.h"
#include "ui/widget_kinds.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/other_units.h"
#include "world/own_role.h"
#include "world/unit.h"
#include "world/unit_view.h"

namespace qxn::natives {
namespace {

using gfx::Graphics;
using script::Ref;
using ui::Widget;
using world::MapView;

// The kind name given to script::wrap for pictures, shared by mapPicture and offsetColors so that
// both hand out the same kind.
constexpr char kImage[] = "Image";
// Anchor that places a picture's top left corner on the given point.
constexpr int32_t kTopLeft = Graphics::TOP | Graphics::LEFT;

// The unit commands 0x6065 sends the new NPC.
constexpr int32_t kUnitCreated = 10005, kUnitShown = 10010;

// For natives that must have a world; those meant to do nothing without one call instance()
// themselves and test the result.
std::shared_ptr<world::GameWorld> needWorld() {
  auto w = world::GameWorld::instance();
  if (!w) throw NullError("no game world");
  return w;
}

// A missing world and a world without a view end in the same error, since the caller can use
// neither.
std::shared_ptr<MapView> needMapView() {
  auto w = world::GameWorld::instance();
  auto view = w ? w->mapView() : nullptr;
  if (!view) throw NullError("no map view");
  return view;
}

// ---- units, own role and world ----

int32_t createNpc(Call& c) {
  // The first argument is narrowed to a signed 8-bit value before it reaches create; the others
  // stay 32 bits wide.
  auto npc = world::Npc::create(static_cast<int8_t>(core::toInt8(c.i(0))), c.i(1), c.i(2), c.i(3));
  if (!npc) throw NullError("no NPC was made");
  // A null name becomes an empty one. The name is set before the two commands below, so whatever
  // handles them already finds it on the NPC.
  npc->setName(c.str(4).value_or(u""));
  // the creation already sent 10005; scripts rely on hearing it again before 10010
  npc->gameCommand(kUnitCreated, script::makeInt(npc->uid()));
  npc->gameCommand(kUnitShown, script::makeInt(npc->uid()));
  npc->view().setOverlayVisible(true);
  return c.ret(npc);
}

int32_t setSpeech(Call& c) {
  auto unit = c.need<world::Unit>(0);
  // Null text is turned into an empty string, so the view is not handed a missing value.
  unit->view().setSpeech(c.str(1).value_or(u""), c.i(2));
  return 0;
}

int32_t selectNearestTarget(Call&) {
  // Without a world or an own role this quietly does nothing, unlike restoreSelectMode and
  // selectMode, which go through needRole and throw.
  auto w = world::GameWorld::instance();
  if (auto role = w ? w->ownRoleUnit() : nullptr) role->selectNearestTarget();
  return 0;
}

// A screen coordinate to the map: times the world frame width, over the screen width (-1 only negates).
int32_t toMap(int32_t camera, int32_t screen) {
  // Multiplying before dividing keeps the fraction from being lost: with a frame width of 480 and
  // a screen width of 240, a screen value of 100 gives 48000 / 240 = 200, and a camera at 50 makes
  // it 250. Dividing first would give 0. The product and the sum wrap at 32 bits.
  const int32_t v = core::checkedDiv(core::wrapMul(screen, core::WorldFrame::width.load()),
                                     core::ScreenSize::width.load());
  return core::wrapAdd(camera, v);
}

int32_t walkToScreenPoint(Call& c) {
  auto unit = c.need<world::Unit>(0);
  auto w = needWorld();
  // Both axes are scaled by the ratio of the widths; toMap does not use the heights, so x and y
  // keep the same scale.
  const int32_t x = toMap(w->cameraX(), c.i(2)), y = toMap(w->cameraY(), c.i(3));
  // Argument 5 is read with obj, so the array may be null and is passed on as such.
  return Call::retBool(unit->walkTo(c.i(1), x, y, c.i(4), c.obj<script::IntArray>(5), c.flag(6)));
}

// Read-only: the world keeps its exits in step with the map.
int32_t exitList(Call& c) {
  // The view holds the world weakly, so a list kept by a script does not prolong the world's life
  // and is empty once the world is gone. Unlike unitList, which caches its view, each call here
  // makes a new one.
  std::weak_ptr<world::GameWorld> weak = needWorld();
  return c.ret(std::make_shared<ListView>([weak] {
    std::vector<Ref> items;
    if (auto w = weak.lock())
      for (const auto& e : w->exitList()) items.push_back(e);
    return items;
  }));
}

int32_t zero(Call&) { return 0; }

int32_t drawIconAnimation(Call& c) {
  auto icon = c.obj<ui::UnitIcon>(0);
  // Returns before the graphics argument is looked at, so with a null icon a missing Graphics is
  // no error either.
  if (!icon) return 0;
  icon->drawAnimation(*c.needHosted<Graphics>(1), c.i(2), c.i(3));
  return 0;
}

// ---- map view ----

int32_t addEffect(Call& c) {
  // The view is required first. The two sets are read with hosted and not needHosted, so either
  // may be null and is passed on to addEffect.
  auto view = needMapView();
  return view->addEffect(c.hosted<res::AnimationSet>(0), c.hosted<res::ImageSet>(1), c.i(2), c.i(3), c.i(4),
                         c.i(5), c.i(6));
}
int32_t removeEffect(Call& c) {
  needMapView()->removeEffect(c.i(0));
  return 0;
}
int32_t clearEffects(Call&) {
  needMapView()->clearEffects();
  return 0;
}
int32_t renderMapImage(Call&) {
  // Needs no view: without one nothing is rendered and no error is raised, unlike in the effect
  // natives above, which use needMapView.
  auto w = world::GameWorld::instance();
  if (auto view = w ? w->mapView() : nullptr) view->renderMapImage();
  return 0;
}
// The picture belongs to the MapView class and not to one view, so it can be read without a world
// and stays until it is replaced or dropMapPicture clears it.
int32_t mapPicture(Call& c) { return c.ret(script::wrap(MapView::mapPicture(), kImage)); }
int32_t dropMapPicture(Call&) {
  MapView::setMapPicture(nullptr);
  return 0;
}
int32_t setMapPictureScale(Call& c) {
  // The scale is kept as two static integers, numerator first, and both are replaced on each call.
  MapView::mapPictureScaleNum = c.i(0);
  MapView::mapPictureScaleDen = c.i(1);
  return 0;
}
// Script values: ints 0 and 1, then the clip rectangle in 2 to 5.
template <size_t First, size_t Count>
int32_t setScriptInts(Call& c) {
  // First shifts the arguments into their slots: setScriptInts<0, 2> stores arguments 0 and 1 in
  // slots 0 and 1, and setScriptInts<2, 4> stores arguments 0 to 3 in slots 2 to 5. The two
  // natives thus never overwrite each other's values.
  for (size_t k = 0; k < Count; ++k) MapView::scriptInts[First + k] = c.i(k);
  return 0;
}
int32_t setScriptFlag(Call& c) {
  MapView::scriptFlag = c.i(0) != 0;
  return 0;
}

// The clip is put back however the draw ends.
int32_t drawClippedImage(Call& c) {
  auto g = c.hosted<Graphics>(0);
  auto image = c.hosted<gfx::Image>(1);
  if (!g || !image) return 0;
  // The members are filled from the current clip before it is narrowed, and the destructor sets it
  // back, even when drawImage throws. The shared pointer g is declared earlier and so destroyed
  // later, which keeps the reference valid in the destructor.
  struct Restore {
    Graphics& g;
    int x, y, w, h;
    ~Restore() { g.setClip(x, y, w, h); }
  } restore{*g, g->getClipX(), g->getClipY(), g->getClipWidth(), g->getClipHeight()};
  auto& r = MapView::scriptInts;
  // clipRect intersects with the clip in force, as in MIDP, where setClip would replace it; the
  // picture therefore cannot spill outside the area the caller had allowed. Slots 2 to 5 are x, y,
  // width and height.
  g->clipRect(r[2], r[3], r[4], r[5]);
  g->drawImage(image, c.i(2), c.i(3), kTopLeft);
  return 0;
}

// ---- widgets and paint records: a handle naming no widget is no failure here ----

// A plain widget, made as 0x1237 makes one.
int32_t createWidget(Call& c) {
  // Argument 0 is used twice: as the props array and as the raw integer handed to create. The
  // array may be null.
  auto program = c.program();
  auto props = c.obj<script::IntArray>(0);
  auto w = Widget::create<Widget>(program, c.i(0), std::move(props), c.str(1).value_or(u""));
  // The script receives the widget's own value 33 here, not a handle made by c.ret as in
  // createNpc.
  return w->p(33);
}

int32_t addPaint(Call& c) {
  // The paint record is read only once the widget is found, so a call on an unknown widget passes
  // quietly even when its record is missing too. putPaint works the same way.
  if (auto w = c.widget(0)) w->addPaint(c.need<script::IntArray>(1));
  return 0;
}
int32_t putPaint(Call& c) {
  if (auto w = c.widget(0)) w->putPaint(c.need<script::IntArray>(1), c.i(2), c.i(3));
  return 0;
}
int32_t getPaint(Call& c) {
  auto w = c.widget(0);
  // 0 is the answer for an unknown widget, as in paintAt.
  return w ? c.ret(w->getPaint(c.i(1), c.i(2))) : 0;
}
int32_t paintAt(Call& c) {
  auto w = c.widget(0);
  return w ? c.ret(w->paintAt(c.i(1), c.i(2))) : 0;
}
int32_t removePaint(Call& c) {
  if (auto w = c.widget(0)) w->removePaint(c.i(1), c.i(2));
  return 0;
}
int32_t setClipChildren(Call& c) {
  if (auto w = c.widget(0)) w->setClipChildren(c.flag(1));
  return 0;
}
int32_t setMarquee(Call& c) {
  // The first test lets a handle that names no widget pass quietly. Only then is the widget asked
  // for as a TextLabel, the kind that has setEllipsis.
  if (!c.widget(0)) return 0;
  needWidget<ui::TextLabel>(c, 0)->setEllipsis(c.flag(1), c.i(2));
  return 0;
}

// ---- drawing and text ----

int32_t cellGrid(Call& c) {
  auto set = c.hosted<res::ImageSet>(0);
  // Arguments 1 and 2 are turned into rows of numbers before the Graphics is looked up, so a fault
  // in them shows first and nothing has been drawn.
  const auto frames = cellRows(c, 1), transforms = cellRows(c, 2);
  gfx::DrawUtil::drawCellGrid(set, frames, transforms, c.i(3), c.i(4), *c.needHosted<Graphics>(5), c.i(6), c.i(7));
  return 0;
}

int32_t drawFrame(Call& c) {
  auto set = c.needHosted<res::ImageSet>(0);
  set->drawFrame(*c.needHosted<Graphics>(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6), c.i(7), c.i(8));
  return 0;
}

int32_t offsetColors(Call& c) {
  return c.ret(script::wrap(gfx::DrawUtil::offsetImageColors(c.needHosted<gfx::Image>(0), c.i(1)), kImage));
}

// centre + radius x f(angle x pi / half-turn); a zero half-turn gives an infinite or NaN angle, whose point is
// the centre (NaN converts to 0).
template <double (*F)(double)>
int32_t circlePoint(Call& c) {
  // The fourth argument is the count of units in half a turn, so the script picks its own scale:
  // 180 for degrees. With centre 100, radius 50, angle 90 and half-turn 180 the angle is pi / 2,
  // so the sine form gives 100 + 50 = 150 and the cosine form stays at 100.
  const double angle = static_cast<double>(c.i(2)) * std::numbers::pi / static_cast<double>(c.i(3));
  return core::wrapAdd(c.i(0), core::toInt(static_cast<double>(c.i(1)) * F(angle)));
}
// Together with sine, a plain function with one signature, fit to be circlePoint's template
// argument; the standard library's own functions are overloaded and not meant to have their
// address taken.
double cosine(double a) { return std::cos(a); }
double sine(double a) { return std::sin(a); }

// Past this many UTF-16 units a replacement fails: a script's loop of replacements cannot grow a text without end.
constexpr size_t kMaxReplacedUnits = size_t{1} << 20;

// Every occurrence of target replaced; an empty target puts the replacement before every unit and at the end.
std::u16string replaceAll(const std::u16string& text, const std::u16string& target, const std::u16string& with) {
  std::u16string out;
  // All output goes through here, and the size is checked before the text grows, so out never
  // exceeds the limit. A result of exactly 1048576 units still passes; one more throws.
  auto append = [&](std::u16string_view part) {
    if (out.size() + part.size() > kMaxReplacedUnits) {
      throw ArgumentError("replaced text past " + std::to_string(kMaxReplacedUnits) + " units");
    }
    out.append(part);
  };
  // An empty target needs its own path: find would match it at every position without from ever
  // moving on, and the loop below would not end. Replacing "" by "-" in "ab" gives "-a-b-".
  if (target.empty()) {
    for (char16_t ch : text) {
      append(with);
      append(std::u16string_view(&ch, 1));
    }
    append(with);
    return out;
  }
  size_t from = 0;
  // Goes from left to right and continues after each match in the original text, never in the
  // output. Matches therefore do not overlap, "aaa" with "aa" replaced by "b" giving "ba", and a
  // replacement that contains the target cannot loop.
  for (size_t at; (at = text.find(target, from)) != std::u16string::npos; from = at + target.size()) {
    append(std::u16string_view(text).substr(from, at - from));
    append(with);
  }
  // Adds what follows the last match, which is the whole text when nothing matched.
  append(std::u16string_view(text).substr(from));
  return out;
}

int32_t replaceText(Call& c) {
  const std::u16string text = c.needStr(0), target = c.needStr(1), with = c.needStr(2);
  return c.retString(replaceAll(text, target, with));
}

// The reference points into the script's string object, so the caller must keep that object alive
// while using it. The second parameter only names the role of the value in the error message.
const std::u16string& stringOf(const Ref& r, const char* what) {
  auto* s = script::objectIf<script::StringObject>(r);
  if (!s) throw KindError(std::string(what) + ": expected a string, got " + (r ? r->describe() : "null"));
  return s->text;
}

// Each key sees the text as the earlier keys left it.
int32_t replaceByMap(Call& c) {
  auto map = c.need<script::MapObject>(0);
  std::u16string text = c.needStr(1);
  const auto keys = map->map.keys();
  // The order of the keys matters, as the text is rewritten in place: with a to b and b to c, the
  // text "a" ends as "c" when a comes first, but as "b" when b does.
  for (const script::ScriptKey& k : *keys) {
    const std::u16string& key = stringOf(k.ref(), "key");
    const Ref v = map->map.get(k);
    if (!v) continue;  // removed since the keys were read
    const std::u16string& value = stringOf(v, "value");
    // Without a match the text is kept as it is, so the size limit in replaceAll applies only when
    // something is really replaced. An empty key always matches and takes the empty-target path.
    if (text.find(key) != std::u16string::npos) text = replaceAll(text, key, value);
  }
  return c.retString(std::move(text));
}

int32_t emptyString(Call& c) { return c.retString(u""); }

// ---- resources, files and the game screen ----

std::string safeName(const std::u16string& name) {
  // The test runs on the UTF-8 form, which is also the form returned, so the name checked is the
  // name used. In the error the name is escaped, because it comes from a script.
  std::string utf8 = core::toUtf8(name);
  if (!res::ResourceManager::isSafeName(utf8)) throw ArgumentError("unsafe file name: " + platform::Log::escape(utf8));
  return utf8;
}

int32_t readFile(Call& c) {
  // Stands outside the try block on purpose of the result: an unsafe name throws to the script,
  // while a file that cannot be read gives 0.
  const std::string name = safeName(c.needStr(0));
  std::vector<uint8_t> bytes;
  try {
    bytes = c.vm().readFile(name);
  } catch (const std::exception&) {
    return 0;  // logged by the reader
  }
  // The script's byte array is signed, so a file byte of 200 is seen there as -56.
  std::vector<int8_t> values(bytes.begin(), bytes.end());
  return c.ret(std::make_shared<script::ByteArray>(std::move(values)));
}

int32_t hasResource(Call& c) {
  const auto name = c.str(0);
  if (!name) return 0;
  const std::string utf8 = core::toUtf8(*name);
  // The name is tested first, and the resource manager is asked only if it passes. Null and unsafe
  // names are answered with false here, where readFile throws for an unsafe one.
  return Call::retBool(res::ResourceManager::isSafeName(utf8) && res::ResourceManager::current()->hasResource(utf8));
}

int32_t downloadedBytes(Call&) { return res::ResourceManager::current()->transfer().downloadedBytes(); }
int32_t packageSize(Call&) { return res::ResourceManager::current()->transfer().packageSize(); }

// a0 is not read; the MIDlet's own filter decides where the link goes.
int32_t platformRequest(Call& c) {
  const auto url = c.str(1);
  auto midlet = game::TalvorMIDlet::instance();
  // A null link or a missing MIDlet makes the call do nothing; the script gets 0 in either case
  // and cannot tell.
  if (url && midlet) midlet->platformRequest(core::toUtf8(*url));
  return 0;
}

int32_t setFrameBusyMode(Call& c) {
  game::GameScreen::frameBusyMode = c.i(0);
  return 0;
}

// ---- the own role's selection ----

int32_t selectNextTarget(Call& c) {
  auto w = world::GameWorld::instance();
  auto role = w ? w->ownRoleUnit() : nullptr;
  // 0 when there is no world or no own role; otherwise the handle of what the role's selection
  // returns.
  return role ? c.ret(role->selectNextTarget()) : 0;
}
// Looks up the world first, so the error tells a missing world from a world without an own role.
std::shared_ptr<world::OwnRole> needRole() {
  auto role = needWorld()->ownRoleUnit();
  if (!role) throw NullError("no own role");
  return role;
}
int32_t restoreSelectMode(Call&) {
  needRole()->restoreSelectMode();
  return 0;
}
int32_t selectMode(Call&) { return needRole()->selectMode(); }

}  // namespace

// The rows are grouped by subject and not by id, so a new id has to be compared with the whole
// table. Templates appear once per instance: setScriptInts and circlePoint each serve two ids, and
// the digit in "setScriptInts0" and "setScriptInts2" is the first slot written.
void registerWorldUtility(script::NativeRegistry& r) {
  r.add(0x6065, "createNpc", native<createNpc>);
  r.add(0x6066, "setSpeech", native<setSpeech>);
  r.add(0x6067, "selectNearestTarget", native<selectNearestTarget>);
  r.add(0x6190, "walkToScreenPoint", native<walkToScreenPoint>);
  r.add(0x6182, "exitList", native<exitList>);
  r.add(0x6189, "zero", native<zero>);
  r.add(0x612d, "drawIconAnimation", native<drawIconAnimation>);

  r.add(0x6074, "addEffect", native<addEffect>);
  r.add(0x6075, "removeEffect", native<removeEffect>);
  r.add(0x6076, "clearEffects", native<clearEffects>);
  r.add(0x6162, "renderMapImage", native<renderMapImage>);
  r.add(0x6161, "mapPicture", native<mapPicture>);
  r.add(0x6133, "dropMapPicture", native<dropMapPicture>);
  r.add(0x6154, "setMapPictureScale", native<setMapPictureScale>);
  r.add(0x6132, "setScriptInts0", native<setScriptInts<0, 2>>);
  r.add(0x6131, "setScriptInts2", native<setScriptInts<2, 4>>);
  r.add(0x6130, "setMapViewScriptFlag", native<setScriptFlag>);
  r.add(0x6163, "drawClippedImage", native<drawClippedImage>);

  r.add(0x6054, "createWidgetFromProps", native<createWidget>);
  r.add(0x6169, "addPaint", native<addPaint>);
  r.add(0x6172, "putPaint", native<putPaint>);
  r.add(0x6170, "getPaint", native<getPaint>);
  r.add(0x6179, "paintAt", native<paintAt>);
  r.add(0x6171, "removePaint", native<removePaint>);
  r.add(0x6156, "setClipChildren", native<setClipChildren>);
  r.add(0x6178, "setMarquee", native<setMarquee>);

  r.add(0x6183, "cellGrid", native<cellGrid>);
  r.add(0x6184, "drawFrame", native<drawFrame>);
  r.add(0x6138, "offsetColors", native<offsetColors>);
  r.add(0x618e, "circlePointX", native<circlePoint<cosine>>);
  r.add(0x618f, "circlePointY", native<circlePoint<sine>>);
  r.add(0x619d, "replaceText", native<replaceText>);
  r.add(0x619e, "replaceByMap", native<replaceByMap>);
  r.add(0x6073, "emptyString", native<emptyString>);

  r.add(0x612f, "readSafeFile", native<readFile>);
  r.add(0x6192, "hasResource", native<hasResource>);
  r.add(0x6139, "downloadedBytes", native<downloadedBytes>);
  r.add(0x6188, "packageSize", native<packageSize>);
  r.add(0x6055, "platformRequestArg1", native<platformRequest>);
  r.add(0x6081, "setFrameBusyMode", native<setFrameBusyMode>);

  r.add(0x6080, "selectNextTarget", native<selectNextTarget>);
  r.add(0x618b, "restoreSelectMode", native<restoreSelectMode>);
  r.add(0x6177, "selectMode", native<selectMode>);
  // the scene layer's and the quest texts' rows
  addWorldUtilitySceneRows(r);
}

}  // namespace qxn::natives
