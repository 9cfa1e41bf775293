#include "common/batch/spread_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace calicenter {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Summed as offsets from the first value, so that a series of equal values
// has exactly that mean, and centres far from the origin keep their digits.
double meanOf(const std::vector<double>& values) {
    const double origin = values.front();
    double sum = 0.0;
    for (double v : values) {
        sum += v - origin;
    }
    return origin + sum / static_cast<double>(values.size());
}

}  // namespace

// Two passes: the deviations from the mean are summed, not the squares of
// the values, which would lose the digits that matter for centres far from
// the origin and spread by a fraction of a pixel.
SeriesStats seriesStats(const std::vector<double>& values) {
    SeriesStats stats{static_cast<int>(values.size()), kNaN, kNaN, kNaN, kNaN, kNaN};
    if (values.empty()) {
        return stats;
    }
    stats.mean = meanOf(values);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    stats.min = *low;
    stats.max = *high;
    stats.range = stats.max - stats.min;
    if (values.size() > 1) {
        double squares = 0.0;
        for (double v : values) {
            squares += (v - stats.mean) * (v - stats.mean);
        }
        stats.std = std::sqrt(squares / static_cast<double>(values.size() - 1));
    }
    return stats;
}

CentreSpread centreSpread(const std::vector<cv::Point2d>& centres) {
    std::vector<double> xs;
    std::vector<double> ys;
    for (const cv::Point2d& c : centres) {
        xs.push_back(c.x);
        ys.push_back(c.y);
    }
    CentreSpread spread{seriesStats(xs), seriesStats(ys), kNaN, kNaN};
    if (centres.empty()) {
        return spread;
    }
    std::vector<double> distances;
    double products = 0.0;
    for (const cv::Point2d& c : centres) {
        const double dx = c.x - spread.x.mean;
        const double dy = c.y - spread.y.mean;
        products += dx * dy;
        distances.push_back(std::hypot(dx, dy));
    }
    if (centres.size() > 1) {
        spread.covariance = products / static_cast<double>(centres.size() - 1);
    }
    const auto held = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(centres.size())));
    std::nth_element(distances.begin(), distances.begin() + static_cast<long>(held - 1), distances.end());
    spread.radius95 = distances[held - 1];
    return spread;
}

SpreadEllipse sigmaEllipse(const CentreSpread& spread, double k) {
    const double a = spread.x.std * spread.x.std;
    const double b = spread.covariance;
    const double d = spread.y.std * spread.y.std;
    // Eigenvalues of the covariance matrix [[a, b], [b, d]].
    const double halfTrace = 0.5 * (a + d);
    const double root = std::sqrt(0.25 * (a - d) * (a - d) + b * b);
    const double major = halfTrace + root;
    const double minor = std::max(0.0, halfTrace - root);
    const double angle = 0.5 * std::atan2(2.0 * b, a - d);
    return {k * std::sqrt(major), k * std::sqrt(minor), angle * 180.0 / M_PI};
}

}  // namespace calicenter
