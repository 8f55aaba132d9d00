// The floating-point environment that every compile runs in.
#pragma once

#include <cfenv>

namespace quor {

// Holds the thread in the default floating-point environment (round to nearest, denormals kept and read as they are,
// every exception masked) from construction to destruction, and then gives it back the environment it had, raised
// exception flags included.
//
// The compiler runs on the application's thread, whose rounding mode and flush-to-zero bits the application or a
// library it loaded may have changed, and the host's arithmetic follows them: a float literal, a folded constant or a
// conversion to a narrower float would read differently. Each exported compile holds one of these, so that its code
// is the same whatever the caller's environment, and a compile's own exceptions never reach the caller's flags.
//
// Costs three calls of the C library; takes no lock.
class DefaultFloatEnvironment {
 public:
  DefaultFloatEnvironment() {
    std::fegetenv(&saved_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~DefaultFloatEnvironment() { std::fesetenv(&saved_); }

  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

 private:
  std::fenv_t saved_;
};

}  // namespace quor
