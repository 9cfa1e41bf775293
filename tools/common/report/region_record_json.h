#pragma once

#include "common/input/region_record.h"

#include <QByteArray>

namespace calicenter {

// The region record as --roi and parseRoiJson read it, compact, one line:
// {"regions":[[{"kind":1,"values":[x,y,r]}]],"roiSize":[w,h]}, each value the
// shortest text that reads back as the same float, so that the module reads
// back exactly the record written. roiSize only when the record has one.
QByteArray regionRecordJson(const RoiInput& input);

}  // namespace calicenter
