// Floating-point environments that an application may leave its thread in, for tests of code that must not depend on
// them.
#pragma once

#include <xmmintrin.h>

#include <cfenv>

namespace quor::test {

// The bits of the SSE control and status register that make denormal results zero, and read denormal operands as
// zero.
constexpr unsigned kFlushToZero = 1u << 15;
constexpr unsigned kDenormalsAreZero = 1u << 6;
// The register as the default environment has it: every exception masked, round to nearest, no flag raised.
constexpr unsigned kDefaultSseControl = 0x1f80;

struct CallerEnvironment {
  const char* name;
  int rounding;
  bool flushes_denormals;
};

// Each rounding mode but the default one, with and without denormals flushed, and the default one with them flushed.
constexpr CallerEnvironment kCallerEnvironments[] = {
    {"to nearest, denormals flushed", FE_TONEAREST, true},  {"downward", FE_DOWNWARD, false},
    {"downward, denormals flushed", FE_DOWNWARD, true},     {"upward", FE_UPWARD, false},
    {"upward, denormals flushed", FE_UPWARD, true},         {"toward zero", FE_TOWARDZERO, false},
    {"toward zero, denormals flushed", FE_TOWARDZERO, true}};

// What code that runs on the thread must leave as it found it: the rounding mode, the SSE register with its sticky
// flags, and the raised exception flags.
struct ThreadEnvironment {
  int rounding = std::fegetround();
  unsigned sse_control = _mm_getcsr();
  int raised = std::fetestexcept(FE_ALL_EXCEPT);

  bool operator==(const ThreadEnvironment&) const = default;
};

// Puts the thread in `environment`, with one exception flag raised, for the scope's life.
class InCallerEnvironment {
 public:
  explicit InCallerEnvironment(const CallerEnvironment& environment) {
    std::fegetenv(&saved_);
    std::fesetround(environment.rounding);
    if (environment.flushes_denormals) _mm_setcsr(_mm_getcsr() | kFlushToZero | kDenormalsAreZero);
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_UNDERFLOW);
  }
  ~InCallerEnvironment() { std::fesetenv(&saved_); }

  InCallerEnvironment(const InCallerEnvironment&) = delete;
  InCallerEnvironment& operator=(const InCallerEnvironment&) = delete;

 private:
  std::fenv_t saved_;
};

}  // namespace quor::test
