#pragma once

// Values whose types we registered with Qt point at our code, and they may
// outlive the host's unloading of the module; so once an object exists the
// module stays mapped. On Windows the module pins its own handle; elsewhere
// the linker's nodelete flag has done it already.
#ifdef _WIN32
void pinModule();
#else
inline void pinModule() {}
#endif
