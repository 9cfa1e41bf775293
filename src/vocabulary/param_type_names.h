#pragma once

#include "calicenter/param_type.h"

#include <QString>

// The textual form of the codes, indexed by code.
extern const QString kParamTypeNames[kParamTypeCount];
