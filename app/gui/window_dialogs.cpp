#include "app/gui/window_dialogs.h"

#include <algorithm>

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

#include "core/folder_browser.h"

namespace talvorin::gui {
namespace {

// A message box is at least this many average characters wide, and wider
// than its caption by this many, so that no window manager shortens it.
constexpr int kMessageBoxMinimumChars = 40;
constexpr int kCaptionAllowanceChars = 16;

}  // namespace

QString DialogText(const std::string& text) {
  QString out = QString::fromStdString(text);
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return out;
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* owner, const std::string& text,
                                            Buttons buttons, Icon icon, const std::string& title) {
  auto box = std::make_unique<QMessageBox>(owner);
  box->setWindowTitle(QString::fromStdString(title));
  box->setText(DialogText(text));
  box->setTextFormat(Qt::PlainText);
  box->setIcon(icon == Icon::kExclamation ? QMessageBox::Warning : QMessageBox::NoIcon);
  if (buttons == Buttons::kYesNo) {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::Yes);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
  }
  // QMessageBox sizes itself to its text and ignores a minimum width of its
  // own; a spacer across its grid holds it open.
  const QFontMetrics metrics(box->font());
  const int minimum = std::max(metrics.averageCharWidth() * kMessageBoxMinimumChars,
                               metrics.horizontalAdvance(box->windowTitle()) +
                                   metrics.averageCharWidth() * kCaptionAllowanceChars);
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    grid->addItem(new QSpacerItem(minimum, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  return box;
}

std::unique_ptr<QInputDialog> MakeInputBox(QWidget* owner, const std::string& prompt,
                                           const std::string& title,
                                           const std::string& default_answer) {
  auto box = std::make_unique<QInputDialog>(owner);
  box->setWindowTitle(QString::fromStdString(title));
  box->setLabelText(DialogText(prompt));
  box->setInputMode(QInputDialog::TextInput);
  box->setTextEchoMode(QLineEdit::Normal);
  box->setTextValue(QString::fromStdString(default_answer));
  return box;
}

Answer QtWindowDialogs::MessageBox(QWidget* owner, const std::string& text, Buttons buttons,
                                   Icon icon, const std::string& title) {
  const std::unique_ptr<QMessageBox> box = MakeMessageBox(owner, text, buttons, icon, title);
  const int pressed = box->exec();
  if (buttons == Buttons::kYesNo) return pressed == QMessageBox::Yes ? Answer::kYes : Answer::kNo;
  return Answer::kOk;
}

std::string QtWindowDialogs::InputBox(QWidget* owner, const std::string& prompt,
                                      const std::string& title,
                                      const std::string& default_answer) {
  const std::unique_ptr<QInputDialog> box = MakeInputBox(owner, prompt, title, default_answer);
  if (box->exec() != QDialog::Accepted) return {};
  return box->textValue().toStdString();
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

void WindowDialogs::ShowReports(QWidget* /*owner*/, const std::vector<std::string>& /*reports*/) {}

QString ReportsText(const std::vector<std::string>& reports) {
  QString text;
  for (const std::string& report : reports) {
    if (!text.isEmpty()) text += QStringLiteral("\n\n") + QString(40, QLatin1Char('-')) + "\n\n";
    text += DialogText(report);
  }
  return text;
}

void QtWindowDialogs::ShowReports(QWidget* owner, const std::vector<std::string>& reports) {
  QDialog dialog(owner);
  dialog.setWindowTitle(QStringLiteral("Error Reports (%1)").arg(reports.size()));
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QPlainTextEdit(ReportsText(reports), &dialog);
  list->setReadOnly(true);
  list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  const QFontMetrics metrics(dialog.font());
  dialog.resize(metrics.averageCharWidth() * 80, metrics.height() * 24);
  dialog.exec();
}

void QtWindowDialogs::OpenFolder(QWidget* /*owner*/, const std::string& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

}  // namespace talvorin::gui
