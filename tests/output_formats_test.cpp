// Holds the formats table to what the writers really put in the files: each
// row is written and read back, and must keep depth, channels and (for the
// lossless formats) every pixel.

#include "common/output/output_files.h"
#include "common/output/output_formats.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

using namespace calicenter;

namespace {

// Lossy formats get a smooth scene, on which their error is small and
// measurable; lossless ones get noise, which any conversion would show.
cv::Mat testMatrix(int type, bool lossy) {
    // The size is 48 wide by 32 high, as cv::Mat takes rows first. Both branches below fill this
    // one matrix, so its type stays the one asked for.
    cv::Mat matrix(32, 48, type);
    if (lossy) {
        cv::Mat ramp(matrix.size(), CV_32FC(matrix.channels()));
        for (int y = 0; y < ramp.rows; ++y) {
            for (int x = 0; x < ramp.cols; ++x) {
                for (int c = 0; c < ramp.channels(); ++c) {
                    // Neighbours differ by 3 across and 2 down, a slope gentle enough for a lossy
                    // encoder. With one channel the values run from 40 to 40 + 3*47 + 2*31 = 243.
                    // The third channel reaches 303 in the far corner, which convertTo saturates
                    // to 255 for 8-bit pixels.
                    ramp.ptr<float>(y)[x * ramp.channels() + c] = static_cast<float>(40 + 3 * x + 2 * y + 30 * c);
                }
            }
        }
        ramp.convertTo(matrix, type);
    } else {
        // The range goes below zero so that signed and floating-point depths are tried with
        // negative values; unsigned depths store those as 0.
        cv::randu(matrix, -100, 200);
    }
    return matrix;
}

// The largest mean error per channel a lossy format showed on testMatrix's
// ramp, with room for other libjpeg builds: measured 0.5 here.
constexpr double kLossyMeanError = 2.0;

class FormatReadBack : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(CALICENTER_TEST_OUTPUT_DIR));
        ASSERT_TRUE(dir_.isValid());
    }
    // The base name is the same in each test; what keeps the files apart is dir_, which belongs to
    // one test object.
    QString path(const QString& suffix) const { return dir_.filePath("written." + suffix); }
    QTemporaryDir dir_{QStringLiteral(CALICENTER_TEST_OUTPUT_DIR "/formats-XXXXXX")};
};

// Sizes are compared first because absdiff and norm throw on matrices that differ in size. They
// need equal types too, which the callers assert before they come here.
void expectSamePixels(const cv::Mat& written, const cv::Mat& back, bool lossy) {
    ASSERT_EQ(back.size(), written.size());
    if (lossy) {
        cv::Mat difference;
        cv::absdiff(written, back, difference);
        const cv::Scalar mean = cv::mean(difference);
        for (int c = 0; c < written.channels(); ++c) {
            EXPECT_LE(mean[c], kLossyMeanError) << "channel " << c;
        }
    } else {
        // NORM_INF is the largest absolute difference, so a single changed value in one channel is
        // enough to fail.
        EXPECT_EQ(cv::norm(written, back, cv::NORM_INF), 0.0);
    }
}

class PictureReadBack : public FormatReadBack, public testing::WithParamInterface<PictureFormat> {};

TEST_P(PictureReadBack, KeepsEightBitColour) {
    const PictureFormat& format = GetParam();
    // The overlay as the module publishes it: 8-bit red, green, blue.
    const cv::Mat bgr = testMatrix(CV_8UC3, format.lossy);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // QImage wraps rgb's buffer without copying it, so rgb must outlive picture. The row length is
    // passed explicitly, here 48 * 3 = 144 bytes. The swap to RGB above is for this format; imread
    // gives BGR back, hence the comparison with bgr.
    const QImage picture(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step), QImage::Format_RGB888);

    QString reason;
    ASSERT_TRUE(writePicture(picture, path(format.suffix), reason)) << reason.toStdString();
    // IMREAD_UNCHANGED keeps the stored depth and channels. The default flag would turn any file
    // into 8-bit BGR and hide a format that had changed them.
    const cv::Mat back = cv::imread(path(format.suffix).toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_8UC3);
    expectSamePixels(bgr, back, format.lossy);
}

INSTANTIATE_TEST_SUITE_P(Table, PictureReadBack, testing::ValuesIn(pictureFormats()),
                         [](const testing::TestParamInfo<PictureFormat>& info) {
                             return std::string(info.param.suffix);
                         });

struct MatrixCase {
    MatrixFormat format;
    int type;
};

// Expands each row of the table into one case per depth and channel count that its two bit masks
// claim, so a new claim in the table is tested without a change here.
std::vector<MatrixCase> matrixCases() {
    std::vector<MatrixCase> cases;
    for (const MatrixFormat& format : matrixFormats()) {
        for (int depth = CV_8U; depth <= CV_64F; ++depth) {
            // A depth's OpenCV code is its bit number: CV_16U is 2, so 16-bit grey is claimed by
            // the bit of value 4.
            if (format.greyDepths & (1u << depth)) {
                cases.push_back({format, CV_MAKETYPE(depth, 1)});
            }
            if (format.colourDepths & (1u << depth)) {
                cases.push_back({format, CV_MAKETYPE(depth, 3)});
            }
        }
    }
    return cases;
}

class MatrixReadBack : public FormatReadBack, public testing::WithParamInterface<MatrixCase> {};

TEST_P(MatrixReadBack, KeepsDepthAndChannels) {
    const MatrixCase& c = GetParam();
    const cv::Mat matrix = testMatrix(c.type, c.format.lossy);
    QString reason;
    ASSERT_TRUE(writeMatrix(matrix, path(c.format.suffix), reason)) << reason.toStdString();
    const cv::Mat back = cv::imread(path(c.format.suffix).toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), matrix.type()) << "read back as " << cv::typeToString(back.type());
    expectSamePixels(matrix, back, c.format.lossy);
}

INSTANTIATE_TEST_SUITE_P(Table, MatrixReadBack, testing::ValuesIn(matrixCases()),
                         [](const testing::TestParamInfo<MatrixCase>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ within the suite. Dropping "CV_" from "CV_16UC1" gives a
                             // name such as png_16UC1.
                             return std::string(info.param.format.suffix) + "_" +
                                    cv::typeToString(info.param.type).substr(3);
                         });

TEST(FormatProblems, NameTheDepthAndTheFormatsThatHoldIt) {
    EXPECT_EQ(matrixFormatProblem("t.jpg", CV_16U, 1),
              ".jpg cannot hold 16-bit grey pixels as they are; 16-bit grey can be written as .pgm, .png, .pnm, "
              ".tif, .tiff");
    // An empty answer means that the format can hold the pixels; the capitals show that the suffix
    // is matched without regard to case.
    EXPECT_EQ(matrixFormatProblem("T.PNG", CV_16U, 1), QString());
    EXPECT_EQ(pictureFormatProblem("o.pgm"),
              ".pgm does not hold 8-bit colour as it is; the overlay, 8-bit colour, can be written as .bmp, .jpeg, "
              ".jpg, .png, .ppm");
}

}  // namespace
