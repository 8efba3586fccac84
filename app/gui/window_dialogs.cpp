/*
 * Builds and runs the window's modal dialogs with Qt widgets: message and input boxes, folder and
 * file pickers, an error report viewer and the script options form. The base WindowDialogs members
 * show nothing and return empty or false, while QtWindowDialogs overrides them with real dialogs,
 * so callers depend only on the base interface. Each dialog runs through exec(), and its result is
 * turned into plain std::string values whose paths use forward slashes. The options form checks
 * its values with ScriptOptionsProblem and closes as accepted only when no problem is found.
 */
#include "app/gui/window_dialogs.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QDesktopServices>
#include <QDialog>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

#include "core/folder_browser.h"
#include "core/slide_selection.h"
#include "core/work_text.h"
#include "session/session.h"

namespace talvorin::gui {
namespace {

// A message box is at least this many average characters wide, and wider
// than its caption by this many, so that no window manager shortens it.
constexpr int kMessageBoxMinimumChars = 40;
constexpr int kCaptionAllowanceChars = 16;

}  // namespace

// Replaces "\r\n" first so that each pair becomes a single break rather than two, then turns any
// lone "\r" into "\n".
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
  // Only the exclamation icon maps to a Qt icon; every other Icon value shows no icon.
  box->setIcon(icon == Icon::kExclamation ? QMessageBox::Warning : QMessageBox::NoIcon);
  if (buttons == Buttons::kYesNo) {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Yes is the default button, so pressing Enter answers Yes.
    box->setDefaultButton(QMessageBox::Yes);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
  }
  // QMessageBox sizes itself to its text and ignores a minimum width of its
  // own; a spacer across its grid holds it open.
  const QFontMetrics metrics(box->font());
  // With an average character width of 7 px, the floor is 280 px and the title term is the title's
  // width plus 112 px; a 200 px title gives max(280, 312) = 312.
  const int minimum = std::max(metrics.averageCharWidth() * kMessageBoxMinimumChars,
                               metrics.horizontalAdvance(box->windowTitle()) +
                                   metrics.averageCharWidth() * kCaptionAllowanceChars);
  // The spacer takes a new bottom row spanning every column. If the box's layout is not a grid, no
  // spacer is added and the box keeps Qt's own width.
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
  // exec() returns the pressed standard button, so closing a Yes/No box any other way than Yes
  // (Escape, for example) counts as No. An OK box always reports Ok.
  if (buttons == Buttons::kYesNo) return pressed == QMessageBox::Yes ? Answer::kYes : Answer::kNo;
  return Answer::kOk;
}

std::string QtWindowDialogs::InputBox(QWidget* owner, const std::string& prompt,
                                      const std::string& title,
                                      const std::string& default_answer) {
  const std::unique_ptr<QInputDialog> box = MakeInputBox(owner, prompt, title, default_answer);
  // Cancelling and accepting an empty answer both return an empty string, so the caller cannot
  // tell the two apart.
  if (box->exec() != QDialog::Accepted) return {};
  return box->textValue().toStdString();
}

std::string QtWindowDialogs::BrowseForFolder(QWidget* owner, const std::string& title,
                                             const std::string& start_folder) {
  // A start folder that does not exist leaves the dialog at its own default.
  const QString start = QString::fromStdString(start_folder);
  // An empty QString lets the dialog choose its own starting folder.
  const QString open_at = !start.isEmpty() && QFileInfo(start).isDir() ? start : QString();
  const QString chosen = QFileDialog::getExistingDirectory(
      owner, QString::fromStdString(title), open_at, QFileDialog::ShowDirsOnly);
  // A cancelled dialog returns an empty path.
  if (chosen.isEmpty()) return {};
  // Separators are turned into forward slashes before BrowsedFolderForm shapes the result.
  return BrowsedFolderForm(QDir::fromNativeSeparators(chosen).toStdString());
}

