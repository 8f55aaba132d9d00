#include "vulkan/src/resources/device_backend.h"

#include <array>
#include <span>
#include <utility>

#include "vulkan/src/resources/default_samplers.h"
#include "vulkan/src/resources/gpu_chunk_allocator.h"
#include "vulkan/src/resources/internal_program_cache.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/shader_code_cache.h"
#include "vulkan/src/resources/tessellation_tables.h"
#include "vulkan/src/resources/tile_status_cache.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kHostHeapRegionLog2 = 10;
constexpr unsigned kGpuHeapRegionLog2 = 12;
constexpr unsigned kLargeGpuHeapRegionLog2 = 18;

constexpr Flags<MemFlag> kCpuAndGpu = MemFlag::ReadWrite;
constexpr cmem_flags kHostHeapFlags{MemChannel::GfxInternalHost};
// Memory type 0: coherent for both.
constexpr cmem_flags kCoherentFlags{MemChannel::GfxDeviceUncached, kCpuAndGpu | MemFlag::CoherentLocal};
// Memory type 1: cached on the CPU, coherent with the GPU where the system makes it so.
constexpr cmem_flags kCachedCoherentFlags{MemChannel::GfxDeviceCached, kCpuAndGpu | MemFlag::CoherentSystem |
                                                                           MemFlag::CpuCached |
                                                                           MemFlag::CoherentSystemRequired};
constexpr cmem_flags kCachedFlags{MemChannel::GfxDeviceCached,
                                  kCpuAndGpu | MemFlag::CoherentLocal | MemFlag::CpuCached};
// Memory type 2: the GPU's alone.
constexpr cmem_flags kLazyFlags{MemChannel::GfxDeviceTransient, MemFlag::GpuReadWrite | MemFlag::CoherentLocal};
constexpr cmem_flags kInternalFlags{MemChannel::GfxInternal, kCpuAndGpu | MemFlag::CpuCached | MemFlag::SameAddress};

// GPU memory for the commands that command buffers record.
Result start_command_chunks(device_backend& backend) {
  backend.command_chunks = create<gpu_chunk_allocator>(backend.device_callbacks);
  if (!backend.command_chunks) return Result::OutOfMemory;
  const Result result = backend.command_chunks->init(*backend.context);
  if (failed(result)) destroy(backend.device_callbacks, std::exchange(backend.command_chunks, nullptr));
  return result;
}

void stop_command_chunks(device_backend& backend) {
  backend.command_chunks->term();
  destroy(backend.device_callbacks, std::exchange(backend.command_chunks, nullptr));
}

// The back-end's device-wide services, in the order in which they are made.
constexpr std::array kServices{
    device_service{"command chunks", start_command_chunks, stop_command_chunks},
    device_service{"shader code cache", shader_code_cache_start, shader_code_cache_stop},
    device_service{"internal program cache", internal_program_cache_start, internal_program_cache_stop},
    device_service{"job state", job_state_start, job_state_stop},
    device_service{"tessellation tables", tessellation_tables_start, tessellation_tables_stop},
    device_service{"tile status cache", tile_status_cache_start, tile_status_cache_stop},
    device_service{"default samplers", default_samplers_start, default_samplers_stop},
};

bool reached(const device_backend& backend, device_setup_stage stage) { return backend.setup_stage >= stage; }

Result set_up_heaps(device_backend& backend) {
  cctx_context& context = *backend.context;
  TRY(cmem_heap_init(backend.host_heap, context, kHostHeapRegionLog2, kHostHeapFlags));
  backend.setup_stage = device_setup_stage::host_heap;
  TRY(cmem_gpu_heap_init(backend.gpu_heap_coherent, context, kGpuHeapRegionLog2, kCoherentFlags));
  backend.setup_stage = device_setup_stage::coherent_heap;
  const cmem_flags cached = gpu_is_coherent(context.gpu_properties) ? kCachedCoherentFlags : kCachedFlags;
  TRY(cmem_gpu_heap_init(backend.gpu_heap_cached, context, kGpuHeapRegionLog2, cached));
  backend.setup_stage = device_setup_stage::cached_heap;
  TRY(cmem_gpu_block_init(backend.gpu_block_allocator, context, kLazyFlags));
  backend.setup_stage = device_setup_stage::block_allocator;
  TRY(cmem_gpu_heap_init(backend.gpu_heap_internal, context, kGpuHeapRegionLog2, kInternalFlags));
  backend.setup_stage = device_setup_stage::internal_heap;
  TRY(cmem_gpu_heap_init(backend.gpu_heap_internal_large, context, kLargeGpuHeapRegionLog2, kInternalFlags));
  backend.setup_stage = device_setup_stage::internal_large_heap;
  return Result::Ok;
}

void choose_callbacks(device_backend& backend, const creation_callbacks& callbacks) {
  backend.internal_callbacks = heap_callbacks(backend.host_heap);
  if (!callbacks.device.has_functions()) {
    backend.device_callbacks = backend.internal_callbacks;
    backend.command_callbacks = backend.internal_callbacks;
    return;
  }
  backend.device_callbacks = callbacks.device;
  backend.command_callbacks = callbacks.command.has_functions() ? callbacks.command : callbacks.device;
}

Result start_services(device_backend& backend) {
  for (const device_service& service : kServices) {
    TRY(service.init(backend));
    ++backend.services_started;
  }
  return Result::Ok;
}

void stop_services(device_backend& backend) {
  const std::span<const device_service> services = kServices;
  while (backend.services_started > 0) services[--backend.services_started].term(backend);
}

}  // namespace

void device_construct(device_backend& backend) {
  backend.context = nullptr;
  backend.owns_context = false;
  backend.setup_stage = device_setup_stage::constructed;
  backend.device_callbacks = {};
  backend.command_callbacks = {};
  backend.internal_callbacks = {};
  backend.services_started = 0;
}

Result device_open_context(device_backend& backend, const creation_callbacks& callbacks, uint32_t flags,
                           bool robust_buffer_access) {
  RefPtr<cctx_context> context = cctx_create(ClientApi::Vulkan);
  if (!context) return Result::OutOfMemory;
  backend.context = context.leak();
  backend.owns_context = true;
  backend.robust_buffer_access = robust_buffer_access;
  backend.protected_templates = (flags & static_cast<uint32_t>(device_creation_flag::protected_templates)) != 0;
  TRY(set_up_heaps(backend));
  choose_callbacks(backend, callbacks);
  return start_services(backend);
}

void device_destroy(device_backend& backend) {
  stop_services(backend);
  if (reached(backend, device_setup_stage::coherent_heap)) cmem_gpu_heap_term(backend.gpu_heap_coherent);
  if (reached(backend, device_setup_stage::cached_heap)) cmem_gpu_heap_term(backend.gpu_heap_cached);
  if (reached(backend, device_setup_stage::block_allocator)) cmem_gpu_block_term(backend.gpu_block_allocator);
  if (reached(backend, device_setup_stage::internal_heap)) cmem_gpu_heap_term(backend.gpu_heap_internal);
  if (reached(backend, device_setup_stage::internal_large_heap)) cmem_gpu_heap_term(backend.gpu_heap_internal_large);
  if (reached(backend, device_setup_stage::host_heap)) cmem_heap_term(backend.host_heap);
  backend.setup_stage = device_setup_stage::constructed;
  if (backend.context && backend.owns_context) cctx_release(backend.context);
  backend.context = nullptr;
  backend.owns_context = false;
}

}  // namespace quor::vulkan
