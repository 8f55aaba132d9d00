// What kernels and the runtime share of on-device queues, from the header that the compiler also puts in front of
// every OpenCL C source, with the runtime's own integer types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quor::clcc_shared {
using u32 = uint32_t;
using u64 = uint64_t;
using s16 = int16_t;
#include "compiler/opencl/quor_clcc_shared.h"
}  // namespace quor::clcc_shared

namespace quor {
using clcc_shared::qcl_clk_event_admin;
using clcc_shared::qcl_clk_event_record;
using clcc_shared::qcl_device_command_queue;
using clcc_shared::qcl_device_queue_content;

// The records that kernels write and the runtime reads.
static_assert(sizeof(qcl_device_queue_content) == 400);
static_assert(offsetof(qcl_device_queue_content, block_context) == 132);
static_assert(offsetof(qcl_device_queue_content, ndrange) == 264);
static_assert(offsetof(qcl_device_queue_content, queue) == 344);
static_assert(offsetof(qcl_device_queue_content, owner_payload) == 352);
static_assert(offsetof(qcl_device_queue_content, num_locals) == 360);
static_assert(offsetof(qcl_device_queue_content, locals) == 368);
static_assert(offsetof(qcl_device_queue_content, magic) == 392);
static_assert(offsetof(qcl_device_command_queue, buffer) == 24);
static_assert(sizeof(qcl_clk_event_admin) == 32);
static_assert(sizeof(qcl_clk_event_record) == 48);
static_assert(offsetof(qcl_clk_event_record, profiling) == 16);
static_assert(offsetof(qcl_clk_event_record, kind) == 40);
}  // namespace quor
