/*
 * Draws a mark and its refined circle over the frame they were measured in. The frame becomes
 * 8-bit BGR and is enlarged by a whole factor; a Mapping then turns frame coordinates into
 * OpenCV's fixed-point units. drawCircles serves both the whole picture and the magnified inset,
 * each with its own Mapping. The order of drawing matters: edge samples lie under the outlines,
 * crosses above them, and the inset and legend go on last and cover what is beneath.
 */
#include "common/measure/refined_overlay.h"

#include "measure/eight_bit.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace calicenter {

namespace {

// The colours are in OpenCV's order of blue, green, red, so this one is yellow.
const cv::Scalar kMark(0, 255, 255);
const cv::Scalar kRefined(0, 220, 0);
const cv::Scalar kInlier(255, 200, 0);
const cv::Scalar kRejected(0, 0, 255);
const cv::Scalar kGrid(90, 90, 90);
const cv::Scalar kWhite(255, 255, 255);

constexpr int kShift = 4;             // sub-pixel bits for OpenCV's drawing
// One pixel is 16 units: a length of 2.5 picture pixels is passed as 40.
constexpr double kUnit = 1 << kShift;
constexpr int kInsetPixels = 4;       // frame pixels either side of the centre in the inset, at least
constexpr int kMaxInsetPixels = 10;   // and at most
// The 95 % quantile of the chi-square distribution with two degrees of freedom, one for each
// coordinate of the centre.
constexpr double kChiSquare95 = 5.991;
// Farther than this from the frame (in frame pixels) nothing is drawn: the
// fixed-point coordinates would overflow and land somewhere in the picture.
constexpr double kDrawableReach = 1 << 20;

// The frame as 8-bit BGR: deeper frames are stretched over their range.
cv::Mat displayable(const cv::Mat& frame) {
    const cv::Mat eight = measure::stretchToEightBit(frame);
    cv::Mat colour;
    if (eight.channels() == 1) {
        cv::cvtColor(eight, colour, cv::COLOR_GRAY2BGR);
    } else if (eight.channels() == 4) {
        cv::cvtColor(eight, colour, cv::COLOR_BGRA2BGR);
    } else {
        // The clone gives the result its own pixels, whatever stretchToEightBit shares with the
        // frame.
        colour = eight.clone();
    }
    return colour;
}

// Frame coordinates to a picture enlarged by scale, offset by origin (frame
// pixels), in OpenCV's fixed-point drawing units.
struct Mapping {
    double scale = 1.0;
    cv::Point2d origin{0.0, 0.0};

