// Paint records on the recording Graphics: layers and their order, each record type, hidden records, the size
// log and short records.
#include "fake_icon.h"
#include "support/fake_frames.h"
#include "support/recording_graphics.h"
#include "ui/widget_kinds.h"
#include "ui_fixture.h"

namespace qxn::test {
namespace {

using script::IntArray;

// An image set the VM can hold a handle of.
struct ScriptImageSet : script::HostObject, FakeImageSet {
  using FakeImageSet::FakeImageSet;
};

// Fixture for painting one widget, at 100,50 and 100 x 40 in size, into a RecordingGraphics whose
// call list is then compared with worked-out numbers. A record is an int array: slot 0 holds the
// type, slot 27 the layer, slot 28 the key. The widget keeps the array itself, not a copy, so a
// test may change a slot after addPaint and the next paintLayer sees it. Images and icons are
// reached through VM handles, which is why SetUp registers the image set before any record names
// it.
class PaintTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    w = make("w");
    w->setBounds(100, 50, 100, 40);
    // frames 0..3 corners 8 x 8, 4 an edge 4 x 8, 5 a 20 x 10 picture
    set = std::make_shared<ScriptImageSet>(
        std::vector<std::pair<int, int>>{{8, 8}, {8, 8}, {8, 8}, {8, 8}, {4, 8}, {20, 10}});
    // Registering and retaining happen under one hold of the VM's monitor, and the retained handle
    // stays resolvable for the paints that follow.
    std::lock_guard lock(game->vm()->monitor());
    setHandle = game->vm()->retainHandle(game->vm()->registerObject(set));
  }
  // The pairs are written after the defaults, so a pair for slot 27 replaces layer 1. Here the
  // parameter `set` hides the fixture's image set of the same name. Indexes are not checked
  // against n, so a smaller n must not be combined with pairs beyond it.
  std::shared_ptr<IntArray> record(int32_t type, std::initializer_list<std::pair<int, int32_t>> set = {},
                                   size_t n = 34) {
    auto r = props({{0, type}, {27, 1}}, n);
    for (auto [i, v] : set) r->data[static_cast<size_t>(i)] = v;
    return r;
  }
  // Slots 5, 7, 9 and 12 name the four corner frames, and slots 6, 8, 10 and 11 all use edge frame
  // 4. Slot 3 decides whether the border lies outside the widget's box (0) or within it (1). Slot
  // 2 is the centre, which the centre test overwrites.
  std::shared_ptr<IntArray> frame(int32_t inside) {
    return record(0, {{1, setHandle}, {5, 0}, {7, 1}, {9, 2}, {12, 3}, {6, 4}, {8, 4}, {10, 4}, {11, 4},
                      {3, inside}, {2, -1}});
  }
  // The box every recorded frame covers, as {x0, y0, x1, y1}.
  std::array<int64_t, 4> cover(const RecordingGraphics& g) {
    // The box starts inverted so that the first frame sets all four sides. With no "frame" call it
    // stays inverted and matches no expected box; "frameScaled" calls are not counted.
    std::array<int64_t, 4> box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const auto& c : g.calls()) {
      if (c.op != "frame") continue;
      int x = static_cast<int>(c.args[1]), y = static_cast<int>(c.args[2]);
      int fw = set->frameWidth(static_cast<int>(c.args[0])), fh = set->frameHeight(static_cast<int>(c.args[0]));
      // The recorded x and y are an anchor point, with the anchor in args[4]. They have to become
      // the frame's top left corner before the frame's width and height are added to them.
      placeByAnchor(x, y, fw, fh, static_cast<int>(c.args[4]));
      box = {std::min<int64_t>(box[0], x), std::min<int64_t>(box[1], y), std::max<int64_t>(box[2], x + fw),
             std::max<int64_t>(box[3], y + fh)};
    }
    return box;
  }
  std::shared_ptr<ui::Widget> w;
  std::shared_ptr<ScriptImageSet> set;
  int32_t setHandle = 0;
};

TEST_F(PaintTest, NineSliceOutsideAndInside) {
  RecordingGraphics g;
  auto outside = frame(0);
  w->addPaint(outside);
  w->paintLayer(g, 1);
  // The 8-pixel corners lie around the box: 100 - 8 = 92 and 50 - 8 = 42, with sizes 100 + 16 =
  // 116 and 40 + 16 = 56.
  EXPECT_EQ(cover(g), (std::array<int64_t, 4>{92, 42, 92 + 116, 42 + 56})) << g.log();
  g.clear();
  outside->data[3] = 1;
  w->paintLayer(g, 1);
  EXPECT_EQ(cover(g), (std::array<int64_t, 4>{100, 50, 200, 90})) << g.log();
}

