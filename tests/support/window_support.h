// What every test of the Qt window needs: one offscreen application object
// for the whole test program, and dialogs that answer from a script.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/control_roles.h"
#include "app/gui/window_dialogs.h"

namespace talvorin::gui {
class MainWindow;
}

namespace talvorin::gui::testing {

// Writes the offscreen platform's screen configuration to a file of its own
// and returns the file's path.
std::string WriteScreenConfig();

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A desktop-sized screen at 96 DPI: the offscreen platform's own 800 x
    // 600 would cap the window's size.
    static const std::string config = WriteScreenConfig();
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 0);
    static int argc = 1;
    static char name[] = "talvorin-test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    std::remove(config.c_str());  // read by now
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};
// Registered once per test program, whichever test files include this.
inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The window's control named `name`, found as the user-facing code knows it:
// by its object name. Fails the test when there is none of that type.
template <class T>
T* Control(const QWidget& window, const char* name) {
  T* control = window.template findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(control, nullptr) << "no control " << name;
  return control;
}

// The control playing `role`, found by the object name kControlRoles gives it.
template <class T>
T* Control(const QWidget& window, Role role) {
  const std::string_view name = ControlName(role);
  return Control<T>(window, std::string(name).c_str());
}

// Runs the window's events until the run it has going (on its own thread)
// has ended and the window has shown everything the run told it.
void WaitForRun(const MainWindow& window);

struct Shown {
  std::string text;
  Buttons buttons;
  Icon icon;
  std::string title;
};

// Records every dialog and answers from the fields below instead of
// blocking: Yes/No questions from `answers` (No when it is empty), input
// boxes with `input_answer`, the folder dialog with `folder_answer`, the
// file dialog with `picked`.
class ScriptedDialogs : public WindowDialogs {
 public:
  Answer MessageBox(QWidget* owner, const std::string& text, Buttons buttons, Icon icon,
                    const std::string& title) override;
  std::string InputBox(QWidget* owner, const std::string& prompt, const std::string& title,
                       const std::string& default_answer) override;
  std::string BrowseForFolder(QWidget* owner, const std::string& title,
                              const std::string& start_folder) override;
  std::vector<std::string> ShowOpen(QWidget* owner, const FileOpenRequest& request) override;
  void OpenFolder(QWidget* owner, const std::string& folder) override;
  void ShowReports(QWidget* owner, const std::vector<std::string>& reports) override;
  // Records what the Options dialog was given; answers with `options_answer`
  // (OK) when set, else as if cancelled.
  bool EditOptions(QWidget* owner, ScriptOptions& options) override;

  std::vector<Shown> shown;
  std::vector<std::string> texts;  // the texts of `shown`
  std::function<void(const std::string&)> on_message;
  std::deque<Answer> answers;
  std::vector<std::string> input_defaults;
  std::string input_answer;
  std::vector<std::string> browsed;  // title + "|" + start folder
  std::function<void()> on_browse;   // runs as the folder dialog would open
  std::string folder_answer;
  std::vector<std::string> picked;
  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> report_lists;  // as ShowReports was given them
  std::vector<ScriptOptions> options_given;
  std::optional<ScriptOptions> options_answer;
};

}  // namespace talvorin::gui::testing
