#pragma once

#include "calicenter/param_info.h"
#include "calicenter/param_type.h"

#include <QString>
#include <QVariant>

#include <opencv2/core/mat.hpp>

#include <cstddef>

// The interfaces the host hands to the algorithm. Only the operations the
// module calls are declared, in the host's slot order. None has a virtual
// destructor: it would add vtable slots the host does not have.

class IParamRegistry {
public:
    virtual void addInput(ParamInfo& info, bool flag) = 0;
    virtual void addOutput(ParamInfo& info, bool flag) = 0;

protected:
    ~IParamRegistry() = default;
};

// The host's record of the frame being processed; only the image is ours to read.
struct FrameRecord {
    unsigned char hostData[152];
    cv::Mat frameImage;
};
static_assert(offsetof(FrameRecord, frameImage) == 152, "FrameRecord layout is the host's");

class IFrameSource {
public:
    virtual FrameRecord* currentFrame() = 0;

protected:
    ~IFrameSource() = default;
};

class IValueStore {
public:
    virtual QVariant getValue(QString name, ParamType typeCode) = 0;
    virtual void setValue(QString name, QVariant value) = 0;

protected:
    ~IValueStore() = default;
};