TEST_F(PaintTest, NineSliceCentreColourOrFrame) {
  RecordingGraphics g;
  auto r = frame(1);
  r->data[2] = 0x123456;
  w->addPaint(r);
  w->paintLayer(g, 1);
  auto fills = g.callsOf("fillRect");
  ASSERT_EQ(fills.size(), 1u) << g.log();
  // The centre is what the 8-pixel border leaves of the box: 100 + 8 = 108, 50 + 8 = 58, 100 - 16
  // = 84 and 40 - 16 = 24.
  EXPECT_EQ(fills[0].args, (std::vector<int64_t>{108, 58, 84, 24}));
  EXPECT_EQ(fills[0].colour, 0x123456);
  g.clear();
  r->data[2] = 5;
  // With slot 33 set, slot 2 is read as a frame number instead of a colour, so frame 5 is
  // stretched over the same 84 x 24 centre.
  r->data[33] = 1;
  w->paintLayer(g, 1);
  auto scaled = g.callsOf("frameScaled");
  ASSERT_FALSE(scaled.empty());
  EXPECT_EQ(scaled.back().args, (std::vector<int64_t>{5, 108, 58, 0, 20, 84, 24}));
  // A frame with a centre needs 34 elements.
  auto shortFrame = props({}, 33);
  std::copy(r->data.begin(), r->data.begin() + 33, shortFrame->data.begin());
  // The full record goes first, so the exception can come only from the short one, whose last
  // index is 32 and which therefore has no slot 33.
  w->removePaint(r->data[28], 1);
  w->addPaint(shortFrame);
  EXPECT_THROW(w->paintLayer(g, 1), IndexError);
}

TEST_F(PaintTest, LayersKeepOrderAndPutMovesToTheEnd) {
  auto a = record(3), b = record(3);
  w->addPaint(a);
  w->addPaint(b);
  EXPECT_EQ(w->paintAt(0, 1), a);
  EXPECT_EQ(w->paintAt(1, 1), b);
  EXPECT_EQ(w->paintAt(2, 1), nullptr);
  EXPECT_EQ(w->getPaint(a->data[28], 1), a);
  EXPECT_EQ(w->getPaint(a->data[28], 0), nullptr);
  // Putting a record under a key already in the layer drops it from its old place and appends it,
  // so the order a, b becomes b, a.
  w->putPaint(a, a->data[28], 1);
  EXPECT_EQ(w->paintAt(0, 1), b);
  EXPECT_EQ(w->paintAt(1, 1), a);
  auto c = record(3);
  w->putPaint(c, 999, 2);  // layer 2 was never added to
  // The key is written into the record even though no layer takes the record in.
  EXPECT_EQ(c->data[28], 999);
  EXPECT_EQ(w->paintAt(0, 2), nullptr);
  w->removePaint(b->data[28], 1);
  EXPECT_EQ(w->paintAt(0, 1), a);
  w->removePaint(1, 0);  // absent layer: nothing
}

TEST_F(PaintTest, AddToAnUnknownLayerLogsAndStoresNothing) {
  LogCapture log;
  auto r = record(7, {{27, 5}});
  w->addPaint(r);
  // The record still receives a key above zero, and the log line names that key.
  EXPECT_GT(r->data[28], 0);
  EXPECT_TRUE(log.contains("[GADDP]  layer=5 type=7 key=" + std::to_string(r->data[28]))) << log.text();
  for (int l = 0; l < 3; ++l) EXPECT_EQ(w->paintAt(0, l), nullptr);
}

TEST_F(PaintTest, OtherLayerNumbersPaintLayerOne) {
  auto r = record(3, {{2, 0xFF0000}, {29, 5}, {30, 6}});
  w->addPaint(r);
  RecordingGraphics g;
  w->paintLayer(g, 7);
  EXPECT_EQ(g.count("fillRect"), 1u);
  // Layers 0 and 2 are real layers and are empty here, so the count stays at the one fill that
  // layer number 7 produced from layer 1.
  w->paintLayer(g, 0);
  w->paintLayer(g, 2);
  EXPECT_EQ(g.count("fillRect"), 1u);
}

