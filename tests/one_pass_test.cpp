#include "image/image_ops.h"
#include "image/sanitizers.h"
#include "support/same_picture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

#if defined(CALICENTER_ADDRESS_SANITIZER) || defined(CALICENTER_THREAD_SANITIZER)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Every 24-bit colour, a block of 2^20 at a time, each with an alpha of its
// own in the four-channel frame. Under a sanitizer, every 7th colour of each
// block (all blues and greens, reds by stride), so that it stays quick.
TEST(OnePass, GivesOpenCVsGreyForEveryColour) {
    if (!onePassAvailable()) {
        GTEST_SKIP() << "this build converts in two passes";
    }
    const int stride = kSanitized ? 7 : 1;
    const int side = 1024;  // 2^20 colours a block
    cv::Mat bgr(side, (side + stride - 1) / stride, CV_8UC3);
    cv::Mat bgra(bgr.size(), CV_8UC4);
    for (int red = 0; red < 256; red += 16) {
        SCOPED_TRACE(testing::Message() << "reds from " << red);
        int n = 0;
        for (int r = 0; r < bgr.rows; ++r) {
            for (int c = 0; c < bgr.cols; ++c, n += stride) {
                const int colour = (red << 16) + n % (1 << 20);
                const uchar b = colour & 255, g = (colour >> 8) & 255, rd = colour >> 16;
                bgr.at<cv::Vec3b>(r, c) = cv::Vec3b(b, g, rd);
                bgra.at<cv::Vec4b>(r, c) = cv::Vec4b(b, g, rd, static_cast<uchar>(n * 31));
            }
        }
        for (const auto& [frame, code] : {std::pair{bgr, cv::COLOR_BGR2GRAY}, std::pair{bgra, cv::COLOR_BGRA2GRAY}}) {
            SCOPED_TRACE(frame.channels());
            cv::Mat expected, gray;
            cv::cvtColor(frame, expected, code);
            QImage picture;
            ASSERT_TRUE(grayAndPictureInOnePass(frame, gray, picture));
            ASSERT_EQ(gray.type(), CV_8UC1);
            ASSERT_EQ(cv::norm(gray, expected, cv::NORM_INF), 0);
            expectSamePicture(picture, grayToRgb888(expected));
        }
    }
}

// Widths around the vector width, and views whose rows do not follow on.
TEST(OnePass, HandlesEveryWidthAndRowStride) {
    if (!onePassAvailable()) {
        GTEST_SKIP() << "this build converts in two passes";
    }
    for (int channels : {3, 4}) {
        cv::Mat big(40, 90, CV_8UC(channels));
        cv::randu(big, 0, 256);
        for (int width = 1; width <= 80; ++width) {
            SCOPED_TRACE(testing::Message() << channels << " channels, width " << width);
            // Pixels that end exactly where their buffer ends, so that the
            // sanitizer sees any read past the last row.
            const cv::Mat rows = big(cv::Rect(0, 0, width, 7));
            std::vector<uchar> exact(rows.total() * rows.elemSize());
            const cv::Mat tight(rows.size(), rows.type(), exact.data());
            rows.copyTo(tight);
            for (const cv::Mat& frame : {tight, big(cv::Rect(3, 5, width, 9))}) {
                cv::Mat expected, gray;
                convertColorMode(frame, expected, Gray, cv::Scalar::all(0));
                QImage picture;
                ASSERT_TRUE(grayAndPictureInOnePass(frame, gray, picture));
                ASSERT_TRUE(gray.isContinuous());
                ASSERT_EQ(cv::norm(gray, expected, cv::NORM_INF), 0);
                expectSamePicture(picture, grayToRgb888(expected));
            }
        }
    }
}

TEST(OnePass, LeavesOtherFramesToTheTwoConversions) {
    const int sizes[] = {4, 5, 6};
    const cv::Mat others[] = {cv::Mat(), cv::Mat(0, 4, CV_8UC3), cv::Mat(4, 4, CV_8UC1), cv::Mat(4, 4, CV_8UC2),
                              cv::Mat(4, 4, CV_16UC3), cv::Mat(4, 4, CV_32FC4), cv::Mat(3, sizes, CV_8UC3)};
    for (const cv::Mat& frame : others) {
        SCOPED_TRACE(testing::Message() << "type " << frame.type() << ", dims " << frame.dims);
        cv::Mat gray(2, 2, CV_8UC1, cv::Scalar(9));
        const uchar* buffer = gray.data;
        QImage picture(1, 1, QImage::Format_RGB888);
        const qint64 key = picture.cacheKey();
        EXPECT_FALSE(grayAndPictureInOnePass(frame, gray, picture));
        EXPECT_EQ(gray.data, buffer);
        EXPECT_EQ(picture.cacheKey(), key);
    }
}

}  // namespace
