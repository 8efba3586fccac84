#include "app/gui/gui_main.h"

#include <QApplication>

#include "app/data_folder.h"
#include "app/gui/main_window.h"
#include "app/gui/qt_settings_store.h"
#include "app/gui/window_dialogs.h"
#include "session/signal_ending.h"
#include "util/scope_guard.h"

namespace talvorin::gui {

bool ShowWindow(MainWindow& window, const std::vector<std::string>& files) {
  if (!window.Load()) return false;
  if (!files.empty()) window.OpenFiles(files);
  window.show();
  return true;
}

int RunWindow(int argc, char** argv, const std::vector<std::string>& files) {
  // Installed before the toolkit starts its threads, which so never take a
  // termination signal; the window is reached once it exists.
  SignalEnding ending(nullptr);
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Zandrel"));
  QApplication::setApplicationName(QStringLiteral("Talvorin"));
  QtSettingsStore settings;
  QtWindowDialogs dialogs;
  MainWindow window(settings, dialogs, DataFolder(QCoreApplication::applicationDirPath().toStdString()));
  // A termination signal stops a run in progress before the program ends,
  // for as long as the window is there.
  ending.SetAbandon([&window] { window.AbandonRun(); });
  const ScopeGuard release([&ending] { ending.SetAbandon({}); });
  if (!ShowWindow(window, files)) return 1;
  return QApplication::exec();
}

}  // namespace talvorin::gui
