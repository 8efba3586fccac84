/*
 * Builds the main window's controls at twip positions scaled to the screen, restores the saved
 * settings through a numbered load sequence, and mirrors the session's file list into the tree
 * through ListViewMirror. A conversion runs on its own thread and reports through
 * WindowRunListener, which keeps progress state under a mutex and posts queued calls to the
 * window. At most one progress update is pending at a time, while a notice blocks the run until
 * the window has shown it. Hover pointers are carried as a property on each control and applied by
 * the window's event filter. The window size is stored in twips on close and restored in Load.
 */
#include "app/gui/main_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QTreeWidget>

#include "core/config.h"
#include "core/error_report.h"
#include "core/step_table.h"
#include "app/progress_text.h"
#include "core/work_text.h"
#include "app/gui/cursor_file.h"
#include "app/gui/window_scale.h"
#include "app/gui/window_dialogs.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin::gui {
namespace {

// How many steps below the window a conversion run and its children work.
constexpr int kRunNiceness = 10;

// The load sequence's report location and the numbers of its statements
// that can fail.
namespace load_step {
constexpr char kLocation[] = "Tessaly2021/08/31.Form1.Form_Load";
// Each number identifies one fallible statement to proc.Step or proc.Test; a later number does not
// mean a later statement.
enum : int {
  kApplySkin = 100,
  kCursorInstalled = 102,
  kLoadCursor = 104,
  kFirstSampleRecord = 108,
  kSecondSampleRecord = 128,
  kTitleAndIcon = 130,
  kFillVoiceList = 132,
  kRestoreVolume = 134,
  kRestoreRate = 136,
  kVolumeCaption = 138,
  kRateCaption = 140,
  kRestoreOutputFolder = 142,
  kRestoreSaveToFolder = 148,
  kRestoreSaveBesideSource = 150,
  kRestoreNotes = 152,
  kStartUpChecks = 158,
};
// Every step number has to be in this list for the check to cover it, so a new enumerator belongs
// here too.
static_assert(DistinctSteps(kApplySkin, kCursorInstalled, kLoadCursor, kFirstSampleRecord,
                            kSecondSampleRecord, kTitleAndIcon, kFillVoiceList, kRestoreVolume,
                            kRestoreRate, kVolumeCaption, kRateCaption, kRestoreOutputFolder,
                            kRestoreSaveToFolder, kRestoreSaveBesideSource, kRestoreNotes,
                            kStartUpChecks));
}  // namespace load_step

// The multitasking button's report location and its one statement.
namespace multitasking_step {
constexpr char kLocation[] = "Tessaly2021/08/31.Form1.PushButton9_Click";
enum : int { kMessage = 100 };
static_assert(DistinctSteps(kMessage));
}  // namespace multitasking_step

constexpr char kListToolTip[] =
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.";
constexpr char kIconFile[] = "talvorin.png";
constexpr char kStartCaption[] = "Start Converting To MP3";
constexpr char kStopCaption[] = "Stop Converting";
// The HoverPointer a control asks for while the mouse is over it, as an
// integer; controls without it pass the move on to their container.
constexpr char kPointerProperty[] = "talvorinPointer";

// A control never given the property yields an invalid QVariant and so kNone; place() stores the
// value as an int.
HoverPointer HoverOf(const QObject* control) {
  const QVariant value = control->property(kPointerProperty);
  return value.isValid() ? static_cast<HoverPointer>(value.toInt()) : HoverPointer::kNone;
}

// Converts the std::string as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

QFont ArialBold(double points) {
  QFont font(QStringLiteral("Arial"));
  font.setPointSizeF(points);
  font.setBold(true);
  return font;
}

// Sets an option button from code. Selecting it raises its click, also when
// it was selected already; clearing it leaves the other buttons as they are,
// so that none may be selected.
void SetOptionValue(QRadioButton* option, bool selected, const std::function<void()>& click) {
  if (selected) {
    if (option->isChecked()) {
      click();
    } else {
      option->setChecked(true);  // raises the click through `toggled`
    }
    return;
  }
  if (!option->isChecked()) return;
  // Qt does not let an auto-exclusive button that is checked be unchecked, so exclusivity is
  // turned off for the change and then back on.
  option->setAutoExclusive(false);
  option->setChecked(false);
  option->setAutoExclusive(true);
}

}  // namespace

void TextProgressBar::SetText(const QString& text) {
  text_ = text;
  update();
}

// For example, a contents width of 300 px with an average character of 7 px leaves room for 286 px
// of text; ElideProgressText measures each piece with the font's advance.
QString TextProgressBar::ShownText() const {
  const QFontMetrics metrics(font());
  // The style centres the text in the whole bar and would wrap it at the
  // bar's edges; a margin of one average character keeps it clear of them.
  const int room = contentsRect().width() - 2 * metrics.averageCharWidth();
  const std::string shown = ElideProgressText(
      text_.toStdString(), room, [&metrics](std::string_view piece) {
        return metrics.horizontalAdvance(
            QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())));
      });
  return QString::fromStdString(shown);
}

void TextProgressBar::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  // Only the drawn text is shortened; text_ keeps the full string for the next paint at another
  // width.
  option.text = ShownText();
  painter.drawControl(QStyle::CE_ProgressBar, option);
}

