#include "calicenter/value_types.h"

// qMetaTypeId caches the id in an atomic and registers under the declared
// name on first use; racing first calls receive the same id from Qt.
int roiDataTypeId() { return qMetaTypeId<HB_DETECTOR_ROI_DATA>(); }

int matTypeId() { return qMetaTypeId<cv::Mat>(); }
