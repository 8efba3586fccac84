// The main window's controls: each one's traceable name (its object name,
// the name its handlers and reports go by) and the role it plays, in one
// table that the window builds from and tests find controls by.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace talvorin::gui {

enum class Role {
  kFileList,
  kVolumeFrame,
  kVolumeSlider,
  kVolumeCaption,
  kVolumeMinLabel,
  kVolumeMaxLabel,
  kSpeedFrame,
  kRateSlider,
  kTestSpeedButton,
  kRateCaption,
  kRateSlowLabel,
  kRateFastLabel,
  kVoiceFrame,
  kVoiceList,
  kRefreshVoicesButton,
  kAddVoicesButton,
  kSaveOptionFrame,
  kSaveToFolderOption,
  kOutputFolderFrame,
  kOutputFolderBox,
  kBrowseOutputFolderButton,
  kSaveBesideSourceOption,
  kNotesCheckBox,
  kAddFilesButton,
  kAddFolderButton,
  kClearListButton,
  kSampleFilesButton,
  kStartButton,
  kProgressBar,
  kMultitaskingButton,
  kStopAtErrorsCheckBox,
  kReportsButton,
  kOptionsButton,
};

// What the window's pointer does while the mouse moves over a control:
// shows the hand, goes back to the default arrow, stays as it is, or (kNone)
// the move is the container's, as for any control the table does not mark.
enum class HoverPointer { kNone, kHand, kDefault, kKeep };

struct ControlRole {
  Role role;
  std::string_view name;
  std::string_view what;
  HoverPointer hover;
};

inline constexpr ControlRole kControlRoles[] = {
    {Role::kFileList, "ListView1", "the file list", HoverPointer::kNone},
    {Role::kVolumeFrame, "Frame1", "\"Volume Control\" frame", HoverPointer::kDefault},
    {Role::kVolumeSlider, "Slider1", "volume slider", HoverPointer::kNone},
    {Role::kVolumeCaption, "lblVolume", "volume caption", HoverPointer::kNone},
    {Role::kVolumeMinLabel, "Label2", "\"Min.\"", HoverPointer::kNone},
    {Role::kVolumeMaxLabel, "Label3", "\"Max.\"", HoverPointer::kNone},
    {Role::kSpeedFrame, "Frame4", "\"Speed of Speech\" frame", HoverPointer::kDefault},
    {Role::kRateSlider, "Slider2", "speech rate slider", HoverPointer::kNone},
    {Role::kTestSpeedButton, "PushButton14", "\"Test Speed\"", HoverPointer::kKeep},
    {Role::kRateCaption, "lblSpeed", "speech rate caption", HoverPointer::kNone},
    {Role::kRateSlowLabel, "Label6", "\"Slow\"", HoverPointer::kNone},
    {Role::kRateFastLabel, "Label5", "\"Fast\"", HoverPointer::kNone},
    {Role::kVoiceFrame, "Frame2", "\"Voice Used\" frame", HoverPointer::kDefault},
    {Role::kVoiceList, "Combo1", "the voice list", HoverPointer::kNone},
    {Role::kRefreshVoicesButton, "PushButton8", "\"Refresh List\"", HoverPointer::kHand},
    {Role::kAddVoicesButton, "PushButton6", "\"Add Voices\"", HoverPointer::kHand},
    {Role::kSaveOptionFrame, "Frame5", "\"Save Option\" frame", HoverPointer::kDefault},
    {Role::kSaveToFolderOption, "Option1", "save into the output folder", HoverPointer::kNone},
    {Role::kOutputFolderFrame, "Frame6", "frame of the output folder box and its button",
     HoverPointer::kDefault},
    {Role::kOutputFolderBox, "Text1", "the output folder box", HoverPointer::kDefault},
    {Role::kBrowseOutputFolderButton, "PushButton7", "the output folder's \"...\" button",
     HoverPointer::kHand},
    {Role::kSaveBesideSourceOption, "Option2", "save beside each presentation",
     HoverPointer::kNone},
    {Role::kNotesCheckBox, "Check1", "\"Include speaker notes\"", HoverPointer::kNone},
    {Role::kAddFilesButton, "PushButton3", "\"Add PowerPoint Files\"", HoverPointer::kHand},
    {Role::kAddFolderButton, "PushButton4", "\"Add All PowerPoint Files In Folder\"",
     HoverPointer::kHand},
    {Role::kClearListButton, "PushButton2", "\"Clear List\"", HoverPointer::kHand},
    {Role::kSampleFilesButton, "PushButton5", "\"Load Sample/Example Files\"",
     HoverPointer::kHand},
    {Role::kStartButton, "PushButton1", "\"Start Converting To MP3\"", HoverPointer::kHand},
    {Role::kProgressBar, "ProgressBar1", "the progress bar", HoverPointer::kNone},
    {Role::kMultitaskingButton, "PushButton9", "\"?\", the multitasking notice",
     HoverPointer::kHand},
    {Role::kStopAtErrorsCheckBox, "Check2", "\"Stop at each error\"", HoverPointer::kNone},
    {Role::kReportsButton, "PushButton10", "\"Reports (N)\", the run's error reports",
     HoverPointer::kHand},
    {Role::kOptionsButton, "PushButton11", "\"Options...\", the spoken script's choices",
     HoverPointer::kHand},
};

// The table is in the order of the roles, so that a role finds its row.
constexpr bool InRoleOrder() {
  for (std::size_t i = 0; i < std::size(kControlRoles); ++i) {
    if (kControlRoles[i].role != static_cast<Role>(i)) return false;
  }
  return true;
}
static_assert(InRoleOrder() && std::size(kControlRoles) == static_cast<std::size_t>(Role::kOptionsButton) + 1);

constexpr const ControlRole& RoleOf(Role role) {
  return kControlRoles[static_cast<std::size_t>(role)];
}

// The object name of the control playing `role`.
constexpr std::string_view ControlName(Role role) { return RoleOf(role).name; }

}  // namespace talvorin::gui
