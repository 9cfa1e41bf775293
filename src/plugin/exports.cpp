#include "calibration/alg_eg.h"
#include "calicenter/algo.h"

#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Values whose types we registered with Qt point at our code, and they may
// outlive the host's FreeLibrary; so once an object exists the module stays
// mapped. Elsewhere the linker's nodelete flag does the same.
void pinModule() {
#ifdef _WIN32
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pinModule), &self);
#endif
}

}  // namespace

extern "C" CALICENTER_EXPORT IAlgo* HbAlgoNewInstance(IAlgo** out) {
    pinModule();
    IAlgo* algo = new (std::nothrow) algEg;
    if (out != nullptr) {
        *out = algo;
    }
    return algo;
}

extern "C" CALICENTER_EXPORT bool HbAlgoDeleteInstance(IAlgo* /*ignored*/) { return true; }
