// Loading compiled script files: the tables a file yields, every inconsistency that refuses it, and linking.
#include <zlib.h>

#include "core/gzip_inflater.h"

#include "vm_fixture.h"

namespace qxn::test {
namespace {

using script::ScriptVM;

const char* kProgram = R"(
.version 1
.module 3
.globals 4
.stack 64
.header "src.ets" "x" 99
.string "hi"
.string "tên"
.func init args=2 locals=3 export
  LOAD8 1
  VRET
.func cycle export=Tick
  RET
.export "Tick" 0          ; the later entry of a name wins
.lib "libA"
.lib "libB"
)";

TEST_F(VmTest, LoadsEveryTableOfAVersion1Program) {
  ScriptImage image = assembleScriptImage(kProgram);
  ScriptVM vm;
  vm.load(image.bytes);
  EXPECT_EQ(vm.version(), 1);
  EXPECT_FALSE(vm.isLibrary());
  EXPECT_EQ(vm.moduleId(), 3);
  ASSERT_EQ(vm.strings().size(), 2u);
  EXPECT_EQ(vm.strings()[0]->text, u"hi");
  EXPECT_EQ(vm.strings()[1]->text, u"tên");
  // function 0: 2 args, 3 locals, 3 code bytes at 0; function 1: 1 byte at 3
  EXPECT_EQ(vm.functionTable(), (std::vector<int32_t>{2 << 16 | 3, 0, 3, 0, 3, 4}));
  // the code array is as long as the section: argument bytes and headers included
  EXPECT_EQ(vm.code().size(), (2u + 7 + 3) + (0 + 7 + 1));
  ASSERT_TRUE(vm.exports());
  EXPECT_EQ(vm.exports()->at(u"init"), 0);
  EXPECT_EQ(vm.exports()->at(u"Tick"), 0);
  EXPECT_EQ(*vm.libraryNames(), (std::vector<std::u16string>{u"libA", u"libB"}));
  EXPECT_EQ(vm.globals(), std::vector<int32_t>(4, 0));
  EXPECT_EQ(vm.stack().size(), 64u);
  ASSERT_NE(vm.objectTable(), nullptr);
  EXPECT_EQ(vm.objectTable()->size(), 256);
  EXPECT_EQ(vm.objectTable()->ringSize(), 128);
  EXPECT_EQ(vm.sp(), -1);
  EXPECT_EQ(vm.fp(), -1);
  EXPECT_EQ(vm.pc(), 0);
  EXPECT_EQ(vm.fn(), 0);
}

TEST_F(VmTest, Version0HasNoExportsOrLibrariesAndCannotLink) {
  ScriptVM vm;
  vm.load(assembleScript(".version 0\n.func f\n RET\n"));
  EXPECT_EQ(vm.version(), 0);
  EXPECT_FALSE(vm.exports());
  EXPECT_FALSE(vm.libraryNames());
  EXPECT_TRUE(vm.strings().empty());
  EXPECT_THROW(vm.linkLibraries(), StateError);
}

TEST_F(VmTest, StringTableSizes) {
  std::string s127(127, 'a'), s128(128, 'b');
  // 127 characters take 255 bytes, 128 take 258: off by one either way the table does not add up
  auto image = assembleScriptImage(".string \"" + s127 + "\"\n.string \"" + s128 + "\"\n.func f\n RET\n");
  ScriptVM vm;
  vm.load(image.bytes);
  EXPECT_EQ(vm.strings()[1]->text.size(), 128u);
  EXPECT_EQ(image.bytes[image.at["st.size"]] << 8 | image.bytes[image.at["st.size"] + 1], 255 + 258);

  auto escaped = assembleScriptImage(".strtab long\n.string \"x\"\n.func f\n RET\n");
  EXPECT_EQ(escaped.bytes[escaped.at["st.size"] - 2], 0xFF);
  EXPECT_EQ(escaped.bytes[escaped.at["st.size"] - 1], 0xFF);
  ScriptVM vm2;
  vm2.load(escaped.bytes);
  EXPECT_EQ(vm2.strings()[0]->text, u"x");
}

TEST_F(VmTest, LibraryFileGetsNoProgramState) {
  ScriptVM vm;
  vm.load(assembleScript(".library\n.globals 9\n.stack 100\n.func f\n RET\n"));
  EXPECT_TRUE(vm.isLibrary());
  EXPECT_TRUE(vm.globals().empty());
  EXPECT_TRUE(vm.stack().empty());
  EXPECT_EQ(vm.objectTable(), nullptr);
}

TEST_F(VmTest, QuestVmGetsTheSmallObjectTable) {
  auto vm = program(".func f\n RET\n", "quest", script::ScriptOwner::kQuest);
  EXPECT_EQ(vm->ownerKind(), script::ScriptOwner::kQuest);
  EXPECT_EQ(vm->objectTable()->size(), 10);
  EXPECT_EQ(vm->objectTable()->ringSize(), 8);
}

struct Breakage {
  const char* name;
  const char* field;  // offset key of the assembled image, or "" for the magic
  int width;          // 2 or 4 bytes written; 1 for the version byte
  int64_t delta;      // added to the field (or the value written when absolute)
  bool absolute;
};

class BrokenFile : public VmTest, public ::testing::WithParamInterface<Breakage> {};

const char* kFixture = R"(
.string "a"
.string "bc"
.func f args=1 locals=2 export
  LOAD8 7
  VRET
.func g
  RET
.lib "lib"
)";

