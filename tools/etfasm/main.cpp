// etfasm: assembles script sources into compiled script files, or shows a compiled file as source.
//   etfasm [-o OUT] [--gz] FILE.s                 OUT defaults to FILE.etf (FILE.etf.gz with --gz)
//   etfasm --bundle DIR FILE.s ...                writes DIR/<FILE>_NewUI_AndroidLarge.etf.gz for each source
//   etfasm -d [-o OUT] FILE.etf|FILE.etf.gz       the source text, to OUT or standard output
//   etfasm --list-natives                         the native names as ".native NAME 0xID" lines, by id
// SYSCALL operands may name any native the client registers (natives::install()), by its registry name.
// Options: --natives FILE (a source of .native lines: names over the registry's).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/gzip_inflater.h"
#include "tools/etfasm/assembler.h"
#include "tools/etfasm/registry_names.h"

namespace fs = std::filesystem;
using namespace qxn::etfasm;

namespace {

int usage() {
  std::cerr << "usage: etfasm [-o OUT] [--gz] FILE.s\n"
               "       etfasm --bundle DIR FILE.s ...\n"
               "       etfasm -d [-o OUT] FILE.etf[.gz]\n"
               "       etfasm --list-natives\n"
               "options: --natives FILE   .native lines (names over the registry's)\n";
  return 2;
}

std::vector<uint8_t> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error(p.string() + ": cannot read");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Written to a temporary sibling and moved over the target.
void writeBytes(const fs::path& p, const void* data, size_t size) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error(tmp.string() + ": cannot write");
  }
  fs::rename(tmp, p);
}

std::string hex4(uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", id);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool disasm = false, gz = false, list = false;
  std::string out, bundle, natives;
  std::vector<std::string> inputs;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::runtime_error(a + " needs a value");
      return args[++i];
    };
    try {
      if (a == "-d") disasm = true;
      else if (a == "--gz") gz = true;
      else if (a == "-o") out = value();
      else if (a == "--bundle") bundle = value();
      else if (a == "--natives") natives = value();
      else if (a == "--list-natives") list = true;
      else if (a == "-h" || a == "--help") return usage(), 0;
      else if (!a.empty() && a[0] == '-') return usage();
      else inputs.push_back(a);
    } catch (const std::exception& e) {
      std::cerr << "etfasm: " << e.what() << "\n";
      return usage();
    }
  }
  if (list ? !inputs.empty() || disasm || !bundle.empty() || !out.empty()
           : inputs.empty() || (inputs.size() > 1 && bundle.empty()) || (!bundle.empty() && (disasm || !out.empty()))) {
    return usage();
  }
  try {
    Options options;
    options.natives = registryNames();
    if (!natives.empty()) options.natives = readNatives(natives, options);
    if (list) {
      for (const auto& [id, name] : options.natives.entries()) {
        std::cout << ".native " << name << " " << hex4(id) << "\n";
      }
      return 0;
    }
    if (disasm) {
      std::vector<uint8_t> bytes = readBytes(inputs[0]);
      if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) bytes = qxn::core::GzipInflater::gunzip(bytes);
      std::string text = disassemble(bytes, options.natives);
      if (out.empty()) std::cout << text;
      else writeBytes(out, text.data(), text.size());
      return 0;
    }
    for (const std::string& input : inputs) {
      Image image = assembleFile(input, options);
      fs::path target;
      bool zip = gz;
      if (!bundle.empty()) {
        target = fs::path(bundle) / bundleFileName(fs::path(input).stem().string());
        zip = true;
      } else if (!out.empty()) {
        target = out;
      } else {
        target = fs::path(input).replace_extension(gz ? ".etf.gz" : ".etf");
      }
      if (zip) {
        std::vector<uint8_t> packed = gzip(image.bytes);
        writeBytes(target, packed.data(), packed.size());
      } else {
        writeBytes(target, image.bytes.data(), image.bytes.size());
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "etfasm: " << e.what() << "\n";
    return 1;
  }
}
