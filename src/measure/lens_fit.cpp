/*
 * Carries circle measurements between the frame as stored and the ideal, undistorted image, using
 * the lens model's point maps and Jacobian. Marks and edge candidates go from frame to ideal
 * before a fit; the fitted centre, its covariance and the samples come back afterwards. A
 * measurement fitted in the frame instead gains its ideal circle by the inverse Jacobian. Both
 * routes leave x and y in frame pixels but the radius in ideal pixels.
 */
#include "measure/measure_detail.h"

#include <algorithm>
#include <cmath>

namespace calicenter::measure::detail {

namespace {

// Points of an ideal circle carried into the frame to aim a scan: enough that
// the distorted outline between them is a straight chord to within far less
// than the band's width.
constexpr int kOutlinePoints = 64;

cv::Matx22d covarianceOf(double sx, double sy, double sxy) { return cv::Matx22d(sx * sx, sxy, sxy, sy * sy); }

}  // namespace

// Only the candidates' points change; the scan's centre, angles and directions still describe rays
// in the frame.
void undistortScan(EdgeScan& scan, const Lens& lens) {
    std::vector<cv::Point2d> points;
    points.reserve(scan.candidates.size());
    for (const EdgeCandidate& c : scan.candidates) {
        points.push_back(c.point);
    }
    const std::vector<cv::Point2d> ideal = undistortToIdeal(lens, points);
    for (size_t i = 0; i < ideal.size(); ++i) {
        scan.candidates[i].point = ideal[i];
    }
}

CircleMark idealMark(const CircleMark& mark, const Lens& lens) {
    const std::vector<cv::Point2d> ideal =
        undistortToIdeal(lens, {{mark.x, mark.y}, {mark.x + mark.radius, mark.y}, {mark.x, mark.y + mark.radius}});
    // The radius averages the spans to the right and downwards: 10.2 and 10.4 px give 10.3.
    return {ideal[0].x, ideal[0].y, 0.5 * (distance(ideal[0], ideal[1]) + distance(ideal[0], ideal[2]))};
}

void aimThroughLens(ScanRequest& request, const CircleModel& model, double halfWidth, const Lens& lens) {
    std::vector<cv::Point2d> outline[2];
    cv::Point2d centre(0.0, 0.0);
    int fitted = 0;
    for (int g = 0; g < model.edges; ++g) {
        std::vector<cv::Point2d> ideal;
        for (int k = 0; k < kOutlinePoints; ++k) {
            const double a = 2.0 * kPi * k / kOutlinePoints;
            ideal.push_back(model.centre + modelReach(model, g, a) * cv::Point2d(std::cos(a), std::sin(a)));
        }
        outline[g] = distortToFrame(lens, ideal);
        cv::Point2d c;
        double r = 0.0;
        if (taubinFit(outline[g], c, r)) {
            centre += c;
            ++fitted;
        }
    }
    // A circle's centre need not map to the centre of its distorted outline, so the mean of the
    // outlines' fitted centres is preferred; the mapped centre serves only when no fit succeeds.
    request.centre = fitted > 0 ? centre * (1.0 / fitted) : distortToFrame(lens, model.centre);
    double inner = HUGE_VAL, outer = 0.0;
    for (int g = 0; g < model.edges; ++g) {
        for (const cv::Point2d& p : outline[g]) {
            const double d = distance(p, request.centre);
            inner = std::min(inner, d);
            outer = std::max(outer, d);
        }
    }
    // The band is round about the outline's centre in the frame, wide
    // enough for an ellipse's whole outline.
    request.ellipticity[0] = request.ellipticity[1] = 0.0;
    // The band spans all edges: a ring reaching from 20 to 30 px with halfWidth 3 gives 17 to 33.
    // The floor of 1 px keeps a small outline's inner limit from reaching zero or below.
    request.inner = std::max(inner - halfWidth, 1.0);
    request.outer = outer + halfWidth;
}

void centreIntoFrame(CircleMeasurement& m, const Lens& lens) {
    CircleMeasurement::Ideal& ideal = m.ideal;
    // The ideal values must be copied before x, y and their errors are overwritten below.
    ideal.present = true;
    ideal.x = m.x;
    ideal.y = m.y;
    ideal.radius = m.radius;
    ideal.sigmaX = m.sigmaX;
    ideal.sigmaY = m.sigmaY;
    ideal.sigmaRadius = m.sigmaRadius;
    ideal.covXY = m.covXY;
    ideal.ellipse = m.ellipse;
    const cv::Point2d frame = distortToFrame(lens, {m.x, m.y});
    const cv::Matx22d j = distortionJacobian(lens, {m.x, m.y});
    // Covariance transforms as J C J^T: a lens stretching x alone by 1.1 turns a sigmaX of 0.010
    // into 0.011.
    const cv::Matx22d c = j * covarianceOf(m.sigmaX, m.sigmaY, m.covXY) * j.t();
    m.x = frame.x;
    m.y = frame.y;
    // Rounding could leave a tiny negative variance, whose root would be NaN.
    m.sigmaX = std::sqrt(std::max(c(0, 0), 0.0));
    m.sigmaY = std::sqrt(std::max(c(1, 1), 0.0));
    m.covXY = c(0, 1);
}

void reportThroughLens(CircleMeasurement& m, const Lens& lens, const CircleMark& frameMark) {
    centreIntoFrame(m, lens);
    // Needs m.x and m.y already in the frame, since the mark is in frame pixels.
    m.shift = distance({m.x, m.y}, {frameMark.x, frameMark.y});

    if (m.samples.empty()) {
        return;
    }
    std::vector<cv::Point2d> points;
    points.reserve(m.samples.size());
    for (const EdgeSample& s : m.samples) {
        points.push_back(s.point);
    }
    const std::vector<cv::Point2d> back = distortToFrame(lens, points);
    for (size_t i = 0; i < back.size(); ++i) {
        m.samples[i].point = back[i];
    }
}

void idealFromFrame(CircleMeasurement& m, const Lens& lens) {
    CircleMeasurement::Ideal& ideal = m.ideal;
    ideal.present = true;
    const cv::Point2d centre = undistortToIdeal(lens, {{m.x, m.y}}).front();
    // The Jacobian runs from ideal to frame and is taken at an ideal point, so the centre is
    // undistorted first and the matrix inverted.
    const cv::Matx22d inverse = distortionJacobian(lens, centre).inv();
    const cv::Matx22d c = inverse * covarianceOf(m.sigmaX, m.sigmaY, m.covXY) * inverse.t();
    // Across a dot the lens is affine; its area scale carries the radius.
    const double scale = std::sqrt(std::abs(cv::determinant(inverse)));
    ideal.x = centre.x;
    ideal.y = centre.y;
    ideal.sigmaX = std::sqrt(std::max(c(0, 0), 0.0));
    ideal.sigmaY = std::sqrt(std::max(c(1, 1), 0.0));
    ideal.covXY = c(0, 1);
    ideal.radius = scale * m.radius;
    ideal.sigmaRadius = scale * m.sigmaRadius;
    // With a scale of 0.9, a radius of 4 px becomes 3.6; a second call would scale it again.
    m.radius = ideal.radius;
    m.sigmaRadius = ideal.sigmaRadius;
}

}  // namespace calicenter::measure::detail
