/*
 * Builds a one-sampler table in GPU memory at device start and releases it at stop. The descriptor
 * and its kind are written through a CPU mapping.
 */
#include "vulkan/src/resources/default_samplers.h"

#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/sampler_descriptor.h"

namespace quor::vulkan {

Result default_samplers_start(device_backend& device) {
  const uint32_t bytes = region_bytes(descriptor_class::sampler, 1);
  TRY(cmem_gpu_alloc(device.gpu_heap_internal, device.default_samplers, bytes,
                     floor_log2(region_alignment_of(descriptor_class::sampler))));
  cmem_mapping mapping;
  if (failed(cmem_gpu_map(device.default_samplers, mapping))) return Result::OutOfMemory;
  auto* block = static_cast<uint8_t*>(mapping.data);
  default_sampler_write(block);
  // The kind lives apart from the descriptor, at an offset computed for a region of one sampler.
  block[component_offset(descriptor_class::sampler, to_underlying(sampler_component::kind), 1)] =
      sampler_kind_of(default_sampler_descriptor());
  // Has to follow both writes, so that the GPU sees them.
  cmem_mapping_sync_to_gpu(mapping);
  return Result::Ok;
}

void default_samplers_stop(device_backend& device) { cmem_gpu_free(device.default_samplers); }

}  // namespace quor::vulkan
