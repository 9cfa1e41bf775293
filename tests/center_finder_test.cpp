/*
 * Calls CenterFinder::locate on small grey frames and checks what it leaves behind: the return
 * value, the CenterResult, the overlay and the logged warnings. A table of region lists drives one
 * parameterised body, which draws the expected overlay itself and compares it with the real one
 * pixel by pixel. Two further tests cover an overlay without pixels and the implicit sharing of
 * the caller's list.
 */
#include "calibration/center_finder.h"
#include "support/case_name.h"
#include "support/log_capture.h"

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include <limits>

namespace {

using Regions = QList<QList<ShapeEntry>>;

ShapeEntry circle(float x, float y, float r) { return ShapeEntry{kCircleKind, {x, y, r}}; }
ShapeEntry other() { return ShapeEntry{2, {1.0f, 2.0f, 3.0f}}; }

// Expected whenever the list holds more than one region, even if the others are empty or of
// another kind. A single region with a circle in second place gives only the other warning.
const LogLine kMoreThanOne = warningLine("circle count is more than 1");
const LogLine kNoCircle = warningLine("no circle count");
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Drawing {
    cv::Point at;
    int radius;
};

struct LocateCase {
    const char* what;
    Regions regions;
    std::vector<LogLine> log;
    bool found;
    cv::Point2f center;
    cv::Rect templ;  // empty: no template
    bool drawn;
    Drawing drawing;
};

CALICENTER_PRINT_CASE(LocateCase)

class Locate : public testing::TestWithParam<LocateCase> {
protected:
    // 200 columns, 100 rows; the overlay is its three-channel copy.
    Locate() : gray_(100, 200, CV_8UC1) {
        // The upper bound is exclusive, so values run from 0 to 255. Noise makes a template cut
        // even one pixel off differ from the expected one.
        cv::randu(gray_, 0, 256);
        cv::cvtColor(gray_, color_, cv::COLOR_GRAY2BGR);
    }

