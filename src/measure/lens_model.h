#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// The camera's lens as OpenCV's calibration describes it: the camera matrix
// and the distortion coefficients of OpenCV's model. The measuring library
// fits circles in the ideal (undistorted) image of the same camera matrix,
// where a circle's image is a conic again, and reports where that fit lies
// in the frame as stored.

namespace calicenter::measure {

struct Lens {
    cv::Matx33d cameraMatrix = cv::Matx33d::eye();
    // k1, k2, p1, p2[, k3[, k4, k5, k6[, s1, s2, s3, s4[, taux, tauy]]]]: 4,
    // 5, 8, 12 or 14 of them, as cv::calibrateCamera gives them.
    std::vector<double> distortion;
    // The frame size the calibration was made for; empty when not known.
    cv::Size imageSize;
};

// Why the lens cannot be used on a frame of that size, in plain words, or
// empty when it can. frameSize empty: the size is not checked.
std::string lensProblem(const Lens& lens, cv::Size frameSize = {});

// Frame pixels to ideal pixels of the same camera matrix, and back. The lens
// must have passed lensProblem.
std::vector<cv::Point2d> undistortToIdeal(const Lens& lens, const std::vector<cv::Point2d>& frame);
std::vector<cv::Point2d> distortToFrame(const Lens& lens, const std::vector<cv::Point2d>& ideal);
cv::Point2d distortToFrame(const Lens& lens, cv::Point2d ideal);

// d(frame point) / d(ideal point) at an ideal point: how the lens carries a
// small displacement, and so a covariance, from the ideal image into the frame.
cv::Matx22d distortionJacobian(const Lens& lens, cv::Point2d ideal);
std::vector<cv::Matx22d> distortionJacobians(const Lens& lens, const std::vector<cv::Point2d>& ideal);

}  // namespace calicenter::measure
