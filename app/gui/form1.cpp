/*
 * Builds the main window at a scale fitted to its screen, restores its controls from the settings
 * store, and serves as the port through which the session and procedures show messages, progress
 * and pointers. CreateControls places every control in twips through Px, names it after its role,
 * and makes this window the event filter of controls with a hover rule, so eventFilter can switch
 * between the hand and the default pointer. Form_Load, called after construction, restores each
 * control in numbered steps of a Procedure. Handlers write settings back as controls change, and
 * closing the window during a run abandons the run and ends the process.
 */
#include "app/gui/form1.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>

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
#include <QSlider>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QTreeWidget>

#include "core/config.h"
#include "core/error_report.h"
#include "core/progress_text.h"
#include "app/gui/cursor_file.h"
#include "app/gui/window_scale.h"
#include "app/gui/window_dialogs.h"
#include "speech/speech_engine.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin::gui {
namespace {

// The load sequence's report location and the numbers of its statements
// that can fail.
namespace load_step {
constexpr char kLocation[] = "Tessaly2021/08/31.Form1.Form_Load";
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
  kRestoreOption1 = 148,
  kRestoreOption2 = 150,
  kRestoreNotes = 152,
  kStartUpChecks = 158,
};
}  // namespace load_step

constexpr char kMultitaskingLocation[] = "Tessaly2021/08/31.Form1.PushButton9_Click";
constexpr int kMultitaskingMessageStep = 100;
constexpr char kListToolTip[] =
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.";
constexpr char kIconFile[] = "talvorin.png";
// The HoverPointer a control asks for while the mouse is over it, as an
// integer; controls without it pass the move on to their container.
constexpr char kPointerProperty[] = "talvorinPointer";

// Controls that place gave no hover rule carry no property and read as kNone, so eventFilter
// leaves their events alone.
HoverPointer HoverOf(const QObject* control) {
  const QVariant value = control->property(kPointerProperty);
  return value.isValid() ? static_cast<HoverPointer>(value.toInt()) : HoverPointer::kNone;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Sizes are set as fractional points so scaled sizes keep their fraction; for example, 9 points at
// a ratio of 0.8 stays 7.2.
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
    // setChecked on a button that is already selected emits no toggled signal, so the click is
    // called here instead.
    if (option->isChecked()) {
      click();
    } else {
      option->setChecked(true);  // raises the click through `toggled`
    }
    return;
  }
  if (!option->isChecked()) return;
  // An auto-exclusive radio button ignores being cleared directly, so exclusivity is lifted just
  // for the clearing and restored after.
  option->setAutoExclusive(false);
  option->setChecked(false);
  option->setAutoExclusive(true);
}

}  // namespace

void TextProgressBar::SetText(const QString& text) {
  text_ = text;
  // The base class does not know this text, so a repaint is requested here.
  update();
}

QString TextProgressBar::ShownText() const {
  const QFontMetrics metrics(font());
  // The style centres the text in the whole bar and would wrap it at the
  // bar's edges; a margin of one average character keeps it clear of them.
  const int room = contentsRect().width() - 2 * metrics.averageCharWidth();
  // ElideProgressText measures each candidate piece through this callback, which turns the UTF-8
  // bytes into a QString and returns their width in pixels of the bar's font.
  const std::string shown = ElideProgressText(
      text_.toStdString(), room, [&metrics](std::string_view piece) {
        return metrics.horizontalAdvance(
            QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())));
      });
  return QString::fromStdString(shown);
}

// Paints as a standard progress bar, but with the shortened own text in place of the style's
// formatted one, so no percentage is filled in.
void TextProgressBar::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  option.text = ShownText();
  painter.drawControl(QStyle::CE_ProgressBar, option);
}

void ListViewFiles::Append(const std::string& text) {
  // Each entry is one read-only column, and the tree widget takes ownership of the item.
  auto* item = new QTreeWidgetItem(QStringList{Q(text)});
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  view_.addTopLevelItem(item);
}

int ListViewFiles::Count() const { return view_.topLevelItemCount(); }