    // Whole coordinates are pixel centres, hence the half-pixel shifts. At scale 4, frame pixel 0
    // covers picture pixels 0 to 3, whose middle is 1.5: (0 + 0.5) * 4 - 0.5 = 1.5, or 24 units.
    // Without the shifts the drawing would sit up and left of the enlarged pixels.
    cv::Point at(cv::Point2d p) const {
        return {static_cast<int>(std::lround(((p.x - origin.x + 0.5) * scale - 0.5) * kUnit)),
                static_cast<int>(std::lround(((p.y - origin.y + 0.5) * scale - 0.5) * kUnit))};
    }
    // A length has no position, so it takes the scale but neither the origin nor the half-pixel
    // shift.
    int length(double pixels) const { return static_cast<int>(std::lround(pixels * scale * kUnit)); }
};

// NaN fails both comparisons and so counts as not drawable. At the limit and 16 times enlarged, a
// coordinate is 2^20 * 16 * 16 = 2^28 units, which still fits an int.
bool drawable(cv::Point2d p) { return std::abs(p.x) <= kDrawableReach && std::abs(p.y) <= kDrawableReach; }

// White text with a dark outline, legible over bright and dark pixels alike.
void putLabel(cv::Mat& picture, const char* text, cv::Point at, double size) {
    // The thick black strokes have to come first, or they would cover the white ones.
    cv::putText(picture, text, at, cv::FONT_HERSHEY_SIMPLEX, size, cv::Scalar::all(0), 3, cv::LINE_AA);
    cv::putText(picture, text, at, cv::FONT_HERSHEY_SIMPLEX, size, kWhite, 1, cv::LINE_AA);
}

void drawCircle(cv::Mat& picture, const Mapping& map, cv::Point2d centre, double radius, const cv::Scalar& colour,
                int thickness) {
    // OpenCV draws radii up to a limit; a circle far larger than the picture
    // is left out rather than drawn wrong.
    if (drawable(centre) && radius > 0.0 && radius * map.scale < 1e6) {
        cv::circle(picture, map.at(centre), map.length(radius), colour, thickness, cv::LINE_AA, kShift);
    }
}

void drawEllipse(cv::Mat& picture, const Mapping& map, cv::Point2d centre, const measure::EllipseAxes& e,
                 const cv::Scalar& colour, int thickness) {
    // The same limit as drawCircle's.
    if (drawable(centre) && e.b > 0.0 && e.a * map.scale < 1e6) {
        // e.a and e.b are half axes, as cv::ellipse takes them, and the angle is in degrees.
        cv::ellipse(picture, map.at(centre), cv::Size(map.length(e.a), map.length(e.b)), e.angle, 0, 360, colour,
                    thickness, cv::LINE_AA, kShift);
    }
}

void drawCross(cv::Mat& picture, const Mapping& map, cv::Point2d centre, double arm, const cv::Scalar& colour,
               int thickness) {
    if (!drawable(centre)) {
        return;
    }
    const cv::Point c = map.at(centre);
    // The arm is given in picture pixels and does not pass through the map, so a cross keeps its
    // size at any enlargement: an arm of 6 is 96 units.
    const int a = static_cast<int>(arm * kUnit);
    cv::line(picture, c - cv::Point(a, 0), c + cv::Point(a, 0), colour, thickness, cv::LINE_AA, kShift);
    cv::line(picture, c - cv::Point(0, a), c + cv::Point(0, a), colour, thickness, cv::LINE_AA, kShift);
}

// The ideal image's circle or ellipse as the lens shows it in the frame: no
// circle, nor ellipse.
void drawThroughLens(cv::Mat& picture, const Mapping& map, const measure::Lens& lens, cv::Point2d centre,
                     const measure::EllipseAxes& e, int thickness) {
    // The outline is sampled in the ideal image at 360 points, each is moved to where the lens
    // shows it, and the results are joined into a closed line.
    constexpr int kPoints = 360;
    if (!drawable(centre) || !(e.b > 0.0) || e.a * map.scale >= 1e6) {
        return;
    }
    const double turn = e.angle * CV_PI / 180.0;
    // minor is major turned by a quarter. With an angle of 90 degrees and a = 10, the first point
    // lies 10 px below the centre.
    const cv::Point2d major(std::cos(turn), std::sin(turn)), minor(-std::sin(turn), std::cos(turn));
    std::vector<cv::Point2d> ideal;
    for (int k = 0; k < kPoints; ++k) {
        const double a = 2.0 * CV_PI * k / kPoints;
        ideal.push_back(centre + e.a * std::cos(a) * major + e.b * std::sin(a) * minor);
    }
    std::vector<cv::Point> outline;
    for (const cv::Point2d& p : measure::distortToFrame(lens, ideal)) {
        // One point out of reach drops the whole outline: joining the remaining ones would draw a
        // chord that is not part of it.
        if (!drawable(p)) {
            return;
        }
        outline.push_back(map.at(p));
    }
    cv::polylines(picture, outline, true, kRefined, thickness, cv::LINE_AA, kShift);
}

void drawCircles(cv::Mat& picture, const Mapping& map, const measure::CircleMark& mark, const measure::CircleMeasurement& m,
                 int thickness, const measure::Lens* lens) {
    // The mark is drawn first, so the refined outline lies over it where they meet, and it is
    // shown even when nothing was refined.
    drawCircle(picture, map, {mark.x, mark.y}, mark.radius, kMark, thickness);
    if (!m.found) {
        return;
    }
    const bool ring = m.shape == measure::CircleShape::Ring;
    const bool ellipse = m.outline == measure::OutlineShape::Ellipse;
    if (lens != nullptr && m.ideal.present) {
        const cv::Point2d centre(m.ideal.x, m.ideal.y);
        // A circle is passed on as an ellipse with equal axes, so that drawThroughLens handles
        // both outlines.
        const auto round = [](double r) { return measure::EllipseAxes{r, r, 0.0}; };
        if (ring) {
            drawThroughLens(picture, map, *lens, centre, ellipse ? m.innerEllipse : round(m.innerRadius), thickness);
            drawThroughLens(picture, map, *lens, centre, ellipse ? m.outerEllipse : round(m.outerRadius), thickness);
        } else {
            drawThroughLens(picture, map, *lens, centre, ellipse ? m.ideal.ellipse : round(m.radius), thickness);
        }
        return;
    }
    if (ellipse) {
        if (ring) {
            drawEllipse(picture, map, {m.x, m.y}, m.innerEllipse, kRefined, thickness);
            drawEllipse(picture, map, {m.x, m.y}, m.outerEllipse, kRefined, thickness);
        } else {
            drawEllipse(picture, map, {m.x, m.y}, m.ellipse, kRefined, thickness);
        }
    } else if (ring) {
        drawCircle(picture, map, {m.x, m.y}, m.innerRadius, kRefined, thickness);
        drawCircle(picture, map, {m.x, m.y}, m.outerRadius, kRefined, thickness);
    } else {
        drawCircle(picture, map, {m.x, m.y}, m.radius, kRefined, thickness);
    }
}

// The centre region, pixel by pixel, with both centres and the refined
// centre's 95 % confidence ellipse; none for a mark too far from the frame
// to draw.
cv::Mat centreInset(const cv::Mat& base, const measure::CircleMark& mark, const measure::CircleMeasurement& m, int side,
                    const measure::Lens* lens) {
    // Both centres when they are near each other, else the refined one.
    const cv::Point2d marked(mark.x, mark.y);
    cv::Point2d centre = m.found ? cv::Point2d(m.x, m.y) : marked;
    if (!drawable(centre)) {
        return cv::Mat();
    }
    int half = kInsetPixels;
    const double apart = cv::norm(centre - marked);
    // The limit is 16 px: half the distance, 8, plus a margin of 2 just reaches kMaxInsetPixels.
    // Centres 5 px apart give 3 + 2 = 5. Farther apart than the limit, the inset stays on the
    // refined centre with the least size, and the mark may fall outside it.
    if (apart <= 2.0 * kMaxInsetPixels - 4.0) {
        centre = (centre + marked) * 0.5;
        half = std::clamp(static_cast<int>(std::ceil(apart / 2.0)) + 2, kInsetPixels, kMaxInsetPixels);
    }
    const cv::Point corner(static_cast<int>(std::lround(centre.x)) - half,
                           static_cast<int>(std::lround(centre.y)) - half);
    // An odd number of cells, so that one lies in the middle: half = 4 gives 9.
    const int cells = 2 * half + 1;
    cv::Mat crop(cells, cells, CV_8UC3, cv::Scalar::all(0));
    const cv::Rect wanted(corner, cv::Size(cells, cells));
    // A cv::Mat region must lie inside its matrix, so only the overlap is copied and the rest of
    // the crop stays black. With corner.x = -2 the copy starts at frame column 0 and lands in crop
    // column 2.
    const cv::Rect inside = wanted & cv::Rect(cv::Point(0, 0), base.size());
    if (!inside.empty()) {
        base(inside).copyTo(crop(inside - corner));
    }
    // A side of 260 with 9 cells gives 28, an inset of 252 px. The minimum of 4 can make the inset
    // larger than side, so the caller checks that it fits.
    const int magnification = std::max(4, side / cells);
    cv::Mat inset;
    cv::resize(crop, inset, cv::Size(), magnification, magnification, cv::INTER_NEAREST);
    for (int i = 0; i <= cells; ++i) {
        const int at = i * magnification;
        cv::line(inset, {at, 0}, {at, inset.rows - 1}, kGrid, 1);
        cv::line(inset, {0, at}, {inset.cols - 1, at}, kGrid, 1);
    }
    // With the corner as origin, the crop's first frame pixel fills the first grid cell, even when
    // the corner is negative.
    const Mapping map{double(magnification), cv::Point2d(corner)};
    drawCircles(inset, map, mark, m, 1, lens);
    if (m.found) {
        drawCross(inset, map, {m.x, m.y}, magnification * 0.8, kRefined, 3);
        // The ellipse's axes from the x-y covariance.
        const cv::Matx22d covariance(m.sigmaX * m.sigmaX, m.covXY, m.covXY, m.sigmaY * m.sigmaY);
        cv::Mat values, vectors;
        // cv::eigen sorts the eigenvalues from large to small and stores the vectors as rows, so
        // index 0 is the major axis and row 0 holds its direction.
        cv::eigen(cv::Mat(covariance), values, vectors);
        // The clamp keeps a slightly negative eigenvalue, which rounding can cause, out of the
        // square root. With both sigmas 0.1 and no covariance, the half axis is sqrt(5.991 *
        // 0.01), about 0.245 frame pixels, or nearly 7 px at x28.
        const double major = std::sqrt(std::max(0.0, kChiSquare95 * values.at<double>(0)));
        const double minor = std::sqrt(std::max(0.0, kChiSquare95 * values.at<double>(1)));
        const double angle = std::atan2(vectors.at<double>(0, 1), vectors.at<double>(0, 0)) * 180.0 / CV_PI;
        const cv::Point c = map.at({m.x, m.y});
        // At least one unit, a sixteenth of a pixel, so that a tiny ellipse does not round to an
        // axis of zero.
        const cv::Size axes(std::max(1, map.length(major)), std::max(1, map.length(minor)));
        cv::ellipse(inset, c, axes, angle, 0, 360, kRefined, 1, cv::LINE_AA, kShift);
    }
    // The mark's cross on top, thinner, so that both show when they meet.
    drawCross(inset, map, {mark.x, mark.y}, magnification * 0.8, kMark, 1);
    char label[64];
    if (m.found) {
        std::snprintf(label, sizeof label, "shift %.3f px", m.shift);
        putLabel(inset, label, {4, 14}, 0.45);
    }
    std::snprintf(label, sizeof label, "x%d", magnification);
    putLabel(inset, label, {4, inset.rows - 6}, 0.5);
    cv::rectangle(inset, {0, 0}, {inset.cols - 1, inset.rows - 1}, kWhite, 1);
    return inset;
}

void drawLegend(cv::Mat& picture, const measure::CircleMeasurement& m, bool left, bool top) {
    struct Entry {
        const char* text;
        cv::Scalar colour;
    };
    const Entry found[] = {{"mark", kMark}, {"refined", kRefined}, {"inlier edges", kInlier},
                           {"rejected edges", kRejected}};
    const Entry notFound[] = {{"mark", kMark}, {"no refined circle", kRejected}};
    const Entry* entries = m.found ? found : notFound;
    const int rows = m.found ? 4 : 2;
    const int lineHeight = 16;
    const cv::Size size(140, rows * lineHeight + 8);
    const cv::Point corner(left ? 4 : picture.cols - size.width - 4, top ? 4 : picture.rows - size.height - 4);
    // A small picture can be narrower or lower than the legend, so the box is cut to the picture
    // before it is used as a region.
    const cv::Rect box = cv::Rect(corner, size) & cv::Rect(cv::Point(0, 0), picture.size());
    // shade shares the picture's pixels, so the multiplication darkens the picture itself to 35 %
    // under the text.
    cv::Mat shade = picture(box);
    shade *= 0.35;
    for (int i = 0; i < rows; ++i) {
        const cv::Point at(corner.x + 6, corner.y + (i + 1) * lineHeight);
        cv::putText(picture, entries[i].text, at, cv::FONT_HERSHEY_SIMPLEX, 0.45, entries[i].colour, 1, cv::LINE_AA);
    }
}

}  // namespace

