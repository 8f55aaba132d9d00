/*
 * Turns one subpass of a render pass into the inputs of pipeline creation: `info` for the
 * fixed-function state, `compile` for shader compilation, and the list of attachments read from
 * the tile. Formats, samples and the slot count come from the record of the hardware pass, while
 * the step gives the subpass's own use of those slots.
 */
#include <algorithm>

#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/pipeline.h"
#include "vulkan/src/wsi/render_pass.h"

namespace quor::vulkan {

pipeline_subpass pipeline_subpass_of(const render_pass& pass, uint32_t subpass) {
  pipeline_subpass out;
  // Filled before the range check, so that a subpass index past the end returns with every slot
  // marked unused.
  out.compile.colour_slots.fill(kNoSlot);
  out.compile.input_slots.fill(kNoSlot);
  out.info.colour_slots.fill(kUnusedSlot);
  if (subpass >= pass.step_count) return out;
  const subpass_step& step = pass.steps[subpass];
  const subpass_record& record = pass.subpass_records[step.pass_index];

  for (uint8_t slot = 0; slot < record.colour_slot_count; ++slot) {
    const attachment_head& head = record.colour_slots[slot].head;
    if (!head.slot_present) continue;
    out.info.target_formats[slot] = head.format;
    out.compile.colour_formats[slot] = format_view_word(head.format);
  }
  uint8_t own_slots = 0;
  out.info.colour_count = step.colour_count;
  for (uint8_t c = 0; c < step.colour_count; ++c) {
    const uint8_t slot = step.colour_slots[c];
    if (slot == kNoSlot) continue;
    out.info.colour_slots[c] = int8_t(slot);
    out.compile.colour_slots[c] = slot;
    out.info.has_colour = true;
    ++own_slots;
  }
  out.info.slot_count = record.colour_slot_count;
  // With 3 slots in the record and 2 used here, 1 is left over. The min keeps the subtraction from
  // wrapping if attachments share a slot.
  out.info.render_pass_targets = uint8_t(record.colour_slot_count - std::min(own_slots, record.colour_slot_count));
  out.info.has_depth_stencil = step.has_depth_stencil;
  if (step.has_depth_stencil) out.info.depth_stencil_format = record.depth_stencil.head.format;
  out.info.depth_written = !pass.depth_unwritten_from(subpass);
  out.info.depth_from_tile = pass.reads_depth_from_tile(subpass);
  out.info.view_mask = uint8_t(record.view_mask);

  const uint32_t samples =
      record.colour_slot_count ? record.colour_slots[0].head.samples : record.depth_stencil.head.samples;
  out.compile.samples.fill(uint8_t(std::max(samples, 1u)));

  // The list ends at the first negative entry. `input_slots` goes by attachment index,
  // `input_attachments` by position k, so a skipped index leaves its k at the default.
  for (unsigned k = 0; k < kMaxTileInputs && step.tile_inputs[k] >= 0; ++k) {
    const uint32_t index = uint32_t(step.tile_inputs[k]);
    if (index >= subpass_compile_state::kAttachments) continue;
    const uint8_t slot = step.input_slots[k];
    const format_id format =
        slot == kDepthStencilSlot ? record.depth_stencil.head.format : record.colour_slots[slot].head.format;
    out.compile.input_slots[index] = slot;
    out.compile.input_formats[index] = format_view_word(format);
    out.input_attachments[k] = {.attachment = int32_t(index), .format = format_view_word(format), .slot = slot};
  }
  return out;
}

}  // namespace quor::vulkan
