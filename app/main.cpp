#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "session/worker_entry.h"
#ifdef TALVORIN_WITH_GUI
#include "app/gui/gui_main.h"
#endif

// No arguments open the window; any argument runs a headless command, which
// needs no display and creates no window-system object.
int main(int argc, char** argv) {
  // Writing past a file-size limit fails with EFBIG and is reported like
  // any other write failure, instead of killing the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // The zip library turns every entry's time into local time: without TZ,
  // the C library looks at /etc/localtime again each time (a presentation
  // of 100,000 slides costs 100,000 system calls). Set to the file the
  // system uses anyway, it is read once.
  setenv("TZ", ":/etc/localtime", /*overwrite=*/0);
  if (talvorin::IsHelperProcessCall(argc, argv)) return talvorin::RunHelperProcess(argc, argv);
#ifdef TALVORIN_WITH_GUI
  // `talvorin FILE...` (a file manager's "Open with") opens the window with
  // those files in its list.
  const std::vector<std::string> files = talvorin::FilesToOpen(argc, argv);
  if (argc <= 1 || !files.empty()) {
    // Without a display Qt would abort; say what can be done instead.
    const bool has_display = std::getenv("DISPLAY") != nullptr ||
                             std::getenv("WAYLAND_DISPLAY") != nullptr ||
                             std::getenv("QT_QPA_PLATFORM") != nullptr;
    if (has_display) return talvorin::gui::RunWindow(argc, argv, files);
    if (!files.empty()) {
      std::cerr << "talvorin: no display for the window (DISPLAY is not set); "
                   "'talvorin convert FILE...' converts without one\n";
      return 2;
    }
    std::cerr << "talvorin: no display for the window (DISPLAY is not set); "
                 "the headless commands need none:\n";
  }
#endif
  std::ios::sync_with_stdio(false);
  return talvorin::RunCli(argc, argv, std::cout, std::cerr);
}
