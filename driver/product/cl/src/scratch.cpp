/*
 * Supplies GPU memory for private and local bindings from a pool of reference-counted blocks.
 * Binding first releases the old block, then computes a total size and asks the pool for a block
 * of at least that size. A released block either becomes the pool's single cached block or loses
 * its memory, while its record stays listed for reuse until the pool is terminated. The pool's
 * mutex guards the list, the cached block and the reference counts during get and release.
 */
#include "cl/scratch.h"

#include <bit>
#include <mutex>

#include "cmem/heap.h"

namespace quor {
namespace {

constexpr uint32_t kCachedBlockLimit = 0x1000000;
constexpr size_t kInitialRecords = 5;
constexpr uint64_t kStackUnit = 16;
constexpr uint32_t kWarpRounding = 8;

// Under the pool's mutex.
void free_memory(qcl_scratch_block& block) {
  if (block.memory) cmem_gpu_free(block.memory);
  block.memory = {};
  block.size = 0;
}

// Prefers the cached block, which may be larger than asked for, and otherwise gives fresh memory
// to an idle or new record. Sizes above 32 bits are refused because the block stores its size in
// 32 bits. On failure out is left untouched.
qcl_status qcl_scratch_pool_get(qcl_scratch_pool& pool, uint64_t size, qcl_scratch_block*& out) {
  if (size > UINT32_MAX) return QCL_FAILURE;
  std::scoped_lock lock(pool.mutex);
  if (pool.cached && pool.cached->size >= size) {
    // Emptying the cache slot keeps the same block from being handed out twice.
    out = std::exchange(pool.cached, nullptr);
    out->references = 1;
    return QCL_SUCCESS;
  }
  qcl_scratch_block* block = nullptr;
  // The cached block also has zero references but still owns memory, so it must not be taken as an
  // empty record; overwriting it would lose that memory.
  for (qcl_scratch_block* record : pool.blocks)
    if (record->references == 0 && record != pool.cached) block = block ? block : record;
  if (!block) {
    block = cmem_new<qcl_scratch_block>(*pool.records);
    if (!block || failed(pool.blocks.push_back(block))) {
      cmem_delete(block);
      return QCL_FAILURE;
    }
    block->owner = &pool;
  }
  // The reference is counted after the allocation succeeds, so a reused record stays idle on
  // failure and can be tried again.
  if (failed(cmem_gpu_alloc(*pool.heap, block->memory, size, pool.alignment_log2))) return QCL_FAILURE;
  block->size = static_cast<uint32_t>(size);
  block->references = 1;
  out = block;
  return QCL_SUCCESS;
}

}  // namespace

uint64_t qcl_local_size::bytes() const {
  constexpr uint64_t kQuarters = 4;
  // Gives (4 + fraction) * 2^exponent / 8: fraction 1 and exponent 10 make 5 * 1024 / 8 = 640
  // bytes. Fraction 0 with exponent 0 rounds down to 0, the form for no memory.
  return (kQuarters + fraction) << exponent >> 3;
}

std::optional<qcl_local_size> qcl_local_size_for(uint32_t bytes) {
  constexpr uint8_t kMaxExponent = 31;
  if (bytes == 0) return qcl_local_size{0, 0};
  // The candidates from the power of two at or below the request upward; the first that holds it is the smallest.
  const uint8_t top = static_cast<uint8_t>(std::bit_width(bytes) - 1);
  // Two steps past top are enough: for 100 bytes top is 6 and {3, 7} gives 112, while 120 bytes
  // needs {0, 8}, which is 128. Requests above 7 * 2^28 bytes have no encoding.
  for (uint8_t exponent = top; exponent <= top + 2 && exponent <= kMaxExponent; ++exponent) {
    for (uint8_t fraction = 0; fraction < 4; ++fraction) {
      qcl_local_size size{fraction, exponent};
      if (size.bytes() >= bytes) return size;
    }
  }
  return std::nullopt;
}

qcl_status qcl_scratch_pool_init(qcl_scratch_pool& pool, cmem_heap& records, cmem_gpu_heap& heap) {
  pool.records = &records;
  pool.heap = &heap;
  pool.blocks = cmem_array<qcl_scratch_block*>(records);
  if (failed(pool.blocks.reserve(kInitialRecords))) return QCL_OUT_OF_HOST_MEMORY;
  return QCL_SUCCESS;
}

void qcl_scratch_pool_term(qcl_scratch_pool& pool) {
  // Frees blocks whatever their reference count and takes no lock, so bindings must be released
  // and other users finished beforehand. The cached block is in this list too.
  for (qcl_scratch_block* block : pool.blocks) {
    free_memory(*block);
    cmem_delete(block);
  }
  pool.blocks.clear();
  pool.cached = nullptr;
}

void qcl_scratch_release(qcl_scratch_block*& block) {
  if (!block) return;
  qcl_scratch_pool& pool = *block->owner;
  std::scoped_lock lock(pool.mutex);
  if (--block->references == 0) {
    // The largest block of moderate size stays for the next binding.
    if (block->size <= kCachedBlockLimit && (!pool.cached || pool.cached->size < block->size)) {
      // The smaller cached block gives up its memory and its record turns idle, so at most one
      // unreferenced block holds memory.
      if (pool.cached) free_memory(*pool.cached);
      pool.cached = block;
    } else {
      free_memory(*block);
    }
  }
  block = nullptr;
}

qcl_status qcl_private_bind(qcl_scratch_pool& pool, qcl_private_binding& binding, uint32_t bytes_per_item,
                            uint32_t cores, uint32_t threads) {
  // Released first so that the old block can be cached and picked up again by the request below.
  // If a later step fails, the binding is left without a block.
  qcl_scratch_release(binding.block);
  binding.shift = 0;
  if (bytes_per_item == 0) return QCL_SUCCESS;
  const uint64_t units = (bytes_per_item + kStackUnit - 1) / kStackUnit;
  // Rounds up to a power of two units: 40 bytes are 3 units, shift 2, so 64 bytes per item.
  binding.shift = static_cast<uint8_t>(std::bit_width(units - 1));
  // The product of three factors can exceed 64 bits, so it is formed in 128 bits before the limit
  // check.
  const unsigned __int128 size = static_cast<unsigned __int128>(kStackUnit << binding.shift) * cores * threads;
  if (size > UINT32_MAX) return QCL_FAILURE;
  return qcl_scratch_pool_get(pool, static_cast<uint64_t>(size), binding.block);
}

qcl_status qcl_local_bind(qcl_scratch_pool& pool, qcl_local_binding& binding, uint32_t request,
                          uint32_t work_group_size, uint32_t concurrency, uint32_t cores) {
  qcl_scratch_release(binding.block);
  binding.request = request;
  binding.work_group_size = work_group_size;
  binding.concurrency = concurrency;
  std::optional<qcl_local_size> size = qcl_local_size_for(request);
  if (!size) return QCL_FAILURE;
  binding.fraction = size->fraction;
  binding.exponent = size->exponent;
  binding.instance_shift = qcl_local_binding::kNoLocalMemory;
  if (request == 0) return QCL_SUCCESS;
  const uint64_t rounded = align_up<uint64_t>(work_group_size, kWarpRounding);
  // Work-groups that fit into the concurrency, rounded up: size 10 becomes 16, and concurrency 100
  // needs 7 instances, which the shift raises to 8 per core.
  const uint64_t instances = rounded == 0 ? 1 : std::max<uint64_t>(1, (concurrency + rounded - 1) / rounded);
  binding.instance_shift = static_cast<uint8_t>(std::bit_width(instances - 1));
  const unsigned __int128 total =
      static_cast<unsigned __int128>(size->bytes()) * (uint64_t{cores} << binding.instance_shift);
  if (total > UINT32_MAX) return QCL_FAILURE;
  return qcl_scratch_pool_get(pool, static_cast<uint64_t>(total), binding.block);
}

bool qcl_local_matches(const qcl_local_binding& binding, uint32_t request, uint32_t work_group_size,
                       uint32_t concurrency) {
  // A nonzero request without a block is left by a failed bind, so it does not match even if the
  // recorded numbers are equal.
  const bool bound = binding.block || binding.request == 0;
  return bound && binding.request == request && binding.work_group_size == work_group_size &&
         binding.concurrency == concurrency;
}

}  // namespace quor
