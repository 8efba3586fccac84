/*
 * Implements the Qt test helpers. WriteScreenConfig writes a screen configuration file for the
 * offscreen platform. WaitForRun spins the event loop until the window's run ends. ScriptedDialogs
 * overrides every dialog: each override records its arguments in public vectors and returns a
 * preset answer instead of opening a window.
 */
#include "support/window_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QCoreApplication>

#include "app/gui/main_window.h"
#include "filelist/adding_files.h"

namespace talvorin::gui::testing {

std::string WriteScreenConfig() {
  // The process id in the name keeps test programs running at once from sharing or removing each
  // other's file.
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("talvorin-test-screen-" + std::to_string(::getpid()) + ".json"))
          .string();
  std::ofstream(path) << R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920, )"
                         R"("height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  return path;
}

// Each pass handles events for at most 20 ms, so RunActive is checked again often. The last call
// delivers what the run posted just before it ended.
void WaitForRun(const MainWindow& window) {
  while (window.RunActive()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // What the run handed on before it ended.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

Answer ScriptedDialogs::MessageBox(QWidget*, const std::string& text, Buttons buttons, Icon icon,
                                   const std::string& title) {
  shown.push_back({text, buttons, icon, title});
  texts.push_back(text);
  if (on_message) on_message(text);
  // Only Yes/No boxes consume a queued answer; every other box answers kOk.
  if (buttons != Buttons::kYesNo) return Answer::kOk;
  if (answers.empty()) return Answer::kNo;
  const Answer answer = answers.front();
  answers.pop_front();
  return answer;
}

std::string ScriptedDialogs::InputBox(QWidget*, const std::string&, const std::string&,
                                      const std::string& default_answer) {
  input_defaults.push_back(default_answer);
  // Every input box gets the same input_answer, whatever its prompt.
  return input_answer;
}

std::string ScriptedDialogs::BrowseForFolder(QWidget*, const std::string& title,
                                             const std::string& start_folder) {
  browsed.push_back(title + "|" + start_folder);
  if (on_browse) on_browse();
  return folder_answer;
}

std::vector<std::string> ScriptedDialogs::ShowOpen(QWidget*, const FileOpenRequest&) {
  // The scripted paths in `picked` go through FileDialogResult, as a real dialog's choice would.
  return FileDialogResult(picked);
}

void ScriptedDialogs::OpenFolder(QWidget*, const std::string& folder) { opened.push_back(folder); }

void ScriptedDialogs::ShowReports(QWidget*, const std::vector<std::string>& reports) {
  report_lists.push_back(reports);
}

bool ScriptedDialogs::EditOptions(QWidget*, ScriptOptions& options) {
  // The options are recorded as given, before the preset answer overwrites them.
  options_given.push_back(options);
  if (!options_answer) return false;
  options = *options_answer;
  return true;
}

}  // namespace talvorin::gui::testing
