#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// One frame of a repeatability study: a bright disk (grey 190) on a dark
// ground (60), placed to a fraction of a pixel through OpenCV's fixed-point
// drawing (8 fraction bits), a little optical blur, then Gaussian noise of
// `noise` grey levels. 8-bit grey.
inline cv::Mat renderStudyFrame(cv::Size size, cv::Point2d centre, double radius, double noise, cv::RNG& rng) {
    cv::Mat frame(size, CV_8UC1, cv::Scalar(60));
    constexpr int kShift = 8;
    const cv::Point fixedCentre(cvRound(centre.x * (1 << kShift)), cvRound(centre.y * (1 << kShift)));
    cv::circle(frame, fixedCentre, cvRound(radius * (1 << kShift)), cv::Scalar(190), cv::FILLED, cv::LINE_AA, kShift);
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), 1.0);
    if (noise > 0) {
        cv::Mat grain(size, CV_16SC1);
        rng.fill(grain, cv::RNG::NORMAL, 0, noise);
        cv::Mat sum;
        cv::add(frame, grain, sum, cv::noArray(), CV_16S);
        sum.convertTo(frame, CV_8U);
    }
    return frame;
}
