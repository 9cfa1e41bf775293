/*
 * Checks the pixel helpers that turn matrices into other matrices, Qt pictures and square
 * cut-outs, comparing results pixel for pixel with an independent answer: a hand-written colour,
 * OpenCV's own conversion or Qt's. Inputs mostly come from one random pattern helper, so swapped
 * channels or shifted rows show up as differences. Much of the checking is about ownership: buffer
 * addresses are compared, and sources are overwritten or released to see whether a result still
 * depended on them. The matToImage cases run with a log capture, as the lines written are part of
 * the expected result.
 */
#include "image/image_ops.h"
#include "support/case_name.h"
#include "support/log_capture.h"

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Size and type are compared first because cv::norm throws on matrices that differ in either.
// NORM_INF is the largest absolute difference over all elements and channels, so zero means that
// no element differs.
bool sameContent(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A pattern in which neighbouring pixels and channels differ.
cv::Mat patterned(int rows, int cols, int type) {
    cv::Mat m(rows, cols, type);
    if (!m.empty()) {
        // The upper bound is exclusive, so 8-bit matrices hold 0 to 249. OpenCV's default
        // generator moves on with each call, so a second pattern of the same shape gets other
        // numbers.
        cv::randu(m, 0, 250);
    }
    return m;
}

const ColorMode kAllModes[] = {Fill, Gray, Color, Copy, Alloc};

// Five modes with four unusable sources each, plus two cast mode values, give 22 cases. The
// destination is 3 x 7, a size no source has, so a reallocation would show in its address and a
// write in its content.
TEST(ConvertColorMode, LeavesTheDestinationUntouchedForWhatItCannotConvert) {
    struct Case {
        const char* what;
        cv::Mat src;
        ColorMode mode;
    };
    std::vector<Case> cases;
    for (ColorMode mode : kAllModes) {
        cases.push_back({"empty source", cv::Mat(), mode});
        cases.push_back({"zero rows", cv::Mat(0, 5, CV_8UC3), mode});
        cases.push_back({"two channels", patterned(4, 4, CV_8UC2), mode});
        cases.push_back({"five channels", patterned(4, 4, CV_8UC(5)), mode});
    }
    cases.push_back({"mode 5", patterned(4, 4, CV_8UC3), static_cast<ColorMode>(5)});
    cases.push_back({"mode -1", patterned(4, 4, CV_8UC3), static_cast<ColorMode>(-1)});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", mode " << c.mode);
        cv::Mat dst = patterned(3, 7, CV_8UC1);
        // A plain Mat copy would share dst's pixels and follow a write to them, so the comparison
        // below would pass regardless.
        const cv::Mat before = dst.clone();
        const uchar* buffer = dst.data;
        convertColorMode(c.src, dst, c.mode, cv::Scalar(1, 2, 3, 4));
        EXPECT_EQ(dst.data, buffer);
        EXPECT_TRUE(sameContent(dst, before));
    }
}

TEST(ConvertColorMode, CopiesDeeplyWhereNoConversionIsNeeded) {
    const struct {
        ColorMode mode;
        int type;
    } cases[] = {{Gray, CV_8UC1}, {Color, CV_8UC3}, {Copy, CV_8UC1}, {Copy, CV_16UC3}, {Copy, CV_32FC4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", type " << c.type);
        const cv::Mat src = patterned(6, 5, c.type);
        // const on src protects the header, not the pixels. If dst shared the buffer, the fill
        // with 77 below would reach src, and this clone would reveal it.
        const cv::Mat original = src.clone();
        cv::Mat dst;
        convertColorMode(src, dst, c.mode, cv::Scalar::all(0));
        EXPECT_TRUE(sameContent(dst, src));
        EXPECT_NE(dst.data, src.data);
        dst.setTo(cv::Scalar::all(77));
        EXPECT_TRUE(sameContent(src, original));
    }
}

TEST(ConvertColorMode, GrayFromFourChannelsIgnoresAlpha) {
    cv::Mat bgra(2, 2, CV_8UC4, cv::Scalar(10, 100, 200, 0));
    // Two alphas, 0 and 255, on the same colour must give the same grey. The expected value goes
    // through BGR first, so alpha cannot enter it: 0.114 * 10 + 0.587 * 100 + 0.299 * 200 is about
    // 120.
    bgra.at<cv::Vec4b>(1, 1) = cv::Vec4b(10, 100, 200, 255);
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat expected;
    cv::cvtColor(bgr, expected, cv::COLOR_BGR2GRAY);

    cv::Mat gray;
    convertColorMode(bgra, gray, Gray, cv::Scalar::all(0));
    EXPECT_EQ(gray.type(), CV_8UC1);
    EXPECT_TRUE(sameContent(gray, expected));
    EXPECT_EQ(gray.at<uchar>(0, 0), gray.at<uchar>(1, 1));
}