// The list's rows are 1-based and the tree's indices 0-based. Inserting rows 2 to 3 puts items at
// indices 1 and 2, in ascending order, so each insert lands after the one before it.
void ListViewMirror::RowsInserted(int first, int last) {
  for (int row = first; row <= last; ++row) {
    auto* item = new QTreeWidgetItem(QStringList{Q(list_.Item(row))});
    // Items are not editable, so a name in the view can't drift from the list.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    view_.insertTopLevelItem(row - 1, item);
  }
}

void ListViewMirror::RowsRemoved(int first, int last) {
  // Rows are taken from last to first, so earlier indices stay valid while the loop runs;
  // takeTopLevelItem hands over the item, which is then deleted.
  for (int row = last; row >= first; --row) delete view_.takeTopLevelItem(row - 1);
}

void ListViewMirror::RowChanged(int row) {
  view_.topLevelItem(row - 1)->setText(0, Q(list_.Item(row)));
}

void ListViewMirror::Cleared() { view_.clear(); }

void ListViewMirror::SelectRow(int row) { view_.setCurrentItem(view_.topLevelItem(row - 1)); }

void ListViewMirror::ScrollRowIntoView(int row) { view_.scrollToItem(view_.topLevelItem(row - 1)); }

MainWindow::MainWindow(SettingsStore& settings, WindowDialogs& dialogs, std::string program_folder,
             QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      dialogs_(dialogs),
      program_folder_(std::move(program_folder)),
      end_program_([](int status) { std::_Exit(status); }) {
  setObjectName(QStringLiteral("Form1"));
  // The controls must exist first, because the mirror below writes into c_.file_list.
  CreateControls();
  // A run fills every core with its speech worker and encoders: below the
  // window, so that the window answers at once meanwhile.
  session_.SetRunNiceness(kRunNiceness);
  list_view_ = std::make_unique<ListViewMirror>(*c_.file_list, session_.Files());
  // Removed again in the destructor, so the list never calls a destroyed mirror.
  session_.Files().AddObserver(*list_view_);
  ConnectFileList();
}

// The order matters. Closing the listener first stops the worker from posting to a dying window,
// and resetting the handles ends the run and the speed test before the observer goes away.
MainWindow::~MainWindow() {
  // A run still going is stopped, and its thread ended, while the window
  // and everything the run reads are still there.
  run_listener_.Close();
  run_ = RunHandle();
  test_speed_ = RunHandle();
  session_.Files().RemoveObserver(*list_view_);
}

// Collects the window's current choices and the stored script options into one value that a run
// takes at start.
RunChoices MainWindow::Choices() const {
  RunChoices choices;
  choices.save = Save();
  choices.output_folder = OutputFolderText();
  choices.speech = Speech();
  choices.notes = Notes();
  std::string reason;
  if (!script_.slides.empty()) choices.slides = SlideSelection::Parse(script_.slides, reason);
  choices.skip_hidden = script_.skip_hidden;
  // Without a list of the user's choosing, the default one, when it exists
  // as the run starts.
  choices.pronunciation_list = script_.pronunciation_list.empty()
                                   ? Session::DefaultPronunciationList()
                                   : script_.pronunciation_list;
  choices.slide_pause_ms = script_.slide_pause_ms;
  choices.transcript = script_.transcript;
  return choices;
}

// The closed check and the queued call both happen under mutex_, so no call can be queued after
// Close has returned. The call runs later on the window's thread.
bool MainWindow::WindowRunListener::Post(std::function<void()> call) {
  const std::lock_guard lock(mutex_);
  if (closed_.load()) return false;
  QMetaObject::invokeMethod(&form_, std::move(call), Qt::QueuedConnection);
  return true;
}

void MainWindow::WindowRunListener::Close() {
  // Under the lock: a call being handed on meanwhile is handed on before
  // this returns, none after.
  const std::lock_guard lock(mutex_);
  closed_.store(true);
}

// Seeds the progress fields with what the bar shows now, so the first update posted during the run
// starts from there. run_ numbers the calls posted by RunFinished.
void MainWindow::WindowRunListener::StartFrom(int run, int progress_value,
                                              std::string progress_text) {
  run_ = run;
  const std::lock_guard lock(progress_mutex_);
  progress_value_ = progress_value;
  progress_text_ = std::move(progress_text);
  file_ = 0;
  file_count_ = 0;
}

// Callers hold progress_mutex_. The text shows the file name while opening_ holds and file
// position numbers after that; tick_ changes on every event, so the text changes as well.
void MainWindow::WindowRunListener::DrawFile() {
  progress_value_ = FileProgressValue(file_, fraction_, file_count_);
  progress_text_ = opening_ ? FileOpeningText(file_name_, tick_)
                            : FileProgressText(file_, file_count_, tick_);
}

// Coalesces updates: while a post is pending, later calls only change the fields under the lock,
// and the single posted call reads the latest values and clears the flag. If Post fails the flag
// is cleared, so a later call may try again.
void MainWindow::WindowRunListener::ShowProgressLater() {
  {
    const std::lock_guard lock(progress_mutex_);
    if (progress_posted_) return;
    progress_posted_ = true;
  }
  const bool posted = Post([this] {
    int value = 0;
    std::string text;
    {
      const std::lock_guard lock(progress_mutex_);
      value = progress_value_;
      text = progress_text_;
      progress_posted_ = false;
    }
    form_.SetProgressValue(value);
    form_.SetProgressText(text);
  });
  if (!posted) {
    const std::lock_guard lock(progress_mutex_);
    progress_posted_ = false;
  }
}

void MainWindow::WindowRunListener::RunStarted(const std::vector<std::string>& files) {
  const std::lock_guard lock(progress_mutex_);
  file_count_ = static_cast<int>(files.size());
}

// A new file resets fraction_ and restarts tick_ at 1; opening_ stays set until a phase other than
// reading begins.
void MainWindow::WindowRunListener::FileStarted(int index, int count, const std::string& source) {
  {
    const std::lock_guard lock(progress_mutex_);
    file_ = index;
    file_count_ = count;
    file_name_ = FileNameOf(source);
    opening_ = true;
    fraction_ = 0;
    tick_ = 1;
    DrawFile();
  }
  Post([this] { form_.SetMousePointer(kPointerHourglass); });
  ShowProgressLater();
}

void MainWindow::WindowRunListener::PhaseStarted(int index, RunPhase phase) {
  {
    const std::lock_guard lock(progress_mutex_);
    // Events for a file other than the current one are dropped.
    if (index != file_) return;
    if (phase != RunPhase::kReading) opening_ = false;
    ++tick_;
    DrawFile();
  }
  ShowProgressLater();
}

// Progress never moves back. After 3 of 4 (0.75), a later report of 1 of 2 keeps 0.75. A total of
// 0 is skipped, so there is no division by zero.
void MainWindow::WindowRunListener::Progress(const FileProgress& progress) {
  {
    const std::lock_guard lock(progress_mutex_);
    if (progress.index != file_) return;
    if (progress.total > 0) {
      fraction_ = std::max(fraction_, static_cast<double>(progress.done) / progress.total);
    }
    ++tick_;
    DrawFile();
  }
  ShowProgressLater();
}

// Resets the bar to its caption at rest. file_ goes to 0, so later phase or progress events for
// any file with a nonzero index are dropped.
void MainWindow::WindowRunListener::ShowIdle() {
  {
    const std::lock_guard lock(progress_mutex_);
    progress_value_ = 0;
    progress_text_ = "Progress Bar";
    file_ = 0;
  }
  Post([this] { form_.SetMousePointer(kPointerDefault); });
  ShowProgressLater();
}

void MainWindow::WindowRunListener::RunFinished(const RunSummary& /*summary*/) {
  ShowIdle();
  // The run number is captured now, so RunEnded can ignore the end of a run that is no longer the
  // current one.
  Post([this, run = run_] { form_.RunEnded(run); });
}

void MainWindow::WindowRunListener::Notice(const RunNotice& notice) {
  // Left alone, the run goes on past an error: the report waits in the
  // window's list.
  if (notice.kind == NoticeKind::kErrorReport && !stop_at_each_error_.load()) {
    Post([this, text = notice.text] { form_.AddReport(text); });
    return;
  }
  // The closing message comes when the bar is back at rest.
  if (notice.kind == NoticeKind::kClosing) ShowIdle();
  ShowAndWait(notice);
}

// Blocks the run's thread until the window has shown the notice. If Post fails, it returns at
// once.
void MainWindow::WindowRunListener::ShowAndWait(const RunNotice& notice) {
  // Shared ownership keeps the promise alive for the posted call even after this function has
  // returned early.
  auto answer = std::make_shared<std::promise<void>>();
  std::future<void> answered = answer->get_future();
  const bool posted = Post([this, notice, answer] {
    // Shown as the window shows a notice of its own procedures.
    form_.ui_.Notify(notice);
    answer->set_value();
  });
  if (!posted) return;
  // The window goes on with its events meanwhile; a window that is going
  // answers no more.
  while (answered.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (closed_.load()) return;
  }
}

// Twips to pixels: with scale_ 0.1, a width of 7800 twips becomes 780 px.
int MainWindow::Px(int twips) const { return qRound(twips * scale_); }

QFont MainWindow::ScaledFont(double points) const { return ArialBold(points * font_ratio_); }

void MainWindow::CreateControls() {
  // A window capped to the screen draws its fonts smaller by the same ratio,
  // so that every caption keeps its place.
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QApplication::primaryScreen();
  scale_ = WindowScale(screen);
  const double dpi = screen != nullptr ? screen->logicalDotsPerInchX() : 96.0;
  // dpi / 1440 is pixels per twip at that dpi, which is 0.0667 at 96 dpi. With scale_ 0.05 the
  // ratio is 0.75; it is capped at 1, so fonts never grow.
  font_ratio_ = std::min(1.0, scale_ / (dpi / 1440.0));
  setFont(ScaledFont(9));
  // The laid-out size is the smallest; the window grows from it.
  setMinimumSize(Px(kWindowWidthTwips), Px(kWindowHeightTwips));
  resize(minimumSize());
  setMouseTracking(true);

  // Names the control after its role and gives it its hover rule.
  const auto place = [this](QWidget* w, Role role, int left, int top, int width, int height) {
    const ControlRole& row = RoleOf(role);
    w->setObjectName(QString::fromLatin1(row.name.data(), static_cast<int>(row.name.size())));
    w->setGeometry(Px(left), Px(top), Px(width), Px(height));
    placed_.push_back({w, role, w->geometry()});
    if (row.hover != HoverPointer::kNone) {
      w->setMouseTracking(true);
      w->setProperty(kPointerProperty, static_cast<int>(row.hover));
      w->installEventFilter(this);
    }
  };
  const auto frame = [&](QWidget* parent, Role role, const char* caption, int left, int top,
                         int width, int height) {
    auto* box = new QGroupBox(QString::fromLatin1(caption), parent);
    place(box, role, left, top, width, height);
    return box;
  };
  const auto label = [&](QWidget* parent, Role role, const char* caption, int left, int top,
                         int width, int height) {
    auto* l = new QLabel(QString::fromLatin1(caption), parent);
    place(l, role, left, top, width, height);
    return l;
  };
  const auto button = [&](QWidget* parent, Role role, const char* caption, int left, int top,
                          int width, int height) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    place(b, role, left, top, width, height);
    b->setFont(ScaledFont(11.25));
    // Enter presses the button that has the focus, as Space does.
    b->setAutoDefault(true);
    return b;
  };
  const auto slider = [&](QWidget* parent, Role role, int min, int max, int left, int top,
                          int width, int height) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    place(s, role, left, top, width, height);
    s->setRange(min, max);
    s->setSingleStep(1);
    s->setPageStep(5);
    s->setTickPosition(QSlider::TicksBelow);
    // A span of 20 or less, such as the rate's -10 to 10, gets a tick for every step; the volume's
    // 0 to 100 gets one every 5.
    s->setTickInterval(max - min <= 20 ? 1 : 5);
    return s;
  };

  c_.file_list = new QTreeWidget(this);
  place(c_.file_list, Role::kFileList, 120, 120, 7800, 4950);
  c_.file_list->setRootIsDecorated(false);
  // No columns until Load adds one; resizeEvent sets the column width only once one exists.
  c_.file_list->setColumnCount(0);
  c_.file_list->setHeaderHidden(true);
  c_.file_list->header()->setStretchLastSection(false);
  c_.file_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  c_.file_list->setToolTip(QString::fromLatin1(kListToolTip));

  c_.volume_frame = frame(this, Role::kVolumeFrame, "Volume Control", 8040, 45, 7800, 1110);
  c_.volume_slider = slider(c_.volume_frame, Role::kVolumeSlider, 0, 100, 240, 315, 7305, 315);
  c_.volume_caption = label(c_.volume_frame, Role::kVolumeCaption, "", 945, 675, 5835, 330);
  c_.volume_caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  c_.volume_min_label = label(c_.volume_frame, Role::kVolumeMinLabel, "Min.", 270, 720, 375, 195);
  c_.volume_max_label = label(c_.volume_frame, Role::kVolumeMaxLabel, "Max.", 7080, 720, 405, 225);

  c_.speed_frame = frame(this, Role::kSpeedFrame, "Speed of Speech", 8040, 1200, 7800, 1110);
  c_.rate_slider = slider(c_.speed_frame, Role::kRateSlider, -10, 10, 240, 270, 5745, 315);
  c_.test_speed_button =
      button(c_.speed_frame, Role::kTestSpeedButton, "Test Speed", 6120, 270, 1440, 345);
  c_.rate_caption = label(c_.speed_frame, Role::kRateCaption, "", 900, 675, 4515, 330);
  c_.rate_caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  c_.rate_slow_label = label(c_.speed_frame, Role::kRateSlowLabel, "Slow", 225, 720, 615, 255);
  c_.rate_fast_label = label(c_.speed_frame, Role::kRateFastLabel, "Fast", 5640, 720, 360, 225);

  c_.voice_frame = frame(this, Role::kVoiceFrame, "Voice Used", 8040, 2370, 7800, 800);
  c_.voice_list = new QComboBox(c_.voice_frame);
  place(c_.voice_list, Role::kVoiceList, 240, 300, 4200, 345);
  c_.refresh_voices_button =
      button(c_.voice_frame, Role::kRefreshVoicesButton, "Refresh List", 4560, 300, 1440, 345);
  c_.add_voices_button =
      button(c_.voice_frame, Role::kAddVoicesButton, "Add Voices", 6120, 300, 1440, 345);

  c_.save_option_frame = frame(this, Role::kSaveOptionFrame, "Save Option", 8040, 3210, 7800, 1815);
  c_.save_to_folder_option =
      new QRadioButton(QStringLiteral("Save results to this folder:"), c_.save_option_frame);
  place(c_.save_to_folder_option, Role::kSaveToFolderOption, 240, 300, 3615, 255);
  // Checked before Load, which may restore the stored choice over it.
  c_.save_to_folder_option->setChecked(true);
  c_.output_folder_frame =
      frame(c_.save_option_frame, Role::kOutputFolderFrame, "", 480, 540, 6840, 810);
  c_.output_folder_box = new QLineEdit(c_.output_folder_frame);
  place(c_.output_folder_box, Role::kOutputFolderBox, 240, 300, 5670, 345);
  c_.browse_output_folder_button = button(c_.output_folder_frame, Role::kBrowseOutputFolderButton,
                                          "...", 6000, 300, 600, 345);
  c_.save_beside_source_option = new QRadioButton(
      QStringLiteral("Save results in folder of original file"), c_.save_option_frame);
  place(c_.save_beside_source_option, Role::kSaveBesideSourceOption, 240, 1410, 3615, 255);
  c_.notes_check_box = new QCheckBox(QStringLiteral("Include speaker notes"), c_.save_option_frame);
  place(c_.notes_check_box, Role::kNotesCheckBox, 4560, 1410, 3000, 255);

  c_.add_files_button =
      button(this, Role::kAddFilesButton, "Add PowerPoint Files", 120, 5160, 3840, 405);
  c_.add_folder_button = button(this, Role::kAddFolderButton, "Add All PowerPoint Files In Folder",
                                4080, 5160, 3840, 405);
  c_.clear_list_button = button(this, Role::kClearListButton, "Clear List", 120, 5680, 3840, 405);
  c_.sample_files_button =
      button(this, Role::kSampleFilesButton, "Load Sample/Example Files", 4080, 5680, 3840, 405);
  c_.start_button =
      button(this, Role::kStartButton, kStartCaption, 8040, 5160, 7800, 405);
  c_.progress_bar = new TextProgressBar(this);
  place(c_.progress_bar, Role::kProgressBar, 8040, 5680, 7320, 405);
  c_.progress_bar->setRange(0, 100);
  c_.progress_bar->setValue(0);
  c_.progress_bar->setTextVisible(true);
  c_.progress_bar->setAlignment(Qt::AlignCenter);
  c_.progress_bar->SetText(QStringLiteral("Progress Bar"));
  c_.multitasking_button = button(this, Role::kMultitaskingButton, "?", 15480, 5685, 360, 405);
  c_.stop_at_errors_check_box =
      new QCheckBox(QStringLiteral("Stop at each error"), this);
  place(c_.stop_at_errors_check_box, Role::kStopAtErrorsCheckBox, 8160, 6200, 3720, 405);
  c_.reports_button = button(this, Role::kReportsButton, "", 12000, 6200, 1860, 405);
  // Sets the caption to a count of 0 and disables the button until a report arrives.
  ShowReportCount();
  c_.options_button = button(this, Role::kOptionsButton, "Options...", 13980, 6200, 1860, 405);

  connect(c_.start_button, &QPushButton::clicked, this, &MainWindow::OnStartClicked);
  connect(c_.clear_list_button, &QPushButton::clicked, this, &MainWindow::OnClearListClicked);
  connect(c_.add_files_button, &QPushButton::clicked, this, &MainWindow::OnAddFilesClicked);
  connect(c_.add_folder_button, &QPushButton::clicked, this, &MainWindow::OnAddFolderClicked);
  connect(c_.sample_files_button, &QPushButton::clicked, this, &MainWindow::OnSampleFilesClicked);
  connect(c_.add_voices_button, &QPushButton::clicked, this, &MainWindow::OnAddVoicesClicked);
  connect(c_.browse_output_folder_button, &QPushButton::clicked, this,
          &MainWindow::OnBrowseOutputFolderClicked);
  connect(c_.refresh_voices_button, &QPushButton::clicked, this,
          &MainWindow::OnRefreshVoicesClicked);
  connect(c_.multitasking_button, &QPushButton::clicked, this, &MainWindow::OnMultitaskingClicked);
  connect(c_.test_speed_button, &QPushButton::clicked, this, &MainWindow::OnTestSpeedClicked);
  connect(c_.reports_button, &QPushButton::clicked, this, &MainWindow::OnReportsClicked);
  connect(c_.options_button, &QPushButton::clicked, this, &MainWindow::OnOptionsClicked);
  connect(c_.stop_at_errors_check_box, &QCheckBox::toggled, this,
          &MainWindow::OnStopAtErrorsToggled);
  // Escape stops a run going on, as the button does; otherwise it does nothing.
  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
    // With no run going, Escape does nothing, so it never starts one.
    if (RunActive()) OnStartClicked();
  });
  // An option button's click runs when it becomes selected, by the user or
  // from code.
  connect(c_.save_to_folder_option, &QRadioButton::toggled, this, [this](bool on) {
    if (on) OnSaveToFolderChosen();
  });
  connect(c_.save_beside_source_option, &QRadioButton::toggled, this, [this](bool on) {
    if (on) OnSaveBesideSourceChosen();
  });
  connect(c_.notes_check_box, &QCheckBox::toggled, this, &MainWindow::OnNotesToggled);
  connect(c_.output_folder_box, &QLineEdit::textChanged, this, &MainWindow::OnOutputFolderEdited);
  connect(c_.volume_slider, &QSlider::valueChanged, this, &MainWindow::OnVolumeChanged);
  connect(c_.rate_slider, &QSlider::valueChanged, this, &MainWindow::OnRateChanged);
  connect(c_.voice_list, &QComboBox::activated, this, &MainWindow::OnVoiceChosen);
}

