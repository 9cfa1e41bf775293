#pragma once

#include "calicenter/value_types.h"

#include <QMetaType>

// The two value types as Qt knows them: "HB_DETECTOR_ROI_DATA" (104 bytes) and
// "cv::Mat" (96 bytes), both with flags 0x103 (NeedsConstruction,
// NeedsDestruction, WasDeclaredAsMetaType). Host and module must agree on
// exactly these registrations, or Qt aborts the process when the second one
// registers.
//
// The module includes this header. A host may include it too, or make the same
// declarations itself (Q_DECLARE_METATYPE of types spelled with these names
// gives the same registrations), but not both in one translation unit. The
// module registers each type on first use when the host has not; when the
// process already holds either name with another size, every run answers
// false ("img size not compare") and nothing is registered.
Q_DECLARE_METATYPE(HB_DETECTOR_ROI_DATA)
Q_DECLARE_METATYPE(cv::Mat)
