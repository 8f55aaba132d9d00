// Set layouts: their bindings, turned into the binding entries and the memory layout of a set.

#include <algorithm>
#include <atomic>
#include <memory>

#include "vulkan/src/device.h"
#include "vulkan/src/entry/descriptor_entries.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/sampler.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

// An inline block reserves its bytes rounded up to 32, and 32 more for its header.
constexpr uint32_t kInlineGranule = 32;
// For 40 bytes this gives 64 for the data plus 32 for the header, so 96. The result is a multiple
// of 32, which count_bindings relies on when it sums several blocks.
constexpr uint32_t inline_reserve(uint32_t bytes) { return align_up(bytes, kInlineGranule) + kInlineGranule; }
constexpr VkShaderStageFlags kStageBits = 0x3F;

bool is_dynamic(VkDescriptorType type) {
  return type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC || type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
}

bool takes_immutable_samplers(const VkDescriptorSetLayoutBinding& binding) {
  // Vulkan ignores pImmutableSamplers for other descriptor types, where it may hold a stray
  // pointer, so it counts only together with a sampler type.
  return binding.pImmutableSamplers && (binding.descriptorType == VK_DESCRIPTOR_TYPE_SAMPLER ||
                                        binding.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
}

// Elements are value-constructed, so entries of binding numbers that the application left out
// still hold defined values. Null comes back when the allocation fails.
template <typename T>
T* allocate_array(const allocation_callbacks& callbacks, size_t count) {
  auto* memory = static_cast<T*>(allocate(callbacks, count * sizeof(T), std::max(alignof(T), kObjectAlignment)));
  if (memory) std::uninitialized_value_construct_n(memory, count);
  return memory;
}

void free_layout(descriptor_set_layout* layout) {
  // The callbacks live inside the layout, so a copy is needed to free the layout itself after its
  // arrays.
  const allocation_callbacks callbacks = layout->callbacks;
  release(callbacks, layout->entries);
  release(callbacks, layout->bindings);
  release(callbacks, layout->immutable_samplers);
  release(callbacks, layout->immutables);
  destroy(callbacks, layout);
}

// What the bindings need, before any entry is filled.
void count_bindings(descriptor_set_layout& layout, std::span<const VkDescriptorSetLayoutBinding> bindings) {
  // Starting at -1 makes a layout without bindings come out with binding_count 0. Binding numbers
  // may have gaps: bindings 0 and 5 alone give 6 entries.
  int64_t highest = -1;
  for (const VkDescriptorSetLayoutBinding& binding : bindings) {
    const VkDescriptorType type = binding.descriptorType;
    layout.combined_bindings += type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    if (takes_immutable_samplers(binding)) {
      ++layout.immutable_bindings;
      layout.immutable_sampler_count += binding.descriptorCount;
    }
    highest = std::max<int64_t>(highest, binding.binding);
    const int counter = descriptor_type_counter(type);
    // A type without a counter has already taken part in the highest binding number; it only stays
    // out of the totals per type.
    if (counter < 0) continue;
    layout.types_used |= 1u << counter;
    uint32_t& count = layout.type_counts[counter];
    count += binding.descriptorCount;
    if (counter == int(kInlineBlockCounter) && binding.descriptorCount) {
      ++layout.inline_bindings;
      // The earlier blocks in count are already a multiple of 32, so rounding the sum rounds just
      // the new part. Two blocks of 40 bytes give 96, then 136 rounded to 160 plus 32, which is
      // 192.
      count = inline_reserve(count);
    }
  }
  layout.binding_count = uint32_t(highest + 1);
  // Each combined image sampler binding takes a second entry for its sampler, behind those indexed
  // by binding number. With bindings 0 to 2, one of them combined, entry 3 is that sampler.
  layout.entry_count = layout.binding_count + layout.combined_bindings;
}

// On failure the arrays already allocated stay in the layout, and the release in
// vkCreateDescriptorSetLayout frees them.
Result allocate_arrays(descriptor_set_layout& layout) {
  const allocation_callbacks& callbacks = layout.callbacks;
  if (layout.entry_count) {
    layout.entries = allocate_array<binding_entry>(callbacks, layout.entry_count);
    layout.bindings = allocate_array<binding_record>(callbacks, layout.binding_count);
    if (!layout.entries || !layout.bindings) return Result::OutOfMemory;
  }
  if (layout.immutable_sampler_count) {
    // One flat list holds a pointer per immutable sampler; each record of immutables tells which
    // run of the list belongs to its binding.
    layout.immutable_samplers =
        allocate_array<const gpu::SamplerDescriptor*>(callbacks, layout.immutable_sampler_count);
    layout.immutables = allocate_array<immutable_binding>(callbacks, layout.immutable_bindings);
    if (!layout.immutable_samplers || !layout.immutables) return Result::OutOfMemory;
  }
  return Result::Ok;
}

// The YCbCr conversions of a binding's immutable samplers, for the compile of the pipelines that read them.
Result keep_conversions(descriptor_set_layout& layout, std::span<const VkDescriptorSetLayoutBinding> bindings) {
  layout.scratch.reset();
  for (const VkDescriptorSetLayoutBinding& binding : bindings) {
    if (!takes_immutable_samplers(binding)) continue;
    auto samplers = std::span(binding.pImmutableSamplers, binding.descriptorCount);
    auto* conversions =
        static_cast<const ycbcr_description**>(layout.scratch.alloc(samplers.size() * sizeof(ycbcr_description*)));
    if (!conversions) return Result::OutOfMemory;
    // A sampler without a conversion leaves null in its slot, so the array stays indexed by
    // element.
    for (size_t i = 0; i < samplers.size(); ++i) conversions[i] = from_handle<sampler>(samplers[i])->desc.ycbcr;
    binding_entry& entry = layout.entries[binding.binding];
    entry.conversions = conversions;
    if (entry.sampler_entry >= 0) layout.entries[entry.sampler_entry].conversions = conversions;
  }
  return Result::Ok;
}

Result fill_entries(descriptor_set_layout& layout, const VkDescriptorSetLayoutCreateInfo& info) {
  std::span<const VkDescriptorSetLayoutBinding> bindings(info.pBindings, info.bindingCount);
  auto* flags_info = find_in_chain<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
      &info, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
  // Flags are used only when there is one for each binding. Vulkan also allows a bindingCount of 0
  // here, which means no flags.
  const VkDescriptorBindingFlags* flags =
      flags_info && flags_info->bindingCount == info.bindingCount ? flags_info->pBindingFlags : nullptr;
  uint32_t next_extra = layout.binding_count;
  uint32_t next_immutable = 0;
  uint32_t immutable_index = 0;
  bool has_input_attachment = false;
  bool has_conversion = false;
  for (size_t i = 0; i < bindings.size(); ++i) {
    const VkDescriptorSetLayoutBinding& binding = bindings[i];
    const VkDescriptorType type = binding.descriptorType;
    // Entries are indexed by binding number but flags by position in the list, since the bindings
    // may be listed in any order.
    binding_entry& entry = layout.entries[binding.binding];
    entry.cls = descriptor_class_of(type);
    entry.type = type;
    entry.count = type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK_EXT && binding.descriptorCount
                      ? inline_reserve(binding.descriptorCount)
                      : binding.descriptorCount;
    entry.stages = binding.stageFlags & kStageBits;
    has_input_attachment |= type == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
    if (is_dynamic(type)) {
      entry.dynamic = layout.bindings[binding.binding].dynamic = true;
      layout.dynamic_count += binding.descriptorCount;
    }
    if (flags && (flags[i] & VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT)) {
      entry.variable = true;
      layout.variable_type = type;
      // For an inline block this keeps the application's byte count, not the rounded size in
      // entry.count.
      layout.variable_count = binding.descriptorCount;
    }
    binding_entry* samplers = &entry;
    if (type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
      entry.sampler_entry = int32_t(next_extra);
      samplers = &layout.entries[next_extra++];
      *samplers = {-1, entry.count, -1, entry.stages, VK_DESCRIPTOR_TYPE_SAMPLER, descriptor_class::sampler};
      // The variable flag moves over to the sampler entry, so just one entry of the pair carries
      // it.
      samplers->variable = std::exchange(entry.variable, false);
    }
    if (!takes_immutable_samplers(binding)) continue;
    // A first_immutable that is not negative makes write_one leave the sampler of a combined
    // binding alone.
    layout.bindings[binding.binding].first_immutable = int32_t(next_immutable);
    // For a combined binding this names the extra sampler entry, not the image entry. It must come
    // before the loop below, which moves next_immutable past the start of the run.
    layout.immutables[immutable_index++] = {uint32_t(samplers - layout.entries), next_immutable,
                                            binding.descriptorCount};
    for (const VkSampler handle : std::span(binding.pImmutableSamplers, binding.descriptorCount)) {
      const sampler& immutable = *from_handle<sampler>(handle);
      // This points into the sampler object instead of copying from it, so the samplers must live
      // as long as the layout is in use.
      layout.immutable_samplers[next_immutable++] = &immutable.descriptor;
      has_conversion |= immutable.desc.ycbcr != nullptr;
    }
  }
  // The second pass reads the sampler_entry fields, so it has to wait until the loop has set them.
  if (has_conversion) TRY(keep_conversions(layout, bindings));
  binding_table_init(layout.table, {layout.entries, layout.entry_count}, has_input_attachment);
  return Result::Ok;
}

Result build_layout(descriptor_set_layout& layout, const VkDescriptorSetLayoutCreateInfo& info) {
  TRY(allocate_arrays(layout));
  return fill_entries(layout, info);
}

}  // namespace