// Runs the numbered load statements in order through Procedure. A false return means the window is
// not shown.
bool MainWindow::Load() {
  using namespace load_step;
  Procedure proc(ui_, kLocation);
  proc.Step(kApplySkin, [&] { ApplySkin(); });
  const std::string cursor_file = program_folder_ + "/HAND-M.CUR";
  if (proc.Test(kCursorInstalled, [&] { return FileExists(cursor_file); })) {
    proc.Step(kLoadCursor, [&] { hand_cursor_ = LoadCursorFile(cursor_file); });
  }
  // The record is made when it is missing, and checked once more after.
  for (const int step : {kFirstSampleRecord, kSecondSampleRecord}) {
    if (proc.Test(step, [&] { return settings_.ReadSetting(setting_key::kSnapshot, "").empty(); })) {
      proc.Step(step, [&] { RecordSampleFiles(); });
    }
  }
  proc.Step(kTitleAndIcon, [&] {
    setWindowTitle(QString::fromLatin1(config::kDisplayName));
    const std::string icon = program_folder_ + "/" + kIconFile;
    if (FileExists(icon)) setWindowIcon(QIcon(Q(icon)));
    talvorin::SetApplicationTitle(ui_);
  });
  // A failure while filling the list ends the program as an empty one does.
  if (proc.Test(kFillVoiceList, [&] { return !FillVoiceList(false); })) {
    // Returns before any settings are restored.
    return false;
  }
  proc.Step(kRestoreVolume, [&] {
    volume_control_.SetValue(
        SettingInteger(settings_.ReadSetting(setting_key::kVolumeLevel, SettingText(100))));
  });
  proc.Step(kRestoreRate, [&] {
    rate_control_.SetValue(
        SettingInteger(settings_.ReadSetting(setting_key::kSpeechRate, SettingText(-3))));
  });
  proc.Step(kVolumeCaption, [&] {
    volume_control_.SetCaption(Session::SliderCaption(Session::Slider::kVolume, volume_control_.Value()));
  });
  proc.Step(kRateCaption, [&] {
    rate_control_.SetCaption(Session::SliderCaption(Session::Slider::kRate, rate_control_.Value()));
  });
  proc.Step(kRestoreOutputFolder, [&] {
    c_.output_folder_box->setText(
        Q(settings_.ReadSetting(setting_key::kOutputFolder, DesktopFolderPath())));
  });
  // The column is added only now, after the output folder; before this the tree has no columns.
  c_.file_list->setColumnCount(1);
  c_.file_list->setHeaderLabels({QStringLiteral("PowerPoint File(s)")});
  c_.file_list->setHeaderHidden(false);
  c_.file_list->setColumnWidth(0, Px(7000));
  // After the column width is set, so a restored larger size widens the column through
  // resizeEvent.
  RestoreSize();
  proc.Step(kRestoreSaveToFolder, [&] {
    SetOptionValue(c_.save_to_folder_option,
                   SettingBoolean(
                       settings_.ReadSetting(setting_key::kSaveToFolder, SettingText(1))),
                   [this] { OnSaveToFolderChosen(); });
  });
  proc.Step(kRestoreSaveBesideSource, [&] {
    SetOptionValue(c_.save_beside_source_option,
                   SettingBoolean(
                       settings_.ReadSetting(setting_key::kSaveBesideSource, SettingText(0))),
                   [this] { OnSaveBesideSourceChosen(); });
  });
  // Follows whatever the two restore steps left; this runs even if one of them failed.
  c_.output_folder_frame->setEnabled(c_.save_to_folder_option->isChecked());
  proc.Step(kRestoreNotes, [&] {
    c_.notes_check_box->setChecked(
        SettingBoolean(settings_.ReadSetting(setting_key::kNotes, SettingText(false))));
  });
  // Not a numbered statement: a stored value that is no truth value leaves
  // the box clear.
  c_.stop_at_errors_check_box->setChecked(
      settings_.ReadSetting(setting_key::kStopAtEachError, SettingText(false)) ==
      SettingText(true));
  RestoreScriptOptions();
  bool reader_works = true;
  proc.Step(kStartUpChecks, [&] {
    reader_works = CheckPowerPointInstalled();
    if (reader_works) CheckTempFolder();
  });
  // False also keeps the window from being shown.
  return reader_works;
}

