// The script assembler: what it writes is what the VM's loader reads, the disassembler gives text that assembles
// to the same bytes, and bad sources are refused with their file and line.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/gzip_inflater.h"
#include "script/script_vm.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tools/etfasm/assembler.h"
#include "tools/etfasm/opcode_table.h"
#include "tools/etfasm/registry_names.h"
#include "tools/etfasm/text.h"

namespace qxn::etfasm {
namespace {

// Every instruction once, with its operands at the edges of their ranges, plus the switches and raw bytes.
std::string everyInstruction() {
  // L0 stands at the very start of main, so the jump operands written below have a label to name.
  // main itself is the function that the call operands name.
  std::string s = ".globals 3\n.stack 64\n.string \"a\"\n.func main args=1 locals=2 export\nL0:\n";
  int n = 0;
  for (const OpInfo& op : kOps) {
    // Instructions whose operand list is "*" have no fixed operand count to loop over. The switch
    // lines and the .byte line appended after the loop are written by hand instead.
    if (op.operands == "*") continue;
    s += "  " + std::string(op.name);
    for (char k : op.operands) {
      // n counts operands across the whole table rather than per instruction, so odd ones take the
      // low edge and even ones the high. The first operand of all gets n = 1 and, if it is a 'b',
      // is written as -128. Two neighbouring operands of one instruction therefore sit at opposite
      // edges. Label operands advance the count too.
      ++n;
      switch (k) {
        case 'b': s += n % 2 ? " -128" : " 127"; break;
        case 'B': s += n % 2 ? " 0" : " 255"; break;
        case 's': s += n % 2 ? " -32768" : " 32767"; break;
        case 'i': s += n % 2 ? " -2147483648" : " 2147483647"; break;
        case 'L': s += " L0"; break;
        // Covers both spellings of a function operand, a name from this source and a pair of
        // numbers, which needs no such function here.
        case 'F': s += n % 2 ? " main" : " 3:17"; break;
      }
    }
    s += "\n";
  }
  // TSWITCH takes its default, low and high first, then high-low+1 targets: -1 to 1 gives the
  // three "L400 * L400". The LSWITCH lines cover a four-byte key with two cases and a one-byte key
  // with none. L400 comes last because the assembler refuses switch targets that do not lie after
  // the switch, so L0 would not do here.
  s += "  TSWITCH * -1 1 L400 * L400\n  LSWITCH 4 L400 -5:L400 7:*\n  LSWITCH 1 * \n  .byte 0 15 255\nL400:\n  RET\n";
  return s;
}

TEST(Etfasm, OpcodeTableCoversTheVm) {
  for (int code = 0; code < script::kOpCount; ++code) {
    // Comparing the two answers for equality catches both mistakes: an opcode the VM assigns but
    // the table lacks, and a table entry for a code the VM leaves unassigned.
    EXPECT_EQ(opByCode(code) != nullptr, script::isAssigned(code)) << code;
  }
}

TEST(Etfasm, WritesWhatTheLoaderReads) {
  Image image = assemble(
      ".module 7\n.globals 3\n.stack 40\n.string \"ab\"\n.string \"\\u4E2Dx\"\n"
      ".func first export=start\n  LOAD8 1\n  RET\n"
      ".func second args=2 locals=5\n  VRET\n.export \"alias\" first\n.lib \"lib_a\"\n");
  script::ScriptVM vm;
  vm.load(image.bytes);
  EXPECT_EQ(vm.moduleId(), 7);
  ASSERT_EQ(vm.strings().size(), 2u);
  EXPECT_EQ(vm.globals().size(), 3u);
  EXPECT_EQ(vm.stack().size(), 40u);
  const std::vector<int32_t>& fns = vm.functionTable();
  // Two functions give six entries, three each: a descriptor, the offset where the code starts,
  // and the offset where it ends. The descriptor holds args in the high half and locals in the low
  // half, so "args=2 locals=5" is 2 << 16 | 5 = 131077, and first, which declares neither, has 0.
  ASSERT_EQ(fns.size(), 6u);
  EXPECT_EQ(fns[0], 0);
  EXPECT_EQ(fns[2] - fns[1], 3);  // LOAD8 1, RET
  EXPECT_EQ(fns[3], 2 << 16 | 5);
  EXPECT_EQ(vm.code()[fns[1]], script::LOAD8);
  ASSERT_TRUE(vm.exports());
  // "export=start" exports function 0 under a name other than its own, and the .export line adds a
  // second name for it, so both must give index 0.
  EXPECT_EQ(vm.exports()->at(u"start"), 0);
  EXPECT_EQ(vm.exports()->at(u"alias"), 0);
  ASSERT_TRUE(vm.libraryNames());
  EXPECT_EQ(vm.libraryNames()->at(0), u"lib_a");
}

TEST(Etfasm, DisassemblyAssemblesToTheSameBytesAndText) {
  std::vector<std::string> sources = {
      everyInstruction(),
      ".version 0\n.library 1\n.module -2\n.reserved -1\n.header \"x y\" \"\\\"q\\\"\" -9\n.func f\n  RET\n",
      ".strtab long\n.string \"tab\\there\\n\"\n.string \"\\uD800\\u007F\\u00E9\\uFFFF\"\n"
      ".func f args=1 desc=FF\n  .byte 44 0 0\n.func g\n  JMP 3\n  JMP 4\n.export \"f\" -1\n.export \"g\" 9\n",
  };
  // The sources after the first hold what ordinary scripts rarely do: negative header numbers, a
  // lone surrogate, a switch opcode with too few bytes after it, jumps given as numbers, and
  // exports of -1 and 9 where the only functions are 0 and 1.
  for (const std::string& source : sources) {
    Image image = assemble(source);
    std::string text = disassemble(image.bytes);
    Image again = assemble(text);
    EXPECT_EQ(again.bytes, image.bytes) << text;
    // Equal bytes show that the disassembler loses nothing. Equal text shows that its output is
    // already in its final form, although it may be laid out differently from the source.
    EXPECT_EQ(disassemble(again.bytes), text);
  }
}

TEST(Etfasm, DisassemblesAnyCodeBytes) {
  // random code bytes, with many switch opcodes cut short or running past the end, still come back byte for byte
  uint32_t seed = 12345;
  // The comma steps the seed first, then yields its bits 16 to 23. The fixed start makes each run
  // test the same bytes, so a failure can be repeated: the first draw is 220, which makes the
  // first code 1 + 220 % 40 = 21 bytes long.
  auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0xFF; };
  for (int round = 0; round < 200; ++round) {
    Image image = assemble(".func f\n  RET\n.func g\n  RET\n");
    std::vector<uint8_t> code(1 + next() % 40);
    // 44 and 45 are the switch opcodes. Choosing one of them on a quarter of the draws makes
    // truncated and overlong switches frequent, which uniform bytes would seldom give.
    for (uint8_t& b : code) b = static_cast<uint8_t>(next() % 4 == 0 ? 44 + next() % 2 : next());
    // rebuild g's code: its length field and the section size
    std::vector<uint8_t> bytes = image.bytes;
    size_t codeAt = image.at["code1"], sizeAt = image.at["ct.size"];
    // The single byte erased is g's RET; the random code takes its place at the same offset.
    bytes.erase(bytes.begin() + codeAt, bytes.begin() + codeAt + 1);
    bytes.insert(bytes.begin() + codeAt, code.begin(), code.end());
    // Each function has 7 bytes ahead of its code, the last four being the code length. The sum is
    // f's 7 + 1 for its RET, then g's 7 + len, so 21 random bytes give 36. Both fields must agree
    // with the new code, or the loader would reject the file before any code is disassembled.
    uint32_t len = static_cast<uint32_t>(code.size()), total = 7 + 1 + 7 + len;
    // The length is stored high byte first in the four bytes just before the code, hence shifts of
    // 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i) bytes[codeAt - 4 + i] = static_cast<uint8_t>(len >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) bytes[sizeAt + i] = static_cast<uint8_t>(total >> (24 - 8 * i));
    std::string text = disassemble(bytes);
    EXPECT_EQ(assemble(text).bytes, bytes) << text;
  }
}

TEST(Etfasm, RefusesBadFilesToDisassemble) {
  std::vector<uint8_t> good = assemble(".func f\n  RET\n").bytes;
  std::vector<uint8_t> magic = good;
  magic[3] = 2;
  EXPECT_THROW(disassemble(magic), std::runtime_error);
  std::vector<uint8_t> cut(good.begin(), good.end() - 3);
  EXPECT_THROW(disassemble(cut), std::runtime_error);
  EXPECT_THROW(disassemble(std::vector<uint8_t>{}), std::runtime_error);
  // an empty header string with a two-byte count loads, but the assembler could not write it back
  std::vector<uint8_t> longCount = good;
  longCount[16] = 0x80;
  // 0x80 followed by this 0 is the two-byte form of the count 0, so the string stays empty and
  // only the encoding differs.
  longCount.insert(longCount.begin() + 17, 0);
  EXPECT_THROW(disassemble(longCount), std::runtime_error);
}

TEST(Etfasm, ErrorsNameFileAndLine) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      {".func f\n  NOP\n", "t.s:2: unknown instruction 'NOP'"},
      {".func f\n  JMP\n", "t.s:2: JMP takes 1 operands"},
      {".func f\n\n  JEQ away\n", "t.s:3: undefined label 'away'"},
      {".func f\n  LOAD8 128\n  LOAD8 256\n", "t.s:3: operand 256 out of range"},
      {".func f\n  LOAD8 -129\n", "t.s:2: operand -129 out of range"},
      {".func f\n  ALLOC 300\n", "t.s:2: operand 300 out of range"},
      {".func f\n  CALLPTR -1\n", "t.s:2: operand -1 out of range"},
      {".func f\n  LOAD16 65536\n", "t.s:2: operand 65536 out of range"},
      {".func f\n  LOAD32 4294967296\n", "t.s:2: operand 4294967296 out of range"},
      {".func f\n  SYSCALL nothing 0 0\n", "t.s:2: unknown native 'nothing'"},
      {".func f\n  CALL 0 g\n", "t.s:2: unknown function 'g'"},
      {".func f\n  CALL 0 16:0\n", "t.s:2: operand 16 out of range"},
      {".func f\nx:\nx: RET\n", "t.s:3: label 'x' defined twice"},
      {".func f\n  TSWITCH * 0 1 a\n", "t.s:2: TSWITCH needs high-low+1 targets"},
      {".func f\na:\n  LSWITCH 1 a\n", "t.s:3: switch targets must lie after the switch"},
      {".func f\n  LSWITCH 3 *\n", "t.s:2: LSWITCH key size must be 1, 2 or 4"},
      {".func f\n  .byte 256\n", "t.s:2: operand 256 out of range"},
      {"  RET\n", "t.s:1: instruction outside a function"},
      {".func f\n.string \"a\\q\"\n", "t.s:2: unknown escape \\q"},
      {".func f\n.string \"open\n", "t.s:2: unterminated string"},
      {".globals 70000\n", "t.s:1: operand 70000 out of range"},
      {".version 2\n", "t.s:1: operand 2 out of range"},
      {".frob\n", "t.s:1: unknown directive '.frob'"},
      {".func f\n.export \"x\" g\n", "t.s:2: export of unknown function 'g'"},
      {".native a 1\n.native a 2\n", "t.s:2: native 'a' named twice"},
      {"", "t.s:0: a script needs at least one function"},
  };
  for (const Case& c : cases) {
    try {
      assemble(c.source, "t.s");
      // ADD_FAILURE records the failure without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted: " << c.source;
    } catch (const AsmError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what() << " / " << c.message;
    }
  }
}

