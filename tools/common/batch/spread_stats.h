#pragma once

#include <opencv2/core/types.hpp>

#include <vector>

namespace calicenter {

// Repeatability figures: how a measured value spreads over many frames.

// count, mean, sample standard deviation (n - 1), min, max and range (max -
// min). With no values everything but count is NaN; with one the deviation is.
struct SeriesStats {
    int count = 0;
    double mean;
    double std;
    double min;
    double max;
    double range;
};

SeriesStats seriesStats(const std::vector<double>& values);

struct CentreSpread {
    SeriesStats x;
    SeriesStats y;
    double covariance;  // sample x-y covariance (n - 1); NaN below two centres
    // The smallest radius around the mean centre that holds at least 95 % of
    // the centres (the ceil(0.95 n)-th smallest distance); NaN with none.
    double radius95;
};

CentreSpread centreSpread(const std::vector<cv::Point2d>& centres);

// The k-sigma ellipse of a spread: semi-axes along and across its major
// direction, and that direction's angle from the x axis in degrees.
struct SpreadEllipse {
    double major;
    double minor;
    double angleDegrees;
};

SpreadEllipse sigmaEllipse(const CentreSpread& spread, double k);

}  // namespace calicenter
