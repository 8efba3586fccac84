// How large the main window is drawn: its layout is given in twips
// (1/1440 inch) and turned into pixels here.
#pragma once

#include <QSize>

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

}  // namespace talvorin::gui
