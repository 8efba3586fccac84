#include "speech/speech_rate.h"

#include <algorithm>
#include <cmath>

namespace talvorin {
namespace {

constexpr double kNormalWordsPerMinute = 175;
constexpr double kSlowestWordsPerMinute = 80;
// espeak-ng documents 80..450, but at 450 it switches to another method of
// speeding up that speaks slower than at 449; 440 keeps the curve rising.
constexpr double kFastestWordsPerMinute = 440;

}  // namespace

double SpeedFactor(int rate) {
  const int r = std::clamp(rate, -10, 10);
  if (r >= 0) {
    return std::pow(kFastestWordsPerMinute / kNormalWordsPerMinute, r / 10.0);
  }
  const double at_minus_3 = std::pow(3.0, -0.3);
  if (r >= -3) return std::pow(3.0, r / 10.0);
  const double slowest = kSlowestWordsPerMinute / kNormalWordsPerMinute;
  return at_minus_3 * std::pow(slowest / at_minus_3, (-3 - r) / 7.0);
}

}  // namespace talvorin
