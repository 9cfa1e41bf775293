#pragma once

#include "calicenter/host_interfaces.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace host {

// The calls a module made on the host, in order, as "addInput ROI",
// "currentFrame", "getValue ROI 9", "setValue center".
using CallLog = QStringList;

class ParamRegistry final : public IParamRegistry {
public:
    explicit ParamRegistry(CallLog* log = nullptr) : log_(log) {}
    void addInput(ParamInfo& info, bool flag) override;
    void addOutput(ParamInfo& info, bool flag) override;

    struct Declaration {
        ParamInfo info;  // a copy: the module's descriptor dies with the call
        bool flag;
    };
    std::vector<Declaration> inputs;
    std::vector<Declaration> outputs;

private:
    CallLog* log_;
};

// Holds the one frame being processed.
class FrameSource final : public IFrameSource {
public:
    explicit FrameSource(CallLog* log = nullptr) : log_(log) {}
    FrameRecord* currentFrame() override;

    FrameRecord record{};
    // Plays a host that breaks its contract: from this call on (counting from
    // 1) currentFrame answers null. 0: never.
    int nullFromCall = 0;

private:
    CallLog* log_;
    int calls_ = 0;
};

class ValueStore final : public IValueStore {
public:
    explicit ValueStore(CallLog* log = nullptr) : log_(log) {}
    QVariant getValue(QString name, ParamType typeCode) override;
    void setValue(QString name, QVariant value) override;

    QMap<QString, QVariant> values;

private:
    CallLog* log_;
};

}  // namespace host