// --- The port -----------------------------------------------------------

Answer MainWindow::MessageBox(const std::string& text, Buttons buttons, Icon icon,
                         const std::string& title) {
  // Resets the hand pointer before the dialog takes the mouse.
  ModalOpening();
  // An empty title means the application title.
  return dialogs_.MessageBox(this, text, buttons, icon, title.empty() ? ApplicationTitle() : title);
}

std::string MainWindow::InputBox(const std::string& prompt, const std::string& title,
                            const std::string& default_answer) {
  ModalOpening();
  return dialogs_.InputBox(this, prompt, title.empty() ? ApplicationTitle() : title,
                           default_answer);
}

// Handles all pending events, so code running on the window's thread can keep the window
// responsive.
void MainWindow::WindowUi::PumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void MainWindow::SetProgressValue(int value) { c_.progress_bar->setValue(value); }
int MainWindow::ProgressValue() const { return c_.progress_bar->value(); }
void MainWindow::SetProgressText(const std::string& text) { c_.progress_bar->SetText(Q(text)); }
std::string MainWindow::ProgressText() const { return c_.progress_bar->text().toStdString(); }

void MainWindow::SetMousePointer(int pointer) {
  // Recorded so ModalOpening can tell whether the custom pointer is showing.
  pointer_ = pointer;
  if (pointer == kPointerHourglass) {
    setCursor(Qt::WaitCursor);
  } else if (pointer == kPointerCustom && hand_cursor_) {
    setCursor(*hand_cursor_);
  } else if (pointer == kPointerCustom) {
    setCursor(Qt::ArrowCursor);
  } else {
    unsetCursor();
  }
}

