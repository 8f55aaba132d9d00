/*
 * Builds the binding tables that number the descriptors of set layouts for shaders, and manages
 * the reference-counted pipeline layout that owns such a table. Creation retains the set layouts
 * before it builds the one shared table from them, and a failed build leaves through the ordinary
 * release path. Dropping the last reference lets go of the set layouts and then frees the object.
 */
#include "vulkan/src/resources/pipeline_layout.h"

#include <algorithm>

#include "vulkan/src/objects/descriptor_set.h"

namespace quor::vulkan {

Result layout_set_binding_init(layout_set_binding& binding, uint8_t mode) {
  binding.mode = mode;
  binding.stage_mask = 0;
  return Result::Ok;
}

Result layout_set_binding_add(layout_set_binding& binding, scratch_allocator& scratch,
                              std::span<const descriptor_set_layout* const> layouts,
                              std::span<const uint8_t> set_numbers, bool has_push_constants, uint8_t table_mode,
                              shader_stage stage) {
  // A shared binding keeps its only table at index 0, so shader_stage::none is a valid argument
  // there. Per stage, the fragment stage (4) fills tables[4] and sets mask bit 4, 0x10.
  unsigned index = binding.mode == layout_set_binding::kShared ? 0 : static_cast<unsigned>(stage);
  binding.stage_mask |= 1u << index;
  return binding_table_build(binding.tables[index], scratch, layouts, set_numbers, has_push_constants, table_mode);
}

VkResult pipeline_layout_create(const allocation_callbacks& device_callbacks,
                                std::span<const descriptor_set_layout* const> set_layouts, bool has_push_constants,
                                pipeline_layout*& layout) {
  constexpr uint8_t kTableMode = 1;
  auto* created = create<pipeline_layout>(device_callbacks, device_callbacks);
  if (!created) return VK_ERROR_OUT_OF_HOST_MEMORY;
  created->scratch.init_host(device_callbacks, device_callbacks);

  set_layouts = set_layouts.first(std::min<size_t>(set_layouts.size(), kBindableSets));
  // The tables point into the set layouts, which the application may destroy first.
  for (size_t i = 0; i < set_layouts.size(); ++i) {
    created->set_layouts[i] = const_cast<descriptor_set_layout*>(set_layouts[i]);
    descriptor_set_layout_retain(*created->set_layouts[i]);
  }
  // Set layout i is bound at set number i; the call below passes only as many numbers as there are
  // set layouts.
  std::array<uint8_t, kBindableSets> set_numbers;
  for (uint8_t i = 0; i < set_numbers.size(); ++i) set_numbers[i] = i;
  layout_set_binding_init(created->bindings, layout_set_binding::kShared);
  Result result = layout_set_binding_add(created->bindings, created->scratch, set_layouts,
                                         std::span(set_numbers).first(set_layouts.size()), has_push_constants,
                                         kTableMode, shader_stage::none);
  if (failed(result)) {
    // This drops the only reference, so the set layouts retained above are let go as well.
    pipeline_layout_release(created);
    return VK_ERROR_OUT_OF_HOST_MEMORY;
  }
  layout = created;
  return VK_SUCCESS;
}

void pipeline_layout_retain(pipeline_layout& layout) { layout.references.fetch_add(1, std::memory_order_relaxed); }

void pipeline_layout_release(pipeline_layout* layout) {
  if (!layout || layout->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (descriptor_set_layout* set_layout : layout->set_layouts) descriptor_set_layout_release(set_layout);
  // Copied out first, because destroy frees the layout that holds them.
  allocation_callbacks callbacks = layout->callbacks;
  destroy(callbacks, layout);
}

}  // namespace quor::vulkan
