// tonebrook-service-menu CLIENT OUTPUT: writes the Dolphin service menu that runs CLIENT, the
// same text the installer writes into a home, for the package to install system-wide. A home's
// own menu has the same file name, so Dolphin shows one of them, the home's.
#include <fstream>
#include <iostream>

#include "installer/entry_texts.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tonebrook-service-menu CLIENT OUTPUT\n";
    return 2;
  }
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << host::serviceMenuText(argv[1]);
  output.close();
  if (!output) {
    std::cerr << "tonebrook-service-menu: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
