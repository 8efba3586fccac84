// How large the main window is drawn: its layout is given in twips
// (1/1440 inch) and turned into pixels here.
#pragma once

#include <QRect>
#include <QSize>

#include "app/gui/control_roles.h"

class QScreen;

namespace talvorin::gui {

// The window's client area in twips.
inline constexpr int kWindowWidthTwips = 15960;
inline constexpr int kWindowHeightTwips = 6720;
// Room left around the client area for the window manager's frame and title.
inline constexpr QSize kWindowFrameAllowance{16, 48};

// Pixels per twip: the screen's logical resolution, which the fonts' point
// sizes follow, so the layout keeps its proportions to the text; but never
// more than lets the whole window, with its frame, fit into `available`.
double WindowScale(double logical_dpi, const QSize& available);

// WindowScale for `screen` (its logical resolution and available geometry);
// 96 DPI without a screen.
double WindowScale(const QScreen* screen);

// How a control follows a window made larger than its smallest size (the
// laid-out one): the shares of the extra width that move its left edge and
// widen it, and of the extra height that move its top edge and heighten it,
// in quarters. The list takes half the extra width and all the extra height;
// the right-hand column the other half, where the folder field, the sliders
// and the voice list grow and the buttons beside them move along; the rows
// of buttons below move down. A control not named here stays as laid out.
struct ControlStretch {
  Role role;
  int left, top, width, height;  // quarters of the extra width / height
};
inline constexpr ControlStretch kControlStretch[] = {
    {Role::kFileList, 0, 0, 2, 4},
    {Role::kVolumeFrame, 2, 0, 2, 0},
    {Role::kVolumeSlider, 0, 0, 2, 0},
    {Role::kVolumeCaption, 0, 0, 2, 0},
    {Role::kVolumeMaxLabel, 2, 0, 0, 0},
    {Role::kSpeedFrame, 2, 0, 2, 0},
    {Role::kRateSlider, 0, 0, 2, 0},
    {Role::kTestSpeedButton, 2, 0, 0, 0},
    {Role::kRateCaption, 0, 0, 2, 0},
    {Role::kRateFastLabel, 2, 0, 0, 0},
    {Role::kVoiceFrame, 2, 0, 2, 0},
    {Role::kVoiceList, 0, 0, 2, 0},
    {Role::kRefreshVoicesButton, 2, 0, 0, 0},
    {Role::kAddVoicesButton, 2, 0, 0, 0},
    {Role::kSaveOptionFrame, 2, 0, 2, 0},
    {Role::kOutputFolderFrame, 0, 0, 2, 0},
    {Role::kOutputFolderBox, 0, 0, 2, 0},
    {Role::kBrowseOutputFolderButton, 2, 0, 0, 0},
    {Role::kAddFilesButton, 0, 4, 1, 0},
    {Role::kAddFolderButton, 1, 4, 1, 0},
    {Role::kClearListButton, 0, 4, 1, 0},
    {Role::kSampleFilesButton, 1, 4, 1, 0},
    {Role::kStartButton, 2, 4, 2, 0},
    {Role::kProgressBar, 2, 4, 2, 0},
    {Role::kMultitaskingButton, 4, 4, 0, 0},
    {Role::kStopAtErrorsCheckBox, 2, 4, 0, 0},
    {Role::kReportsButton, 4, 4, 0, 0},
    {Role::kOptionsButton, 4, 4, 0, 0},
};

// Where a control laid out at `base` goes in a window `extra` larger than
// its smallest size.
QRect Stretched(Role role, const QRect& base, const QSize& extra);

}  // namespace talvorin::gui
