#pragma once

// Whether this file is built with ThreadSanitizer or AddressSanitizer: GCC
// says so by macro, clang through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define CALICENTER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CALICENTER_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define CALICENTER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALICENTER_ADDRESS_SANITIZER 1
#endif
#endif
