#include "vocabulary/param_info.h"

#include <utility>

// ParamInfo's own initialisers give the starting state (empty strings and map,
// an invalid default, flag3 true); lead is never touched: it is the host's.
ModuleParamInfo::ModuleParamInfo(QString name, int typeCode, QVariant defaultValue, QString label,
                                 int opt1, int opt2, int opt3, bool flag1, bool flag2, bool flag3,
                                 QMap<QString, QVariant> extras) {
    this->name = std::move(name);
    this->typeCode = typeCode;
    this->defaultValue = std::move(defaultValue);
    this->label = std::move(label);
    this->opt1 = opt1;
    this->opt2 = opt2;
    this->opt3 = opt3;
    this->flag1 = flag1;
    this->flag2 = flag2;
    this->flag3 = flag3;
    this->extras = std::move(extras);
}