void descriptor_set_layout_retain(descriptor_set_layout& layout) {
  // Relaxed order is enough, as the caller already holds a reference that keeps the layout alive.
  layout.references.fetch_add(1, std::memory_order_relaxed);
}

void descriptor_set_layout_release(descriptor_set_layout* layout) {
  // fetch_sub returns the count before the decrement, so 1 marks the last holder, who frees. A
  // null layout is accepted, as Vulkan allows destroying a null handle.
  if (!layout || layout->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  free_layout(layout);
}

// Gives the byte that write_sampler stores beside the descriptor: 0 when the maximum LOD field is
// at most 1, otherwise 1 for nearest mipmap mode and 2 for the others.
uint8_t sampler_kind_of(const gpu::SamplerDescriptor& sampler) {
  if (sampler.get(gpu::SamplerDescriptor::kMaxLod) <= 1) return 0;
  return sampler.get(gpu::SamplerDescriptor::kMipmapMode) != gpu::MipmapMode::Nearest ? 2 : 1;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateDescriptorSetLayout(VkDevice device_handle,
                                                           const VkDescriptorSetLayoutCreateInfo* pCreateInfo,
                                                           const VkAllocationCallbacks*,
                                                           VkDescriptorSetLayout* pSetLayout) {
  device& owner = *from_handle<device>(device_handle);
  // A layout is counted and can outlive vkDestroyDescriptorSetLayout, so it lives in the device's
  // default allocator and the application's callbacks go unused.
  allocation_callbacks callbacks = owner.default_allocator();
  callbacks.scope = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;
  auto* layout = create<descriptor_set_layout>(callbacks);
  if (!layout) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // The callbacks must be in place before build_layout can fail, because free_layout takes them
  // from the layout.
  layout->callbacks = callbacks;
  layout->scratch.init_host(callbacks, callbacks);
  count_bindings(*layout, std::span(pCreateInfo->pBindings, pCreateInfo->bindingCount));
  if (failed(build_layout(*layout, *pCreateInfo))) {
    descriptor_set_layout_release(layout);
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  *pSetLayout = to_handle<VkDescriptorSetLayout>(layout);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyDescriptorSetLayout(VkDevice, VkDescriptorSetLayout descriptorSetLayout,
                                                        const VkAllocationCallbacks*) {
  // This drops one reference only; a holder that called descriptor_set_layout_retain keeps the
  // layout alive.
  descriptor_set_layout_release(from_handle<descriptor_set_layout>(descriptorSetLayout));
}

}  // namespace quor::vulkan
