/*
 * Holds the table of back-end operations that recording calls through, and converts pipeline
 * stages and clear colours into the back-end's own forms. The table in use sits behind one atomic
 * pointer, which starts at the built-in operations and can be swapped while the driver runs. Stage
 * masks are converted by a list of rules, followed by special cases for the stages that stand for
 * everything or for the host.
 */
#include "vulkan/src/commands/backend.h"

#include <atomic>

#include "vulkan/src/commands/backend_command_buffer.h"

namespace quor::vulkan {
namespace {

// Of the commands, those that set state and the execution of secondary command buffers are built.
constexpr backend_operations kBuiltIn{
    .create = backend_create,
    .destroy = command_buffer_release,
    .reset = backend_reset,
    .continue_render_pass = continuation_begin_emit,
    .finish_inherited_pass = end_continuation,
    .end = backend_end,
    .record = backend_record,
    .records = backend_records,
    .memory_create = make_command_memory,
    .memory_destroy = free_command_memory,
    .memory_reset = command_memory_reset,
    .memory_finish = finish_command_memory,
    .attach_memory = backend_attach_memory,
};

// Never null, since use_backend_operations stores the built-in table in place of null;
// backend_operations_in_use relies on this when it dereferences the pointer unchecked.
std::atomic<const backend_operations*> operations_in_use{&kBuiltIn};

constexpr VkPipelineStageFlags kVertexStages =
    VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
    VK_PIPELINE_STAGE_TESSELLATION_CONTROL_SHADER_BIT | VK_PIPELINE_STAGE_TESSELLATION_EVALUATION_SHADER_BIT |
    VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFORM_FEEDBACK_BIT_EXT;
constexpr VkPipelineStageFlags kFragmentStages =
    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
    VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
// Indirect reads belong to the vertex stages too, so DRAW_INDIRECT alone selects vertex and
// compute, 1 | 4 = 5.
constexpr VkPipelineStageFlags kComputeStages =
    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT;

constexpr stage_mask bits(stage_class value) { return static_cast<stage_mask>(value); }

struct stage_rule {
  VkPipelineStageFlags stages;
  stage_mask classes;
};

// In order; each adds its classes when any of its stages is named.
constexpr stage_rule kStageRules[] = {
    {kVertexStages, bits(stage_class::vertex)},
    {kFragmentStages, bits(stage_class::fragment)},
    {VK_PIPELINE_STAGE_FRAGMENT_DENSITY_PROCESS_BIT_EXT, bits(stage_class::auxiliary)},
    {kComputeStages, bits(stage_class::compute)},
    {VK_PIPELINE_STAGE_TRANSFER_BIT, bits(stage_class::transfer)},
    {VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT,
     bits(stage_class::vertex) | bits(stage_class::fragment) | bits(stage_class::auxiliary)},
};

}  // namespace

// Rules accumulate: compute shader and transfer give 4 | 8 = 12, and ALL_GRAPHICS gives 1 | 2 | 64
// = 67. Bottom-of-pipe alone gives 127 as a source but 0 as a destination, and top-of-pipe the
// reverse.
stage_mask stage_mask_of(VkPipelineStageFlags stages, dependency_side side) {
  stage_mask mask = 0;
  for (const stage_rule& rule : kStageRules) {
    if (stages & rule.stages) mask |= rule.classes;
  }
  if (stages & VK_PIPELINE_STAGE_ALL_COMMANDS_BIT) mask = kAllStageClasses;
  if (stages & VK_PIPELINE_STAGE_HOST_BIT) mask |= bits(stage_class::host);
  const VkPipelineStageFlags whole_pipe =
      side == dependency_side::source ? VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  if (stages & whole_pipe) mask = kAllStageClasses;
  return mask;
}

// Copies the union's raw words without conversion, so a float 1.0 arrives as 0x3F800000.
clear_colour clear_colour_of(const VkClearColorValue& value) {
  return {value.uint32[0], value.uint32[1], value.uint32[2], value.uint32[3]};
}

const backend_operations& backend_operations_in_use() { return *operations_in_use.load(std::memory_order_acquire); }

// Only the pointer is stored, so the table must outlive its use. A reference fetched earlier still
// names the previous table.
void use_backend_operations(const backend_operations* operations) {
  operations_in_use.store(operations ? operations : &kBuiltIn, std::memory_order_release);
}

}  // namespace quor::vulkan
