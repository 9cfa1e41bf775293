#pragma once

#include <opencv2/core.hpp>

namespace calicenter::cli {

// A 640 x 480 grey scene with a bright ring, drawn at run time, and the
// circle that marks the ring.
struct SampleScene {
    cv::Mat frame;
    cv::Point2f center;
    float radius;
};

SampleScene makeSampleScene();

}  // namespace calicenter::cli