SaveOption MainWindow::Save() const {
  if (c_.save_to_folder_option->isChecked()) return SaveOption::kOutputFolder;
  if (c_.save_beside_source_option->isChecked()) return SaveOption::kBesideSource;
  // Reached when neither option is checked, which SetOptionValue allows.
  return SaveOption::kNone;
}
std::string MainWindow::OutputFolderText() const {
  return c_.output_folder_box->text().toStdString();
}

// Volume and rate are read straight from the sliders; the voice comes from the combo box's current
// index.
SpeechSettings MainWindow::Speech() const {
  return SpeechSettings{c_.volume_slider->value(), c_.rate_slider->value(),
                        VoiceOfEntry(c_.voice_list->currentIndex())};
}

bool MainWindow::Notes() const { return c_.notes_check_box->isChecked(); }

std::string MainWindow::BrowseForFolder(const std::string& title, const std::string& start_folder) {
  ModalOpening();
  return dialogs_.BrowseForFolder(this, title, start_folder);
}

// --- Handlers -------------------------------------------------------------

void MainWindow::OnStartClicked() {
  // A press during a run stops it: what is finished stays, the rest is
  // listed as not converted.
  if (run_) {
    // Cancel only asks; the button's caption changes back in RunEnded when the run reports its
    // end.
    run_.Cancel();
    return;
  }
  // Nothing starts while the rate test or a folder scan is busy.
  if (session_.Busy()) return;
  RunRequest request;
  const int count = Files().Count();
  // The file list is 1-based: rows 1 to Count.
  for (int i = 1; i <= count; ++i) request.files.push_back(Files().Item(i));
  request.choices = Choices();
  // The pre-increment gives each run a new number for RunEnded to match.
  run_listener_.StartFrom(++runs_started_, ProgressValue(), ProgressText());
  reports_.clear();
  ShowReportCount();
  run_ = session_.Start(run_listener_, std::move(request));
  // If Start gives an empty handle, the caption stays as it was.
  if (run_) c_.start_button->setText(QString::fromLatin1(kStopCaption));
}

