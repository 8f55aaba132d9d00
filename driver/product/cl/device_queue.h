// What kernels and the runtime share of on-device queues, from the header that the compiler also puts in front of
// every OpenCL C source, with the runtime's own integer types.
#pragma once

#include <cstdint>

namespace quor::clcc_shared {
using u32 = uint32_t;
using u64 = uint64_t;
using s16 = int16_t;
#include "compiler/opencl/quor_clcc_shared.h"
}  // namespace quor::clcc_shared

namespace quor {
using clcc_shared::qcl_device_command_queue;
}  // namespace quor
