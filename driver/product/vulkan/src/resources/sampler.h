// Samplers: a description in the driver's codes, packed at creation into the GPU descriptor that descriptor sets copy.
#pragma once

#include "vulkan/src/allocation.h"
#include "vulkan/src/object.h"
#include "vulkan/src/resources/sampler_descriptor.h"

namespace quor::vulkan {

struct sampler {
  object_header header{object_type::sampler};
  gpu::SamplerDescriptor descriptor;
  sampler_desc desc;
};

// The description of a create info, with the border colour reduced where no address mode reads it, so that samplers
// that differ only in an unused border colour get the same descriptor.
sampler_desc sampler_desc_of(const VkSamplerCreateInfo& info);

// VK_ERROR_OUT_OF_HOST_MEMORY when the record cannot be allocated.
VkResult sampler_create(const allocation_callbacks& callbacks, const VkSamplerCreateInfo& info, sampler*& created);
// Null is ignored.
void sampler_destroy(const allocation_callbacks& callbacks, sampler* object);

}  // namespace quor::vulkan
