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

}  // namespace talvorin::gui
