#pragma once

#include "measure/circle_measure.h"

// The truth outside this squared distance under the reported covariance is
// outside its 99.9 % region (chi-square of two degrees of freedom).
constexpr double kChiSquare2At999 = 13.815510557964274;

// The squared distance of (x, y) from the measured centre under the
// centre's reported covariance.
inline double centreDistance2(const calicenter::measure::CircleMeasurement& m, double x, double y) {
    const double ex = m.x - x, ey = m.y - y;
    const double vx = m.sigmaX * m.sigmaX, vy = m.sigmaY * m.sigmaY;
    return (ex * ex * vy - 2.0 * ex * ey * m.covXY + ey * ey * vx) / (vx * vy - m.covXY * m.covXY);
}
