#pragma once

#include "calicenter/param_type.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>

// The descriptor of one parameter, handed to IParamRegistry by reference. Its
// member order and widths are the host's, so this is a plain record: the
// module fills one per declaration and releases it when declareParams returns.
// Copies share name, defaultValue, label and extras by Qt's implicit sharing.
struct ParamInfo {
    std::int32_t lead;  // the host's: never written by the module
    std::int32_t opt1;  // -1 in every declaration of this module
    std::int32_t opt2;  // -1
    std::int32_t opt3;  // -1
    QString name;       // the name under which the run reads or writes the value
    std::int32_t typeCode;  // a ParamType code
    QVariant defaultValue;  // an invalid QVariant for "ROI", the int 0 for the outputs
    QString label;          // the input's caption, through QObject::tr; empty, not null, for outputs
    bool flag1;             // false
    bool flag2;             // false
    bool flag3 = true;      // true
    QMap<QString, QVariant> extras;  // empty
};

static_assert(sizeof(void*) == 8, "the host's binary layouts are those of a 64-bit target");
static_assert(sizeof(QString) == sizeof(void*) && sizeof(QMap<QString, QVariant>) == sizeof(void*),
              "Qt 5 handles are one pointer wide");
static_assert(sizeof(QVariant) == 16, "QVariant is 16 bytes on the 64-bit target");
static_assert(sizeof(ParamInfo) == 72, "ParamInfo layout is shared with the host");
static_assert(offsetof(ParamInfo, lead) == 0, "ParamInfo layout is shared with the host");
static_assert(offsetof(ParamInfo, opt1) == 4, "ParamInfo layout is shared with the host");
static_assert(offsetof(ParamInfo, opt2) == 8, "ParamInfo layout is shared with the host");
static_assert(offsetof(ParamInfo, opt3) == 12, "ParamInfo layout is shared with the host");
static_assert(offsetof(ParamInfo, name) == 16, "ParamInfo layout is shared with the host");
static_assert(offsetof(ParamInfo, typeCode) == 24, "ParamInfo layout is shared with the host");
static_assert(offsetof(ParamInfo, defaultValue) == 32, "ParamInfo layout is shared with the host");
static_assert(offsetof(ParamInfo, label) == 48, "ParamInfo layout is shared with the host");
static_assert(offsetof(ParamInfo, flag1) == 56, "ParamInfo layout is shared with the host");
static_assert(offsetof(ParamInfo, flag2) == 57, "ParamInfo layout is shared with the host");
static_assert(offsetof(ParamInfo, flag3) == 58, "ParamInfo layout is shared with the host");
static_assert(offsetof(ParamInfo, extras) == 64, "ParamInfo layout is shared with the host");
