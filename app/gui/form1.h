// The main window. It owns every control, the run state, the child-process
// registry and the speech engine, and is the user-interface port the core
// drives. Handlers are named control_event.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCursor>
#include <QProgressBar>
#include <QWidget>

#include "app/gui/control_roles.h"
#include "core/folder_browser.h"
#include "session/output_location.h"
#include "core/settings_store.h"
#include "core/ui_port.h"
#include "filelist/list_view.h"
#include "conversion/conversion_run.h"
#include "session/session.h"
#include "speech/speech_controls.h"
#include "speech/voice_catalogue.h"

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

// The list view's entries as the port's file list.
class ListViewFiles : public FileList {
 public:
  explicit ListViewFiles(QTreeWidget& view) : view_(view) {}
  void Append(const std::string& text) override;
  int Count() const override;
  std::string Item(int position) const override;
  void Remove(int position) override;
  void Clear() override;

 private:
  int Index(int position) const;
  QTreeWidget& view_;
};

// Combo1 as the voice list; selecting an entry raises `click`.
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
class Form1 : public QWidget {
  Q_OBJECT

 public:
  // `program_folder` holds the installation files (cursor, icon, Samples).
  Form1(SettingsStore& settings, WindowDialogs& dialogs, std::string program_folder,
        QWidget* parent = nullptr);
  ~Form1() override;

  // The load sequence: brings every control to its remembered state.
  // Returns false when the program is to end before the window is shown.
  bool Form_Load();

  // What ending the program does; the default ends the process at once.
  void SetProgramEnd(std::function<void(int status)> end) { end_program_ = std::move(end); }

  // Stops a run in progress: kills its children and removes its unfinished
  // output. Async-signal-safe.
  void AbandonRun() noexcept;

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
  FileList& Files() { return *files_; }
  const std::string& ApplicationTitle() const { return ui_.ApplicationTitle(); }
  // The run choices as the controls show them now.
  SaveOption Save() const;
  std::string OutputFolderText() const;
  SpeechSettings Speech() const;
  bool Notes() const;
  // The folder dialog over this window.
  std::string BrowseForFolder(const std::string& title, const std::string& start_folder);

  RunState& State() { return session_.State(); }
  SpeechEngine* Engine() const { return session_.Engine(); }
  bool HasCustomPointerImage() const { return hand_cursor_.has_value(); }
  // Converts twips to pixels at the window's scale (see WindowScale).
  int Px(int twips) const;

 public slots:
  void PushButton1_Click();
  void PushButton2_Click();
  void PushButton3_Click();
  void PushButton4_Click();
  void PushButton5_Click();
  void PushButton6_Click();
  void PushButton7_Click();
  void PushButton8_Click();
  void PushButton9_Click();
  void PushButton14_Click();
  void Option1_Click();
  void Option2_Click();
  void Check1_Click();
  void Text1_Change();
  void Slider1_Change();
  void Slider2_Change();
  void Combo1_Click();
  // Pointer handlers: the hand over the push buttons, the default elsewhere.
  void HandPointer_MouseMove();
  void DefaultPointer_MouseMove();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The controls, under the names their handlers and reports are traced by;
  // created, placed and connected in CreateControls() only. Each one's role
  // is in kControlRoles (control_roles.h), by which tests and other code
  // outside the window find it as an object name.
  struct Controls {
    QTreeWidget* ListView1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QSlider* Slider1 = nullptr;
    QLabel* lblVolume = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QGroupBox* Frame4 = nullptr;
    QSlider* Slider2 = nullptr;
    QPushButton* PushButton14 = nullptr;
    QLabel* lblSpeed = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label5 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QComboBox* Combo1 = nullptr;
    QPushButton* PushButton8 = nullptr;
    QPushButton* PushButton6 = nullptr;
    QGroupBox* Frame5 = nullptr;
    QRadioButton* Option1 = nullptr;
    QGroupBox* Frame6 = nullptr;
    QLineEdit* Text1 = nullptr;
    QPushButton* PushButton7 = nullptr;
    QRadioButton* Option2 = nullptr;
    QCheckBox* Check1 = nullptr;
    QPushButton* PushButton3 = nullptr;
    QPushButton* PushButton4 = nullptr;
    QPushButton* PushButton2 = nullptr;
    QPushButton* PushButton5 = nullptr;
    QPushButton* PushButton1 = nullptr;
    TextProgressBar* ProgressBar1 = nullptr;
    QPushButton* PushButton9 = nullptr;
  };

