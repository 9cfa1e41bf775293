#include "cli/sample_scene.h"

#include <opencv2/imgproc.hpp>

namespace calicenter::cli {

SampleScene makeSampleScene() {
    SampleScene scene;
    scene.center = cv::Point2f(320.5f, 240.25f);
    scene.radius = 80.0f;
    scene.frame = cv::Mat(480, 640, CV_8UC3);
    // A soft left-to-right gradient, so that the grey conversion has something to show.
    for (int x = 0; x < scene.frame.cols; ++x) {
        const int level = 50 + x * 40 / scene.frame.cols;
        scene.frame.col(x).setTo(cv::Scalar(level, level + 5, level + 10));
    }
    cv::circle(scene.frame, cv::Point(320, 240), 80, cv::Scalar(210, 220, 230), 6, cv::LINE_AA);
    return scene;
}

}  // namespace calicenter::cli
