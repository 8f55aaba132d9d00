// The GPU memory of a frame, from which its draws take their jobs and descriptors.
#pragma once

#include <span>

#include "cmem/batch.h"

namespace quor {

// The frame owns it. Memory lives until the work that was recorded with it is done, and has one address for CPU and
// GPU.
struct gles_pool_context {
  cmem_gpu_batch* general = nullptr;  // For what the GPU only reads.
  cmem_gpu_batch* second = nullptr;   // For what shaders write.
  // Never 0, and never the same for two frames. It changes when earlier allocations may no longer be referred to.
  uint64_t identity = 0;
};

inline constexpr unsigned kDescriptorAlignmentLog2 = 6;

// Not initialised. Null when memory ran out.
template <typename T>
T* gles_pool_alloc(cmem_gpu_batch& pool, size_t count = 1) {
  return static_cast<T*>(cmem_batch_alloc(pool, count * sizeof(T), kDescriptorAlignmentLog2));
}

template <typename T>
T* gles_pool_copy(cmem_gpu_batch& pool, std::span<const T> values) {
  T* copy = gles_pool_alloc<T>(pool, values.size());
  if (copy && !values.empty()) std::memcpy(static_cast<void*>(copy), values.data(), values.size_bytes());
  return copy;
}

}  // namespace quor
