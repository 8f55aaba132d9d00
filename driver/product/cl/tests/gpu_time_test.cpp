#include <gtest/gtest.h>

#include "cl/gpu_time.h"

namespace quor::test {
namespace {

TEST(GpuTime, CalibratesFromTwoSamplesAndConverts) {
  // A 50 MHz counter that read 1000 at 10.5 s and 1001000 at 10.52 s of the host.
  const qcl_clock_sample first = {10, 500000000, 1000};
  const qcl_clock_sample second = {10, 520000000, 1001000};
  const qcl_gpu_time_calibration calibration = qcl_gpu_time_calibrate(first, second, 7);
  EXPECT_EQ(calibration.frequency, 50000000u);
  EXPECT_EQ(calibration.host_base, 10500000000u);
  EXPECT_EQ(calibration.value, 7u);
  EXPECT_EQ(qcl_gpu_time_to_host(calibration, 1000), 10500000000u);
  EXPECT_EQ(qcl_gpu_time_to_host(calibration, 1050), 10500001000u);
  // A minute and a tick later.
  EXPECT_EQ(qcl_gpu_time_to_host(calibration, 1000 + 60 * 50000000ull + 1), 70500000020u);
}

TEST(GpuTime, WithoutElapsedTimeEveryCounterIsTheBase) {
  const qcl_clock_sample same = {3, 0, 500};
  const qcl_gpu_time_calibration calibration = qcl_gpu_time_calibrate(same, same, 0);
  EXPECT_EQ(calibration.frequency, 0u);
  EXPECT_EQ(qcl_gpu_time_to_host(calibration, 123456), 3000000000u);
}

// A job chain between samples 20 ms apart ran from the first to the second, in the host's clock.
TEST(GpuTime, AJobRunsBetweenTheSamplesAroundIt) {
  const qcl_gpu_job_span span = qcl_gpu_job_times({10, 500000000, 1000}, {10, 520000000, 1001000});
  EXPECT_EQ(span.start, 10500000000u);
  EXPECT_EQ(span.end, 10520000000u);
}

}  // namespace
}  // namespace quor::test
