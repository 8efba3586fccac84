// The main window. It owns every control and the session (which owns the
// file list, the run state, the child processes and the speech engine), and
// is the user-interface port the procedures drive. Handlers are named after
// the control's role and the event.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QCursor>
#include <QProgressBar>
#include <QWidget>

#include "app/gui/control_roles.h"
#include "app/gui/window_dialogs.h"
#include "core/file_list_model.h"
#include "core/folder_browser.h"
#include "core/prompts.h"
#include "core/run_choices.h"
#include "core/run_events.h"
#include "core/settings_store.h"
#include "core/slider_control.h"
#include "app/ui_port.h"
#include "core/voice_list.h"
#include "session/output_location.h"
#include "session/session.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTreeWidget;

namespace talvorin {
class SpeechEngine;
}

namespace talvorin::gui {

class WindowDialogs;

// A progress bar that shows its text exactly as given: no '%' sequence in
// it is ever replaced by a number. The text is drawn on one line; one too
// long for the bar is shortened (see ElideProgressText).
class TextProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;
  void SetText(const QString& text);
  QString text() const override { return text_; }
  // The text as the bar draws it at its present width and font.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// The list view as the view of the session's file list: it shows each
// change of the list, and selects and scrolls for a drag inside it.
class ListViewMirror : public FileListObserver, public FileListView {
 public:
  ListViewMirror(QTreeWidget& view, const MemoryFileList& list) : view_(view), list_(list) {}
  void RowsInserted(int first, int last) override;
  void RowsRemoved(int first, int last) override;
  void RowChanged(int row) override;
  void Cleared() override;
  void SelectRow(int row) override;
  void ScrollRowIntoView(int row) override;

 private:
  QTreeWidget& view_;
  const MemoryFileList& list_;
};

// The combo box as the voice list; selecting an entry raises `click`.
class ComboVoiceList : public VoiceList {
 public:
  ComboVoiceList(QComboBox*& combo, std::function<void()> click)
      : combo_(combo), click_(std::move(click)) {}
  void Clear() override;
  void Append(const std::string& description) override;
  int Count() const override;
  void Select(int index) override;
  int Selected() const override;

 private:
  QComboBox*& combo_;
  std::function<void()> click_;
};

// A slider with its caption label, as the speech controls see it.
class CaptionedSlider : public SliderControl {
 public:
  CaptionedSlider(QSlider*& slider, QLabel*& caption) : slider_(slider), caption_(caption) {}
  int Value() const override;
  void SetValue(int value) override;
  void SetCaption(const std::string& caption) override;

 private:
  QSlider*& slider_;
  QLabel*& caption_;
};

// The main window: a view. It shows the controls and passes their events to
// the handlers; the handlers start the work through the session, which owns
// the run state, the child processes and the speech engine. The procedures
// reach the window through the three ports it holds.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // `program_folder` holds the installation files (cursor, icon, Samples):
  // the program's data folder (see DataFolder).
  MainWindow(SettingsStore& settings, WindowDialogs& dialogs, std::string program_folder,
        QWidget* parent = nullptr);
  ~MainWindow() override;

  // The load sequence: brings every control to its remembered state.
  // Returns false when the program is to end before the window is shown.
  bool Load();
  // Files given when the program starts: added to the list as dropped ones
  // are, a relative path taken from the current folder.
  void OpenFiles(const std::vector<std::string>& paths);

  // What ending the program does; the default ends the process at once.
  void SetProgramEnd(std::function<void(int status)> end) { end_program_ = std::move(end); }

  // Stops a run in progress: kills its children and removes its unfinished
  // output. Async-signal-safe.
  void AbandonRun() noexcept;
  // Whether a conversion run is going on (on its own thread).
  bool RunActive() const;
  // The error reports of the last run, as their message boxes show them,
  // unless "Stop at each error" showed them one by one.
  const std::vector<std::string>& Reports() const { return reports_; }
  // The Options dialog's choices as the window keeps them.
  const ScriptOptions& Script() const { return script_; }

