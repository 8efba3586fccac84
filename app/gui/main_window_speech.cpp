// The right-hand column of the main window: the voice list and its buttons,
// the volume and rate sliders, the rate test, and the start-up checks and
// skin of the load sequence.
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QUrl>

#include "app/gui/main_window.h"
#include "session/startup_checks.h"
#include "util/error.h"

namespace talvorin::gui {

// --- Adapters -------------------------------------------------------------

void ComboVoiceList::Clear() {
  const QSignalBlocker quiet(combo_);
  combo_->clear();
}

void ComboVoiceList::Append(const std::string& description) {
  const QSignalBlocker quiet(combo_);
  const int selected = combo_->currentIndex();
  combo_->addItem(QString::fromStdString(description));
  combo_->setCurrentIndex(selected);  // adding to an empty list would select the entry
}

int ComboVoiceList::Count() const { return combo_->count(); }

void ComboVoiceList::Select(int index) {
  if (index < -1 || index >= combo_->count()) {
    throw Error("Selecting voice " + std::to_string(index) + ": Invalid property value");
  }
  {
    const QSignalBlocker quiet(combo_);
    combo_->setCurrentIndex(index);
  }
  click_();
}

int ComboVoiceList::Selected() const { return combo_->currentIndex(); }

int CaptionedSlider::Value() const { return slider_->value(); }

void CaptionedSlider::SetValue(int value) {
  if (value < slider_->minimum() || value > slider_->maximum()) {
    throw Error("Setting " + slider_->objectName().toStdString() + " to " +
                std::to_string(value) + ": Invalid property value");
  }
  slider_->setValue(value);
}

void CaptionedSlider::SetCaption(const std::string& caption) {
  caption_->setText(QString::fromStdString(caption));
}

// --- Load steps -----------------------------------------------------------

// With the skin file installed, the window and its option buttons, check
// boxes, frames and labels take the button-face colour; every other control
// keeps the colour it has.
void MainWindow::ApplySkin() {
  if (!SkinFileInstalled(program_folder_)) return;
  const QColor face = palette().color(QPalette::Button);
  const auto skinned = [](const QWidget* w) {
    return qobject_cast<const QRadioButton*>(w) != nullptr ||
           qobject_cast<const QCheckBox*>(w) != nullptr ||
           qobject_cast<const QGroupBox*>(w) != nullptr || qobject_cast<const QLabel*>(w) != nullptr;
  };
  const auto paint = [](QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
  };
  const QList<QWidget*> controls = findChildren<QWidget*>();
  // Pinned first, so that the colours set below do not reach them.
  for (QWidget* w : controls) {
    if (!skinned(w)) paint(w, w->palette().color(QPalette::Window));
  }
  paint(this, face);
  setAutoFillBackground(true);
  for (QWidget* w : controls) {
    if (!skinned(w)) continue;
    paint(w, face);
    w->setAutoFillBackground(true);
  }
}

bool MainWindow::FillVoiceList(bool quiet) {
  return session_.FillVoiceList(ui_, settings_, voice_list_, quiet);
}

bool MainWindow::CheckPowerPointInstalled() { return talvorin::CheckPowerPointInstalled(ui_); }

bool MainWindow::CheckTempFolder() { return session_.CheckTempFolder(ui_); }

// --- Handlers -------------------------------------------------------------

void MainWindow::OnAddVoicesClicked() {
  Session::AddVoices(ui_, prompts_, [](const std::string& address) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
  });
}

void MainWindow::OnRefreshVoicesClicked() {
  session_.RefreshVoiceList(ui_, settings_, voice_list_);
}

void MainWindow::OnTestSpeedClicked() {
  // Nothing at all while busy.
  if (session_.Busy()) return;
  // The sentence is spoken on a thread of its own: the window goes on
  // answering under the hourglass.
  SetMousePointer(kPointerHourglass);
  test_speed_ = session_.StartTestSpeed(posted_notices_, Speech(), [this] {
    run_listener_.Post([this] {
      test_speed_ = RunHandle();
      SetMousePointer(kPointerDefault);
    });
  });
  if (!test_speed_) SetMousePointer(kPointerDefault);
}

void MainWindow::OnVolumeChanged() {
  session_.SliderChanged(Session::Slider::kVolume, volume_control_, ui_, settings_);
}

void MainWindow::OnRateChanged() {
  session_.SliderChanged(Session::Slider::kRate, rate_control_, ui_, settings_);
}

void MainWindow::OnVoiceChosen() {
  Session::StoreVoiceChoice(settings_, c_.voice_list->currentIndex());
}

}  // namespace talvorin::gui
