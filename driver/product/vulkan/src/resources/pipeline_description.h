// What the compiler is told of the pipeline around a shader: where each descriptor lives, made from the same binding
// tables that draws read, so that compiled code and draws cannot disagree; and, for a fragment shader, where the
// subpass puts its outputs and its input attachments.
//
// For each binding of sets 0 to 3 the compiler reads one slot value: the binding's flat index within its class, with
// the class tag of an inline uniform block in the top four bits. A binding whose immutable samplers convert from
// YCbCr also gets a slot record, of the conversion's model, range, swizzles and bit depth.
#pragma once

#include <array>

#include "compiler/shader/support/pipeline_layout.h"
#include "cutils/result.h"
#include "vulkan/src/resources/pipeline_binding_table.h"

namespace quor::vulkan {

struct subpass_compile_state;
struct input_attachment_record;

inline constexpr unsigned kSlotTagShift = 28;
inline constexpr uint32_t kInlineBlockTag = 4;

struct pipeline_description {
  std::array<cmpbep_descriptor_set, kBindableSets> sets{};
  std::array<uint8_t, cmpbep_descriptor_layout::kColourLocations> colour_slots{};
  cmpbep_input_attachment_map input_attachments{};
  cmpbep_descriptor_layout layout{};  // Points into the fields above: the record must not be copied.

  pipeline_description() = default;
  pipeline_description(const pipeline_description&) = delete;
};

// Fills `description` for `table` and, for graphics pipelines, the subpass (null for compute); the arrays come from
// `scratch`. OutOfMemory when it runs out.
Result pipeline_description_build(pipeline_description& description, const pipeline_binding_table& table,
                                  const subpass_compile_state* subpass,
                                  const input_attachment_record* input_attachments, scratch_allocator& scratch);

}  // namespace quor::vulkan
