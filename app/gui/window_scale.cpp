#include "app/gui/window_scale.h"

#include <algorithm>

#include <QScreen>

namespace talvorin::gui {

double WindowScale(double logical_dpi, const QSize& available) {
  const double by_resolution = (logical_dpi > 0 ? logical_dpi : 96.0) / 1440.0;
  if (available.isEmpty()) return by_resolution;
  const double by_width =
      static_cast<double>(available.width() - kWindowFrameAllowance.width()) / kWindowWidthTwips;
  const double by_height = static_cast<double>(available.height() - kWindowFrameAllowance.height()) /
                           kWindowHeightTwips;
  // A screen too small for any sensible window still gets one that can be used.
  constexpr double kSmallest = 48.0 / 1440.0;
  return std::max(kSmallest, std::min({by_resolution, by_width, by_height}));
}

double WindowScale(const QScreen* screen) {
  if (screen == nullptr) return WindowScale(96.0, QSize());
  return WindowScale(screen->logicalDotsPerInchX(), screen->availableGeometry().size());
}

QRect Stretched(Role role, const QRect& base, const QSize& extra) {
  for (const ControlStretch& s : kControlStretch) {
    if (s.role != role) continue;
    // Shares of the same extra are rounded alike, so that edges meant to
    // meet (the list's right edge and the column's left) move together.
    const auto share = [](int extra_px, int quarters) { return extra_px * quarters / 4; };
    const int left = base.left() + share(extra.width(), s.left);
    const int top = base.top() + share(extra.height(), s.top);
    const int right = base.right() + share(extra.width(), s.left + s.width);
    const int bottom = base.bottom() + share(extra.height(), s.top + s.height);
    return QRect(QPoint(left, top), QPoint(right, bottom));
  }
  return base;
}

}  // namespace talvorin::gui