TEST_P(BrokenFile, IsRefusedAndLeavesTheLoadedTablesAlone) {
  const Breakage& b = GetParam();
  ScriptImage image = assembleScriptImage(kFixture);
  std::vector<uint8_t> bytes = image.bytes;
  size_t at = *b.field ? image.at.at(b.field) : 3;
  int64_t old = b.width == 1 ? bytes[at] : b.width == 2 ? (bytes[at] << 8 | bytes[at + 1])
                                                        : static_cast<int64_t>(static_cast<uint32_t>(
                                                              bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]));
  int64_t v = b.absolute ? b.delta : old + b.delta;
  if (b.width == 1) bytes[at] = static_cast<uint8_t>(v);
  else if (b.width == 2) putU16(bytes, at, static_cast<uint32_t>(v));
  else putU32(bytes, at, static_cast<uint32_t>(v));

  ScriptVM vm;
  vm.load(assembleScript(".string \"kept\"\n.func keep\n RET\n"));
  EXPECT_THROW(vm.load(bytes), FormatError);
  try {
    vm.load(bytes);
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "Invalid ETF file!");
  }
  // nothing of the broken file was committed
  ASSERT_EQ(vm.strings().size(), 1u);
  EXPECT_EQ(vm.strings()[0]->text, u"kept");
  EXPECT_EQ(vm.functionTable().size(), 3u);
  EXPECT_TRUE(vm.libraryNames()->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Loader, BrokenFile,
    ::testing::Values(Breakage{"Version2", "", 1, 2, true}, Breakage{"Version255", "", 1, 255, true},
                      Breakage{"StringCountZero", "st.count", 2, 0, true},
                      Breakage{"StringBytesShort", "st.size", 2, -1, false},
                      Breakage{"FewerStringsThanCounted", "st.count", 2, 1, false},
                      Breakage{"NoCodeSection", "ct.tag", 2, 0x4355, true},
                      Breakage{"FunctionCountZero", "ct.count", 2, 0, true},
                      Breakage{"FunctionCountNegative", "ct.count", 2, 0xFFFF, true},
                      Breakage{"CodeSizeOneMore", "ct.size", 4, 1, false},
                      Breakage{"CodeSizeOneLess", "ct.size", 4, -1, false},
                      Breakage{"NoExportTable", "cb.tag", 2, 0x4C42, true},
                      Breakage{"NegativeExportCount", "cb.count", 2, 0xFFFF, true},
                      Breakage{"ExportBytesMismatch", "cb.size", 2, 2, false},
                      Breakage{"NoLibraryList", "lb.tag", 2, 0, true},
                      Breakage{"NegativeLibraryCount", "lb.count", 2, 0x8000, true},
                      Breakage{"LibraryBytesMismatch", "lb.size", 2, -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VmTest, MoreStringsThanCountedIsAnIndexError) {
  ScriptImage image = assembleScriptImage(kFixture);
  putU16(image.bytes, image.at["st.count"], 1);
  ScriptVM vm;
  EXPECT_THROW(vm.load(image.bytes), IndexError);
}

TEST_F(VmTest, ExportTableCountZero) {
  ScriptImage image = assembleScriptImage(".func f\n RET\n");
  ScriptVM vm;
  vm.load(image.bytes);  // count 0, size 0
  EXPECT_TRUE(vm.exports()->empty());
  putU16(image.bytes, image.at["cb.size"], 2);
  EXPECT_THROW(vm.load(image.bytes), FormatError);
}

TEST_F(VmTest, EveryTruncationFailsCleanly) {
  std::vector<uint8_t> bytes = assembleScript(kFixture);
  for (size_t n = 0; n < bytes.size(); ++n) {
    ScriptVM vm;
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(vm.load(cut), std::exception) << "prefix " << n;
  }
  // a size far beyond the file neither allocates nor reads past it
  ScriptImage image = assembleScriptImage(kFixture);
  putU32(image.bytes, image.at["ct.size"], 0x7FFFFFF0);
  ScriptVM vm;
  EXPECT_THROW(vm.load(image.bytes), EofError);
  // a function's code length outside the section
  image = assembleScriptImage(kFixture);
  putU32(image.bytes, image.at["code0"] - 4, 0x7FFFFFFF);
  EXPECT_THROW(vm.load(image.bytes), IndexError);
}

TEST_F(VmTest, GzippedFormInflatesToTheFile) {
  std::vector<uint8_t> bytes = assembleScript(kFixture);
  std::vector<uint8_t> gz = gzipBytes(bytes);
  ASSERT_GE(gz.size(), 10u);
  EXPECT_EQ(gz[0], 0x1F);
  EXPECT_EQ(gz[1], 0x8B);
  std::vector<uint8_t> out(bytes.size() + 16);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = gz.data();
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(out, bytes);
  // and the game's own inflater gives back a file the VM loads
  std::vector<uint8_t> inflated = core::GzipInflater::gunzip(gz);
  ASSERT_EQ(inflated, bytes);
  ScriptVM fromGzip, plain;
  fromGzip.load(inflated);
  plain.load(bytes);
  EXPECT_FALSE(fromGzip.functionTable().empty());
  EXPECT_EQ(fromGzip.functionTable(), plain.functionTable());
  EXPECT_EQ(fromGzip.code(), plain.code());
}

TEST_F(VmTest, LinkingBuildsTheModuleTable) {
  auto libA = std::make_shared<ScriptVM>();
  libA->load(assembleScript(".library\n.func a\n RET\n"));
  auto prog = program(".func f\n RET\n.lib \"libA\"\n.lib \"libA\"\n");
  EXPECT_EQ(prog->moduleCount(), 1u);
  EXPECT_THROW(prog->linkLibraries(), StateError);  // libA is not loaded yet
  EXPECT_EQ(prog->moduleCount(), 1u);
  host->programs[u"libA"] = libA;
  prog->linkLibraries();
  ASSERT_EQ(prog->moduleCount(), 3u);
  EXPECT_EQ(prog->module(0), prog.get());
  EXPECT_EQ(prog->module(1), libA.get());
  EXPECT_EQ(prog->module(2), libA.get());

  auto alone = program(".func f\n RET\n");
  alone->linkLibraries();
  EXPECT_EQ(alone->moduleCount(), 1u);
}

TEST_F(VmTest, ReleaseDropsTheTables) {
  auto vm = program(".globals 2\n.string \"s\"\n.func f\n RET\n");
  vm->release();
  EXPECT_TRUE(vm->globals().empty());
  EXPECT_TRUE(vm->stack().empty());
  EXPECT_TRUE(vm->strings().empty());
  EXPECT_TRUE(vm->code().empty());
  EXPECT_EQ(vm->objectTable(), nullptr);
  LogCapture log;
  vm->callSlot(0);  // cannot run any more: an error, not a crash
  EXPECT_TRUE(log.contains("[X-VM-LOI] execute"));
}

}  // namespace
}  // namespace qxn::test

