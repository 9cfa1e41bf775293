#pragma once

#include <QList>
#include <QMetaType>

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>

// One shape of a region. A circle (kind 1) carries centre x, centre y and
// radius; other kinds belong to the host's vocabulary.
struct ShapeEntry {
    std::int32_t kind;
    QList<float> values;
};

constexpr std::int32_t kCircleKind = 1;

// The "ROI" input. The module copies it straight out of the host's QVariant,
// so name, member order, member types and size must match the host's.
struct HB_DETECTOR_ROI_DATA {
    QList<QList<ShapeEntry>> regions;
    cv::Mat roiMat;
};

static_assert(sizeof(cv::Mat) == 96, "cv::Mat is 96 bytes on the 64-bit target");
static_assert(sizeof(ShapeEntry) == 16, "ShapeEntry layout is shared with the host");
static_assert(offsetof(ShapeEntry, values) == 8, "ShapeEntry layout is shared with the host");
static_assert(sizeof(HB_DETECTOR_ROI_DATA) == 104, "region record layout is shared with the host");
static_assert(offsetof(HB_DETECTOR_ROI_DATA, roiMat) == 8, "region record layout is shared with the host");

// Declared under their own names, so that host and module get one id each.
Q_DECLARE_METATYPE(HB_DETECTOR_ROI_DATA)
Q_DECLARE_METATYPE(cv::Mat)

// Qt's meta-type ids of the two value types, registered on first use.
int roiDataTypeId();
int matTypeId();

// False when the process already holds either name with another size, in
// which case neither may be registered or used. Registers nothing.
bool valueTypesMatchHost();
