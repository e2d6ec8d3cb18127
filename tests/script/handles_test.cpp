// Handles and the object table: the ring of temporaries, the heap and its growth, element handles, retaining and
// freeing, string constants.
#include "vm_fixture.h"

namespace qxn::test {
namespace {

using namespace script;

class HandlesTest : public VmTest {
 protected:
  std::shared_ptr<ScriptVM> vm = nullptr;
  void SetUp() override {
    VmTest::SetUp();
    vm = program(".string \"zero\"\n.string \"one\"\n.string \"two\"\n.func f\n RET\n");
  }
};

TEST_F(HandlesTest, RegistrationTagsByKind) {
  EXPECT_EQ(vm->registerObject(nullptr), 0);
  EXPECT_EQ(vm->registerObject(makeBoolArray(1)), 0 | handle::kBoolArrayTag);
  EXPECT_EQ(vm->registerObject(makeByteArray(1)), 1 | handle::kByteArrayTag);
  EXPECT_EQ(vm->registerObject(makeShortArray(1)), 2 | handle::kShortArrayTag);
  EXPECT_EQ(vm->registerObject(makeIntArray(1)), 3 | 0x4C000000);
  EXPECT_EQ(vm->registerObject(makeObjectArray(1, ObjKind::String)), 4 | 0x50000000);
  EXPECT_EQ(vm->registerObject(makeString(u"s")), 5 | 0x10000000);
  EXPECT_EQ(vm->registerObject(makeInt(3)), 6 | 0x10000000);
  struct Job : HostObject {};
  EXPECT_EQ(vm->registerObject(std::make_shared<Job>()), 7 | 0x10000000);
  EXPECT_EQ(vm->intOf(6 | 0x10000000), 3);
  EXPECT_EQ(vm->intOf(5 | 0x10000000), 0);
}

TEST_F(HandlesTest, TheRingWrapsAfterItsSize) {
  auto first = makeString(u"first");
  EXPECT_EQ(vm->registerObject(first), 0x10000000);
  for (int i = 1; i < 128; ++i) vm->registerObject(makeInt(i));
  EXPECT_EQ(vm->registerObject(makeInt(128)), 0x10000000);  // the 129th reuses slot 0
  EXPECT_EQ(vm->intOf(0x10000000), 128);

  auto quest = program(".func f\n RET\n", "q", ScriptOwner::kQuest);
  for (int i = 0; i < 8; ++i) quest->registerObject(makeInt(i));
  EXPECT_EQ(quest->registerObject(makeInt(9)), 0x10000000);  // the 9th reuses slot 0
}

TEST_F(HandlesTest, HeapSlotsAllocateFreeAndGrow) {
  int32_t h = vm->allocArray(3, 5);
  EXPECT_EQ(h, 0x4C000000 | 128);
  EXPECT_EQ(arrayLength(vm->resolveHandle(h)), 5);
  vm->freeHandle(h);
  EXPECT_EQ(vm->allocArray(3, 5), 0x4C000000 | 128);  // the freed slot comes back first
  for (int i = 1; i < 128; ++i) vm->allocArray(0, 1);
  EXPECT_EQ(vm->objectTable()->size(), 256);
  EXPECT_EQ(vm->allocArray(2, 1) & 0xFFF, 256);  // the 129th grows the table by half
  EXPECT_EQ(vm->objectTable()->size(), 384);
  // growth stops at what a 12-bit slot can address
  std::vector<int32_t> sizes;
  for (;;) {
    int32_t before = vm->objectTable()->size();
    try {
      vm->allocSlot();
    } catch (const StateError&) {
      break;
    }
    if (vm->objectTable()->size() != before) sizes.push_back(vm->objectTable()->size());
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{576, 864, 1296, 1944, 2916, 4096}));
  // an ALLOC in a full table ends the run; a retain gives 0
  LogCapture log;
  auto full = program(".func f\nLOAD8 1\nALLOC 3\nVRET\n");
  for (int i = 0; i < 4096 - 128; ++i) full->allocSlot();
  full->execute(0);
  EXPECT_TRUE(log.contains("object table full")) << log.text();
  EXPECT_EQ(full->retainHandle(full->registerObject(makeInt(1))), 0);
}

TEST_F(HandlesTest, AllocTypesAndTheirKinds) {
  EXPECT_EQ(vm->allocArray(0, 2) >> 26, 16);
  EXPECT_EQ(vm->allocArray(1, 2) >> 26, 17);
  EXPECT_EQ(vm->allocArray(2, 2) >> 26, 18);
  EXPECT_EQ(vm->allocArray(3, 2) >> 26, 19);
  int32_t strings = vm->allocArray(11, 2);
  EXPECT_EQ(strings >> 26, 27);
  EXPECT_EQ(objectAs<ObjectArray>(vm->resolveHandle(strings)).elementKind, ObjKind::String);
  int32_t objects = vm->allocArray(4, 2);
  EXPECT_EQ(objects >> 26, 20);
  EXPECT_FALSE(objectAs<ObjectArray>(vm->resolveHandle(objects)).elementKind);
  // other types are arrays of objects too
  EXPECT_TRUE(objectIf<ObjectArray>(vm->resolveHandle(vm->allocArray(-3, 1) & 0x7FFFFFFF)));
}

TEST_F(HandlesTest, ElementHandlesStandForArrayElements) {
  for (int i = 0; i < 1; ++i) vm->allocSlot();  // slot 128 taken, the array goes to 129
  auto array = makeObjectArray(5);
  array->items[3] = makeString(u"third");
  int32_t slot = vm->allocSlot();
  ASSERT_EQ(slot, 129);
  vm->objectTable()->at(slot) = array;
  int32_t h = slot | 0x50000000;
  int32_t e = vm->loadElement(h, 3);
  EXPECT_EQ(e, h | 0x2000000 | (3 << 12));
  EXPECT_EQ(vm->resolveHandle(e), array->items[3]);
  // storing through a handle resolves the value
  int32_t s = vm->registerObject(makeString(u"new"));
  vm->storeElement(h, 4, s);
  EXPECT_EQ(objectAs<StringObject>(array->items[4]).text, u"new");
  // element handles are neither freed nor retained
  vm->freeHandle(e);
  EXPECT_TRUE(vm->objectTable()->isAllocated(129));
  LogCapture log;
  EXPECT_EQ(vm->retainHandle(e), 0);
  EXPECT_EQ(vm->retainHandle(handle::makeStringHandle(0, 1)), 0);
  EXPECT_TRUE(log.contains("cannot be retained"));
  EXPECT_THROW(vm->resolveHandle(slot | 0x50000000 | 0x2000000 | (9 << 12)), IndexError);
}

TEST_F(HandlesTest, RetainMovesATemporaryIntoTheHeap) {
  for (int i = 0; i < 5; ++i) vm->registerObject(makeInt(i));
  int32_t temp = vm->registerObject(makeString(u"keep"));
  ASSERT_EQ(temp, 5 | 0x10000000);
  int32_t kept = vm->retainHandle(temp);
  EXPECT_EQ(kept, 128 | 0x10000000);
  EXPECT_EQ(vm->objectTable()->at(5), nullptr);  // the ring slot is cleared
  EXPECT_EQ(objectAs<StringObject>(vm->resolveHandle(kept)).text, u"keep");
  // retaining a heap handle gives a second slot and leaves the first
  int32_t again = vm->retainHandle(kept);
  EXPECT_EQ(again & 0xFFF, 129);
  EXPECT_TRUE(vm->objectTable()->isAllocated(128));
  EXPECT_EQ(vm->retainHandle(0), 0);
}

TEST_F(HandlesTest, DoubleFreeIsRefusedAndTheFreeListStaysIntact) {
  int32_t a = vm->allocArray(3, 1), b = vm->allocArray(3, 1);
  vm->freeHandle(a);
  EXPECT_THROW(vm->freeHandle(a), StateError);
  // one free slot: the next two allocations are distinct
  int32_t c = vm->allocSlot(), d = vm->allocSlot();
  EXPECT_EQ(c, a & 0xFFF);
  EXPECT_NE(d, c);
  EXPECT_NE(d, b & 0xFFF);
  // a FREE instruction freeing twice ends the run with an error
  LogCapture log;
  auto p = program(".func f locals=1\nLOAD8 1\nALLOC 3\nDUP 0\nFREE\nFREE\nRET\n");
  p->execute(0);
  EXPECT_TRUE(log.contains("double free")) << log.text();
  // ring slots and string constants are ignored
  vm->freeHandle(3 | 0x10000000);
  vm->freeHandle(handle::makeStringHandle(0, 1));
}

TEST_F(HandlesTest, StringConstantsAndKinds) {
  EXPECT_EQ(objectAs<StringObject>(vm->resolveHandle(static_cast<int32_t>(0x80000002))).text, u"two");
  EXPECT_THROW(vm->resolveHandle(handle::makeStringHandle(0, 3)), IndexError);
  EXPECT_EQ(vm->resolveHandle(handle::makeStringHandle(44, 0)), nullptr);  // no module with that id
  EXPECT_EQ(vm->resolveHandle(5 | (3 << 26)), nullptr);                   // kinds below 4 stand for nothing
  EXPECT_EQ(vm->resolveHandle(0), nullptr);
  EXPECT_THROW(vm->resolveHandle(0x10000FFF), IndexError);  // slot outside the table
  EXPECT_EQ(arrayLength(makeString(u"x")), 1);
  EXPECT_EQ(arrayLength(nullptr), 0);
  EXPECT_EQ(arrayLength(makeShortArray(7)), 7);
  // an element load on a handle of the wrong array kind
  int32_t bytes = vm->registerObject(makeByteArray(2));
  EXPECT_THROW(vm->loadElement((bytes & 0xFFF) | handle::kIntArrayTag, 0), KindError);
}

TEST_F(HandlesTest, WidgetOfLooksUpElement29) {
  struct Widgets : RecordingHost {
    Ref widgetById(int32_t id) override { return id == 31 ? widget : nullptr; }
    Ref widget = makeString(u"widget");
  };
  auto widgets = std::make_shared<Widgets>();
  VmHost::set(widgets);
  auto props = makeIntArray(36);
  props->data[29] = 31;
  EXPECT_EQ(vm->widgetOf(vm->registerObject(props)), widgets->widget);
  EXPECT_EQ(vm->widgetOf(0), nullptr);
  EXPECT_THROW(vm->widgetOf(vm->registerObject(makeIntArray(29))), IndexError);
}

}  // namespace
}  // namespace qxn::test