// Turns a 1-based list position into the widget's 0-based row: with three entries, 3 gives row 2,
// while 0 or 4 throws Error naming the position.
int ListViewFiles::Index(int position) const {
  if (position < 1 || position > Count()) {
    throw Error("Reading the file list: invalid list position " + std::to_string(position));
  }
  return position - 1;
}

std::string ListViewFiles::Item(int position) const {
  return view_.topLevelItem(Index(position))->text(0).toStdString();
}

// takeTopLevelItem detaches the row and returns it to the caller, so it is deleted here.
void ListViewFiles::Remove(int position) { delete view_.takeTopLevelItem(Index(position)); }

void ListViewFiles::Clear() { view_.clear(); }

// The default end uses std::_Exit, which ends the process without running destructors or exit
// handlers; SetProgramEnd can replace it.
Form1::Form1(SettingsStore& settings, WindowDialogs& dialogs, std::string program_folder,
             QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      dialogs_(dialogs),
      program_folder_(std::move(program_folder)),
      end_program_([](int status) { std::_Exit(status); }) {
  setObjectName(QStringLiteral("Form1"));
  CreateControls();
  // The file list wraps ListView1, so it can only be made once CreateControls has created the
  // widget, and ConnectFileList needs both.
  files_ = std::make_unique<ListViewFiles>(*c_.ListView1);
  ConnectFileList();
}

// The list view is a child widget, deleted by QWidget's destructor after this
// object's members are gone; the model's row and reset signals it sends while
// it empties itself must not reach the entry-carrying state by then.
Form1::~Form1() { c_.ListView1->model()->disconnect(this); }

// Rounds twips times pixels per twip: at the default 96/1440, the 7800-twip list is 520 pixels
// wide.
int Form1::Px(int twips) const { return qRound(twips * scale_); }

QFont Form1::ScaledFont(double points) const { return ArialBold(points * font_ratio_); }

void Form1::CreateControls() {
  // A window capped to the screen draws its fonts smaller by the same ratio,
  // so that every caption keeps its place.
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QApplication::primaryScreen();
  scale_ = WindowScale(screen);
  const double dpi = screen != nullptr ? screen->logicalDotsPerInchX() : 96.0;
  // The ratio compares the window's pixels per twip with the screen's own. A scale of 0.0533 on a
  // 96-dpi screen, whose own is 0.0667, gives 0.8, and fonts never grow past 1. Without a screen,
  // 96 dpi is assumed.
  font_ratio_ = std::min(1.0, scale_ / (dpi / 1440.0));
  setFont(ScaledFont(9));
  setFixedSize(Px(kWindowWidthTwips), Px(kWindowHeightTwips));
  // Tracking lets mouseMoveEvent see moves with no button pressed, where it puts the default
  // pointer back.
  setMouseTracking(true);

  // Names the control after its role and gives it its hover rule.
  const auto place = [this](QWidget* w, Role role, int left, int top, int width, int height) {
    const ControlRole& row = RoleOf(role);
    w->setObjectName(QString::fromLatin1(row.name.data(), static_cast<int>(row.name.size())));
    w->setGeometry(Px(left), Px(top), Px(width), Px(height));
    // Only controls with a hover rule get tracking, the pointer property and this window as their
    // event filter.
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
    b->setAutoDefault(false);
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
    // Narrow ranges get a tick per step and wide ones every fifth: the rate slider's -10 to 10
    // shows 21 ticks, the volume slider's 0 to 100 a tick every 5.
    s->setTickInterval(max - min <= 20 ? 1 : 5);
    return s;
  };

  c_.ListView1 = new QTreeWidget(this);
  place(c_.ListView1, Role::kFileList, 120, 120, 7800, 4950);
  c_.ListView1->setRootIsDecorated(false);
  // The list starts with no columns; Form_Load later gives it its one headed column.
  c_.ListView1->setColumnCount(0);
  c_.ListView1->setHeaderHidden(true);
  c_.ListView1->header()->setStretchLastSection(false);
  c_.ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  c_.ListView1->setToolTip(QString::fromLatin1(kListToolTip));

  c_.Frame1 = frame(this, Role::kVolumeFrame, "Volume Control", 8040, 45, 7800, 1110);
  c_.Slider1 = slider(c_.Frame1, Role::kVolumeSlider, 0, 100, 240, 315, 7305, 315);
  c_.lblVolume = label(c_.Frame1, Role::kVolumeCaption, "", 945, 675, 5835, 330);
  c_.lblVolume->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  c_.Label2 = label(c_.Frame1, Role::kVolumeMinLabel, "Min.", 270, 720, 375, 195);
  c_.Label3 = label(c_.Frame1, Role::kVolumeMaxLabel, "Max.", 7080, 720, 405, 225);

  c_.Frame4 = frame(this, Role::kSpeedFrame, "Speed of Speech", 8040, 1200, 7800, 1110);
  c_.Slider2 = slider(c_.Frame4, Role::kRateSlider, -10, 10, 240, 270, 5745, 315);
  c_.PushButton14 = button(c_.Frame4, Role::kTestSpeedButton, "Test Speed", 6120, 270, 1440, 345);
  c_.lblSpeed = label(c_.Frame4, Role::kRateCaption, "", 900, 675, 4515, 330);
  c_.lblSpeed->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  c_.Label6 = label(c_.Frame4, Role::kRateSlowLabel, "Slow", 225, 720, 615, 255);
  c_.Label5 = label(c_.Frame4, Role::kRateFastLabel, "Fast", 5640, 720, 360, 225);

  c_.Frame2 = frame(this, Role::kVoiceFrame, "Voice Used", 8040, 2370, 7800, 800);
  c_.Combo1 = new QComboBox(c_.Frame2);
  place(c_.Combo1, Role::kVoiceList, 240, 300, 4200, 345);
  c_.PushButton8 = button(c_.Frame2, Role::kRefreshVoicesButton, "Refresh List", 4560, 300, 1440, 345);
  c_.PushButton6 = button(c_.Frame2, Role::kAddVoicesButton, "Add Voices", 6120, 300, 1440, 345);

  c_.Frame5 = frame(this, Role::kSaveOptionFrame, "Save Option", 8040, 3210, 7800, 1815);
  c_.Option1 = new QRadioButton(QStringLiteral("Save results to this folder:"), c_.Frame5);
  place(c_.Option1, Role::kSaveToFolderOption, 240, 300, 3615, 255);
  // Selected by default; Form_Load may change this from the settings.
  c_.Option1->setChecked(true);
  // The nested frame holds the folder box and its browse button, and is enabled only while Option1
  // is selected.
  c_.Frame6 = frame(c_.Frame5, Role::kOutputFolderFrame, "", 480, 540, 6840, 810);
  c_.Text1 = new QLineEdit(c_.Frame6);
  place(c_.Text1, Role::kOutputFolderBox, 240, 300, 5670, 345);
  c_.PushButton7 = button(c_.Frame6, Role::kBrowseOutputFolderButton, "...", 6000, 300, 600, 345);
  c_.Option2 = new QRadioButton(QStringLiteral("Save results in folder of original file"), c_.Frame5);
  place(c_.Option2, Role::kSaveBesideSourceOption, 240, 1410, 3615, 255);
  c_.Check1 = new QCheckBox(QStringLiteral("Include speaker notes"), c_.Frame5);
  place(c_.Check1, Role::kNotesCheckBox, 4560, 1410, 3000, 255);

  c_.PushButton3 = button(this, Role::kAddFilesButton, "Add PowerPoint Files", 120, 5160, 3840, 405);
  c_.PushButton4 = button(this, Role::kAddFolderButton, "Add All PowerPoint Files In Folder", 4080,
                          5160, 3840, 405);
  c_.PushButton2 = button(this, Role::kClearListButton, "Clear List", 120, 5680, 3840, 405);
  c_.PushButton5 =
      button(this, Role::kSampleFilesButton, "Load Sample/Example Files", 4080, 5680, 3840, 405);
  c_.PushButton1 =
      button(this, Role::kStartButton, "Start Converting To MP3", 8040, 5160, 7800, 405);
  c_.ProgressBar1 = new TextProgressBar(this);
  place(c_.ProgressBar1, Role::kProgressBar, 8040, 5680, 7320, 405);
  c_.ProgressBar1->setRange(0, 100);
  c_.ProgressBar1->setValue(0);
  c_.ProgressBar1->setTextVisible(true);
  c_.ProgressBar1->setAlignment(Qt::AlignCenter);
  c_.ProgressBar1->SetText(QStringLiteral("Progress Bar"));
  c_.PushButton9 = button(this, Role::kMultitaskingButton, "?", 15480, 5685, 360, 405);

  connect(c_.PushButton1, &QPushButton::clicked, this, &Form1::PushButton1_Click);
  connect(c_.PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);
  connect(c_.PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
  connect(c_.PushButton4, &QPushButton::clicked, this, &Form1::PushButton4_Click);
  connect(c_.PushButton5, &QPushButton::clicked, this, &Form1::PushButton5_Click);
  connect(c_.PushButton6, &QPushButton::clicked, this, &Form1::PushButton6_Click);
  connect(c_.PushButton7, &QPushButton::clicked, this, &Form1::PushButton7_Click);
  connect(c_.PushButton8, &QPushButton::clicked, this, &Form1::PushButton8_Click);
  connect(c_.PushButton9, &QPushButton::clicked, this, &Form1::PushButton9_Click);
  connect(c_.PushButton14, &QPushButton::clicked, this, &Form1::PushButton14_Click);
  // An option button's click runs when it becomes selected, by the user or
  // from code.
  connect(c_.Option1, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Option1_Click();
  });
  connect(c_.Option2, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Option2_Click();
  });
  // textChanged and toggled also fire when code sets the values, so restoring them in Form_Load
  // writes them back to the settings; activated fires only on a user's choice.
  connect(c_.Check1, &QCheckBox::toggled, this, &Form1::Check1_Click);
  connect(c_.Text1, &QLineEdit::textChanged, this, &Form1::Text1_Change);
  connect(c_.Slider1, &QSlider::valueChanged, this, &Form1::Slider1_Change);
  connect(c_.Slider2, &QSlider::valueChanged, this, &Form1::Slider2_Change);
  connect(c_.Combo1, &QComboBox::activated, this, &Form1::Combo1_Click);
}

