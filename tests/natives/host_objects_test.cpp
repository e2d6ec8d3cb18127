// Host objects as script values: one object is one value, keys compare as the scripts expect, global variables
// carry the lower floors' own objects and give them back as the same values, and a lent object dies with its loan.
#include <gtest/gtest.h>

#include <any>

#include "core/global_vars.h"
#include "gfx/frame_source.h"
#include "natives/call.h"
#include "natives/natives.h"
#include "net/net_message.h"
#include "res/image_set.h"
#include "script/host_objects.h"
#include "support/native_table.h"
#include "support/recording_graphics.h"
#include "support/res_fixtures.h"
#include "ui/widget_style.h"
#include "natives_fixture.h"

namespace qxn::test {
namespace {

using script::Ref;

TEST(HostObjects, OneObjectIsOneValue) {
  auto m = std::make_shared<net::NetMessage>(int16_t{105});
  Ref a = script::wrap(m, "NetMessage");
  Ref b = script::wrap(m, "NetMessage");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->describe(), "NetMessage");
  EXPECT_EQ(script::hostedObject<net::NetMessage>(a), m);
  auto other = std::make_shared<net::NetMessage>(int16_t{105});
  EXPECT_NE(script::wrap(other, "NetMessage"), a);
  EXPECT_EQ(script::wrap(std::shared_ptr<net::NetMessage>(), "NetMessage"), nullptr);
  // once no script holds the wrapper, the next one is new, and again the only one
  std::weak_ptr<script::Object> gone = a;
  a.reset();
  b.reset();
  EXPECT_TRUE(gone.expired());
  Ref c = script::wrap(m, "NetMessage");
  EXPECT_EQ(script::wrap(m, "NetMessage"), c);
  EXPECT_THROW(script::hostedObject<res::ImageSet>(c), KindError);
}

TEST(HostObjects, KeysCompareStringsByTextIntsByValueOthersByIdentity) {
  auto s1 = script::makeString(u"k"), s2 = script::makeString(u"k");
  auto i1 = script::makeInt(7), i2 = script::makeInt(7);
  auto a1 = script::makeIntArray(1), a2 = script::makeIntArray(1);
  struct Row {
    Ref x, y;
    bool same;
  };
  const Row rows[] = {
      {s1, s2, true},  {i1, i2, true},   {a1, a1, true},  {a1, a2, false},           {nullptr, nullptr, true},
      {s1, nullptr, false}, {script::makeString(u"7"), i1, false}, {i1, script::makeInt(8), false},
      {s1, script::makeString(u"K"), false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(script::ScriptKey(r.x) == script::ScriptKey(r.y), r.same)
        << script::toUtf8(script::textForm(r.x)) << " / " << script::toUtf8(script::textForm(r.y));
    if (r.same) {
      EXPECT_EQ(script::ScriptKey::Hash()(r.x), script::ScriptKey::Hash()(r.y));
    }
  }
  script::MapObject map;
  map.map.put(s1, i1);
  map.map.put(s2, i2);  // the same key: replaced
  map.map.put(a1, i1);
  map.map.put(a2, i2);
  EXPECT_EQ(map.map.size(), 3);
  EXPECT_EQ(map.map.get(script::makeString(u"k")), i2);
}

TEST(HostObjects, VectorsAndTextForms) {
  script::VectorObject v;
  v.add(script::makeString(u"a"));
  v.add(script::makeInt(3));
  v.insert(0, nullptr);
  EXPECT_EQ(v.size(), 3);
  EXPECT_EQ(v.indexOf(script::makeInt(3)), 2);
  EXPECT_EQ(v.indexOf(script::makeString(u"a"), 2), -1);
  EXPECT_THROW(v.at(3), IndexError);
  EXPECT_THROW(v.insert(5, nullptr), IndexError);
  EXPECT_THROW(v.set(-1, nullptr), IndexError);
  EXPECT_TRUE(v.remove(script::makeString(u"a")));
  EXPECT_FALSE(v.remove(script::makeString(u"a")));
  EXPECT_EQ(v.removeAt(0), nullptr);
  EXPECT_EQ(v.size(), 1);
  EXPECT_EQ(script::textForm(v.at(0)), u"3");
  EXPECT_EQ(script::textForm(script::makeString(u"tr\u1eddi")), u"tr\u1eddi");
  EXPECT_EQ(script::textForm(nullptr), u"null");
  EXPECT_EQ(script::textForm(script::makeInt(-12)), u"-12");
}

class GlobalValues : public NativesTest {
 protected:
  void TearDown() override {
    core::GlobalVars::clear();
    gfx::FrameResolver::install(nullptr);
    NativesTest::TearDown();
  }
};

TEST_F(GlobalValues, AnImageSetThroughAGlobalIsTheUiSetAndReturnsAsTheSameValue) {
  natives::install();
  res::ImageSet::installFrameResolver();
  auto set = std::make_shared<res::ImageSet>(pngGrid(4, 4));
  Ref value = script::wrap(set, "ImageSet");
  core::GlobalVars::set(u"icons", script::toAny(value));
  EXPECT_EQ(ui::imageSetNamed(u"icons"), set);
  EXPECT_EQ(script::fromAny(core::GlobalVars::get(u"icons")), value);

  // texts and ints travel as the values the host reads
  core::GlobalVars::set(u"name", script::toAny(script::makeString(u"x")));
  EXPECT_EQ(core::GlobalVars::getString(u"name"), u"x");
  core::GlobalVars::set(u"n", script::toAny(script::makeInt(9)));
  EXPECT_EQ(core::GlobalVars::getInt(u"n"), 9);
  EXPECT_EQ(script::objectAs<script::BoxedInt>(script::fromAny(core::GlobalVars::get(u"n"))).value, 9);
  // other objects stay the scripts' own values
  Ref ints = script::makeIntArray(2);
  EXPECT_EQ(script::fromAny(script::toAny(ints)), ints);
  // a kind nobody registered comes back as nothing
  EXPECT_EQ(script::fromAny(std::any(std::make_shared<int>(3))), nullptr);
}

constexpr int32_t kDraw = 0x2D30;
int32_t drawOn(natives::Call& c) {
  c.countDraw();
  c.needHosted<gfx::Graphics>(0)->fillRect(1, 2, 3, 4);
  return 1;
}

TEST_F(GlobalValues, AGraphicsLentToAHookIsNullAfterIt) {
  script::NativeRegistry::instance().add(kDraw, natives::native<drawOn>);
  NativeTable t;
  Ref kept;  // what a script keeps (a heap slot, a vector, a global)
  {
    auto g = std::make_unique<RecordingGraphics>();
    script::HostedLoan<gfx::Graphics> lent(*g, "Graphics");
    kept = lent.ref();
    core::GlobalVars::set(u"g", script::toAny(kept));  // a global keeps the wrapper, never the lent object itself
    t.check({{kDraw, {NativeArg::object(kept)}, 1}});
    EXPECT_EQ(g->calls().size(), 1u);
  }
  // the Graphics is gone (ASan sees any use of it); the kept value is a null one
  t.check({{kDraw, {NativeArg::object(kept)}, 0, "ex=NullError"}});
  EXPECT_EQ(script::fromAny(core::GlobalVars::get(u"g")), kept);
  EXPECT_EQ(script::hostedObject<gfx::Graphics>(kept), nullptr);
}

}  // namespace
}  // namespace qxn::test
