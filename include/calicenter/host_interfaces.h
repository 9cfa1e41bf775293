#pragma once

#include "calicenter/param_info.h"
#include "calicenter/param_type.h"

#include <QString>
#include <QVariant>

#include <opencv2/core/mat.hpp>

#include <cstddef>

// The interfaces the host hands to the algorithm. Only the operations the
// module calls are declared, in the host's slot order; the host's classes may
// have more after them. None has a virtual destructor: it would add slots the
// host does not have. The host owns every object behind these interfaces; the
// module uses them only during the call that handed them over, on the
// caller's thread, and keeps no pointer to them.

// The second argument of IAlgo::declareParams.
class IParamRegistry {
public:
    // Declares an input parameter; called within declareParams, on its
    // thread. info is the module's and lives only until declareParams returns,
    // so the registry copies what it keeps. The module always passes flag true.
    virtual void addInput(ParamInfo& info, bool flag) = 0;

    // The same for an output parameter.
    virtual void addOutput(ParamInfo& info, bool flag) = 0;

protected:
    ~IParamRegistry() = default;
};

// The host's record of the frame being processed; only the image is ours to
// read. The host's record may be larger: what follows frameImage is the host's
// as well.
struct FrameRecord {
    unsigned char hostData[152];
    cv::Mat frameImage;
};
static_assert(offsetof(FrameRecord, frameImage) == 152, "FrameRecord layout is the host's");

// The first argument of IAlgo::run.
class IFrameSource {
public:
    // The record of the current frame, owned by the host; called within run,
    // on its thread, up to three times, and expected to show the same frame
    // each time, valid until run returns. It reads frameImage (grey, colour or colour with
    // alpha, 8 or 16 bits) without changing it or keeping a reference to it.
    // A null answer counts as an empty frame.
    virtual FrameRecord* currentFrame() = 0;

protected:
    ~IFrameSource() = default;
};

// The second argument of IAlgo::run.
class IValueStore {
public:
    // The value stored under name, by value; called within run, on its
    // thread. The module asks once per run for "ROI" with ParamType::ROI and
    // accepts anything: an invalid QVariant, or one holding another type,
    // reads as an empty region record.
    virtual QVariant getValue(QString name, ParamType typeCode) = 0;

    // Keeps value under name; called within run, on its thread. The store
    // owns the value from then on. Values share their data with the module's
    // copies by Qt's implicit sharing and OpenCV's reference counting, so they
    // stay valid after run returns.
    virtual void setValue(QString name, QVariant value) = 0;

protected:
    ~IValueStore() = default;
};
