#pragma once

#include <QList>

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>

// One shape of a region. A circle (kind 1) carries centre x, centre y and
// radius in frame pixels (x along the columns), single precision; the module
// uses the radius's absolute value and reads no further values. Other kinds
// belong to the host's vocabulary.
struct ShapeEntry {
    std::int32_t kind;
    QList<float> values;
};

constexpr std::int32_t kCircleKind = 1;

// The "ROI" input. The module copies it straight out of the host's QVariant,
// so name, member order, member types and size must match the host's. Of each
// region only the first entry is looked at, and the first region that starts
// with a circle is used; no count is guaranteed (a region may be empty, a
// circle may carry fewer than three values). Of roiMat only the size is read:
// it must equal the frame's. Copies share the list storage and roiMat's
// pixels; the module never changes the host's record.
struct HB_DETECTOR_ROI_DATA {
    QList<QList<ShapeEntry>> regions;
    cv::Mat roiMat;
};

static_assert(sizeof(cv::Mat) == 96, "cv::Mat is 96 bytes on the 64-bit target");
static_assert(sizeof(ShapeEntry) == 16, "ShapeEntry layout is shared with the host");
static_assert(offsetof(ShapeEntry, values) == 8, "ShapeEntry layout is shared with the host");
static_assert(sizeof(HB_DETECTOR_ROI_DATA) == 104, "region record layout is shared with the host");
static_assert(offsetof(HB_DETECTOR_ROI_DATA, roiMat) == 8, "region record layout is shared with the host");