  // What the window shows, as the ports hand it on.
  Answer MessageBox(const std::string& text, Buttons buttons = Buttons::kOk,
                    Icon icon = Icon::kNone, const std::string& title = {});
  std::string InputBox(const std::string& prompt, const std::string& title = {},
                       const std::string& default_answer = {});
  void SetProgressValue(int value);
  int ProgressValue() const;
  void SetProgressText(const std::string& text);
  std::string ProgressText() const;
  void SetMousePointer(int pointer);
  int MousePointer() const { return pointer_; }
  FileList& Files() { return session_.Files(); }
  const std::string& ApplicationTitle() const { return ui_.ApplicationTitle(); }
  // The run choices as the controls and the Options dialog show them now:
  // what a run started now is given.
  RunChoices Choices() const;
  SaveOption Save() const;
  std::string OutputFolderText() const;
  SpeechSettings Speech() const;
  bool Notes() const;
  // The folder dialog over this window.
  std::string BrowseForFolder(const std::string& title, const std::string& start_folder);

  // Whether a run, the rate test or a folder scan is busy.
  bool Busy() const { return session_.Busy(); }
  // Holds the program busy, as a run does (nothing while it is busy).
  std::optional<BusyHold> HoldBusy() { return session_.HoldBusy(); }
  SpeechEngine* Engine() const { return session_.Engine(); }
  bool HasCustomPointerImage() const { return hand_cursor_.has_value(); }
  // Converts twips to pixels at the window's scale (see WindowScale).
  int Px(int twips) const;

 public slots:
  // Starts a run, or stops the one going on (the button's caption says which).
  void OnStartClicked();
  void OnReportsClicked();
  void OnOptionsClicked();
  void OnStopAtErrorsToggled();
  void OnClearListClicked();
  void OnAddFilesClicked();
  void OnAddFolderClicked();
  void OnSampleFilesClicked();
  void OnAddVoicesClicked();
  void OnBrowseOutputFolderClicked();
  void OnRefreshVoicesClicked();
  void OnMultitaskingClicked();
  void OnTestSpeedClicked();
  void OnSaveToFolderChosen();
  void OnSaveBesideSourceChosen();
  void OnNotesToggled();
  void OnOutputFolderEdited();
  void OnVolumeChanged();
  void OnRateChanged();
  void OnVoiceChosen();
  // Pointer handlers: the hand over the push buttons, the default elsewhere.
  void HandPointer_MouseMove();
  void DefaultPointer_MouseMove();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The controls, named by role; created, placed and connected in
  // CreateControls() only. Each one's object name (the name reports and
  // tests know it by) is in kControlRoles (control_roles.h).
  struct Controls {
    QTreeWidget* file_list = nullptr;
    QGroupBox* volume_frame = nullptr;
    QSlider* volume_slider = nullptr;
    QLabel* volume_caption = nullptr;
    QLabel* volume_min_label = nullptr;
    QLabel* volume_max_label = nullptr;
    QGroupBox* speed_frame = nullptr;
    QSlider* rate_slider = nullptr;
    QPushButton* test_speed_button = nullptr;
    QLabel* rate_caption = nullptr;
    QLabel* rate_slow_label = nullptr;
    QLabel* rate_fast_label = nullptr;
    QGroupBox* voice_frame = nullptr;
    QComboBox* voice_list = nullptr;
    QPushButton* refresh_voices_button = nullptr;
    QPushButton* add_voices_button = nullptr;
    QGroupBox* save_option_frame = nullptr;
    QRadioButton* save_to_folder_option = nullptr;
    QGroupBox* output_folder_frame = nullptr;
    QLineEdit* output_folder_box = nullptr;
    QPushButton* browse_output_folder_button = nullptr;
    QRadioButton* save_beside_source_option = nullptr;
    QCheckBox* notes_check_box = nullptr;
    QPushButton* add_files_button = nullptr;
    QPushButton* add_folder_button = nullptr;
    QPushButton* clear_list_button = nullptr;
    QPushButton* sample_files_button = nullptr;
    QPushButton* start_button = nullptr;
    TextProgressBar* progress_bar = nullptr;
    QPushButton* multitasking_button = nullptr;
    QCheckBox* stop_at_errors_check_box = nullptr;
    QPushButton* reports_button = nullptr;
    QPushButton* options_button = nullptr;
  };