  void CreateControls();
  QFont ScaledFont(double points) const;
  void ModalOpening();
  void Form_Unload();
  // Steps of the load sequence that other parts of the program complete.
  void ApplySkin();
  void RecordSampleFiles();
  bool FillVoiceList(bool quiet);
  bool CheckPowerPointInstalled();
  bool CheckTempFolder();

  // The ports: the window as the procedures' user interface, as the source
  // of a run's choices, and as the folder dialog.
  class WindowUi : public UserInterface {
   public:
    explicit WindowUi(Form1& form) : form_(form) {}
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
    Form1& form_;
  };
  class WindowChoices : public RunChoices {
   public:
    explicit WindowChoices(const Form1& form) : form_(form) {}
    SaveOption Save() const override { return form_.Save(); }
    std::string OutputFolderText() const override { return form_.OutputFolderText(); }
    SpeechSettings Speech() const override { return form_.Speech(); }
    bool Notes() const override { return form_.Notes(); }

   private:
    const Form1& form_;
  };
  class WindowFolders : public FolderBrowser {
   public:
    explicit WindowFolders(Form1& form) : form_(form) {}
    std::string BrowseForFolder(const std::string& title,
                                const std::string& start_folder) override {
      return form_.BrowseForFolder(title, start_folder);
    }

   private:
    Form1& form_;
  };

  Controls c_;
  double scale_ = 96.0 / 1440.0;  // pixels per twip
  double font_ratio_ = 1.0;       // below 1 when the window is capped to its screen
  WindowUi ui_{*this};
  WindowChoices choices_{*this};
  WindowFolders folders_browser_{*this};
  SettingsStore& settings_;
  WindowDialogs& dialogs_;
  std::string program_folder_;
  std::unique_ptr<ListViewFiles> files_;
  Session session_;
  RememberedFolders folders_;
  std::optional<QCursor> hand_cursor_;
  int pointer_ = kPointerDefault;
  std::function<void(int)> end_program_;

  // --- File list: removal, reordering, adding, drop, samples (form1_filelist.cpp) ---
 public:
  // The list's events, as the list raises them.
  void ListView1_DblClick();
  void ListView1_KeyDown(int key_code);
  void ListView1_MouseDown();
  void ListView1_ItemClick();
  // `position` in the list's viewport, `screen_y` in screen pixels.
  void ListView1_MouseMove(const QPoint& position, int screen_y);
  void ListView1_MouseUp();
  const ListReorder& Reorder() const { return reorder_; }

 private:
  // Wires the list's mouse, key and drop events; run by the constructor.
  void ConnectFileList();
  // Handles an event of the list or its viewport; true when consumed.
  bool FileListEvent(QObject* watched, QEvent* event);

  ListReorder reorder_;
  std::unique_ptr<QObject> file_list_events_;

  // --- Voices, speech controls and start-up checks (form1_speech.cpp) ---
 public:
  // Where the speech engine comes from; the default opens espeak-ng and Flite. Takes
  // effect at the next filling of the voice list.
  void SetSpeechEngineFactory(Session::EngineFactory factory) {
    session_.SetSpeechEngineFactory(std::move(factory));
  }

 private:
  ComboVoiceList voice_list_{c_.Combo1, [this] { Combo1_Click(); }};
  CaptionedSlider volume_control_{c_.Slider1, c_.lblVolume};
  CaptionedSlider rate_control_{c_.Slider2, c_.lblSpeed};
  SpeechSlider volume_slider_{kVolumeSlider, volume_control_};
  SpeechSlider rate_slider_{kRateSlider, rate_control_};
};

}  // namespace talvorin::gui