namespace qxn::test {
namespace {

TEST_F(HandlesTest, ReleaseFreesArrayCyclesButNotWhatTheHostHolds) {
  std::vector<std::weak_ptr<script::Object>> scriptArrays;
  script::NativeRegistry::instance().add(0x2700, [&](script::ScriptVM& v, int32_t, script::NativeArgs a) {
    scriptArrays.push_back(v.resolveHandle(a[0]));
    return 0;
  });
  // a script stores an array into itself and a pair of arrays into each other, then frees their slots
  auto p = program(".func f locals=2\n"
                   "LOAD8 2\nALLOC 4\nSAVEVS 0\nLOADVS 0\nLOADVS 0\nASAVE8 0\n"
                   "LOAD8 1\nALLOC 4\nSAVEVS 1\nLOADVS 1\nLOADVS 0\nASAVE8 1\nLOADVS 0\nLOADVS 1\nASAVE8 0\n"
                   "LOADVS 0\nSYSCALL 0x2700 1 0\nLOADVS 1\nSYSCALL 0x2700 1 0\n"
                   "LOADVS 0\nFREE\nLOADVS 1\nFREE\nRET\n");
  p->execute(0);
  ASSERT_EQ(scriptArrays.size(), 2u);
  EXPECT_FALSE(scriptArrays[0].expired());  // the cycle keeps them alive so far
  auto held = script::makeObjectArray(1);
  held->items[0] = held;  // a cycle the host keeps a reference to
  p->registerObject(held);
  p->release();
  EXPECT_TRUE(scriptArrays[0].expired());
  EXPECT_TRUE(scriptArrays[1].expired());
  EXPECT_EQ(held->items[0], held);  // intact: the host holds it
  held->items[0].reset();
}

TEST_F(HandlesTest, CollectCyclesEmptiesOnlyUnreachableGroups) {
  std::vector<std::weak_ptr<script::ObjectArray>> candidates;
  auto a = script::makeObjectArray(1), b = script::makeObjectArray(1), kept = script::makeObjectArray(1);
  a->items[0] = b;
  b->items[0] = a;
  kept->items[0] = kept;
  std::weak_ptr<script::ObjectArray> weakA = a, weakB = b;
  candidates.push_back(a);
  candidates.push_back(a);  // duplicates are harmless
  candidates.push_back(kept);
  a.reset();
  b.reset();
  EXPECT_EQ(script::collectArrayCycles(candidates), 2u);
  EXPECT_TRUE(weakA.expired());
  EXPECT_TRUE(weakB.expired());
  EXPECT_EQ(kept->items[0], kept);
  EXPECT_EQ(candidates.size(), 1u);
  kept->items[0].reset();
}

}  // namespace
}  // namespace qxn::test