    cv::Mat gray_;
    cv::Mat color_;
    LogCapture log_;
};

TEST_P(Locate, FindsTheFirstRegionStartingWithACircle) {
    const LocateCase& c = GetParam();
    // A clone is needed because locate draws into color_ in place and a plain cv::Mat copy would
    // share those pixels.
    const cv::Mat untouched = color_.clone();
    CenterResult result;
    // Marker values that no case expects. After a failure they must still be there; after a
    // success without a template, the 3 × 3 one must have been emptied.
    result.center = cv::Point2f(7, 7);
    result.templ = cv::Mat(3, 3, CV_8UC1, cv::Scalar(1));
    // This header shares the buffer and keeps it alive, so an equal data pointer later means that
    // templ was not replaced.
    const cv::Mat previousTempl = result.templ;

    EXPECT_EQ(CenterFinder().locate(gray_, c.regions, result, color_), c.found);
    EXPECT_EQ(log_.lines(), c.log);

    cv::Mat expectedColor = untouched.clone();
    if (c.drawn) {
        cv::circle(expectedColor, c.drawing.at, c.drawing.radius, cv::Scalar(0, 0, 255), 2, cv::LINE_8);
        cv::circle(expectedColor, c.drawing.at, 5, cv::Scalar(255, 0, 0), cv::FILLED, cv::LINE_8);
    }
    // NORM_INF is the largest difference in any channel, so 0 means identical pictures.
    EXPECT_EQ(cv::norm(color_, expectedColor, cv::NORM_INF), 0) << "overlay differs";

    if (!c.found) {
        EXPECT_EQ(result.center, cv::Point2f(7, 7));
        EXPECT_EQ(result.templ.data, previousTempl.data);
        return;
    }
    EXPECT_EQ(result.center, c.center);
    if (c.templ.empty()) {
        EXPECT_TRUE(result.templ.empty());
    } else {
        ASSERT_EQ(result.templ.size(), c.templ.size());
        EXPECT_EQ(cv::norm(result.templ, gray_(c.templ), cv::NORM_INF), 0);
    }
}

// The template square is truncated from the float corner and side, not built from the drawn
// circle. For (101.5, 40.5) with radius 20.9, the corner 80.6, 19.6 becomes 80, 19 and the side
// 41.8 becomes 41, while the drawing uses centre (102, 40) and radius 20. At (5, 50) with radius
// 10 the square would start at column -5, so there is no template but the circle is still drawn.
INSTANTIATE_TEST_SUITE_P(
    Cases, Locate,
    testing::Values(
        LocateCase{"rounds the centre half to even and truncates the radius",
                   {{circle(101.5f, 40.5f, 20.9f)}}, {}, true, {101.5f, 40.5f}, {80, 19, 41, 41}, true,
                   {{102, 40}, 20}},
        LocateCase{"uses the absolute radius", {{circle(50, 50, -12.7f)}}, {}, true, {50, 50},
                   {37, 37, 25, 25}, true, {{50, 50}, 12}},
        LocateCase{"passes over a region of another kind", {{other()}, {circle(60, 50, 10)}},
                   {kMoreThanOne}, true, {60, 50}, {50, 40, 20, 20}, true, {{60, 50}, 10}},
        LocateCase{"takes the first of two circles", {{circle(60, 50, 10)}, {circle(150, 50, 20)}},
                   {kMoreThanOne}, true, {60, 50}, {50, 40, 20, 20}, true, {{60, 50}, 10}},
        LocateCase{"ignores values after the third", {{ShapeEntry{kCircleKind, {60, 50, 10, 99, 98}}}}, {},
                   true, {60, 50}, {50, 40, 20, 20}, true, {{60, 50}, 10}},
        LocateCase{"draws a circle whose square leaves the frame", {{circle(5, 50, 10)}}, {}, true, {5, 50},
                   {}, true, {{5, 50}, 10}},
        LocateCase{"passes over an empty region", {{}, {circle(60, 50, 10)}}, {kMoreThanOne}, true,
                   {60, 50}, {50, 40, 20, 20}, true, {{60, 50}, 10}},
        LocateCase{"passes over a short circle", {{ShapeEntry{kCircleKind, {60, 50}}}, {circle(70, 50, 10)}},
                   {kMoreThanOne}, true, {70, 50}, {60, 40, 20, 20}, true, {{70, 50}, 10}},
        LocateCase{"publishes but neither cuts nor draws a circle beyond 2^20",
                   {{circle(2.0e6f, 50, 10)}}, {}, true, {2.0e6f, 50}, {}, false, {}},
        LocateCase{"neither cuts nor draws a radius beyond 2^20", {{circle(60, 50, -3.0e9f)}}, {}, true,
                   {60, 50}, {}, false, {}},
        LocateCase{"fails on an empty list", {}, {kNoCircle}, false, {}, {}, false, {}},
        LocateCase{"fails on a circle that is not first", {{other(), circle(60, 50, 10)}}, {kNoCircle},
                   false, {}, {}, false, {}},
        LocateCase{"fails on only unreadable circles",
                   {{}, {ShapeEntry{kCircleKind, {1, 2}}}, {circle(kNaN, 50, 10)}, {circle(60, 50, kNaN)}},
                   {kMoreThanOne, kNoCircle}, false, {}, {}, false, {}}),
    CaseName());

TEST(LocateOnEmptyOverlay, FillsTheResultAndDrawsNothing) {
    const cv::Mat gray(100, 200, CV_8UC1, cv::Scalar(3));
    cv::Mat color;
    CenterResult result;
    // An overlay without pixels must not stop the centre and template from being filled in.
    EXPECT_TRUE(CenterFinder().locate(gray, {{circle(60, 50, 10)}}, result, color));
    EXPECT_EQ(result.center, cv::Point2f(60, 50));
    EXPECT_EQ(result.templ.size(), cv::Size(20, 20));
    EXPECT_TRUE(color.empty());
}

TEST(LocateRegionList, IsReadWithoutDetaching) {
    const Regions regions{{circle(60, 50, 10)}};
    const Regions caller = regions;
    const cv::Mat gray(100, 200, CV_8UC1, cv::Scalar(3));
    cv::Mat color;
    CenterResult result;
    CenterFinder().locate(gray, caller, result, color);
    // A non-const access to the QList inside the call would detach it and copy the regions; still
    // sharing storage shows that none happened.
    EXPECT_TRUE(caller.isSharedWith(regions));
}

}  // namespace
