#include "calicenter/param_info.h"

#include <utility>

// lead is left out of the initialiser list: it belongs to the host.
ParamInfo::ParamInfo(QString name, int typeCode, QVariant defaultValue, QString label,
                     int opt1, int opt2, int opt3, bool flag1, bool flag2, bool flag3,
                     QMap<QString, QVariant> extras)
    : opt1(opt1),
      opt2(opt2),
      opt3(opt3),
      name(std::move(name)),
      typeCode(typeCode),
      defaultValue(std::move(defaultValue)),
      label(std::move(label)),
      flag1(flag1),
      flag2(flag2),
      flag3(flag3),
      extras(std::move(extras)) {}