TEST(ConvertColorMode, ColorFromFourChannelsDropsAlpha) {
    const cv::Mat bgra(3, 4, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    cv::Mat color;
    convertColorMode(bgra, color, Color, cv::Scalar::all(0));
    EXPECT_TRUE(sameContent(color, cv::Mat(3, 4, CV_8UC3, cv::Scalar(10, 20, 30))));
}

TEST(ConvertColorMode, ColorFromGrayRepeatsTheValue) {
    const cv::Mat gray = patterned(480, 640, CV_8UC1);
    cv::Mat color;
    convertColorMode(gray, color, Color, cv::Scalar::all(0));
    ASSERT_EQ(color.type(), CV_8UC3);
    ASSERT_EQ(color.size(), cv::Size(640, 480));
    std::vector<cv::Mat> planes;
    cv::split(color, planes);
    for (const cv::Mat& plane : planes) {
        EXPECT_TRUE(sameContent(plane, gray));
    }
}

TEST(ConvertColorMode, KeepsTheDepth) {
    cv::Mat gray;
    convertColorMode(patterned(4, 4, CV_16UC3), gray, Gray, cv::Scalar::all(0));
    EXPECT_EQ(gray.type(), CV_16UC1);
    cv::Mat alloc;
    // The content of an Alloc result is not compared, just its type and size. cv::Size puts the
    // width first, so 5 rows and 3 columns read as 3, 5.
    convertColorMode(patterned(5, 3, CV_16UC1), alloc, Alloc, cv::Scalar::all(0));
    EXPECT_EQ(alloc.type(), CV_16UC1);
    EXPECT_EQ(alloc.size(), cv::Size(3, 5));
}

TEST(ConvertColorMode, FillsEachChannelWithItsComponentSaturated) {
    cv::Mat filled;
    // With three channels the fourth component, 40, goes unused.
    convertColorMode(patterned(2, 3, CV_8UC3), filled, Fill, cv::Scalar(10, 20, 30, 40));
    EXPECT_TRUE(sameContent(filled, cv::Mat(2, 3, CV_8UC3, cv::Scalar(10, 20, 30))));

    // Passing the three-channel result back in checks that the type follows the source, now one
    // channel. 300 does not fit in 8 bits and is clamped to 255, where a plain cast would wrap to
    // 44.
    convertColorMode(patterned(2, 3, CV_8UC1), filled, Fill, cv::Scalar(300, 0, 0, 0));
    EXPECT_TRUE(sameContent(filled, cv::Mat(2, 3, CV_8UC1, cv::Scalar(255))));
}

TEST(ConvertColorMode, FillAndAllocGiveANewBufferAndSparesTheSharer) {
    for (ColorMode mode : {Fill, Alloc}) {
        SCOPED_TRACE(mode == Fill ? "Fill" : "Alloc");
        cv::Mat sharer = patterned(2, 3, CV_8UC1);
        const cv::Mat original = sharer.clone();
        // Both headers now point at one buffer, and the source has the same size and type.
        // cv::Mat::create keeps a buffer that already fits, so a bare create followed by a fill
        // would write into sharer too.
        cv::Mat dst = sharer;
        convertColorMode(patterned(2, 3, CV_8UC1), dst, mode, cv::Scalar(5));
        EXPECT_NE(dst.data, sharer.data);
        EXPECT_TRUE(sameContent(sharer, original));
    }
}

// googletest builds a new fixture for each test, so lines logged in one test do not reach the
// next. Loops that compare lines per case clear the capture themselves.
class MatToImage : public testing::Test {
protected:
    LogCapture log_;
};

TEST_F(MatToImage, GrayBecomesIndexedWithAGreyTable) {
    // Values go in row by row: 0 and 128 on top, 255 and 7 below. Qt addresses pixels as x, y, so
    // (1, 0) is the 128 and (0, 1) the 255; swapped axes would fail.
    cv::Mat gray = (cv::Mat_<uchar>(2, 2) << 0, 128, 255, 7);
    const QImage image = matToImage(gray);
    ASSERT_EQ(image.format(), QImage::Format_Indexed8);
    EXPECT_EQ(image.size(), QSize(2, 2));
    ASSERT_EQ(image.colorCount(), 256);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(image.color(i), qRgb(i, i, i)) << "entry " << i;
    }
    EXPECT_EQ(image.pixelIndex(1, 0), 128);
    EXPECT_EQ(image.pixel(1, 0), qRgba(128, 128, 128, 255));
    EXPECT_EQ(image.pixel(0, 1), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixelIndex(1, 1), 7);
    EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(MatToImage, ThreeChannelsBecomeTrueColourRGB888) {
    const cv::Mat bgr(1, 1, CV_8UC3, cv::Scalar(10, 20, 30));
    const QImage image = matToImage(bgr);
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    // OpenCV stores blue first, so 10, 20, 30 means blue 10 and red 30, while qRgb takes red
    // first.
    EXPECT_EQ(image.pixel(0, 0), qRgb(30, 20, 10));
    EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(MatToImage, FourChannelsBecomeARGB32WithAlpha) {
    const cv::Mat bgra(1, 1, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    const QImage image = matToImage(bgra);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(image.pixel(0, 0), qRgba(30, 20, 10, 40));
    // Four channels log their type name even on success, whereas one and three channels must stay
    // silent.
    EXPECT_THAT(log_.lines(), ElementsAre(debugLine("CV_8UC4")));
}

// Odd widths and region views have row strides other than width × pixel size.
TEST_F(MatToImage, HonoursTheRowStride) {
    // A 5-wide region of an 11-wide matrix keeps the parent's row step: 11 bytes for 5 used with
    // one channel, 33 for 15 with three. Code that assumed packed rows would go wrong from the
    // second row on. The separate 5-wide matrix tests the picture's side, where rows of 15 bytes
    // are padded to 16.
    const cv::Mat big1 = patterned(9, 11, CV_8UC1);
    const cv::Mat big3 = patterned(9, 11, CV_8UC3);
    const cv::Mat big4 = patterned(9, 11, CV_8UC4);
    const struct {
        const char* what;
        cv::Mat mat;
    } cases[] = {
        {"5 wide, 3 channels", patterned(4, 5, CV_8UC3)},
        {"region, 1 channel", big1(cv::Rect(2, 3, 5, 4))},
        {"region, 3 channels", big3(cv::Rect(2, 3, 5, 4))},
        {"region, 4 channels", big4(cv::Rect(1, 1, 7, 5))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = matToImage(c.mat);
        ASSERT_EQ(image.size(), QSize(c.mat.cols, c.mat.rows));
        for (int y = 0; y < c.mat.rows; ++y) {
            for (int x = 0; x < c.mat.cols; ++x) {
                const uchar* p = c.mat.ptr(y, x);
                // qRgb sets alpha to 255, which is also what pixel() reports for a format without
                // alpha.
                const QRgb expected = c.mat.channels() == 1   ? qRgb(p[0], p[0], p[0])
                                      : c.mat.channels() == 3 ? qRgb(p[2], p[1], p[0])
                                                              : qRgba(p[2], p[1], p[0], p[3]);
                ASSERT_EQ(image.pixel(x, y), expected) << "at " << x << "," << y;
            }
        }
    }
}

// The three-channel picture is written by OpenCV's swap rather than Qt's;
// it must be the very picture Qt's rgbSwapped() makes of the wrapped pixels.
TEST_F(MatToImage, ThreeChannelPictureEqualsQtsSwappedWrap) {
    const cv::Mat big = patterned(40, 700, CV_8UC3);
    const struct {
        const char* what;
        cv::Mat mat;
    } cases[] = {
        {"one pixel", patterned(1, 1, CV_8UC3)},
        {"rows padded to four bytes", patterned(3, 5, CV_8UC3)},
        {"wide", patterned(4, 641, CV_8UC3)},
        {"region view", big(cv::Rect(3, 5, 333, 17))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This constructor copies nothing: the picture points into the matrix and needs its step
        // to find each row. The BGR bytes are labelled RGB here, and rgbSwapped() puts them right
        // in a new picture.
        const QImage wrapped(c.mat.data, c.mat.cols, c.mat.rows, static_cast<int>(c.mat.step[0]),
                             QImage::Format_RGB888);
        const QImage expected = wrapped.rgbSwapped();
        const QImage image = matToImage(c.mat);
        EXPECT_EQ(image.format(), expected.format());
        // Picture equality ignores padding at the row ends, so the stride needs a check of its
        // own.
        EXPECT_EQ(image.bytesPerLine(), expected.bytesPerLine());
        EXPECT_EQ(image, expected);
    }
}

TEST_F(MatToImage, OwnsItsPixels) {
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
        SCOPED_TRACE(type);
        cv::Mat mat(3, 3, type, cv::Scalar(10, 20, 30, 40));
        const QImage image = matToImage(mat);
        // copy() is deep. Plain assignment would share the pixel data, and the final comparison
        // would then hold whatever happened to it.
        const QImage before = image.copy();
        // Overwriting first makes a picture that still pointed at the matrix show zeros while the
        // memory is valid, instead of depending on what freed memory happens to hold.
        mat.setTo(cv::Scalar::all(0));
        mat.release();
        EXPECT_EQ(image, before);
    }
}

TEST_F(MatToImage, OtherTypesGiveANullPictureAndADebugLine) {
    // CV_8SC1 has the byte size and channel count of the accepted CV_8UC1, so the choice must go
    // by the full type.
    for (int type : {CV_16UC1, CV_32FC3, CV_8UC2, CV_8SC1}) {
        SCOPED_TRACE(type);
        log_.clear();
        EXPECT_TRUE(matToImage(cv::Mat(4, 4, type, cv::Scalar::all(1))).isNull());
        EXPECT_THAT(log_.lines(), ElementsAre(debugLine("ERROR: Mat could not be converted to QImage.")));
    }
}

// Qt warns when a colour table is set on a null picture; an empty matrix
// must not make it.
TEST_F(MatToImage, EmptyMatricesGiveANullPictureQuietly) {
    const struct {
        int type;
        // The four-channel debug line is expected for empty matrices too.
        std::vector<LogLine> expected;
    } cases[] = {{CV_8UC1, {}}, {CV_8UC3, {}}, {CV_8UC4, {debugLine("CV_8UC4")}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        for (const cv::Mat& empty : {cv::Mat(0, 0, c.type), cv::Mat(0, 4, c.type), cv::Mat(4, 0, c.type)}) {
            log_.clear();
            EXPECT_TRUE(matToImage(empty).isNull());
            EXPECT_EQ(log_.lines(), c.expected);
        }
    }
}

struct CutCase {
    const char* what;
    cv::Size source;
    cv::Point2f center;
    float radius;
    cv::Rect expected;  // empty: no template
};

CALICENTER_PRINT_CASE(CutCase)

// Qt's own picture of the grey value in three channels is the oracle.
TEST(GrayToRgb888, ShowsTheGreyValueInAllThreeChannels) {
    const cv::Mat big = patterned(20, 50, CV_8UC1);
    const struct {
        const char* what;
        cv::Mat gray;
    } cases[] = {
        {"one pixel", patterned(1, 1, CV_8UC1)},
        {"rows padded to four bytes", patterned(3, 5, CV_8UC1)},
        {"region view", big(cv::Rect(3, 2, 33, 9))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The oracle leans on matToImage, so if the grey case above fails as well, look there
        // first.
        const QImage expected = matToImage(c.gray).convertToFormat(QImage::Format_RGB888);
        const QImage image = grayToRgb888(c.gray);
        EXPECT_EQ(image.format(), QImage::Format_RGB888);
        EXPECT_EQ(image.bytesPerLine(), expected.bytesPerLine());
        EXPECT_EQ(image, expected);
    }
    for (const cv::Mat& other : {cv::Mat(), cv::Mat(2, 2, CV_8UC3), cv::Mat(2, 2, CV_16UC1)}) {
        EXPECT_TRUE(grayToRgb888(other).isNull());
    }
}

TEST(PixelsOf, DrawsOnThePicturesOwnBufferInItsByteOrder) {
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_ARGB32}) {
        SCOPED_TRACE(format);
        QImage picture(5, 3, format);
        picture.fill(Qt::black);
        cv::Mat pixels = pixelsOf(picture);
        ASSERT_EQ(pixels.size(), cv::Size(5, 3));
        // constBits() never detaches, while bits() on a shared picture would move it to a new
        // buffer and spoil the address comparison.
        EXPECT_EQ(pixels.data, picture.constBits());
        EXPECT_EQ(pixels.step[0], static_cast<size_t>(picture.bytesPerLine()));
        // at<uchar> counts bytes here: pixel 4 starts at byte 12 with three channels and at 16
        // with four. That byte is red in RGB888 but blue in ARGB32 on a little-endian machine.
        pixels.at<uchar>(2, 4 * pixels.channels()) = 200;  // the first byte of the last pixel
        EXPECT_EQ(picture.pixel(4, 2), format == QImage::Format_RGB888 ? qRgb(200, 0, 0) : qRgb(0, 0, 200));
    }
    QImage null;
    EXPECT_TRUE(pixelsOf(null).empty());
    QImage indexed(4, 4, QImage::Format_Indexed8);
    EXPECT_TRUE(pixelsOf(indexed).empty());
}

class CutSquare : public testing::TestWithParam<CutCase> {};

TEST_P(CutSquare, CutsTheEnclosedSquareOfAPrivateCopy) {
    const CutCase& c = GetParam();
    const cv::Mat src = patterned(c.source.height, c.source.width, CV_8UC1);
    const cv::Mat templ = cutSquare(src, c.center, c.radius);
    // A refused cut must carry no data pointer at all, not be a zero-sized view that keeps a
    // buffer alive.
    if (c.expected.empty()) {
        EXPECT_TRUE(templ.empty());
        EXPECT_EQ(templ.data, nullptr);
        return;
    }
    ASSERT_EQ(templ.size(), c.expected.size());
    EXPECT_TRUE(sameContent(templ, src(c.expected)));
    // locateROI recovers the size of the whole allocation and the view's place in it. The template
    // is thus a window into a full-size copy, and its step stays the source width.
    cv::Size whole;
    cv::Point offset;
    templ.locateROI(whole, offset);
    EXPECT_EQ(whole, c.source);
    EXPECT_EQ(offset, c.expected.tl());
    EXPECT_EQ(templ.step[0], static_cast<size_t>(c.source.width));
}

// Ordered comparisons with NaN are false, so a check written as "reject if outside" would let it
// through to an undefined conversion to int.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The corner is centre minus radius and the side twice the radius, each truncated: 10.7 - 5.6 =
// 5.1 gives 5, 20.2 - 5.6 = 14.6 gives 14, and 11.2 gives 11. Borders are judged before
// truncation, since 9.9 - 10 = -0.1 is refused although it would truncate to 0. Touching the far
// edge is allowed: 90 + 10 = 100 fits a width of 100, 90.5 + 10 does not. In the 200 x 50 source,
// 30 + 25 = 55 exceeds the 50 rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutSquare,
    testing::Values(
        CutCase{"centred", {100, 80}, {50, 40}, 10, {40, 30, 20, 20}},
        CutCase{"fractions truncate", {100, 80}, {10.7f, 20.2f}, 5.6f, {5, 14, 11, 11}},
        CutCase{"640 x 480", {640, 480}, {320.5f, 240.25f}, 50, {270, 190, 100, 100}},
        CutCase{"left just outside", {100, 80}, {9.9f, 40}, 10, {}},
        CutCase{"right edge exactly", {100, 80}, {90, 40}, 10, {80, 30, 20, 20}},
        CutCase{"right edge passed", {100, 80}, {90.5f, 40}, 10, {}},
        CutCase{"bottom edge exactly", {100, 80}, {50, 70}, 10, {40, 60, 20, 20}},
        CutCase{"bottom edge passed", {100, 80}, {50, 70.5f}, 10, {}},
        CutCase{"rows, not columns, bound y", {200, 50}, {100, 30}, 25, {}},
        CutCase{"zero radius", {100, 80}, {0, 0}, 0, {}},
        CutCase{"side truncates to zero", {100, 80}, {5, 5}, 0.4f, {}},
        CutCase{"negative radius", {100, 80}, {50, 40}, -10, {}},
        CutCase{"NaN centre", {100, 80}, {kNaN, 40}, 10, {}},
        CutCase{"NaN radius", {100, 80}, {50, 40}, kNaN, {}},
        CutCase{"infinite radius", {100, 80}, {50, 40}, kInf, {}},
        CutCase{"infinite centre", {100, 80}, {-kInf, kInf}, 10, {}},
        CutCase{"empty source", {0, 0}, {0, 0}, 0, {}}),
    CaseName());

TEST(CutSquareCopy, NeverSharesTheSourcesPixels) {
    cv::Mat src = patterned(80, 100, CV_8UC3);
    const cv::Mat templ = cutSquare(src, {50, 40}, 10);
    const cv::Mat expected = src(cv::Rect(40, 30, 20, 20)).clone();
    // 100 columns of 3 bytes: the copy keeps the full width for colour sources too.
    EXPECT_EQ(templ.step[0], 300u);
    src.setTo(cv::Scalar::all(0));
    src.release();
    EXPECT_TRUE(sameContent(templ, expected));
}

}  // namespace
