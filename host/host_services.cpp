/*
 * Implements the host's interfaces in memory: each call is noted in the log, if one was given,
 * then served from public members.
 */
#include "host_services.h"

namespace host {

namespace {

void note(CallLog* log, const QString& call) {
    if (log != nullptr) {
        log->append(call);
    }
}

}  // namespace

void ParamRegistry::addInput(ParamInfo& info, bool flag) {
    note(log_, QStringLiteral("addInput ") + info.name);
    inputs.push_back({info, flag});
}

void ParamRegistry::addOutput(ParamInfo& info, bool flag) {
    note(log_, QStringLiteral("addOutput ") + info.name);
    outputs.push_back({info, flag});
}

FrameRecord* FrameSource::currentFrame() {
    note(log_, QStringLiteral("currentFrame"));
    // Counted over the object's lifetime: with nullFromCall 2, the first call answers &record,
    // later ones null.
    ++calls_;
    return nullFromCall != 0 && calls_ >= nullFromCall ? nullptr : &record;
}

QVariant ValueStore::getValue(QString name, ParamType typeCode) {
    note(log_, QStringLiteral("getValue %1 %2").arg(name).arg(static_cast<int>(typeCode)));
    // typeCode is only logged; an unknown name yields an invalid QVariant.
    return values.value(name);
}

void ValueStore::setValue(QString name, QVariant value) {
    note(log_, QStringLiteral("setValue ") + name);
    // Replaces any earlier value under name.
    values.insert(name, std::move(value));
}

}  // namespace host
