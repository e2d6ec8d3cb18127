// democontent OUTDIR [SERVERDIR]: writes the demo world's binary files (map package, image sets, animation files)
// into OUTDIR, which the mirror serves, and the files only the game server sends into SERVERDIR.
#include <exception>
#include <iostream>

#include "tools/democontent/demo_content.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: democontent OUTDIR [SERVERDIR]\n";
    return 2;
  }
  try {
    qxn::democontent::writeDemoFiles(argv[1]);
    if (argc == 3) qxn::democontent::writeServerFiles(argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "democontent: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