TEST_F(PaintTest, HiddenRecordsAreSkippedUntilShown) {
  // A record with slot 31 set stays in its layer and is passed over; clearing the slot is enough
  // to show it, without adding it again.
  auto r = record(3, {{31, 1}});
  w->addPaint(r);
  RecordingGraphics g;
  w->paintLayer(g, 1);
  EXPECT_TRUE(g.calls().empty());
  r->data[31] = 0;
  w->paintLayer(g, 1);
  EXPECT_EQ(g.count("fillRect"), 1u);
}

TEST_F(PaintTest, RectangleAlpha) {
  struct Case {
    uint32_t colour;
    bool translucent;
  };
  // Alpha 255 goes through the translucent fill, which draws it opaque: a plain fill as for alpha 0.
  for (Case c : {Case{0x00336699u, false}, Case{0x80336699u, true}, Case{0xFF336699u, false}}) {
    auto r = record(3, {{2, static_cast<int32_t>(c.colour)}, {24, 5}, {25, 6}});
    // Each case gets its own widget, so exactly one record is behind the calls counted below.
    auto x = make("x");
    x->setBounds(10, 20, 30, 40);
    x->addPaint(r);
    RecordingGraphics g;
    x->paintLayer(g, 1);
    if (!c.translucent) {
      auto fills = g.callsOf("fillRect");
      ASSERT_EQ(fills.size(), 1u) << g.log();
      // Slots 24 and 25 shift the rectangle from the widget's corner: 10 + 5 = 15 and 20 + 6 = 26.
      // Slots 29 and 30 are not set, so the size is the widget's own 30 x 40.
      EXPECT_EQ(fills[0].args, (std::vector<int64_t>{15, 26, 30, 40}));
      EXPECT_EQ(fills[0].colour, 0x336699);
    } else {
      // the translucent fill draws strips of an image, never a plain opaque fillRect of the box
      EXPECT_EQ(g.count("fillRect"), 0u) << std::hex << c.colour << g.log();
      EXPECT_FALSE(g.calls().empty());
    }
  }
}

TEST_F(PaintTest, FrameNaturalOrScaledWithOneSizeLine) {
  LogCapture log;
  auto natural = record(6, {{1, setHandle}, {5, 5}, {4, 20}});
  w->addPaint(natural);
  RecordingGraphics g;
  w->paintLayer(g, 1);
  EXPECT_EQ(g.callsOf("frame").at(0).args, (std::vector<int64_t>{5, 100, 50, 0, 20}));
  EXPECT_FALSE(log.contains("[PIMGSZ]"));
  // Only the width is given. The height stays unset and comes out as 10, the frame's own, so the
  // 20 x 10 frame is squeezed to 10 x 10 and the mismatch is logged.
  natural->data[29] = 10;
  g.clear();
  w->paintLayer(g, 1);
  EXPECT_EQ(g.callsOf("frameScaled").at(0).args, (std::vector<int64_t>{5, 100, 50, 0, 20, 10, 10}));
  EXPECT_TRUE(log.contains("[PIMGSZ] w idx=5 dest=10x10 frame=20x10 trans=0 anchor=20\n")) << log.text();
  natural->data[29] = 20;  // the frame's own size: no line
  w->paintLayer(g, 1);
  natural->data[5] = -1;  // nothing
  g.clear();
  w->paintLayer(g, 1);
  EXPECT_TRUE(g.calls().empty());
  natural->data[5] = 5;
  natural->data[29] = 10;
  for (int i = 0; i < 600; ++i) w->paintLayer(g, 1);
  std::string text = log.text();
  size_t lines = 0;
  for (size_t at = text.find("[PIMGSZ]"); at != std::string::npos; at = text.find("[PIMGSZ]", at + 1)) ++lines;
  // Size lines stop at 500. The line from the first scaled paint is in this log too, so 499 of the
  // 600 paints add one.
  EXPECT_EQ(lines, 500u);
}

TEST_F(PaintTest, ClipIsAbsoluteAndStays) {
  w->addPaint(record(8, {{24, 3}, {25, 4}, {29, 50}, {30, 60}}));
  w->addPaint(record(7, {{2, 0xFF00FF}}));
  RecordingGraphics g;
  w->paintLayer(g, 1);
  auto lines = g.callsOf("drawLine");
  ASSERT_EQ(lines.size(), 1u);
  // The line runs from the widget's left edge to 100 + 100 = 200, while the clip below is at 3,4
  // and not at 103,54. The clip record was added first and still holds when the next record is
  // drawn.
  EXPECT_EQ(lines[0].args, (std::vector<int64_t>{100, 50, 200, 50}));
  EXPECT_EQ((std::vector<int>{lines[0].clipX, lines[0].clipY, lines[0].clipW, lines[0].clipH}),
            (std::vector<int>{3, 4, 50, 60}));
}

