#include "measure/lens_model.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace calicenter::measure {

namespace {

// Focal lengths and principal points beyond this many pixels describe no
// camera; past it the normalised coordinates lose their precision.
constexpr double kLargestPixels = 1e6;
// A coefficient of OpenCV's model this large folds any frame over.
constexpr double kLargestCoefficient = 1e6;
// OpenCV's undistortion iterates a fixed point; its default five rounds leave
// hundredths of a pixel where the edge moves by a few pixels. These rounds
// and this reprojection error (px) leave nothing the fit could see.
constexpr int kUndistortRounds = 50;
constexpr double kUndistortTolerance = 1e-10;
// Round trip frame -> ideal -> frame over a grid of the frame: a lens that
// cannot be inverted there gives a point elsewhere.
constexpr int kGridSteps = 8;
constexpr double kRoundTripTolerance = 1e-3;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

cv::Mat distortionMat(const Lens& lens) { return cv::Mat(lens.distortion, true).reshape(1, 1); }

bool allFinite(const Lens& lens) {
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(lens.cameraMatrix.val[i])) {
            return false;
        }
    }
    return std::all_of(lens.distortion.begin(), lens.distortion.end(), [](double v) { return std::isfinite(v); });
}

// The rays through points of the ideal image, for projectPoints: each
// point's normalised coordinates, (ideal - c) / f, at depth 1.
std::vector<cv::Point3d> raysThrough(const cv::Matx33d& k, const std::vector<cv::Point2d>& ideal) {
    std::vector<cv::Point3d> rays;
    rays.reserve(ideal.size());
    for (const cv::Point2d& p : ideal) {
        rays.emplace_back((p.x - k(0, 2)) / k(0, 0), (p.y - k(1, 2)) / k(1, 1), 1.0);
    }
    return rays;
}

}  // namespace

std::string lensProblem(const Lens& lens, cv::Size frameSize) {
    const size_t n = lens.distortion.size();
    if (n != 4 && n != 5 && n != 8 && n != 12 && n != 14) {
        return "the lens has " + std::to_string(n) + " distortion coefficients; OpenCV's model has 4, 5, 8, 12 or 14";
    }
    if (!allFinite(lens)) {
        return "the lens's camera matrix or distortion coefficients are not all finite numbers";
    }
    const cv::Matx33d& k = lens.cameraMatrix;
    const double fx = k(0, 0), fy = k(1, 1), cx = k(0, 2), cy = k(1, 2);
    if (k(1, 0) != 0.0 || k(2, 0) != 0.0 || k(2, 1) != 0.0 || k(2, 2) != 1.0 || k(0, 1) != 0.0) {
        return "the camera matrix is not of the form [fx 0 cx; 0 fy cy; 0 0 1]";
    }
    if (!(fx > 0.0) || !(fy > 0.0)) {
        return "the camera matrix's focal lengths (" + number(fx) + ", " + number(fy) + ") are not positive";
    }
    if (fx > kLargestPixels || fy > kLargestPixels || std::abs(cx) > kLargestPixels || std::abs(cy) > kLargestPixels) {
        return "the camera matrix's values lie beyond " + number(kLargestPixels) + " px";
    }
    for (double c : lens.distortion) {
        if (std::abs(c) > kLargestCoefficient) {
            return "a distortion coefficient (" + number(c) + ") is beyond " + number(kLargestCoefficient);
        }
    }
    if (lens.imageSize.width < 0 || lens.imageSize.height < 0) {
        return "the lens's image size is negative";
    }
    if (frameSize.empty()) {
        return {};
    }
    if (!lens.imageSize.empty() && lens.imageSize != frameSize) {
        return "the lens was calibrated for " + std::to_string(lens.imageSize.width) + " x " +
               std::to_string(lens.imageSize.height) + " frames, the frame is " + std::to_string(frameSize.width) +
               " x " + std::to_string(frameSize.height);
    }
    std::vector<cv::Point2d> grid;
    for (int j = 0; j <= kGridSteps; ++j) {
        for (int i = 0; i <= kGridSteps; ++i) {
            grid.emplace_back((frameSize.width - 1) * double(i) / kGridSteps,
                              (frameSize.height - 1) * double(j) / kGridSteps);
        }
    }
    const std::vector<cv::Point2d> ideal = undistortToIdeal(lens, grid);
    const std::vector<cv::Point2d> back = distortToFrame(lens, ideal);
    const std::vector<cv::Matx22d> jacobians = distortionJacobians(lens, ideal);
    for (size_t i = 0; i < grid.size(); ++i) {
        const double det = cv::determinant(jacobians[i]);
        if (!(std::hypot(back[i].x - grid[i].x, back[i].y - grid[i].y) <= kRoundTripTolerance) || !(det > 0.0)) {
            return "the lens's distortion cannot be undone at (" + number(grid[i].x) + ", " + number(grid[i].y) +
                   ") of the frame: it folds the image over there";
        }
    }
    return {};
}

std::vector<cv::Point2d> undistortToIdeal(const Lens& lens, const std::vector<cv::Point2d>& frame) {
    if (frame.empty()) {
        return {};
    }
    std::vector<cv::Point2d> ideal;
    const cv::Mat k(lens.cameraMatrix);
    cv::undistortPoints(frame, ideal, k, distortionMat(lens), cv::noArray(), k,
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, kUndistortRounds,
                                         kUndistortTolerance));
    return ideal;
}

std::vector<cv::Point2d> distortToFrame(const Lens& lens, const std::vector<cv::Point2d>& ideal) {
    if (ideal.empty()) {
        return {};
    }
    const cv::Matx33d& k = lens.cameraMatrix;
    const std::vector<cv::Point3d> rays = raysThrough(k, ideal);
    std::vector<cv::Point2d> frame;
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cv::Mat(k), distortionMat(lens), frame);
    return frame;
}

cv::Point2d distortToFrame(const Lens& lens, cv::Point2d ideal) {
    return distortToFrame(lens, std::vector<cv::Point2d>{ideal}).front();
}

std::vector<cv::Matx22d> distortionJacobians(const Lens& lens, const std::vector<cv::Point2d>& ideal) {
    // projectPoints' Jacobian holds d(frame) / d(translation); with no
    // rotation the translation's x and y move the normalised point itself,
    // which is (ideal - c) / f.
    std::vector<cv::Matx22d> jacobians;
    if (ideal.empty()) {
        return jacobians;
    }
    const cv::Matx33d& k = lens.cameraMatrix;
    const std::vector<cv::Point3d> rays = raysThrough(k, ideal);
    std::vector<cv::Point2d> frame;
    cv::Mat jacobian;
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cv::Mat(k), distortionMat(lens), frame, jacobian);
    constexpr int kTranslation = 3;  // columns: rotation (3), translation (3), focal, centre, distortion
    for (int i = 0; i < static_cast<int>(ideal.size()); ++i) {
        const double* u = jacobian.ptr<double>(2 * i) + kTranslation;
        const double* v = jacobian.ptr<double>(2 * i + 1) + kTranslation;
        jacobians.emplace_back(u[0] / k(0, 0), u[1] / k(1, 1), v[0] / k(0, 0), v[1] / k(1, 1));
    }
    return jacobians;
}

cv::Matx22d distortionJacobian(const Lens& lens, cv::Point2d ideal) {
    return distortionJacobians(lens, std::vector<cv::Point2d>{ideal}).front();
}

}  // namespace calicenter::measure
