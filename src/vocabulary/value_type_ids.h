#pragma once

#include "calicenter/metatypes.h"
#include "calicenter/value_types.h"

// Qt's meta-type ids of the two value types, registered on first use.
int roiDataTypeId();
int matTypeId();

// False when the process already holds either name with another size, in
// which case neither may be registered or used. Registers nothing.
bool valueTypesMatchHost();
