#pragma once

// The binary contract between a host and the centre calibration module: the
// one header a host includes. Each header states the contract of what it
// declares (ownership, what a null means, threads).
//   param_type.h       ParamType, the parameter type codes
//   param_info.h       ParamInfo, the parameter descriptor handed to the registry
//   value_types.h      ShapeEntry and HB_DETECTOR_ROI_DATA, the "ROI" region record
//   host_interfaces.h  IParamRegistry, IFrameSource with FrameRecord, IValueStore
//   algo.h             IAlgo and the types of the exports HbAlgoNewInstance, HbAlgoDeleteInstance
//
// Not included: calicenter/metatypes.h, the Qt meta-type declarations of the
// two value types. Include it as well, or declare them yourself.

#include "calicenter/algo.h"
#include "calicenter/host_interfaces.h"
#include "calicenter/param_info.h"
#include "calicenter/param_type.h"
#include "calicenter/value_types.h"
