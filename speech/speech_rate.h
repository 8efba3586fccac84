// The one speed curve of the rate slider, shared by every engine.
#pragma once

namespace talvorin {

// How much faster than normal speech rate `rate` (-10..10, clamped) speaks:
// 1 at rate 0. Strictly increasing, so each of the 21 slider positions has
// its own speed. From -3 to 0 it follows 3^(rate/10); below -3 it falls
// evenly (geometrically) to 80/175 at -10, above 0 it rises evenly to
// 440/175 at 10: espeak-ng's slowest speed, and the fastest below the point
// where its speed-up changes method and gets slower again.
double SpeedFactor(int rate);

}  // namespace talvorin
