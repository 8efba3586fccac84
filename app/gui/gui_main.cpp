#include "app/gui/gui_main.h"

#include <QApplication>

#include "app/gui/form1.h"
#include "app/gui/qt_settings_store.h"
#include "app/gui/window_dialogs.h"
#include "pipeline/termination.h"

namespace talvorin::gui {

int RunWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Zandrel"));
  QApplication::setApplicationName(QStringLiteral("Talvorin"));
  QtSettingsStore settings;
  QtWindowDialogs dialogs;
  Form1 window(settings, dialogs, QCoreApplication::applicationDirPath().toStdString());
  // A termination signal stops a run in progress before the program ends.
  const TerminationHandlers handlers(
      [](void* w) noexcept { static_cast<Form1*>(w)->AbandonRun(); }, &window);
  if (!window.Form_Load()) return 1;
  window.show();
  return QApplication::exec();
}

}  // namespace talvorin::gui
