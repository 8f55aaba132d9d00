// What the back-end keeps for each logical device: a device-wide context of its own, the host and GPU heaps that device
// memory and internal data come from, and the allocation callbacks that every device-level object uses.
#pragma once

#include <cstdint>

#include "cctx/context.h"
#include "cmem/gpu_heap.h"
#include "cmem/gpu_pool.h"
#include "cmem/heap.h"
#include "vulkan/src/allocation.h"

namespace quor::vulkan {

struct gpu_chunk_allocator;
struct internal_program_cache;
struct job_state;
struct shader_code_cache;
struct tessellation_tables;
struct tile_status_cache;

// How far set-up has come; teardown undoes exactly the stages that completed.
enum class device_setup_stage : uint8_t {
  constructed = 1,
  host_heap = 2,
  coherent_heap = 3,
  cached_heap = 4,
  block_allocator = 5,
  internal_heap = 6,
  internal_large_heap = 7,
};

// The creation flags word that vkCreateDevice passes. Bit 7 builds the second template set, for protected pools.
enum class device_creation_flag : uint32_t {
  protected_templates = 1 << 7,
};
inline constexpr uint32_t kDeviceCreationFlags = 0x30;

// The callbacks that the application gave to vkCreateDevice: with the device scope, and with the command scope.
struct creation_callbacks {
  allocation_callbacks device;
  allocation_callbacks command;
};

struct device_backend {
  cctx_context* context = nullptr;
  bool owns_context = false;
  cmem_heap host_heap;
  cmem_gpu_heap gpu_heap_coherent;               // Memory type 0.
  cmem_gpu_heap gpu_heap_cached;                 // Memory type 1.
  cmem_gpu_block_allocator gpu_block_allocator;  // Memory type 2, committed as the GPU touches it.
  cmem_gpu_heap gpu_heap_internal;
  cmem_gpu_heap gpu_heap_internal_large;  // The descriptors of image and buffer views.
  device_setup_stage setup_stage = device_setup_stage::constructed;
  // Every device-level object is allocated and freed through these: the application's with the device scope, or the
  // host heap's.
  allocation_callbacks device_callbacks;
  // The application's with the command scope, else device_callbacks.
  allocation_callbacks command_callbacks;
  // Always the host heap's.
  allocation_callbacks internal_callbacks;
  gpu_chunk_allocator* command_chunks = nullptr;
  internal_program_cache* program_cache = nullptr;
  vulkan::job_state* job_state = nullptr;
  shader_code_cache* binary_cache = nullptr;
  tessellation_tables* tessellation = nullptr;  // Built by the first pipeline that tessellates.
  bool protected_templates = false;
  bool robust_buffer_access = false;
  vulkan::tile_status_cache* tile_status_cache = nullptr;
  cmem_gpu_handle default_samplers;  // A one-sampler table, for stages that bind none.
  uint32_t services_started = 0;     // How many rows of the service table were made.
};

// A device-wide service of the back-end (caches, job state, command memory): made, in table order, once the heaps are
// set up, and undone in reverse. Each owner adds its row to the table in device_backend.cpp.
struct device_service {
  const char* name;
  Result (*init)(device_backend& backend);
  void (*term)(device_backend& backend);  // Runs only for a service whose init succeeded.
};

// Whether the system keeps CPU caches coherent with the GPU.
inline bool gpu_is_coherent(const gpu::GpuProperties& properties) {
  return properties.coherency_mode == gpu::CoherencyMode::Full;
}

// Puts the record into its empty state. Cannot fail.
void device_construct(device_backend& backend);
// Creates the device's own context for Vulkan alone and sets up the heaps and callbacks. Out of memory when the context
// cannot be made; otherwise the result of the step that failed. Teardown must follow either way.
Result device_open_context(device_backend& backend, const creation_callbacks& callbacks, uint32_t flags,
                           bool robust_buffer_access);
// Undoes what set-up built, in any stage, and releases the context.
void device_destroy(device_backend& backend);

}  // namespace quor::vulkan
