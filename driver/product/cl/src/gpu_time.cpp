/*
 * Derives the GPU counter's frequency from two paired host and counter samples and uses it to turn
 * counter values into host nanoseconds.
 */
#include "cl/gpu_time.h"

namespace quor {
namespace {

constexpr uint64_t kMicrosecondsPerSecond = 1000000;
constexpr uint64_t kNanosecondsPerMicrosecond = 1000;
constexpr uint64_t kNanosecondsPerSecond = 1000000000;

uint64_t microseconds_of(const qcl_clock_sample& sample) {
  return sample.seconds * kMicrosecondsPerSecond + sample.nanoseconds / kNanosecondsPerMicrosecond;
}

}  // namespace

qcl_gpu_time_calibration qcl_gpu_time_calibrate(const qcl_clock_sample& first, const qcl_clock_sample& second,
                                                uint64_t value) {
  // 2400 ticks in 100 microseconds give 2400 * 1000000 / 100 = 24000000 ticks per second. Samples
  // within the same microsecond give frequency 0, for which qcl_gpu_time_to_host returns
  // host_base.
  const uint64_t elapsed = microseconds_of(second) - microseconds_of(first);
  const uint64_t ticks = second.counter - first.counter;
  return {
      .host_base = first.seconds * kNanosecondsPerSecond + first.nanoseconds,
      .counter_base = first.counter,
      .frequency = elapsed ? ticks * kMicrosecondsPerSecond / elapsed : 0,
      .value = value,
  };
}

// Whole seconds and the rest apart, so that the product does not overflow for counters far from the base.
uint64_t qcl_gpu_time_to_host(const qcl_gpu_time_calibration& calibration, uint64_t counter) {
  if (calibration.frequency == 0) return calibration.host_base;
  // The difference is unsigned, so counter must not precede counter_base. At 24000000 ticks per
  // second, 36000000 ticks are 1 second plus 12000000 * 1000000000 / 24000000 = 500000000
  // nanoseconds.
  const uint64_t ticks = counter - calibration.counter_base;
  return calibration.host_base + ticks / calibration.frequency * kNanosecondsPerSecond +
         ticks % calibration.frequency * kNanosecondsPerSecond / calibration.frequency;
}

// The job's own end points serve as the calibration, so the start equals the host time of before
// exactly.
qcl_gpu_job_span qcl_gpu_job_times(const qcl_clock_sample& before, const qcl_clock_sample& after) {
  const qcl_gpu_time_calibration calibration = qcl_gpu_time_calibrate(before, after, 0);
  return {qcl_gpu_time_to_host(calibration, before.counter), qcl_gpu_time_to_host(calibration, after.counter)};
}

}  // namespace quor
