#pragma once

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>

// The same format, size, bytesPerLine and pixels. The bytes that pad a
// line to four bytes are never written and not compared.
inline void expectSamePicture(const QImage& picture, const QImage& expected) {
    ASSERT_EQ(picture.isNull(), expected.isNull());
    ASSERT_EQ(picture.format(), expected.format());
    ASSERT_EQ(picture.size(), expected.size());
    ASSERT_EQ(picture.bytesPerLine(), expected.bytesPerLine());
    const size_t lineBytes = static_cast<size_t>(picture.width()) * picture.depth() / 8;
    for (int y = 0; y < picture.height(); ++y) {
        ASSERT_EQ(std::memcmp(picture.constScanLine(y), expected.constScanLine(y), lineBytes), 0) << "row " << y;
    }
}
