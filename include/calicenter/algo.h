#pragma once

#include "calicenter/calicenter_export.h"
#include "calicenter/host_interfaces.h"

// The host's algorithm interface; the slot order is fixed by the host.
class IAlgo {
public:
    virtual ~IAlgo();
    virtual bool queryA();
    virtual bool run(IFrameSource* frameSource, IValueStore* valueStore) = 0;
    virtual bool declareParams(void* ignored, IParamRegistry* registry) = 0;
    virtual void noticeA();
    virtual void noticeB();
    virtual bool queryB();
};

// The module's two exports. The object is freed by deleting it through IAlgo;
// HbAlgoDeleteInstance frees nothing.
extern "C" CALICENTER_EXPORT IAlgo* HbAlgoNewInstance(IAlgo** out);
extern "C" CALICENTER_EXPORT bool HbAlgoDeleteInstance(IAlgo* ignored);

using HbAlgoNewInstanceFn = IAlgo* (*)(IAlgo**);
using HbAlgoDeleteInstanceFn = bool (*)(IAlgo*);