  void CreateControls();
  // The size the window had when last closed, from the settings; and
  // storing it there.
  void RestoreSize();
  void StoreSize();
  QFont ScaledFont(double points) const;
  void ModalOpening();
  void Unload();
  // Steps of the load sequence that other parts of the program complete.
  void ApplySkin();
  void RecordSampleFiles();
  bool FillVoiceList(bool quiet);
  bool CheckPowerPointInstalled();
  bool CheckTempFolder();
  // The run numbered `run` has ended: the start button starts again, unless
  // a later run is going on.
  void RunEnded(int run);
  // A run's error report, kept in the list instead of a message box.
  void AddReport(const std::string& text);
  void ShowReportCount();
  // The Options dialog's choices, from the settings.
  void RestoreScriptOptions();

  // The ports: the window as the procedures' user interface, as the source
  // of a run's choices, as the folder dialog, and as the questions the
  // procedures ask.
  class WindowUi : public UserInterface {
   public:
    explicit WindowUi(MainWindow& form) : form_(form) {}
    Answer MessageBox(const std::string& text, Buttons buttons, Icon icon,
                      const std::string& title) override {
      return form_.MessageBox(text, buttons, icon, title);
    }
    std::string InputBox(const std::string& prompt, const std::string& title,
                         const std::string& default_answer) override {
      return form_.InputBox(prompt, title, default_answer);
    }
    void PumpEvents() override;
    void SetProgressValue(int value) override { form_.SetProgressValue(value); }
    int ProgressValue() const override { return form_.ProgressValue(); }
    void SetProgressText(const std::string& text) override { form_.SetProgressText(text); }
    std::string ProgressText() const override { return form_.ProgressText(); }
    void SetMousePointer(int pointer) override { form_.SetMousePointer(pointer); }
    int MousePointer() const override { return form_.MousePointer(); }
    FileList& Files() override { return form_.Files(); }

   private:
    MainWindow& form_;
  };
  // The run's events, shown by the window on its own thread: each is handed
  // on as a queued call; a notice that waits (an error report with "Stop at
  // each error", any other box) waits for the window's answer. The window
  // draws the run as its bar, its text with the tick counter, and its
  // pointer. Once the window is going, nothing more is handed on and
  // notices are answered at once.
  class WindowRunListener : public RunListener {
   public:
    explicit WindowRunListener(MainWindow& form) : form_(form) {}
    void RunStarted(const std::vector<std::string>& files) override;
    void FileStarted(int index, int count, const std::string& source) override;
    void PhaseStarted(int index, RunPhase phase) override;
    void Progress(const FileProgress& progress) override;
    void Notice(const RunNotice& notice) override;
    void RunFinished(const RunSummary& summary) override;
    // From the window's destructor: nothing is handed on after this returns.
    void Close();
    // Before run number `run` starts: the progress the window shows now.
    void StartFrom(int run, int progress_value, std::string progress_text);
    // Whether an error report waits for OK (or goes to the list at once).
    void StopAtEachError(bool stop) { stop_at_each_error_.store(stop); }
    // Runs `call` on the window's thread, unless the window is going.
    bool Post(std::function<void()> call);
    // Shows `notice` as the window shows a notice of its own procedures and
    // waits until it is answered (or the window is going).
    void ShowAndWait(const RunNotice& notice);

   private:
    // The bar as the run's events set it last: one queued call shows
    // whatever is newest when it runs, so a window kept waiting for the
    // processor draws one text, not every text it missed.
    void ShowProgressLater();
    // The bar's value and text for the file going on (under progress_mutex_).
    void DrawFile();
    // The bar, text and pointer as they are between runs.
    void ShowIdle();
    MainWindow& form_;
    std::mutex progress_mutex_;
    int progress_value_ = 0;
    std::string progress_text_;
    bool progress_posted_ = false;
    // The file going on, as the events tell it (under progress_mutex_).
    int file_ = 0;
    int file_count_ = 0;
    std::string file_name_;
    bool opening_ = true;  // read: the opening text, else the file's number
    double fraction_ = 0;
    int tick_ = 0;  // raised at every event of the file
    // Set by Close(), under mutex_; read without it by a notice waiting
    // for its answer.
    std::mutex mutex_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> stop_at_each_error_{false};
    // The number of the run going on; set before its thread starts.
    int run_ = 0;
  };
  class WindowFolders : public FolderBrowser {
   public:
    explicit WindowFolders(MainWindow& form) : form_(form) {}
    std::string BrowseForFolder(const std::string& title,
                                const std::string& start_folder) override {
      return form_.BrowseForFolder(title, start_folder);
    }

