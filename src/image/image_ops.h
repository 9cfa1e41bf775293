#pragma once

#include <QImage>

#include <opencv2/core.hpp>

#include <cstdint>

// Stateless image operations of the centre calibration.

enum ColorMode : std::int32_t {
    Fill = 0,   // a new matrix of the source's size and type, every element fillValue
    Gray = 1,   // one grey channel
    Color = 2,  // three channels, blue-green-red
    Copy = 3,   // a deep copy
    Alloc = 4,  // a new matrix of the source's size and type, content unspecified
};

// Writes dst as mode says. A source that is empty or has other than 1, 3 or 4
// channels, or an unknown mode, leaves dst exactly as it was. The depth passes
// through unchanged; cv::cvtColor's exception for a depth it cannot convert
// passes to the caller.
void convertColorMode(const cv::Mat& src, cv::Mat& dst, ColorMode mode, const cv::Scalar& fillValue);

// An 8-bit matrix of 1, 3 or 4 channels as a picture that owns its pixels
// (Indexed8 with a grey table, RGB888, ARGB32); a null picture otherwise.
QImage matToImage(const cv::Mat& mat);

// An 8-bit grey matrix as an RGB888 picture with the grey value in all three
// channels: the picture matToImage makes of the matrix's three-channel copy,
// converted once, straight into the picture's own buffer. A null picture for
// any other type or an empty matrix.
QImage grayToRgb888(const cv::Mat& gray);

// Whether this build has the one-pass conversion below: only with the OpenCV
// whose grey it was proven to equal, and not when that OpenCV hands its
// conversions to IPP.
bool onePassAvailable();

// For an 8-bit three- or four-channel plane, reads the frame once and writes
// both the grey frame convertColorMode's Gray gives and grayToRgb888's
// picture of it. Answers false, leaving gray and picture untouched, for any
// other frame or when onePassAvailable() is false.
bool grayAndPictureInOnePass(const cv::Mat& frame, cv::Mat& gray, QImage& picture);

// A matrix header over an RGB888 or ARGB32 picture's own pixels (its
// bytesPerLine as the row stride), for drawing on the picture in place. The
// channels are in the picture's byte order. Empty for a null picture or any
// other format.
cv::Mat pixelsOf(QImage& picture);

// The square enclosing the circle, as a view of a private deep copy of src
// (so with the copy's row stride); empty when the square leaves the image or
// the values are not finite or the radius is negative. Never clipped.
cv::Mat cutSquare(const cv::Mat& src, const cv::Point2f& center, const float& radius);

// The rectangle cutSquare takes out of an image of the given size; empty
// where cutSquare answers an empty matrix.
cv::Rect squareRect(const cv::Size& image, const cv::Point2f& center, float radius);
