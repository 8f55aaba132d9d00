// GPU timestamps in the host's clock: a calibration from two samples of both clocks, and the conversion of counter
// values that it allows.
#pragma once

#include <cstdint>

namespace quor {

// One sample of both clocks: the host's in seconds and nanoseconds, and the GPU's counter.
struct qcl_clock_sample {
  uint64_t seconds;
  uint64_t nanoseconds;
  uint64_t counter;
};

struct qcl_gpu_time_calibration {
  uint64_t host_base = 0;     // Nanoseconds at the first sample.
  uint64_t counter_base = 0;  // The counter at the first sample.
  uint64_t frequency = 0;     // Ticks a second; 0 when no time passed between the samples.
  uint64_t value = 0;         // The caller's.
};

qcl_gpu_time_calibration qcl_gpu_time_calibrate(const qcl_clock_sample& first, const qcl_clock_sample& second,
                                                uint64_t value);
// Nanoseconds of the host's clock at a counter value; the host base where the frequency is unknown.
uint64_t qcl_gpu_time_to_host(const qcl_gpu_time_calibration& calibration, uint64_t counter);

// When a job chain ran, in nanoseconds of the host's clock.
struct qcl_gpu_job_span {
  uint64_t start = 0;
  uint64_t end = 0;
};
// From the samples of both clocks that the GPU took just before and just after the chain, the first calibrating the
// second.
qcl_gpu_job_span qcl_gpu_job_times(const qcl_clock_sample& before, const qcl_clock_sample& after);

}  // namespace quor
