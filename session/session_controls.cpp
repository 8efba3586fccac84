// The session's file list and speech controls: what the window's list, its
// buttons and the sliders ask of it.
#include <filesystem>
#include <system_error>

#include "filelist/adding_files.h"
#include "filelist/drop.h"
#include "filelist/list_view.h"
#include "filelist/sample_files.h"
#include "session/session.h"
#include "speech/speech_controls.h"
#include "speech/voice_catalogue.h"

namespace talvorin {
namespace {

// Backs the window's list, buttons and sliders by handing the session's file list and its busy
// answer to the filelist and speech helpers, so list changes such as removal and clearing can be
// refused while a run, rate test or folder scan is busy. Each slider gets one SpeechSlider
// handler, made at its first change and kept. Dragging inside the list goes through the session's
// reorder state, and each pointer move wraps the entries and the view in a short-lived row
// adapter.
const SliderTraits& TraitsOf(Session::Slider slider) {
  return slider == Session::Slider::kVolume ? kVolumeSlider : kRateSlider;
}

// The list's entries and its view, as a drag inside it works on them.
class ListRows : public ReorderRows {
 public:
  // Holds references only; it is made for one move and must not outlive the list or the view it
  // wraps.
  ListRows(MemoryFileList& files, FileListView& view) : files_(files), view_(view) {}
  int RowCount() const override { return files_.Count(); }
  std::string RowText(int row) const override { return files_.Item(row); }
  void SetRowText(int row, const std::string& text) override { files_.SetItem(row, text); }
  void SelectRow(int row) override { view_.SelectRow(row); }
  void ScrollRowIntoView(int row) override { view_.ScrollRowIntoView(row); }

 private:
  MemoryFileList& files_;
  FileListView& view_;
};

}  // namespace

void Session::SliderChanged(Slider slider, SliderControl& control, Notices& notices,
                            SettingsStore& settings) {
  // The enum's values are 0 for volume and 1 for rate, matching the two slots of sliders_.
  std::unique_ptr<SpeechSlider>& handler = sliders_[static_cast<int>(slider)];
  // The handler is bound to the control given at the first change, which is why every later change
  // of one slider must pass the same control.
  if (!handler) handler = std::make_unique<SpeechSlider>(TraitsOf(slider), control);
  // Busy() is read at each change, so a change made during a run goes back to the stored value.
  handler->Changed(notices, settings, Busy());
}

std::string Session::SliderCaption(Slider slider, int value) {
  return talvorin::SliderCaption(TraitsOf(slider), value);
}

void Session::AddVoices(Notices& notices, YesNoQuestion& question,
                        const std::function<void(const std::string&)>& open_address) {
  talvorin::AddVoices(notices, question, open_address);
}

void Session::StoreVoiceChoice(SettingsStore& settings, int selected_index) {
  talvorin::StoreVoiceChoice(settings, selected_index);
}

void Session::RemoveSelectedEntry(int selected) {
  talvorin::RemoveSelectedEntry(files_, Busy(), selected);
}

void Session::ClearList(Notices& notices) { talvorin::ClearList(files_, notices, Busy()); }

void Session::AddFiles(Notices& notices, FileOpenDialog& dialog) {
  talvorin::AddFiles(files_, notices, dialog);
}

void Session::DropFiles(Notices& notices, const std::vector<std::string>& paths,
                        const std::function<void()>& each_folder) {
  talvorin::DropFiles(files_, notices, paths, each_folder);
}

void Session::OpenFiles(Notices& notices, const std::vector<std::string>& paths,
                        const std::function<void()>& each_folder) {
  std::vector<std::string> absolute;
  // A path whose absolute form cannot be made is kept as given rather than dropped, so every path
  // still reaches the list handling.
  for (const std::string& path : paths) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    absolute.push_back(error ? path : full.string());
  }
  talvorin::DropFiles(files_, notices, absolute, each_folder);
}

void Session::RecordSampleFiles(SettingsStore& settings, const std::string& program_folder) {
  talvorin::RecordSampleFiles(settings, program_folder);
}

void Session::LoadSampleFiles(Notices& notices, YesNoQuestion& question, SettingsStore& settings,
                              const std::string& program_folder, FolderOpener& opener) {
  talvorin::LoadSampleFiles(files_, notices, question, settings, program_folder, opener);
}

void Session::PressOnList() { reorder_->Press(); }

void Session::ClickOnEntry(int selected) { reorder_->ClickOnEntry(selected); }

bool Session::MoveOverList(FileListView& view, int hover, int screen_y) {
  // Rows are built afresh on each move because the view is only known per call.
  ListRows rows(files_, view);
  return reorder_->Move(rows, hover, screen_y);
}

void Session::ReleaseOnList() { reorder_->Release(); }

bool Session::ReorderArmed() const { return reorder_->ReorderArmed(); }

}  // namespace talvorin
