#include "app/gui/window_dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

#include "core/folder_browser.h"

namespace talvorin::gui {

Answer QtWindowDialogs::MessageBox(QWidget* owner, const std::string& text, Buttons buttons,
                                   Icon icon, const std::string& title) {
  QMessageBox box(owner);
  box.setWindowTitle(QString::fromStdString(title));
  box.setText(QString::fromStdString(text));
  box.setTextFormat(Qt::PlainText);
  box.setIcon(icon == Icon::kExclamation ? QMessageBox::Warning : QMessageBox::NoIcon);
  if (buttons == Buttons::kYesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  const int pressed = box.exec();
  if (buttons == Buttons::kYesNo) return pressed == QMessageBox::Yes ? Answer::kYes : Answer::kNo;
  return Answer::kOk;
}

std::string QtWindowDialogs::InputBox(QWidget* owner, const std::string& prompt,
                                      const std::string& title,
                                      const std::string& default_answer) {
  bool ok = false;
  const QString answer =
      QInputDialog::getText(owner, QString::fromStdString(title), QString::fromStdString(prompt),
                            QLineEdit::Normal, QString::fromStdString(default_answer), &ok);
  return ok ? answer.toStdString() : std::string();
}

std::string QtWindowDialogs::BrowseForFolder(QWidget* owner, const std::string& title,
                                             const std::string& start_folder) {
  // A start folder that does not exist leaves the dialog at its own default.
  const QString start = QString::fromStdString(start_folder);
  const QString open_at = !start.isEmpty() && QFileInfo(start).isDir() ? start : QString();
  const QString chosen = QFileDialog::getExistingDirectory(
      owner, QString::fromStdString(title), open_at, QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return {};
  return BrowsedFolderForm(QDir::fromNativeSeparators(chosen).toStdString());
}

std::vector<std::string> WindowDialogs::ShowOpen(QWidget* /*owner*/, const FileOpenRequest& /*request*/) {
  return {};
}

void WindowDialogs::OpenFolder(QWidget* /*owner*/, const std::string& /*folder*/) {}

std::vector<std::string> QtWindowDialogs::ShowOpen(QWidget* owner, const FileOpenRequest& request) {
  QStringList filters;
  for (const std::string& filter : NameFiltersOf(request.filter)) {
    filters << QString::fromStdString(filter);
  }
  QFileDialog dialog(owner, QString::fromStdString(request.title));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters(filters);
  if (!request.file_name.empty()) dialog.selectFile(QString::fromStdString(request.file_name));
  if (dialog.exec() != QDialog::Accepted) return {};
  std::vector<std::string> picked;
  for (const QString& path : dialog.selectedFiles()) {
    picked.push_back(QDir::fromNativeSeparators(path).toStdString());
  }
  return FileDialogResult(picked);
}

void QtWindowDialogs::OpenFolder(QWidget* /*owner*/, const std::string& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

}  // namespace talvorin::gui
