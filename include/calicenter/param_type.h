#pragma once

#include <cstdint>

// The host names every parameter's kind by a small integer, passed as a 32-bit
// code. Scoped, because INT, BOOLEAN, POINT, RECT, WORD and VARIANT are Windows
// type names. The module uses IMAGE ("image", a QImage), POINTF ("center", a
// QPointF), ROI ("ROI", an HB_DETECTOR_ROI_DATA) and MAT ("centerRoi", a
// cv::Mat); the value types of the other codes are the host's.
enum class ParamType : std::int32_t {
    INT = 0,
    BOOLEAN = 1,
    STRING = 2,
    DOUBLE = 3,
    IMAGE = 4,
    POINT = 5,
    POINTF = 6,
    RECT = 7,
    RECTF = 8,
    ROI = 9,
    MAT = 10,
    LIST_INT = 11,
    LIST_BOOLEAN = 12,
    LIST_STRING = 13,
    LIST_DOUBLE = 14,
    USERLINE = 15,
    LINEF = 16,
    CIRCLE = 17,
    CIRCLEF = 18,
    POLYGON = 19,
    POLYGONF = 20,
    TRANSFORM = 21,
    WORD = 22,
    VARIANT = 23,
    MAP_VARIANT = 24,
    LIST_POLYGON = 25,
    LIST_POLYGONF = 26,
    LIST_CIRCLE = 27,
    LIST_CIRCLEF = 28,
    LIST_POINT = 29,
    LIST_POINTF = 30,
    LIST_LINE = 31,
    LIST_LINEF = 32,
};
static_assert(sizeof(ParamType) == 4, "the host passes type codes as 32-bit integers");

// The codes run from 0 to kParamTypeCount - 1.
constexpr int kParamTypeCount = 33;
