#pragma once

// Everything a host needs to drive the centre calibration module:
//   param_type.h       the parameter type codes and their names
//   param_info.h       the parameter descriptor handed to the registry
//   value_types.h      the "ROI" region record and the meta-types "HB_DETECTOR_ROI_DATA", "cv::Mat"
//   host_interfaces.h  IParamRegistry, IFrameSource with FrameRecord, IValueStore
//   algo.h             IAlgo and the exports HbAlgoNewInstance, HbAlgoDeleteInstance

#include "calicenter/algo.h"
#include "calicenter/host_interfaces.h"
#include "calicenter/param_info.h"
#include "calicenter/param_type.h"
#include "calicenter/value_types.h"