// The base versions show nothing: opening returns no files and OpenFolder does nothing.
// QtWindowDialogs overrides them with real dialogs.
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
  // A suggested file name is preselected only when the request carries one.
  if (!request.file_name.empty()) dialog.selectFile(QString::fromStdString(request.file_name));
  // A cancelled dialog returns an empty list at once, without passing through FileDialogResult.
  if (dialog.exec() != QDialog::Accepted) return {};
  std::vector<std::string> picked;
  for (const QString& path : dialog.selectedFiles()) {
    picked.push_back(QDir::fromNativeSeparators(path).toStdString());
  }
  // The picked paths, already using forward slashes, go through FileDialogResult before they are
  // returned.
  return FileDialogResult(picked);
}

void WindowDialogs::ShowReports(QWidget* /*owner*/, const std::vector<std::string>& /*reports*/) {}

// Joins the reports with a blank line, forty dashes and another blank line between each pair. For
// reports "A" and "B" the text is "A\n\n" plus the dashes plus "\n\nB". A single report has no
// separator, and no reports give empty text.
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
  // The title counts the reports, for example "Error Reports (3)".
  dialog.setWindowTitle(QStringLiteral("Error Reports (%1)").arg(reports.size()));
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QPlainTextEdit(ReportsText(reports), &dialog);
  list->setReadOnly(true);
  list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  // Close carries the reject role, so only rejected needs to be connected to close the dialog.
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  const QFontMetrics metrics(dialog.font());
  // The dialog opens about 80 average characters wide and 24 lines tall.
  dialog.resize(metrics.averageCharWidth() * 80, metrics.height() * 24);
  dialog.exec();
}

bool WindowDialogs::EditOptions(QWidget* /*owner*/, ScriptOptions& /*options*/) { return false; }

bool QtWindowDialogs::EditOptions(QWidget* owner, ScriptOptions& options) {
  OptionsDialog dialog(owner, options);
  if (dialog.exec() != QDialog::Accepted) return false;
  options = dialog.Values();
  return true;
}

// Returns an empty string when the options are usable; otherwise it returns one message for the
// first problem found. Slides are checked before the pronunciation list, and empty fields are not
// checked.
std::string ScriptOptionsProblem(const ScriptOptions& options) {
  if (!options.slides.empty()) {
    std::string reason;
    if (!SlideSelection::Parse(options.slides, reason)) {
      return "Slides to read: '" + options.slides + "' is no list of slides (" + reason + ").";
    }
  }
  if (!options.pronunciation_list.empty()) {
    try {
      (void)Session::CheckPronunciationList(options.pronunciation_list);
    } catch (const std::exception& e) {
      // The text of any std::exception thrown by the check becomes the message.
      return std::string("Pronunciation list: ") + e.what();
    }
  }
  return {};
}

