// The window program: shows the main window and runs its event loop.
#pragma once

namespace talvorin::gui {

// Creates the application object, loads and shows MainWindow and returns the
// exit status when the window is closed.
int RunWindow(int argc, char** argv);

}  // namespace talvorin::gui