TEST(Etfasm, IncludesAndNativeNames) {
  std::map<std::string, std::string> files = {
      {"dir/main.s", ".include \"natives.s\"\n.func f\n  SYSCALL print 2 1\n  SYSCALLVS 0x4001 0 0 5\n"
                     ".include \"sub/body.s\"\n"},
      {"dir/natives.s", ".native print 0x2F01\n"},
      {"dir/sub/body.s", "  SYSCALL given 0 0\n  RET\n\n  BAD\n"},
  };
  Options options;
  options.natives.add("given", 77);
  // Files come from the map, with nullopt meaning that there is no such file. Paths are normalised
  // so that they match the keys however the assembler joins them. The map is captured by
  // reference, so the edits to it further down take effect without new options.
  options.readFile = [&](const std::filesystem::path& p) -> std::optional<std::string> {
    auto it = files.find(p.lexically_normal().string());
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  try {
    assembleFile("dir/main.s", options);
    FAIL() << "BAD accepted";
  } catch (const AsmError& e) {
    EXPECT_EQ(e.file(), "dir/sub/body.s");
    EXPECT_EQ(e.line(), 4);
  }
  files["dir/sub/body.s"] = "  SYSCALL given 0 0\n  RET\n";
  Image image = assembleFile("dir/main.s", options);
  NativeNames names = readNatives("dir/main.s", options);
  EXPECT_EQ(names.id("print"), 0x2F01);
  EXPECT_EQ(names.id("given"), 77);
  std::string text = disassemble(image.bytes, names);
  EXPECT_NE(text.find("SYSCALL print 2 1\n"), std::string::npos) << text;
  // 0x4001 has no name in either source of names, so it comes back as the decimal 16385.
  EXPECT_NE(text.find("SYSCALLVS 16385 0 0 5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SYSCALL given 0 0\n"), std::string::npos) << text;

  files["dir/main.s"] = ".include \"main.s\"\n";
  EXPECT_THROW(assembleFile("dir/main.s", options), AsmError);  // nested too deep, not endless
  files["dir/main.s"] = ".include \"gone.s\"\n";
  EXPECT_THROW(assembleFile("dir/main.s", options), AsmError);
}

// The id that function 0's n-th instruction, a SYSCALL, carries.
int32_t syscallId(const Image& image, size_t n = 0) {
  // The step of 5 bytes holds only if the instructions before the n-th are SYSCALLs as well. The
  // id is stored high byte first, so 0x2F 0x20 reads as 0x2F20.
  const size_t at = image.at.at("code0") + 5 * n;  // opcode, id, argument count, result flag
  EXPECT_EQ(image.bytes.at(at), script::SYSCALL);
  return image.bytes.at(at + 1) << 8 | image.bytes.at(at + 2);
}

TEST(Etfasm, RegistryNamesCallNativesAndDotNativeLinesWin) {
  Options options;
  options.natives = registryNames();
  ASSERT_EQ(options.natives.id("drawAnimationFrame"), 0x0032);
  // A name that is not an identifier could not be written as an operand, and disassembled text
  // using it would not assemble again.
  for (const auto& [id, name] : options.natives.entries()) EXPECT_TRUE(text::isIdentifier(name)) << name;

  Image byName = assemble(".func f\n  SYSCALL drawAnimationFrame 0 0\n  RET\n", "t.s", options);
  EXPECT_EQ(syscallId(byName), 0x0032);
  EXPECT_NE(disassemble(byName.bytes, options.natives).find("SYSCALL drawAnimationFrame 0 0\n"), std::string::npos);

  // a source's own name for a registry name's id, and its own id for a registry name
  const std::string source =
      ".native draw_frame 0x0032\n.native drawAnimationStep 0x2F20\n"
      ".func f\n  SYSCALL draw_frame 0 0\n  SYSCALL drawAnimationStep 0 0\n  SYSCALL 0x0033 0 0\n  RET\n";
  Image own = assemble(source, "t.s", options);
  EXPECT_EQ(syscallId(own, 0), 0x0032);
  EXPECT_EQ(syscallId(own, 1), 0x2F20);
  // shown by the registry's name where it still means the id, else by number; it reads back the same
  std::filesystem::path file = "t.s";
  // readNatives works from a path, so the reader hands it the source text whatever path it is
  // asked for.
  Options fromFile = options;
  fromFile.readFile = [&](const std::filesystem::path&) -> std::optional<std::string> { return source; };
  NativeNames names = readNatives(file, fromFile);
  std::string text = disassemble(own.bytes, names);
  // 0x0033 must appear as 51: the source has given drawAnimationStep to 0x2F20, so that name would
  // assemble to the wrong id.
  EXPECT_NE(text.find("SYSCALL drawAnimationFrame 0 0\n  SYSCALL drawAnimationStep 0 0\n  SYSCALL 51 0 0\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(assemble(text, "back.s", Options{names, {}}).bytes, own.bytes);

  for (const char* bad : {".func f\n  SYSCALL drawAnimationFrme 0 0\n",
                          ".native drawAnimationFrame 0x2F20\n.native drawAnimationFrame 0x2F21\n.func f\n"}) {
    try {
      assemble(bad, "t.s", options);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const AsmError& e) {
      EXPECT_EQ(e.line(), 2) << e.what();
    }
  }
}

TEST(Etfasm, BundleFileNamesAndGzip) {
  EXPECT_EQ(bundleFileName("game_init"), "game_init_NewUI_AndroidLarge.etf.gz");
  std::vector<uint8_t> bytes = assemble(".func f\n  RET\n").bytes;
  EXPECT_EQ(core::GzipInflater::gunzip(gzip(bytes)), bytes);
}

TEST(Etfasm, ProgramAssemblesBundlesAndDisassembles) {
  test::TempDir dir;
  const auto& d = dir.path();
  {
    std::ofstream(d / "game_init.s") << ".include \"n.s\"\n.func init export\n  SYSCALL hello 0 0\n  RET\n";
    std::ofstream(d / "n.s") << ".native hello 0x2F10\n";
    std::ofstream(d / "bad.s") << ".func f\n  RET 1\n";
  }
  const std::string tool = QXN_ETFASM;
  auto log = d / "log.txt";
  ASSERT_EQ(test::runProcess({tool, (d / "game_init.s").string()}, log), 0) << test::readText(log);
  // The test does not create directory b; the tool has to.
  ASSERT_EQ(test::runProcess({tool, "--bundle", (d / "b").string(), (d / "game_init.s").string()}, log), 0);
  auto gz = d / "b" / "game_init_NewUI_AndroidLarge.etf.gz";
  ASSERT_TRUE(std::filesystem::exists(gz));
  ASSERT_EQ(test::runProcess({tool, "-d", "--natives", (d / "n.s").string(), "-o", (d / "back.s").string(),
                              gz.string()},
                             log),
            0)
      << test::readText(log);
  // The "export" on the .func line comes back as a separate .export line, and the name hello is
  // known only through --natives, since the file stores just the id.
  EXPECT_EQ(test::readText(d / "back.s"),
            ".func init\n  SYSCALL hello 0 0\n  RET\n.end\n.export \"init\" init\n");
  // Clearing the log ensures that the message found below comes from the failing run.
  std::filesystem::remove(log);
  EXPECT_EQ(test::runProcess({tool, (d / "bad.s").string()}, log), 1);
  EXPECT_NE(test::readText(log).find("bad.s:2: RET takes 0 operands"), std::string::npos) << test::readText(log);
}

TEST(Etfasm, ProgramKnowsTheRegistryNames) {
  test::TempDir dir;
  const auto& d = dir.path();
  // Puts the tool's path ahead of the arguments, returns the exit status and hands back the log
  // text of this run alone.
  auto run = [&](std::vector<std::string> args, std::string& output) {
    args.insert(args.begin(), QXN_ETFASM);
    std::filesystem::remove(d / "log.txt");
    int rc = test::runProcess(args, d / "log.txt");
    output = test::readText(d / "log.txt");
    return rc;
  };
  std::string output;
  std::ofstream(d / "bad.s") << ".func f\n  SYSCALL drawAnimationFrame 0 0\n  SYSCALL unknownName 0 0\n  RET\n";
  EXPECT_EQ(run({(d / "bad.s").string()}, output), 1);
  EXPECT_NE(output.find("bad.s:3: unknown native 'unknownName'"), std::string::npos) << output;

  std::ofstream(d / "calls.s") << ".func f\n  SYSCALL drawAnimationFrame 0 0\n  RET\n";
  ASSERT_EQ(run({(d / "calls.s").string()}, output), 0) << output;
  // Without -o the run above wrote calls.etf beside its source, which is the file read here.
  ASSERT_EQ(run({"-d", (d / "calls.etf").string()}, output), 0) << output;
  EXPECT_NE(output.find("SYSCALL drawAnimationFrame 0 0\n"), std::string::npos) << output;

  // the list reads back as .native lines, one per registered id
  ASSERT_EQ(run({"--list-natives"}, output), 0) << output;
  EXPECT_NE(output.find(".native drawAnimationFrame 0x0032\n"), std::string::npos);
  Options reader;
  reader.readFile = [&](const std::filesystem::path&) { return std::optional<std::string>(output); };
  // The reader's options start with no names, so equal entries can only have come from the printed
  // list.
  EXPECT_EQ(readNatives("list.s", reader).entries(), registryNames().entries());
}

}  // namespace
}  // namespace qxn::etfasm