OptionsDialog::OptionsDialog(QWidget* owner, const ScriptOptions& options) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Options"));
  setObjectName(QStringLiteral("OptionsDialog"));
  auto* form = new QFormLayout;
  list_ = new QLineEdit(QString::fromStdString(options.pronunciation_list), this);
  list_->setObjectName(QStringLiteral("PronunciationList"));
  list_->setPlaceholderText(QStringLiteral("~/.config/talvorin/pronunciation.txt, when it exists"));
  auto* browse = new QPushButton(QStringLiteral("Browse..."), this);
  connect(browse, &QPushButton::clicked, this, [this] {
    // Browsing starts in the home folder when the field is empty; otherwise it starts in the
    // folder of the current path.
    const QString start = list_->text().isEmpty() ? QDir::homePath() : QFileInfo(list_->text()).path();
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Pronunciation List"), start,
        QStringLiteral("Text files (*.txt);;All files (*)"));
    if (!chosen.isEmpty()) list_->setText(chosen);
  });
  auto* list_row = new QHBoxLayout;
  list_row->addWidget(list_, 1);
  list_row->addWidget(browse);
  form->addRow(QStringLiteral("Pronunciation list:"), list_row);
  pause_ = new QDoubleSpinBox(this);
  pause_->setObjectName(QStringLiteral("SlidePause"));
  // The pause is edited in seconds with two decimals, although it is stored in milliseconds; its
  // upper bound is kMaxPauseMilliseconds divided by 1000.
  pause_->setRange(0, kMaxPauseMilliseconds / 1000.0);
  pause_->setDecimals(2);
  pause_->setSingleStep(0.5);
  pause_->setSuffix(QStringLiteral(" s"));
  pause_->setValue(options.slide_pause_ms / 1000.0);
  form->addRow(QStringLiteral("Pause between slides:"), pause_);
  slides_ = new QLineEdit(QString::fromStdString(options.slides), this);
  slides_->setObjectName(QStringLiteral("Slides"));
  slides_->setPlaceholderText(QStringLiteral("all; or by number, such as 1-5,8"));
  form->addRow(QStringLiteral("Slides to read:"), slides_);
  skip_hidden_ = new QCheckBox(QStringLiteral("Leave out hidden slides"), this);
  skip_hidden_->setObjectName(QStringLiteral("SkipHidden"));
  skip_hidden_->setChecked(options.skip_hidden);
  form->addRow(QString(), skip_hidden_);
  transcript_ = new QComboBox(this);
  transcript_->setObjectName(QStringLiteral("Transcript"));
  const std::pair<TranscriptFormat, const char*> formats[] = {
      {TranscriptFormat::kNone, "None"},
      {TranscriptFormat::kVtt, "WebVTT (.vtt)"},
      {TranscriptFormat::kSrt, "SubRip (.srt)"},
      {TranscriptFormat::kLrc, "LRC (.lrc)"},
  };
  // Each item carries its format as int data, which Values reads back. If no format matches the
  // option, the first item, None, stays selected because adding to an empty combo selects it.
  for (const auto& [format, caption] : formats) {
    transcript_->addItem(QString::fromLatin1(caption), static_cast<int>(format));
    if (format == options.transcript) transcript_->setCurrentIndex(transcript_->count() - 1);
  }
  form->addRow(QStringLiteral("Transcript beside the MP3:"), transcript_);
  auto* note = new QLabel(
      QStringLiteral("[pause] or [pause:N] in a slide's text or notes is one or N seconds "
                     "of silence."),
      this);
  note->setWordWrap(true);
  form->addRow(note);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  const QFontMetrics metrics(font());
  // The dialog is 72 average characters wide, and its height comes from the layout's size hint.
  resize(metrics.averageCharWidth() * 72, sizeHint().height());
}

ScriptOptions OptionsDialog::Values() const {
  ScriptOptions options;
  // Text fields are trimmed, so a field holding only spaces counts as empty.
  options.pronunciation_list = list_->text().trimmed().toStdString();
  // Seconds are rounded to the nearest millisecond: 1.25 s gives 1250, and 0.0004 s gives 0.
  options.slide_pause_ms = static_cast<int>(std::lround(pause_->value() * 1000));
  options.slides = slides_->text().trimmed().toStdString();
  options.skip_hidden = skip_hidden_->isChecked();
  options.transcript = static_cast<TranscriptFormat>(transcript_->currentData().toInt());
  return options;
}

// OK with unusable values shows a warning and keeps the dialog open. Cancel goes through reject
// and skips the check.
void OptionsDialog::accept() {
  const std::string problem = ScriptOptionsProblem(Values());
  if (!problem.empty()) {
    QMessageBox::warning(this, QStringLiteral("Options"), QString::fromStdString(problem));
    return;
  }
  QDialog::accept();
}

void QtWindowDialogs::OpenFolder(QWidget* /*owner*/, const std::string& folder) {
  // Hands the folder to the desktop's default handler as a local file URL; the owner is not used.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

}  // namespace talvorin::gui
