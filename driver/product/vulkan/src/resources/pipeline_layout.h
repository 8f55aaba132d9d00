// Pipeline layouts: the numbering of the descriptors of their sets for shaders, and whether push constants exist.
// Pipelines hold a reference, so a layout lives until the last pipeline made with it is gone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "vulkan/src/object.h"
#include "vulkan/src/resources/pipeline_binding_table.h"
#include "vulkan/src/resources/scratch_allocator.h"

namespace quor::vulkan {

// Shader stages as the back-end numbers them.
enum class shader_stage : uint8_t {
  vertex = 0,
  tess_control = 1,
  tess_evaluation = 2,
  geometry = 3,
  fragment = 4,
  compute = 5,
  none = 6,
};
inline constexpr unsigned kShaderStageCount = 6;

// The binding tables of a pipeline: one shared by every stage (mode 0, all that pipeline layouts make), or one for
// each stage (mode 1).
struct layout_set_binding {
  static constexpr uint8_t kShared = 0;
  static constexpr uint8_t kPerStage = 1;

  uint8_t mode = kShared;
  uint32_t stage_mask = 0;  // Shared: bit 0 once the table is built. Per stage: bit s for each stage s built.
  std::array<pipeline_binding_table, kShaderStageCount> tables;

  const pipeline_binding_table& table_for(shader_stage stage) const {
    return tables[mode == kShared ? 0 : static_cast<unsigned>(stage)];
  }
};

Result layout_set_binding_init(layout_set_binding& binding, uint8_t mode);
// Builds the table of `stage` (ignored when shared) from `layouts` bound at `set_numbers`. OutOfMemory when the
// scratch allocator runs out.
Result layout_set_binding_add(layout_set_binding& binding, scratch_allocator& scratch,
                              std::span<const descriptor_set_layout* const> layouts,
                              std::span<const uint8_t> set_numbers, bool has_push_constants, uint8_t table_mode,
                              shader_stage stage);

struct pipeline_layout {
  object_header header{object_type::pipeline_layout};
  std::atomic<int32_t> references{1};
  allocation_callbacks callbacks;  // The device's, which the layout and its tables come from.
  scratch_allocator scratch;
  layout_set_binding bindings;
  std::array<descriptor_set_layout*, kBindableSets> set_layouts{};  // One reference each.

  explicit pipeline_layout(const allocation_callbacks& callbacks) : callbacks(callbacks) {}
};

// At most kBindableSets set layouts are read: the device reports that limit. VK_ERROR_OUT_OF_HOST_MEMORY leaves
// nothing behind.
VkResult pipeline_layout_create(const allocation_callbacks& device_callbacks,
                                std::span<const descriptor_set_layout* const> set_layouts, bool has_push_constants,
                                pipeline_layout*& layout);
void pipeline_layout_retain(pipeline_layout& layout);
// Frees the layout with its last reference, on any thread. Null is ignored.
void pipeline_layout_release(pipeline_layout* layout);

}  // namespace quor::vulkan