   private:
    MainWindow& form_;
  };
  // The procedures' questions as the window's input and message boxes.
  class WindowPrompts : public TextPrompt, public YesNoQuestion {
   public:
    explicit WindowPrompts(MainWindow& form) : form_(form) {}
    std::string AskText(const std::string& prompt, const std::string& default_answer) override {
      return form_.InputBox(prompt, form_.ApplicationTitle(), default_answer);
    }
    bool AskYesNo(const std::string& question) override {
      return form_.MessageBox(question, Buttons::kYesNo, Icon::kNone) == Answer::kYes;
    }

   private:
    MainWindow& form_;
  };

  Controls c_;
  // Every placed control with its role and laid-out place, which the window
  // moves from as it grows (see Stretched).
  struct Placed {
    QWidget* control;
    Role role;
    QRect base;
  };
  std::vector<Placed> placed_;
  double scale_ = 96.0 / 1440.0;  // pixels per twip
  double font_ratio_ = 1.0;       // below 1 when the window is capped to its screen
  WindowUi ui_{*this};
  WindowRunListener run_listener_{*this};
  WindowFolders folders_browser_{*this};
  WindowPrompts prompts_{*this};
  // What work on another thread than the window's (the rate test) tells
  // the user: shown as boxes, the work waiting for each answer.
  class PostedNotices : public Notices {
   public:
    explicit PostedNotices(WindowRunListener& shown) : shown_(shown) {}
    void Notify(const RunNotice& notice) override { shown_.ShowAndWait(notice); }

   private:
    WindowRunListener& shown_;
  };
  PostedNotices posted_notices_{run_listener_};
  SettingsStore& settings_;
  WindowDialogs& dialogs_;
  std::string program_folder_;
  Session session_;
  std::unique_ptr<ListViewMirror> list_view_;
  RememberedFolders folders_;
  std::optional<QCursor> hand_cursor_;
  int pointer_ = kPointerDefault;
  std::function<void(int)> end_program_;
  int runs_started_ = 0;
  std::vector<std::string> reports_;
  ScriptOptions script_;  // the Options dialog's choices
  // The run going on, from its start until the window has seen its end;
  // let go of before the session and the listener it reports to.
  RunHandle run_;
  // The rate test going on ("Test Speed"), from its start until the window
  // has seen its end.
  RunHandle test_speed_;

  // --- File list: removal, reordering, adding, drop, samples (main_window_filelist.cpp) ---
 public:
  // The list's events, as the list raises them.
  void OnFileListDoubleClicked();
  void OnFileListKeyDown(int key_code);
  void OnFileListMouseDown();
  void OnFileListItemClicked();
  // `position` in the list's viewport, `screen_y` in screen pixels.
  void OnFileListMouseMove(const QPoint& position, int screen_y);
  void OnFileListMouseUp();
  // Whether a press on the list has armed a drag inside it.
  bool ReorderArmed() const { return session_.ReorderArmed(); }

 private:
  // Wires the list's mouse, key and drop events; run by the constructor.
  void ConnectFileList();
  // The selected entry's row (1-based), 0 for none.
  int SelectedRow() const;
  // Handles an event of the list or its viewport; true when consumed.
  bool FileListEvent(QObject* watched, QEvent* event);

  std::unique_ptr<QObject> file_list_events_;

  // --- Voices, speech controls and start-up checks (main_window_speech.cpp) ---
 public:
  // Where the speech engine comes from; the default opens espeak-ng and Flite. Takes
  // effect at the next filling of the voice list.
  void SetSpeechEngineFactory(Session::EngineFactory factory) {
    session_.SetSpeechEngineFactory(std::move(factory));
  }

 private:
  ComboVoiceList voice_list_{c_.voice_list, [this] { OnVoiceChosen(); }};
  CaptionedSlider volume_control_{c_.volume_slider, c_.volume_caption};
  CaptionedSlider rate_control_{c_.rate_slider, c_.rate_caption};
};

}  // namespace talvorin::gui