cv::Mat drawRefinedOverlay(const cv::Mat& frame, const measure::CircleMark& mark, const measure::CircleMeasurement& refined,
                           const measure::Lens* lens) {
    const cv::Mat base = displayable(frame);
    const int longer = std::max(base.cols, base.rows);
    // Brings the longer side to at least 640 px where a factor of up to 16 can: 100 px gives 7, 20
    // px would need 32 and gets 16, and 640 px or more stays at 1.
    const int scale = std::clamp(static_cast<int>(std::ceil(640.0 / std::max(longer, 1))), 1, 16);
    cv::Mat picture;
    // Nearest-neighbour keeps each frame pixel a sharp square block instead of blending it with
    // its neighbours.
    cv::resize(base, picture, cv::Size(), scale, scale, cv::INTER_NEAREST);
    const Mapping map{double(scale), {0.0, 0.0}};
    const int thickness = std::max(1, std::max(picture.cols, picture.rows) / 1000);

    if (refined.found) {
        for (const measure::EdgeSample& s : refined.samples) {
            cv::circle(picture, map.at(s.point), static_cast<int>(kUnit * 0.7 * thickness),
                       s.inlier ? kInlier : kRejected, cv::FILLED, cv::LINE_AA, kShift);
        }
    }
    drawCircles(picture, map, mark, refined, thickness, lens);
    if (refined.found) {
        drawCross(picture, map, {refined.x, refined.y}, 6.0 * thickness, kRefined, thickness);
    }
    drawCross(picture, map, {mark.x, mark.y}, 6.0 * thickness, kMark, thickness);

    // The inset goes in the corner farthest from the circle, the legend
    // below or above it.
    const cv::Point2d centre = refined.found ? cv::Point2d(refined.x, refined.y) : cv::Point2d(mark.x, mark.y);
    // True when the circle's centre is in the right half, or exactly in the middle, which sends
    // the inset to the left; top works likewise.
    const bool left = !(centre.x < base.cols / 2.0);
    const bool top = !(centre.y < base.rows / 2.0);
    const int side = std::min({picture.cols / 3, picture.rows / 3, 260});
    const cv::Mat inset = centreInset(base, mark, refined, side, lens);
    // The 8 px are a margin of 4 on either side. An inset that does not fit is left out, as a
    // region outside the picture would make OpenCV throw.
    if (!inset.empty() && inset.cols + 8 <= picture.cols && inset.rows + 8 <= picture.rows) {
        const cv::Point at(left ? 4 : picture.cols - inset.cols - 4, top ? 4 : picture.rows - inset.rows - 4);
        inset.copyTo(picture(cv::Rect(at, inset.size())));
    }
    drawLegend(picture, refined, left, !top);
    return picture;
}

}  // namespace calicenter
