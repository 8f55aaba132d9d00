#pragma once

namespace quor {

// In place of std::source_location, which Clang 14, the compiler of the fuzz targets, lacks.
struct CallSite {
  const char* file;
  int line;

  static CallSite current(const char* file = __builtin_FILE(), int line = __builtin_LINE()) { return {file, line}; }
};

[[noreturn]] void cutils_abort();

// Prints the last words of cutils_fatal. The debug layer installs one when the library is loaded.
using cutils_fatal_reporter = void (*)(const char* function, const char* text, const CallSite& where);
void cutils_set_fatal_reporter(cutils_fatal_reporter reporter);

// Reports a misuse of this component and stops the process.
[[noreturn]] void cutils_fatal(const char* function, const char* text, const CallSite& where = CallSite::current());

}  // namespace quor