// Files written byte by byte, not by the test assembler: a misreading that the assembler and the loader share
// would pass every assembled fixture.
namespace qxn::test {
namespace {

using script::ScriptVM;

std::vector<uint8_t> utf16Chars(char c, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.insert(out.end(), {0x00, static_cast<uint8_t>(c)});
  return out;
}

TEST_F(VmTest, AHandWrittenVersion0File) {
  const std::vector<uint8_t> file = {
      0x45, 0x47, 0x4C, 0x00,  // E G L, version 0
      0x00, 0x00,              // a program
      0x00, 0x02,              // module id 2
      0x12, 0x34, 0x56, 0x78,  // reserved
      0x00, 0x03,              // 3 globals
      0x00, 0x10,              // 16 stack words
      0x00,                    // "" (not used)
      0x01, 0x00, 0x41,        // "A" (not used)
      0x00, 0x00, 0x00, 0x07,  // not used
      0x53, 0x54,              // S T
      0x00, 0x02,              // 2 strings
      0x00, 0x08,              // of 5 + 3 bytes
      0x02, 0x00, 0x68, 0x00, 0x69,  // "hi"
      0x01, 0x00, 0x78,              // "x"
      0x43, 0x54,              // C T
      0x00, 0x02,              // 2 functions
      0x00, 0x00, 0x00, 0x19,  // 17 + 8 bytes
      // function 0: one argument (descriptor byte 0xAA), 2 locals, 9 bytes: LOADVS 0, LOAD8 5, ADD, VRET
      0x01, 0xAA, 0x00, 0x02, 0x00, 0x00, 0x00, 0x09,
      0x1B, 0x00, 0x00, 0x00, 0x00, 0x35, 0x05, 0x01, 0x26,
      // function 1: no arguments, no locals, 1 byte: RET
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x25,
  };
  ScriptVM vm;
  vm.load(file);
  EXPECT_EQ(vm.version(), 0);
  EXPECT_FALSE(vm.isLibrary());
  EXPECT_EQ(vm.moduleId(), 2);
  EXPECT_EQ(vm.globals().size(), 3u);
  EXPECT_EQ(vm.stack().size(), 16u);
  ASSERT_EQ(vm.strings().size(), 2u);
  EXPECT_EQ(vm.strings()[0]->text, u"hi");
  EXPECT_EQ(vm.strings()[1]->text, u"x");
  EXPECT_EQ(vm.functionTable(), (std::vector<int32_t>{1 << 16 | 2, 0, 9, 0, 9, 10}));
  ASSERT_EQ(vm.code().size(), 25u);  // as long as the section
  EXPECT_EQ(std::vector<uint8_t>(vm.code().begin(), vm.code().begin() + 10),
            (std::vector<uint8_t>{0x1B, 0, 0, 0, 0, 0x35, 0x05, 0x01, 0x26, 0x25}));
  EXPECT_FALSE(vm.exports());
  EXPECT_FALSE(vm.libraryNames());
  std::vector<int32_t> ten{10};
  EXPECT_EQ(vm.callback(0, ten), 15);
}

TEST_F(VmTest, AHandWrittenVersion1File) {
  std::vector<uint8_t> file = {
      0x45, 0x47, 0x4C, 0x01,  // E G L, version 1
      0x00, 0x00,              // a program
      0xFF, 0xFE,              // module id -2
      0xDE, 0xAD, 0xBE, 0xEF,  // reserved
      0x00, 0x01,              // 1 global
      0x00, 0x20,              // 32 stack words
      0x00, 0x00,              // "" ""
      0xFF, 0xFF, 0xFF, 0xFF,  // not used
      0x53, 0x54,              // S T
      0x00, 0x02,              // 2 strings
      0xFF, 0xFF,              // the size follows in 32 bits
      0x00, 0x00, 0x01, 0x05,  // 3 + 258 bytes
      0x01, 0x00, 0x61,        // "a"
      0x80, 0x80,              // 128 characters: a two-byte count
  };
  std::vector<uint8_t> b128 = utf16Chars('b', 128);
  file.insert(file.end(), b128.begin(), b128.end());
  const std::vector<uint8_t> rest = {
      0x43, 0x54,              // C T
      0x00, 0x01,              // 1 function
      0x00, 0x00, 0x00, 0x0C,  // 7 + 5 bytes
      // no arguments, no locals, 5 bytes: LOAD16 0x8001, VRET, RET
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x34, 0x80, 0x01, 0x26, 0x25,
      0x43, 0x42,              // C B
      0x00, 0x02,              // 2 exports
      0x00, 0x14,              // of 11 + 9 bytes
      0x04, 0x00, 0x6D, 0x00, 0x61, 0x00, 0x69, 0x00, 0x6E, 0x00, 0x00,  // "main" -> 0
      0x03, 0x00, 0x61, 0x00, 0x6C, 0x00, 0x74, 0x00, 0x00,              // "alt" -> 0
      0x4C, 0x42,              // L B
      0x00, 0x01,              // 1 library
      0x00, 0x0B,              // of 11 bytes
      0x05, 0x00, 0x74, 0x00, 0x6F, 0x00, 0x6F, 0x00, 0x6C, 0x00, 0x73,  // "tools"
      0x99,                    // nothing is read after the library list
  };
  file.insert(file.end(), rest.begin(), rest.end());
  ScriptVM vm;
  vm.load(file);
  EXPECT_EQ(vm.version(), 1);
  EXPECT_EQ(vm.moduleId(), -2);
  EXPECT_EQ(vm.globals().size(), 1u);
  EXPECT_EQ(vm.stack().size(), 32u);
  ASSERT_EQ(vm.strings().size(), 2u);
  EXPECT_EQ(vm.strings()[0]->text, u"a");
  EXPECT_EQ(vm.strings()[1]->text, std::u16string(128, u'b'));
  EXPECT_EQ(vm.functionTable(), (std::vector<int32_t>{0, 0, 5}));
  EXPECT_EQ(vm.code().size(), 12u);
  ASSERT_TRUE(vm.exports());
  EXPECT_EQ(*vm.exports(), (std::map<std::u16string, int16_t>{{u"main", 0}, {u"alt", 0}}));
  EXPECT_EQ(*vm.libraryNames(), std::vector<std::u16string>{u"tools"});
  EXPECT_EQ(vm.callback(0), -32767);  // LOAD16 sign-extends

  // the same file as a library (flag 0x0100): no program state, whatever the header says
  file[4] = 0x01;
  ScriptVM lib;
  lib.load(file);
  EXPECT_TRUE(lib.isLibrary());
  EXPECT_TRUE(lib.globals().empty());
  EXPECT_TRUE(lib.stack().empty());
  EXPECT_EQ(lib.objectTable(), nullptr);
}

TEST_F(VmTest, ANegativeModuleIdIsNeverMatchedByAStringHandle) {
  // a handle's module field has 15 bits, so a module whose id is negative cannot have its strings reached
  auto lib = std::make_shared<ScriptVM>();
  lib->load(assembleScript(".library\n.module -2\n.string \"s\"\n.func f\n RET\n"));
  EXPECT_EQ(lib->moduleId(), -2);
  host->programs[u"neg"] = lib;
  auto vm = program(".lib \"neg\"\n.func f\n RET\n");
  vm->linkLibraries();
  EXPECT_EQ(vm->resolveHandle(script::handle::makeStringHandle(-2, 0)), nullptr);
  EXPECT_EQ(vm->resolveHandle(script::handle::makeStringHandle(0x7FFE, 0)), nullptr);
}

}  // namespace
}  // namespace qxn::test