namespace qxn::test {
namespace {

TEST_F(HandlesTest, RetainOnAFullTableKeepsTheTemporary) {
  // fill the heap up to what 12 bits of slot address
  for (;;) {
    try {
      vm->allocSlot();
    } catch (const StateError&) {
      break;
    }
  }
  auto object = script::makeString(u"still here");
  int32_t temp = vm->registerObject(object);
  LogCapture log;
  EXPECT_EQ(vm->retainHandle(temp), 0);
  EXPECT_EQ(vm->resolveHandle(temp), object);  // the failed retain did not clear the ring slot
}

TEST_F(HandlesTest, ReleaseGivesTheMemoryBack) {
  auto p = program(".globals 300\n.stack 4096\n.string \"s\"\n.func f\n LOAD8 1\n RET\n.func g\n RET\n");
  p->release();
  EXPECT_EQ(p->globals().capacity(), 0u);
  EXPECT_EQ(p->stack().capacity(), 0u);
  EXPECT_EQ(p->code().capacity(), 0u);
  EXPECT_EQ(p->functionTable().capacity(), 0u);
  EXPECT_EQ(p->strings().capacity(), 0u);
}

// Object arrays charge 16 bytes an element (one reference each); the heap limit (256 MiB) counts the same.
TEST_F(HandlesTest, TheHeapLimitChecksWhatAnArrayCharges) {
  ASSERT_EQ(sizeof(script::Ref), 16u);
  int64_t before = script::liveArrayBytes();
  LogCapture log;
  // 20 million references are 320 MB
  auto p = program(".func f\nLOAD32 20000000\nALLOC 4\nVRET\n.func g\nLOAD32 20000000\nALLOC 3\nVRET\n");
  p->callback(0);
  EXPECT_TRUE(log.contains("exceeds the script heap")) << log.text();
  EXPECT_EQ(script::liveArrayBytes(), before);
  // 20 million ints are 80 MB and fit
  int32_t ints = p->callback(1);
  EXPECT_EQ(script::arrayLength(p->resolveHandle(ints)), 20000000);
  p->freeHandle(ints);
}

TEST_F(HandlesTest, CyclesAreCollectedBeforeTheHeapRefusesAnArray) {
  // 9 million references (144 MB) stored into itself and dropped: only the cycle keeps it; a second one would pass
  // the limit unless the first is collected
  auto p = program(".func f locals=1\nLOAD32 9000000\nALLOC 4\nSAVEVS 0\nLOADVS 0\nLOADVS 0\nASAVE8 0\n"
                   "LOADVS 0\nFREE\nLOAD8 1\nVRET\n");
  LogCapture log;
  EXPECT_EQ(p->callback(0), 1);
  EXPECT_GE(script::liveArrayBytes(), 9000000LL * 16);
  EXPECT_EQ(p->callback(0), 1);
  EXPECT_FALSE(log.contains("exceeds the script heap")) << log.text();
  EXPECT_LT(script::liveArrayBytes(), 2 * 9000000LL * 16);
  p->release();
}

}  // namespace
}  // namespace qxn::test
