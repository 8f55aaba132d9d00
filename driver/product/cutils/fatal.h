#pragma once

#include <source_location>

namespace quor {

[[noreturn]] void cutils_abort();

// Prints the last words of cutils_fatal. The debug layer installs one when the library is loaded.
using cutils_fatal_reporter = void (*)(const char* function, const char* text, const std::source_location& where);
void cutils_set_fatal_reporter(cutils_fatal_reporter reporter);

// Reports a misuse of this component and stops the process.
[[noreturn]] void cutils_fatal(const char* function, const char* text,
                               const std::source_location& where = std::source_location::current());

}  // namespace quor
