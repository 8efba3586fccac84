// The window program: shows the main window and runs its event loop.
#pragma once

#include <string>
#include <vector>

namespace talvorin::gui {

class MainWindow;

// Loads `window` and shows it, with `files` added to its list as dropped
// files are (a folder with its tree; a path that does not exist is left
// out). False, with nothing shown, when the load sequence ends the program.
bool ShowWindow(MainWindow& window, const std::vector<std::string>& files);

// Creates the application object, shows MainWindow with `files` in its list
// and returns the exit status when the window is closed.
int RunWindow(int argc, char** argv, const std::vector<std::string>& files = {});

}  // namespace talvorin::gui