void MainWindow::RunEnded(int run) {
  // An end posted by an earlier run is ignored.
  if (run != runs_started_) return;
  c_.start_button->setText(QString::fromLatin1(kStartCaption));
  // The run has told its end: its thread ends at once.
  run_ = RunHandle();
}

void MainWindow::AddReport(const std::string& text) {
  reports_.push_back(text);
  ShowReportCount();
}

void MainWindow::ShowReportCount() {
  c_.reports_button->setText(QStringLiteral("Reports (%1)").arg(reports_.size()));
  c_.reports_button->setEnabled(!reports_.empty());
}

void MainWindow::OnReportsClicked() {
  ModalOpening();
  dialogs_.ShowReports(this, reports_);
}

void MainWindow::OnOptionsClicked() {
  // The dialog edits a copy, so cancelling leaves script_ and the stored settings as they were.
  ScriptOptions options = script_;
  ModalOpening();
  if (!dialogs_.EditOptions(this, options)) return;
  script_ = options;
  settings_.WriteSetting(setting_key::kPronunciationList, options.pronunciation_list);
  settings_.WriteSetting(setting_key::kSlidePause, SecondsText(options.slide_pause_ms));
  settings_.WriteSetting(setting_key::kSlides, options.slides);
  settings_.WriteSetting(setting_key::kSkipHidden, SettingText(options.skip_hidden));
  settings_.WriteSetting(setting_key::kTranscript, TranscriptFormatName(options.transcript));
}