// Each Step runs its body under its numbered report step, and Test also returns the body's result
// to decide what runs next. The captions come after the values they show.
bool Form1::Form_Load() {
  using namespace load_step;
  Procedure proc(ui_, kLocation);
  proc.Step(kApplySkin, [&] { ApplySkin(); });
  // With no cursor file, hand_cursor_ stays empty and SetMousePointer shows the arrow where the
  // hand would be.
  const std::string cursor_file = program_folder_ + "/HAND-M.CUR";
  if (proc.Test(kCursorInstalled, [&] { return FileExists(cursor_file); })) {
    proc.Step(kLoadCursor, [&] { hand_cursor_ = LoadCursorFile(cursor_file); });
  }
  // The record is made when it is missing, and checked once more after.
  for (const int step : {kFirstSampleRecord, kSecondSampleRecord}) {
    // When the snapshot setting is empty, RecordSampleFiles runs; if that fills it, the second
    // pass's test finds it set and skips the step.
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
    return false;
  }
  proc.Step(kRestoreVolume, [&] {
    // A missing setting restores volume 100 and rate -3, both inside their sliders' ranges.
    volume_control_.SetValue(
        SettingInteger(settings_.ReadSetting(setting_key::kVolumeLevel, SettingText(100))));
  });
  proc.Step(kRestoreRate, [&] {
    rate_control_.SetValue(
        SettingInteger(settings_.ReadSetting(setting_key::kSpeechRate, SettingText(-3))));
  });
  proc.Step(kVolumeCaption, [&] {
    volume_control_.SetCaption(SliderCaption(kVolumeSlider, volume_control_.Value()));
  });
  proc.Step(kRateCaption, [&] {
    rate_control_.SetCaption(SliderCaption(kRateSlider, rate_control_.Value()));
  });
  proc.Step(kRestoreOutputFolder, [&] {
    // A missing setting restores the desktop folder path.
    c_.Text1->setText(Q(settings_.ReadSetting(setting_key::kText1, DesktopFolderPath())));
  });
  // Only now does the list get its single visible column, with a header and a 7000-twip width.
  c_.ListView1->setColumnCount(1);
  c_.ListView1->setHeaderLabels({QStringLiteral("PowerPoint File(s)")});
  c_.ListView1->setHeaderHidden(false);
  c_.ListView1->setColumnWidth(0, Px(7000));
  proc.Step(kRestoreOption1, [&] {
    // Stored defaults select Option1 and clear Option2. If both settings are false, both buttons
    // end cleared and Save reports kNone; if both are true, Option2's selection clears Option1.
    SetOptionValue(c_.Option1,
                   SettingBoolean(settings_.ReadSetting(setting_key::kOption1, SettingText(1))),
                   [this] { Option1_Click(); });
  });
  proc.Step(kRestoreOption2, [&] {
    SetOptionValue(c_.Option2,
                   SettingBoolean(settings_.ReadSetting(setting_key::kOption2, SettingText(0))),
                   [this] { Option2_Click(); });
  });
  // Set directly because clearing an option raises no click, which would otherwise leave the
  // frame's state unchanged.
  c_.Frame6->setEnabled(c_.Option1->isChecked());
  proc.Step(kRestoreNotes, [&] {
    c_.Check1->setChecked(
        SettingBoolean(settings_.ReadSetting(setting_key::kNotes, SettingText(false))));
  });
  bool reader_works = true;
  // The temp-folder check runs only when the reader check passes, and the reader check's result
  // becomes Form_Load's return.
  proc.Step(kStartUpChecks, [&] {
    reader_works = CheckPowerPointInstalled();
    if (reader_works) CheckTempFolder();
  });
  return reader_works;
}

