// The private and local memory of dispatches: blocks of GPU memory that a context's device state lends to the
// dispatch instances of its kernels.
#pragma once

#include <cstdint>
#include <optional>

#include "cl/status.h"
#include "cmem/array.h"
#include "cmem/gpu_heap.h"
#include "cutils/mutex.h"

namespace quor {

struct qcl_scratch_pool;

struct qcl_scratch_block {
  qcl_scratch_pool* owner = nullptr;
  cmem_gpu_handle memory;
  uint32_t references = 0;  // 0: the record is free for reuse.
  uint32_t size = 0;
};

// Blocks are never shared between bindings: two dispatches in flight at once must not write one block. A freed block
// stays as the cached block while it is the largest so far, so that the next binding of its size need not allocate.
struct qcl_scratch_pool {
  cmem_heap* records = nullptr;  // Of the block records.
  cmem_gpu_heap* heap = nullptr;
  cmem_array<qcl_scratch_block*> blocks;
  cutils_mutex mutex;
  qcl_scratch_block* cached = nullptr;  // Free, with its memory kept.
  unsigned alignment_log2 = 12;
};

qcl_status qcl_scratch_pool_init(qcl_scratch_pool& pool, cmem_heap& records, cmem_gpu_heap& heap);
// Every binding has been released.
void qcl_scratch_pool_term(qcl_scratch_pool& pool);

// Private memory: 16 << shift bytes for every thread that a core can hold, on every core.
struct qcl_private_binding {
  qcl_scratch_block* block = nullptr;
  uint8_t shift = 0;
};

// Local memory: the bytes of one work group, S = (1 + fraction / 4) × 2^(exponent − 1), for 2^instance_shift work
// groups on every core.
struct qcl_local_binding {
  qcl_scratch_block* block = nullptr;
  uint32_t request = 0;          // Bytes that a work group asked for.
  uint32_t work_group_size = 0;  // Work-items.
  uint32_t concurrency = 0;      // Work-items that may run at once.
  uint8_t fraction = 0;
  uint8_t exponent = 0;
  uint8_t instance_shift = kNoLocalMemory;

  static constexpr uint8_t kNoLocalMemory = 31;
  uint64_t address() const { return block ? block->memory.address : 0; }
};

// The smallest encoding of at least `bytes` bytes; nullopt above what the encoding holds.
struct qcl_local_size {
  uint8_t fraction;
  uint8_t exponent;
  uint64_t bytes() const;
};
std::optional<qcl_local_size> qcl_local_size_for(uint32_t bytes);

// `threads` is the threads of one core, `cores` the cores.
qcl_status qcl_private_bind(qcl_scratch_pool& pool, qcl_private_binding& binding, uint32_t bytes_per_item,
                            uint32_t cores, uint32_t threads);
qcl_status qcl_local_bind(qcl_scratch_pool& pool, qcl_local_binding& binding, uint32_t request,
                          uint32_t work_group_size, uint32_t concurrency, uint32_t cores);
bool qcl_local_matches(const qcl_local_binding& binding, uint32_t request, uint32_t work_group_size,
                       uint32_t concurrency);
void qcl_scratch_release(qcl_scratch_block*& block);

}  // namespace quor
