// Exit handlers that belong to this library.
#pragma once

#include <cxxabi.h>

// The handle of this library, by which the C++ runtime ties exit handlers to it.
extern "C" void* __dso_handle __attribute__((visibility("hidden")));

namespace quor {

// Runs `handler` when the process exits or this library is unloaded, whichever comes first, and before the statics made
// so far are destroyed: exit handlers run from the last registered. std::atexit would tie it to the whole program where
// a checker's runtime supplies that, so that it ran after the library was unloaded.
inline void at_library_exit(void (*handler)(void*)) { abi::__cxa_atexit(handler, nullptr, &__dso_handle); }

}  // namespace quor