TEST_F(PaintTest, BarStripAndUnitIcon) {
  w->addPaint(record(1, {{1, setHandle}, {8, 0}, {6, 4}, {11, 1}, {29, 50}}));
  w->addPaint(record(2, {{1, setHandle}, {6, 4}, {26, 30}, {32, 1}}));
  auto icon = std::make_shared<FakeIcon>();
  int32_t h;
  {
    std::lock_guard lock(game->vm()->monitor());
    h = game->vm()->retainHandle(game->vm()->registerObject(icon));
  }
  auto iconRecord = record(5, {{23, h}, {22, 1}, {24, 2}});
  w->addPaint(iconRecord);
  RecordingGraphics g;
  w->paintLayer(g, 1);
  auto frames = g.callsOf("frame");
  ASSERT_GE(frames.size(), 2u);
  // The bar's first call is the frame of slot 8, placed at the widget's own corner.
  EXPECT_EQ(frames.front().args, (std::vector<int64_t>{0, 100, 50, 0, 0}));
  EXPECT_EQ(frames[frames.size() - 1].op, "frame");
  // Slot 22 chooses the animated icon, drawn at the widget's corner plus slot 24: 100 + 2 = 102.
  EXPECT_EQ(g.callsOf("iconAnimation").at(0).args, (std::vector<int64_t>{102, 50}));
  iconRecord->data[22] = 0;
  g.clear();
  w->paintLayer(g, 1);
  EXPECT_EQ(g.callsOf("icon").at(0).args, (std::vector<int64_t>{0, 0}));
}

TEST_F(PaintTest, ScriptHookGetsTheWidgetAndAGraphicsHandleForItsRun) {
  int32_t seenHandle = 0;
  gfx::Graphics* seenGraphics = nullptr;
  script::NativeRegistry::instance().add(0x2E01, [&](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
    EXPECT_EQ(a[0], w->p(33));
    seenHandle = a[1];
    if (auto* o = dynamic_cast<ui::GraphicsObject*>(vm.resolveHandle(a[1]).get())) seenGraphics = o->get().get();
    return 0;
  });
  w->addPaint(record(4, {{21, kHook}}));
  RecordingGraphics g;
  w->paintLayer(g, 1);
  EXPECT_EQ(seenGraphics, &g);
  // The handle was valid while the hook ran, as seenGraphics shows, but it no longer resolves once
  // the paint is over.
  EXPECT_EQ(game->vm()->resolveHandle(seenHandle), nullptr) << "released after the hook";
}

TEST_F(PaintTest, AGraphicsKeptPastItsHookIsNull) {
  int32_t kept = 0;
  script::NativeRegistry::instance().add(0x2E01, [&](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
    // The extra hold keeps the handle resolvable after the paint gives up its own.
    kept = vm.retainHandle(a[1]);  // as a script that keeps its Graphics does
    return 0;
  });
  w->addPaint(record(4, {{21, kHook}}));
  {
    RecordingGraphics g;
    w->paintLayer(g, 1);
  }
  // The wrapper object is still alive because of the script's hold, so it must lose its pointer to
  // the Graphics, which ended with the block above.
  auto* o = dynamic_cast<ui::GraphicsObject*>(game->vm()->resolveHandle(kept).get());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->get(), nullptr) << "the Graphics went with its paint";
}

TEST_F(PaintTest, BadRecordsStopThePaint) {
  // With 31 elements the last index is 30, so the record lacks the hidden flag in slot 31.
  w->addPaint(props({{0, 3}, {27, 1}}, 31));
  RecordingGraphics g;
  EXPECT_THROW(w->paintLayer(g, 1), IndexError);
  // Every bad record sits on a widget of its own, since an exception ends the paint before later
  // records are reached.
  auto x = make("x");
  x->addPaint(record(6, {{1, 12345}, {5, 0}}));
  EXPECT_THROW(x->paintLayer(g, 1), KindError);
  auto y = make("y");
  y->addPaint(record(5, {{23, 0}}));  // nothing behind the handle: nothing drawn
  y->paintLayer(g, 1);
  auto z = make("z");
  z->addPaint(record(5, {{23, setHandle}}));
  // A handle that resolves to the wrong kind of object raises an error, unlike handle 0, which
  // draws nothing.
  EXPECT_THROW(z->paintLayer(g, 1), KindError);
}

}  // namespace
}  // namespace qxn::test
