#pragma once

#include <cstdio>
#include <cstdlib>

namespace quor {

[[noreturn, gnu::cold, gnu::noinline]] inline void assertion_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace quor

// For the project's own invariants, in every build type. Never for input from an application, a file or the GPU.
#define QUOR_ASSERT(condition) \
  (__builtin_expect(!!(condition), 1) ? void() : ::quor::assertion_failed(#condition, __FILE__, __LINE__))

#define QUOR_UNREACHABLE(why) ::quor::assertion_failed(why, __FILE__, __LINE__)
