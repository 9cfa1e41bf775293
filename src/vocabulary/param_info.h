#pragma once

#include "calicenter/param_info.h"

// A descriptor as the module builds it: through the host's constructor order
// (name, type code, default, label, the three options, the three flags,
// extras), which is not the memory order. It adds nothing to ParamInfo, so the
// registry receives exactly the record it expects by reference.
struct ModuleParamInfo : ParamInfo {
    ModuleParamInfo(QString name, int typeCode, QVariant defaultValue, QString label,
                    int opt1, int opt2, int opt3, bool flag1, bool flag2, bool flag3,
                    QMap<QString, QVariant> extras);
};

static_assert(sizeof(ModuleParamInfo) == sizeof(ParamInfo), "the registry sees a plain ParamInfo");