// Not numbered statements: a stored value that cannot be used stands for
// its default.
void MainWindow::RestoreScriptOptions() {
  ScriptOptions options;
  options.pronunciation_list = settings_.ReadSetting(setting_key::kPronunciationList, "");
  // The pause is stored in seconds. "2.5" gives 2500 ms; a negative, zero or unreadable value
  // gives 0, and large values are capped at kMaxPauseMilliseconds.
  const double pause = LeadingNumber(settings_.ReadSetting(setting_key::kSlidePause, "0"));
  options.slide_pause_ms =
      pause > 0 ? static_cast<int>(std::lround(std::min(pause * 1000, double{kMaxPauseMilliseconds})))
                : 0;
  options.slides = settings_.ReadSetting(setting_key::kSlides, "");
  options.skip_hidden =
      settings_.ReadSetting(setting_key::kSkipHidden, SettingText(false)) == SettingText(true);
  // A format name that can't be parsed means no transcript.
  options.transcript = ParseTranscriptFormat(settings_.ReadSetting(setting_key::kTranscript, ""))
                           .value_or(TranscriptFormat::kNone);
  script_ = options;
}

void MainWindow::OnStopAtErrorsToggled() {
  const bool stop = c_.stop_at_errors_check_box->isChecked();
  // A run in progress sees the change at its next notice, because the listener holds the flag.
  run_listener_.StopAtEachError(stop);
  settings_.WriteSetting(setting_key::kStopAtEachError, SettingText(stop));
}

bool MainWindow::RunActive() const { return static_cast<bool>(run_); }

void MainWindow::OnBrowseOutputFolderClicked() {
  BrowseOutputFolder(ui_, settings_, folders_browser_, folders_,
                     [this](const std::string& text) { c_.output_folder_box->setText(Q(text)); });
}

void MainWindow::OnMultitaskingClicked() {
  using namespace multitasking_step;
  Procedure proc(ui_, kLocation);
  proc.Step(kMessage, [&] {
    MessageBox(
        "While converting, this software reads the text of each presentation in the list, "
        "speaks it with the chosen voice and saves it as an MP3 file, one file after the "
        "other.\r\n\r\n"
        "You can use other programs meanwhile: the conversion runs at a lower priority, so the "
        "desktop stays responsive. It keeps every processor core busy, though, so other heavy "
        "work makes both slower.\r\n\r\n"
        "You need not stay at the computer: the progress bar shows how far the conversion "
        "has got.");
  });
}

void MainWindow::OnSaveToFolderChosen() {
  // toggled fires for each button, so both handlers store the state of both buttons.
  StoreSaveOptions(settings_, c_.save_to_folder_option->isChecked(),
                   c_.save_beside_source_option->isChecked());
  c_.output_folder_frame->setEnabled(c_.save_to_folder_option->isChecked());
}

