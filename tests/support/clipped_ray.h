#pragma once

#include "measure/measure_detail.h"

#include <algorithm>
#include <cmath>
#include <vector>

// A step of 400 on a level of 40, clipped at 255 a little past its edge.
inline calicenter::measure::detail::ProfileParams clippedStep() {
    namespace detail = calicenter::measure::detail;
    detail::ProfileParams truth;
    truth.v[detail::kEdge] = 0.23;
    truth.v[detail::kLevel] = 40.0;
    truth.v[detail::kContrast] = 400.0;
    truth.v[detail::kWidth] = 0.9;
    return truth;
}

// A step clipped at 0 and 255 as the frame samples it: half a pixel apart
// from -4 to 4 px along a ray under angle across the pixel grid, each
// sample mixing four clipped pixels it shares with its neighbours.
struct ClippedRay {
    std::vector<double> ts, values;
    std::vector<calicenter::measure::detail::PixelTaps> taps;
};

inline ClippedRay clippedRay(const calicenter::measure::detail::ProfileParams& truth, double angle) {
    namespace detail = calicenter::measure::detail;
    ClippedRay ray;
    const cv::Point2d origin(10.3, 20.6), dir(std::cos(angle), std::sin(angle));
    for (double t = -4.0; t <= 4.0; t += 0.5) {
        const cv::Point2d at = origin + t * dir;
        const int ix = static_cast<int>(std::floor(at.x)), iy = static_cast<int>(std::floor(at.y));
        const double fx = at.x - ix, fy = at.y - iy;
        detail::PixelTaps taps;
        const int dx[4] = {0, 1, 0, 1}, dy[4] = {0, 0, 1, 1};
        const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
        double value = 0.0;
        for (int k = 0; k < 4; ++k) {
            taps.t[k] = (ix + dx[k] - origin.x) * dir.x + (iy + dy[k] - origin.y) * dir.y;
            taps.w[k] = w[k];
            value += w[k] * std::clamp(detail::profileModel(truth, taps.t[k], nullptr), 0.0, 255.0);
        }
        ray.ts.push_back(t);
        ray.values.push_back(value);
        ray.taps.push_back(taps);
    }
    return ray;
}
