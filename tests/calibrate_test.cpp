/*
 * Holds the fused calibration against the route through the overlay, which serves as the
 * reference: centre, picture, template and log lines must be the same for each frame and set of
 * regions in a generated table. Identity runs the reference first, keeps its log, then runs
 * calibrate on the same pixels. The remaining tests pin down what that comparison does not show:
 * what the fused template points into, what happens to 16-bit frames, and which matrices have a
 * plane size.
 */
#include "calibration/calibrate.h"
#include "image/image_ops.h"
#include "support/case_name.h"
#include "support/log_capture.h"
#include "support/same_picture.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace {

ShapeEntry circle(float x, float y, float r) { return ShapeEntry{kCircleKind, {x, y, r}}; }
// Has three values just as a circle does, so only its kind tells the two apart.
ShapeEntry other() { return ShapeEntry{2, {1.0f, 2.0f, 3.0f}}; }

// The same size, channels and seed give the same pixels again, so a failing case can be repeated.
cv::Mat noise(cv::Size size, int channels, int seed) {
    cv::Mat m(size, CV_8UC(channels));
    cv::RNG(seed).fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// The case names its frame rather than holding it, so that the table is cheap
// to list and each case makes fresh pixels.
struct IdentityCase {
    std::string what;
    int channels;
    cv::Size size;
    cv::Point viewAt;  // (-1, -1): a frame of its own; else a view of a larger frame at this corner
    Regions regions;

    // A view is cut from a frame with margins on all sides: at (3, 2) the larger frame is 8
    // columns wider and 5 rows taller. Its rows are therefore not contiguous, and code that takes
    // the stride for the width reads wrong pixels. The returned view keeps the larger buffer alive
    // by its reference count.
    cv::Mat frame() const {
        const int seed = size.width * 131 + size.height * 7 + channels;
        if (viewAt.x < 0) {
            return noise(size, channels, seed);
        }
        const cv::Mat whole = noise(size + cv::Size(viewAt.x + 5, viewAt.y + 3), channels, seed);
        return whole(cv::Rect(viewAt, size));
    }
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.what; }

// The ranges are half open, so buffers that merely touch do not overlap.
bool overlaps(const uchar* a, const uchar* aEnd, const uchar* b, const uchar* bEnd) {
    return a < bEnd && b < aEnd;
}

const uchar* pictureEnd(const QImage& picture) { return picture.constBits() + picture.sizeInBytes(); }

// The sizes and types are ASSERTed first because cv::norm throws when they differ. A failed ASSERT
// leaves only this helper, not the test that called it.
void expectSameTemplate(const cv::Mat& fused, const cv::Mat& reference) {
    ASSERT_EQ(fused.empty(), reference.empty());
    if (reference.empty()) {
        return;
    }
    ASSERT_EQ(fused.size(), reference.size());
    ASSERT_EQ(fused.type(), reference.type());
    // The row stride is part of the result, so equal pixels in a differently laid out buffer are
    // not enough.
    EXPECT_EQ(fused.step[0], reference.step[0]);
    EXPECT_EQ(cv::norm(fused, reference, cv::NORM_INF), 0);
}

class Identity : public testing::TestWithParam<IdentityCase> {
protected:
    LogCapture log_;
};

// The fused route against the route through the three-channel overlay,
// locate and matToImage, which the module took for every frame before.
TEST_P(Identity, FusedRouteGivesTheOverlayRoutesOutputs) {
    const IdentityCase& c = GetParam();
    const cv::Mat frame = c.frame();
    cv::Mat referenceGray;
    // The reference route starts from a grey frame, while calibrate below is handed the frame with
    // its own channels.
    convertColorMode(frame, referenceGray, Gray, cv::Scalar::all(0));
    const std::optional<Calibration> reference = calibrateThroughOverlay(referenceGray, c.regions);
    // A copy is needed, since the capture is cleared next so that the second route's lines stand
    // alone.
    const std::vector<LogLine> referenceLog = log_.lines();
    log_.clear();

    const std::optional<Calibration> fused = calibrate(frame, c.regions, frame.size());
    EXPECT_EQ(log_.lines(), referenceLog);
    ASSERT_EQ(fused.has_value(), reference.has_value());
    // When both routes refuse the regions, the equal logs are all there is to compare.
    if (!reference) {
        return;
    }
    EXPECT_EQ(fused->center, reference->center);
    expectSamePicture(fused->picture, reference->picture);
    expectSameTemplate(fused->templ, reference->templ);
    if (!fused->templ.empty()) {
        // The template keeps a buffer of its own: not the host's frame, not the picture.
        const cv::Mat& t = fused->templ;
        // datastart and dataend span the whole underlying buffer, so for a view this covers the
        // larger frame around it too. Single-channel frames matter most here: they are grey
        // already, and a template cut straight from them would point into the host's memory.
        EXPECT_FALSE(overlaps(t.datastart, t.dataend, frame.datastart, frame.dataend));
        EXPECT_FALSE(overlaps(t.datastart, t.dataend, fused->picture.constBits(), pictureEnd(fused->picture)));
    }
}

// The table gives no expected results, as the reference route supplies them. A new case needs only
// a name, a frame and regions.
std::vector<IdentityCase> identityCases() {
    std::vector<IdentityCase> cases;
    const cv::Point own(-1, -1);
    for (int channels : {1, 3, 4}) {
        const std::string ch = "c" + std::to_string(channels) + " ";
        // Odd widths, where a picture line needs padding and vector code its tail.
        for (int width : {1, 3, 5, 7, 9, 11, 13, 15, 17, 31, 33, 63, 65, 127, 641}) {
            const cv::Size size(width, width < 9 ? width + 2 : 37);
            // A third of the shorter side keeps the circle inside the frame, even at width 1,
            // where the radius is 1/3.
            const float r = std::min(size.width, size.height) / 3.0f;
            cases.push_back({ch + "width " + std::to_string(width), channels, size, own,
                             {{circle(size.width / 2.0f, size.height / 2.0f, r)}}});
            // The widths are odd, so half a width ends in .5 and the added 0.5 makes the centre's
            // x whole: for width 7 it is 4, against 3.5 in the case above.
            cases.push_back({ch + "view, width " + std::to_string(width), channels, size, {3, 2},
                             {{circle(size.width / 2.0f + 0.5f, size.height / 2.0f, r)}}});
        }
        // On 101 by 61 pixels, the circle at (97, 30) with radius 10 reaches x = 107, past the
        // edge, while the one at (91, 51) ends at exactly 101 and 61. The radius of -3.0e9 does
        // not even fit a 32-bit int.
        const cv::Size size(101, 61);
        const struct {
            const char* what;
            Regions regions;
        } circles[] = {
            {"over the left edge", {{circle(4, 30, 10)}}},
            {"over the top edge", {{circle(50, 3.5f, 10)}}},
            {"over the right edge", {{circle(97, 30, 10)}}},
            {"over the bottom edge", {{circle(50, 58, 10)}}},
            {"touching the right and bottom edges", {{circle(91, 51, 10)}}},
            {"outside the frame", {{circle(-40, 300, 12)}}},
            {"half-pixel centre", {{circle(50.5f, 30.5f, 20.9f)}}},
            {"radius 0", {{circle(50, 30, 0)}}},
            {"negative radius", {{circle(50, 30, -12.7f)}}},
            {"centre beyond 2^20", {{circle(2.0e6f, 30, 10)}}},
            {"radius beyond 2^20", {{circle(50, 30, -3.0e9f)}}},
            {"two regions, the second a circle", {{other()}, {circle(40, 20, 9)}}},
            {"two circles", {{circle(40, 20, 9)}, {circle(70, 40, 15)}}},
            {"no regions", {}},
            {"no region starts with a circle", {{other(), circle(40, 20, 9)}}},
        };
        for (const auto& at : circles) {
            cases.push_back({ch + at.what, channels, size, own, at.regions});
        }
        // Beyond this view's right edge lie real pixels of the larger frame, which must not find
        // their way into the result.
        cases.push_back({ch + "view, over the right edge", channels, size, {7, 4}, {{circle(97, 30, 10)}}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Frames, Identity, testing::ValuesIn(identityCases()), CaseName());

// The fused route's template is a view of the grey frame it was given, with
// the row stride of the private copy the other route cuts from.
TEST(FusedRoute, TemplateViewsTheGreyFrame) {
    const cv::Mat gray = noise({64, 48}, 1, 3);
    const std::optional<Calibration> out = calibrateFused(gray, {{circle(20, 20, 8)}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->templ.datastart, gray.datastart);
    // 64 is the width of the whole grey frame in bytes; a template with its own packed rows would
    // have 16.
    EXPECT_EQ(out->templ.step[0], 64u);
    // Centre 20 less radius 8 puts the corner at 12, and the side is twice the radius, 16.
    EXPECT_EQ(cv::norm(out->templ, gray(cv::Rect(12, 12, 16, 16)), cv::NORM_INF), 0);
}

// A 16-bit frame is not refused: the template is still cut, in one 16-bit channel, but the picture
// stays null and one line is logged.
TEST(Calibrate, OtherDepthsKeepTheOverlayRoute) {
    LogCapture log;
    const cv::Mat frame(40, 60, CV_16UC3, cv::Scalar(1000, 2000, 3000));
    const std::optional<Calibration> out = calibrate(frame, {{circle(30, 20, 8)}}, frame.size());
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->picture.isNull());
    EXPECT_EQ(out->templ.type(), CV_16UC1);
    EXPECT_THAT(log.lines(), testing::ElementsAre(debugLine("ERROR: Mat could not be converted to QImage.")));
}

// Rows come first in cv::Mat and width first in cv::Size, hence the swap. An empty matrix gives no
// size at all, not 0 by 0.
TEST(PlaneSize, IsTheSizeOfATwoDimensionalMatrixOnly) {
    EXPECT_EQ(planeSize(cv::Mat(480, 640, CV_8UC1)), cv::Size(640, 480));
    EXPECT_EQ(planeSize(cv::Mat()), std::nullopt);
    const int sizes[] = {9, 9, 9};
    EXPECT_EQ(planeSize(cv::Mat(3, sizes, CV_8UC1)), std::nullopt);
}

}  // namespace