void MainWindow::OnSaveBesideSourceChosen() {
  StoreSaveOptions(settings_, c_.save_to_folder_option->isChecked(),
                   c_.save_beside_source_option->isChecked());
  c_.output_folder_frame->setEnabled(c_.save_to_folder_option->isChecked());
}

void MainWindow::OnNotesToggled() {
  settings_.WriteSetting(setting_key::kNotes, SettingText(c_.notes_check_box->isChecked()));
}

void MainWindow::OnOutputFolderEdited() {
  settings_.WriteSetting(setting_key::kOutputFolder, c_.output_folder_box->text().toStdString());
}

void MainWindow::HandPointer_MouseMove() {
  // During busy work the hourglass stays; a hover does not replace it.
  if (!session_.Busy()) SetMousePointer(kPointerCustom);
}

void MainWindow::DefaultPointer_MouseMove() {
  if (!session_.Busy()) SetMousePointer(kPointerDefault);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Only moves and entering the control change the pointer; entering sets it even before the first
  // move.
  if (type != QEvent::MouseMove && type != QEvent::Enter) return QWidget::eventFilter(watched, event);
  const HoverPointer hover = HoverOf(watched);
  if (hover == HoverPointer::kHand) HandPointer_MouseMove();
  if (hover == HoverPointer::kDefault) DefaultPointer_MouseMove();
  // A push button passes a move without a pressed button on to its frame and
  // the window, whose rules would put the default pointer back at once; a
  // control with a rule of its own keeps such a move.
  if (type == QEvent::MouseMove && (hover == HoverPointer::kHand || hover == HoverPointer::kKeep) &&
      static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
    // Swallowing the move keeps the container's rule from replacing this control's pointer. A move
    // with a button held still passes on.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// A modal dialog keeps the window's mouse moves from it until it closes: a
// hand set over the button that opened it would show over the whole window.
void MainWindow::ModalOpening() {
  // Only the custom pointer is reset; the hourglass stays.
  if (pointer_ == kPointerCustom) SetMousePointer(kPointerDefault);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  // Moves over the bare window, not over a control that swallows them, put the default pointer
  // back.
  DefaultPointer_MouseMove();
  QWidget::mouseMoveEvent(event);
}

// Also installed by RunWindow as the abandon action for a termination signal, so it must not
// throw.
void MainWindow::AbandonRun() noexcept {
  session_.AbandonRun();
}

// Ends the program at once, also in the middle of a run: the run's encoder
// and join processes are stopped and its unfinished output removed first.
void MainWindow::Unload() {
  // With no run active the close goes on as usual; during a run, end_program_ ends the process and
  // this call does not return.
  if (session_.RunActive()) {
    AbandonRun();
    end_program_(0);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The size is stored first, because Unload may end the process.
  StoreSize();
  Unload();
  event->accept();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  // The growth beyond the minimum size, with any negative part clamped to 0; each control is
  // stretched from its starting geometry.
  const QSize extra = (size() - minimumSize()).expandedTo(QSize(0, 0));
  const int list_width = c_.file_list->width();
  for (const Placed& p : placed_) p.control->setGeometry(Stretched(p.role, p.base, extra));
  // The list's column widens with the list, so that long names show.
  const int column = c_.file_list->columnWidth(0);
  if (c_.file_list->columnCount() > 0) {
    // The column grows by as much as the list did. If the list widens by 120 px, a 700 px column
    // becomes 820 px; it never goes below Px(7000).
    c_.file_list->setColumnWidth(0, std::max(Px(7000), column + c_.file_list->width() - list_width));
  }
  QWidget::resizeEvent(event);
}

void MainWindow::RestoreSize() {
  // A size not stored, or stored unreadably, leaves the laid-out one.
  const auto stored = [this](const char* key) {
    // Clamping keeps a huge stored value from overflowing the int conversion.
    constexpr double kLargest = 1'000'000;  // twips: some 17 metres
    return Px(static_cast<int>(std::clamp(LeadingNumber(settings_.ReadSetting(key, "0")), 0.0,
                                          kLargest)));
  };
  // A missing size reads as "0", which gives 0 px; expandedTo then gives the laid-out minimum.
  QSize size(stored(setting_key::kWindowWidth), stored(setting_key::kWindowHeight));
  const QScreen* screen = this->screen();
  // The window is never larger than the screen's available area.
  if (screen != nullptr) size = size.boundedTo(screen->availableGeometry().size());
  resize(size.expandedTo(minimumSize()));
  if (SettingBoolean(settings_.ReadSetting(setting_key::kWindowMaximized, SettingText(false)))) {
    setWindowState(windowState() | Qt::WindowMaximized);
  }
}

void MainWindow::StoreSize() {
  const bool maximized = isMaximized();
  // A maximised window keeps the size it goes back to.
  const QSize normal = maximized ? normalGeometry().size() : size();
  try {
    // Stored in twips: with scale_ 0.1, a width of 900 px is stored as 9000.
    settings_.WriteSetting(setting_key::kWindowWidth, SettingText(qRound(normal.width() / scale_)));
    settings_.WriteSetting(setting_key::kWindowHeight,
                           SettingText(qRound(normal.height() / scale_)));
    settings_.WriteSetting(setting_key::kWindowMaximized, SettingText(maximized));
  } catch (const Error&) {
    // A store that cannot be written loses the size, nothing more.
  }
}

}  // namespace talvorin::gui
