/*
 * Finds a marked circle's centre with stock OpenCV calls, so that the refinement has something to
 * be compared with. runBaseline cuts the region around the mark out of a grey frame and hands it,
 * with its top left corner as origin, to one of two routines, one for the Hough variants and one
 * for the Otsu variants. Both work in region coordinates and add the origin, so the answers are in
 * frame pixels. Finding nothing is reported as a result with found false.
 */
#include "baselines.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A frame that is already 8-bit grey comes back without a copy and shares its pixels with the
// caller's frame, so the result is for reading. The factor maps 65535 to 255.
cv::Mat grey8(const cv::Mat& frame) {
    cv::Mat grey = frame;
    if (frame.channels() == 3) {
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    } else if (frame.channels() == 4) {
        cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
    }
    if (grey.depth() == CV_16U) {
        cv::Mat eight;
        grey.convertTo(eight, CV_8U, 1.0 / 257.0);
        return eight;
    }
    return grey;
}

// For a radius of 10 half is 20, so a mark at (50, 50) gives pixels 30 to 70, a box 41 wide.
// Cutting it to the frame can leave it empty, which runBaseline catches by its size.
cv::Rect markRegion(const cv::Mat& frame, const measure::CircleMark& mark) {
    const double half = 1.6 * mark.radius + 4.0;
    const cv::Rect wanted(cvFloor(mark.x - half), cvFloor(mark.y - half), cvCeil(2 * half) + 1, cvCeil(2 * half) + 1);
    return wanted & cv::Rect(0, 0, frame.cols, frame.rows);
}

BaselineResult hough(const cv::Mat& region, const measure::CircleMark& mark, cv::Point2d origin, bool alt) {
    cv::Mat smooth;
    cv::GaussianBlur(region, smooth, cv::Size(5, 5), 1.0);
    std::vector<cv::Vec3f> circles;
    const int minRadius = std::max(1, cvFloor(0.7 * mark.radius));
    const int maxRadius = cvCeil(1.3 * mark.radius);
    if (alt) {
        cv::HoughCircles(smooth, circles, cv::HOUGH_GRADIENT_ALT, 1.5, mark.radius, 300, 0.8, minRadius, maxRadius);
    } else {
        // A radius of 20 asks for about 31 votes; below about 5 px the floor of 8 holds, above
        // about 64 px the cap of 100.
        cv::HoughCircles(smooth, circles, cv::HOUGH_GRADIENT, 1, mark.radius, 100,
                         std::clamp(0.25 * 2 * CV_PI * mark.radius, 8.0, 100.0), minRadius, maxRadius);
    }
    BaselineResult best;
    double nearest = 1e300;
    for (const cv::Vec3f& c : circles) {
        const cv::Point2d centre = origin + cv::Point2d(c[0], c[1]);
        const double d = std::hypot(centre.x - mark.x, centre.y - mark.y);
        if (d < nearest) {
            nearest = d;
            best = {true, centre};
        }
    }
    return best;
}

BaselineResult otsu(const cv::Mat& region, const measure::CircleMark& mark, cv::Point2d origin, Baseline kind) {
    cv::Mat binary;
    cv::threshold(region, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // The border of the region is mostly background.
    const cv::Mat inner = binary(cv::Rect(1, 1, std::max(0, binary.cols - 2), std::max(0, binary.rows - 2)));
    const double borderBright = (cv::sum(binary)[0] - cv::sum(inner)[0]) / 255.0;
    const double borderCount = double(binary.total() - inner.total());
    if (borderCount > 0 && borderBright > 0.5 * borderCount) {
        cv::bitwise_not(binary, binary);
    }

    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    const cv::Point2f hint(float(mark.x - origin.x), float(mark.y - origin.y));
    const std::vector<cv::Point>* chosen = nullptr;
    double largest = -1.0;
    for (const auto& contour : contours) {
        // The first contour that holds the mark or has it on its edge ends the search, even when a
        // larger one was seen before.
        if (cv::pointPolygonTest(contour, hint, false) >= 0) {
            chosen = &contour;
            break;
        }
        const double area = cv::contourArea(contour);
        if (area > largest) {
            largest = area;
            chosen = &contour;
        }
    }
    // fitEllipse needs at least five points; the limit holds for all three Otsu variants.
    if (!chosen || chosen->size() < 5) {
        return {};
    }
    cv::Point2d centre;
    switch (kind) {
        case Baseline::OtsuFitEllipse:
            centre = cv::fitEllipse(*chosen).center;
            break;
        case Baseline::OtsuMinEnclosingCircle: {
            cv::Point2f c;
            float r = 0;
            cv::minEnclosingCircle(*chosen, c, r);
            centre = c;
            break;
        }
        default: {
            const cv::Moments m = cv::moments(*chosen);
            // A contour that encloses no area has no centroid to divide out.
            if (m.m00 <= 0.0) {
                return {};
            }
            centre = {m.m10 / m.m00, m.m01 / m.m00};
            break;
        }
    }
    return {true, origin + centre};
}

}  // namespace

const char* baselineName(Baseline baseline) {
    switch (baseline) {
        case Baseline::HoughGradient:
            return "HoughCircles GRADIENT";
        case Baseline::HoughGradientAlt:
            return "HoughCircles GRADIENT_ALT";
        case Baseline::OtsuFitEllipse:
            return "Otsu + fitEllipse";
        case Baseline::OtsuMinEnclosingCircle:
            return "Otsu + minEnclosingCircle";
        case Baseline::OtsuMoments:
            return "Otsu + moments";
    }
    return "?";
}

BaselineResult runBaseline(Baseline baseline, const cv::Mat& frame, const measure::CircleMark& mark) {
    const cv::Rect box = markRegion(frame, mark);
    // Also catches a mark so far outside that the box is empty, before the crop below.
    if (box.width < 8 || box.height < 8) {
        return {};
    }
    const cv::Mat region = grey8(frame)(box);
    const cv::Point2d origin(box.x, box.y);
    switch (baseline) {
        case Baseline::HoughGradient:
            return hough(region, mark, origin, false);
        case Baseline::HoughGradientAlt:
            return hough(region, mark, origin, true);
        default:
            return otsu(region, mark, origin, baseline);
    }
}
