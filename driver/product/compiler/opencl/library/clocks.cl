// The GPU maker's clock read: a 64-bit sample of the system's clock or of the core's cycle counter.

#include "library.h"

ulong __vestrel_system_timestamp(void) VESTREL_INTRINSIC(1643);
ulong __vestrel_cycle_counter(void) VESTREL_INTRINSIC(1407);

ulong OVERLOADABLE oxu_clock_sample(clock_source_oxu source) {
  return source == cycle_counter_oxu ? __vestrel_cycle_counter() : __vestrel_system_timestamp();
}
