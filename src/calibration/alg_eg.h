#pragma once

#include "calicenter/algo.h"

// The centre calibration. It holds no state: every run is complete in itself.
class algEg : public IAlgo {
public:
    bool run(IFrameSource* frameSource, IValueStore* valueStore) override;
    bool declareParams(void* ignored, IParamRegistry* registry) override;
};