// --- The port -----------------------------------------------------------

Answer Form1::MessageBox(const std::string& text, Buttons buttons, Icon icon,
                         const std::string& title) {
  // Modal dialogs hold the mouse moves back, so a hand pointer is put back to the default first;
  // an empty title is replaced by the application title.
  ModalOpening();
  return dialogs_.MessageBox(this, text, buttons, icon, title.empty() ? ApplicationTitle() : title);
}

std::string Form1::InputBox(const std::string& prompt, const std::string& title,
                            const std::string& default_answer) {
  ModalOpening();
  return dialogs_.InputBox(this, prompt, title.empty() ? ApplicationTitle() : title,
                           default_answer);
}

// Lets the window repaint and answer input while a long procedure holds the thread.
void Form1::WindowUi::PumpEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void Form1::SetProgressValue(int value) { c_.ProgressBar1->setValue(value); }
int Form1::ProgressValue() const { return c_.ProgressBar1->value(); }
void Form1::SetProgressText(const std::string& text) { c_.ProgressBar1->SetText(Q(text)); }
// Returns the full text as set, not the shortened one the bar draws.
std::string Form1::ProgressText() const { return c_.ProgressBar1->text().toStdString(); }

// The requested value is recorded even when the custom pointer falls back to the arrow. Any value
// other than the hourglass or custom one removes the window's own cursor.
void Form1::SetMousePointer(int pointer) {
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

SaveOption Form1::Save() const {
  if (c_.Option1->isChecked()) return SaveOption::kOutputFolder;
  if (c_.Option2->isChecked()) return SaveOption::kBesideSource;
  // Reached when SetOptionValue has cleared both buttons.
  return SaveOption::kNone;
}
std::string Form1::OutputFolderText() const { return c_.Text1->text().toStdString(); }

SpeechSettings Form1::Speech() const {
  // The voice is the combo box's current row, which Qt reports as -1 when the list is empty.
  return SpeechSettings{c_.Slider1->value(), c_.Slider2->value(), c_.Combo1->currentIndex()};
}

bool Form1::Notes() const { return c_.Check1->isChecked(); }

std::string Form1::BrowseForFolder(const std::string& title, const std::string& start_folder) {
  ModalOpening();
  return dialogs_.BrowseForFolder(this, title, start_folder);
}

// --- Handlers -------------------------------------------------------------

void Form1::PushButton1_Click() {
  // The window serves the session both as its user interface and as the source of the run's
  // choices.
  session_.Convert(ui_, choices_);
}

void Form1::PushButton7_Click() {
  // The chosen folder is written into Text1, whose change handler then stores it.
  BrowseOutputFolder(ui_, settings_, folders_browser_, folders_,
                     [this](const std::string& text) { c_.Text1->setText(Q(text)); });
}

void Form1::PushButton9_Click() {
  Procedure proc(ui_, kMultitaskingLocation);
  // Runs as a numbered step of its own report location.
  proc.Step(kMultitaskingMessageStep, [&] {
    MessageBox(std::string("Most Windows software and most software on ") +
               config::kWebSiteAddress +
               " allow you to multitask (do other things) while it is running.\r\n\r\n"
               "This software is an exception. This software uses a lot of resources. Please "
               "allow the software to run without multitasking so that it does not crash.\r\n\r\n"
               "Please walk away from the computer and do something else if you are tempted to "
               "multitask.");
  });
}

void Form1::Option1_Click() {
  // toggled only runs the newly selected button's handler, so each handler stores the state of
  // both buttons and refreshes the folder frame.
  StoreSaveOptions(settings_, c_.Option1->isChecked(), c_.Option2->isChecked());
  c_.Frame6->setEnabled(c_.Option1->isChecked());
}

void Form1::Option2_Click() {
  StoreSaveOptions(settings_, c_.Option1->isChecked(), c_.Option2->isChecked());
  c_.Frame6->setEnabled(c_.Option1->isChecked());
}

void Form1::Check1_Click() {
  // Stored on every change, including the restore in Form_Load.
  settings_.WriteSetting(setting_key::kNotes, SettingText(c_.Check1->isChecked()));
}

void Form1::Text1_Change() {
  // Every edit is stored at once, keystroke by keystroke.
  settings_.WriteSetting(setting_key::kText1, c_.Text1->text().toStdString());
}

void Form1::HandPointer_MouseMove() {
  // While the session is busy the pointer is left alone, so a pointer set during the work is not
  // replaced.
  if (!session_.Busy()) SetMousePointer(kPointerCustom);
}

void Form1::DefaultPointer_MouseMove() {
  if (!session_.Busy()) SetMousePointer(kPointerDefault);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Enter is watched as well as moves, so the pointer changes as soon as the mouse crosses into a
  // control.
  if (type != QEvent::MouseMove && type != QEvent::Enter) return QWidget::eventFilter(watched, event);
  const HoverPointer hover = HoverOf(watched);
  if (hover == HoverPointer::kHand) HandPointer_MouseMove();
  if (hover == HoverPointer::kDefault) DefaultPointer_MouseMove();
  // A push button passes a move without a pressed button on to its frame and
  // the window, whose rules would put the default pointer back at once; a
  // control with a rule of its own keeps such a move.
  if (type == QEvent::MouseMove && (hover == HoverPointer::kHand || hover == HoverPointer::kKeep) &&
      static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// A modal dialog keeps the window's mouse moves from it until it closes: a
// hand set over the button that opened it would show over the whole window.
void Form1::ModalOpening() {
  // Only the custom pointer is reset; the hourglass stays.
  if (pointer_ == kPointerCustom) SetMousePointer(kPointerDefault);
}

void Form1::mouseMoveEvent(QMouseEvent* event) {
  // Moves over the window's own background, outside the filtered controls, bring back the default
  // pointer.
  DefaultPointer_MouseMove();
  QWidget::mouseMoveEvent(event);
}

void Form1::AbandonRun() noexcept {
  session_.AbandonRun();
}

// Ends the program at once, also in the middle of a run: the run's encoder
// and join processes are stopped and its unfinished output removed first.
void Form1::Form_Unload() {
  // With no run active, nothing happens here and the window closes normally; during a run, the
  // default end stops the process before the close is accepted.
  if (session_.RunActive()) {
    AbandonRun();
    end_program_(0);
  }
}

void Form1::closeEvent(QCloseEvent* event) {
  Form_Unload();
  event->accept();
}

}  // namespace talvorin::gui
