// The modal dialogs the main window opens, behind an interface so that tests
// can answer them without a real modal dialog.
#pragma once

#include <string>
#include <vector>

#include "core/file_dialog.h"
#include "core/run_choices.h"
#include "app/ui_port.h"

#include <memory>

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QInputDialog;
class QLineEdit;
class QMessageBox;
class QWidget;

namespace talvorin::gui {

// What the "Options..." dialog chooses for the spoken script; the window
// keeps it in the settings.
struct ScriptOptions {
  std::string pronunciation_list;  // a file's path; empty: the user's default list
  int slide_pause_ms = 0;          // silence between slides, 0-10,000
  std::string slides;              // as typed ("1-5,8"); empty: every slide
  bool skip_hidden = false;
  TranscriptFormat transcript = TranscriptFormat::kNone;  // beside each result
  bool operator==(const ScriptOptions&) const = default;
};

// What keeps `options` from being used, as the dialog tells it; empty when
// nothing does.
std::string ScriptOptionsProblem(const ScriptOptions& options);

// The "Options..." dialog: the pronunciation list (with a file chooser),
// the pause between slides, the slides read, whether hidden ones are left
// out, and the transcript beside each result. OK refuses, saying why, what ScriptOptionsProblem names.
class OptionsDialog : public QDialog {
 public:
  OptionsDialog(QWidget* owner, const ScriptOptions& options);
  ScriptOptions Values() const;
  void accept() override;

 private:
  QLineEdit* list_ = nullptr;
  QDoubleSpinBox* pause_ = nullptr;
  QLineEdit* slides_ = nullptr;
  QCheckBox* skip_hidden_ = nullptr;
  QComboBox* transcript_ = nullptr;
};

class WindowDialogs {
 public:
  virtual ~WindowDialogs() = default;
  // Message box over `owner` with `title` as its caption.
  virtual Answer MessageBox(QWidget* owner, const std::string& text, Buttons buttons, Icon icon,
                            const std::string& title) = 0;
  // Returns the typed text, empty text on cancel.
  virtual std::string InputBox(QWidget* owner, const std::string& prompt,
                               const std::string& title, const std::string& default_answer) = 0;
  // Returns the chosen folder in the form of FolderBrowser, empty on cancel.
  virtual std::string BrowseForFolder(QWidget* owner, const std::string& title,
                                      const std::string& start_folder) = 0;
  // File-open dialog over `owner`; the result in the form of
  // FileOpenDialog::ShowOpen, throwing FileNameBufferTooSmall when it does
  // not fit. Unless overridden, answers as if cancelled.
  virtual std::vector<std::string> ShowOpen(QWidget* owner, const FileOpenRequest& request);
  // Opens `folder` in the desktop's file manager. Unless overridden, does
  // nothing.
  virtual void OpenFolder(QWidget* owner, const std::string& folder);
  // Lists the error reports of a run, each as its message box shows it.
  // Unless overridden, shows nothing.
  virtual void ShowReports(QWidget* owner, const std::vector<std::string>& reports);
  // The Options dialog, starting from `options`; true with `options` changed
  // when the user chose OK. Unless overridden, answers as if cancelled.
  virtual bool EditOptions(QWidget* owner, ScriptOptions& options);
};

// The real dialogs: QMessageBox, QInputDialog and QFileDialog; folders open
// through QDesktopServices.
class QtWindowDialogs : public WindowDialogs {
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
  bool EditOptions(QWidget* owner, ScriptOptions& options) override;
};

// The text of the reports' list: each report as DialogText shows it, the
// reports parted by a line.
QString ReportsText(const std::vector<std::string>& reports);

// A dialog's text as Qt shows it: CR LF, a lone CR and a lone LF each
// become one line break, so that texts written for either convention show
// their lines.
QString DialogText(const std::string& text);

// The message box QtWindowDialogs::MessageBox runs, built but not shown. It
// is wide enough for its caption and a short text: a window manager would
// otherwise shorten the caption of a box holding only "Done.".
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* owner, const std::string& text,
                                            Buttons buttons, Icon icon, const std::string& title);
// The input box QtWindowDialogs::InputBox runs, built but not shown.
std::unique_ptr<QInputDialog> MakeInputBox(QWidget* owner, const std::string& prompt,
                                           const std::string& title,
                                           const std::string& default_answer);

}  // namespace talvorin::gui
