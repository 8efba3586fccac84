#include "app/gui/gui_main.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <QApplication>

#include "app/gui/form1.h"
#include "app/gui/qt_settings_store.h"
#include "app/gui/window_dialogs.h"

namespace talvorin::gui {
namespace {

// The window a termination signal stops the run of.
std::atomic<Form1*> signal_window{nullptr};

void OnWindowTerminationSignal(int sig) {
  if (Form1* window = signal_window.load()) window->AbandonRun();
  ::_exit(128 + sig);
}

// Installs the handlers for the lifetime of the object.
class TerminationHandlers {
 public:
  explicit TerminationHandlers(Form1& window) {
    signal_window.store(&window);
    struct sigaction action {};
    action.sa_handler = OnWindowTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
  }
  ~TerminationHandlers() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
    signal_window.store(nullptr);
  }
  TerminationHandlers(const TerminationHandlers&) = delete;
  TerminationHandlers& operator=(const TerminationHandlers&) = delete;
};

}  // namespace

int RunWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Zandrel"));
  QApplication::setApplicationName(QStringLiteral("Talvorin"));
  QtSettingsStore settings;
  QtWindowDialogs dialogs;
  Form1 window(settings, dialogs, QCoreApplication::applicationDirPath().toStdString());
  TerminationHandlers handlers(window);
  if (!window.Form_Load()) return 1;
  window.show();
  return QApplication::exec();
}

}  // namespace talvorin::gui
