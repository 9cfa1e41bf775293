#pragma once

#include "calicenter/param_type.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>

// The descriptor of one parameter. It reaches the host's registry by
// reference, so member order and widths are the host's, not ours: the
// constructor's argument order differs from the memory order on purpose.
struct ParamInfo {
    ParamInfo(QString name, int typeCode, QVariant defaultValue, QString label,
              int opt1, int opt2, int opt3, bool flag1, bool flag2, bool flag3,
              QMap<QString, QVariant> extras);

    std::int32_t lead;  // the host's: never written by the module
    std::int32_t opt1;
    std::int32_t opt2;
    std::int32_t opt3;
    QString name;
    std::int32_t typeCode;
    QVariant defaultValue;
    QString label;
    bool flag1;
    bool flag2;
    bool flag3 = true;
    QMap<QString, QVariant> extras;
};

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
