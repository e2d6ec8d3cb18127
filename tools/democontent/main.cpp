// democontent OUTDIR: writes the demo world's binary files (map package, image sets, animation files) there.
#include <exception>
#include <iostream>

#include "tools/democontent/demo_content.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: democontent OUTDIR\n";
    return 2;
  }
  try {
    qxn::democontent::writeDemoFiles(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "democontent: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
