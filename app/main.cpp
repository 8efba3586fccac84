#include <iostream>

#include "app/cli.h"
#ifdef TALVORIN_WITH_GUI
#include "app/gui/gui_main.h"
#endif

// No arguments open the window; any argument runs a headless command, which
// needs no display and creates no window-system object.
int main(int argc, char** argv) {
#ifdef TALVORIN_WITH_GUI
  if (argc <= 1) return talvorin::gui::RunWindow(argc, argv);
#endif
  std::ios::sync_with_stdio(false);
  return talvorin::RunCli(argc, argv, std::cout, std::cerr);
}
