#include "app/gui/gui_main.h"

#include <QApplication>

#include <atomic>

#include "app/gui/main_window.h"
#include "app/gui/qt_settings_store.h"
#include "app/gui/window_dialogs.h"
#include "process/termination.h"

namespace talvorin::gui {

int RunWindow(int argc, char** argv) {
  // Installed before the toolkit starts its threads, which so never take a
  // termination signal; the window is reached once it exists.
  std::atomic<MainWindow*> target{nullptr};
  const TerminationHandlers handlers(
      [](void* t) noexcept {
        if (MainWindow* window = static_cast<std::atomic<MainWindow*>*>(t)->load()) {
          window->AbandonRun();
        }
      },
      &target);
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Zandrel"));
  QApplication::setApplicationName(QStringLiteral("Talvorin"));
  QtSettingsStore settings;
  QtWindowDialogs dialogs;
  MainWindow window(settings, dialogs, QCoreApplication::applicationDirPath().toStdString());
  // A termination signal stops a run in progress before the program ends.
  target.store(&window);
  struct Release {
    std::atomic<MainWindow*>& target;
    ~Release() { target.store(nullptr); }
  } release{target};
  if (!window.Load()) return 1;
  window.show();
  return QApplication::exec();
}

}  // namespace talvorin::gui
