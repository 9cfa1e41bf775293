/*
 * Hands the host a new algEg through C-named entry points, whose signatures are checked against
 * the host's function types at compile time.
 */
#include "calibration/alg_eg.h"
#include "calicenter/algo.h"
#include "plugin/calicenter_export.h"
#include "plugin/pin_module.h"

#include <new>
#include <type_traits>

extern "C" CALICENTER_EXPORT IAlgo* HbAlgoNewInstance(IAlgo** out) {
    pinModule();
    // A failed allocation gives null, in *out and the return value alike, instead of throwing.
    IAlgo* algo = new (std::nothrow) algEg;
    if (out != nullptr) {
        *out = algo;
    }
    return algo;
}

extern "C" CALICENTER_EXPORT bool HbAlgoDeleteInstance(IAlgo* /*ignored*/) { return true; }

static_assert(std::is_same<decltype(&HbAlgoNewInstance), HbAlgoNewInstanceFn>::value,
              "the export's type is the host's");
static_assert(std::is_same<decltype(&HbAlgoDeleteInstance), HbAlgoDeleteInstanceFn>::value,
              "the export's type is the host's");
