#include "vulkan/src/commands/meta/blend_set.h"

#include <algorithm>
#include <cstring>

#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/format_table.h"

namespace quor::vulkan {
namespace {

gpu::RegisterFormat register_format_of(format_id format) {
  switch (format_component_class(format)) {
    case ComponentClass::SignedInteger: return gpu::RegisterFormat::I32;
    case ComponentClass::UnsignedInteger: return gpu::RegisterFormat::U32;
    case ComponentClass::Other: break;
  }
  return gpu::RegisterFormat::F32;  // The internal shaders compute in high precision.
}

uint8_t logic_op_byte(const blend_set_params& params) {
  return uint8_t(params.logic_op) | (params.logic_op_enabled ? blend_set_attachment::kLogicOpEnabled : 0);
}

// Gives the attachment's state the settings; whether its descriptor has to be packed again.
void set_attachment(blend_set_attachment& attachment, const blend_set_params& params, unsigned index,
                    cctx_context& context) {
  cblend_state& state = attachment.state;
  if (!attachment.created) {
    cblend_state_init(state, context);
    attachment.created = true;
    attachment.dirty = true;
  }
  const format_id format = params.formats[index];
  cblend_state_set_samples(state, uint8_t(index), params.attachment_count, false);
  cblend_state_set_target_format(state, cobj_pixel_format::from_bits(format ? format_view_word(format) : 0),
                                 params.samples);
  cblend_state_set_write_mask(state, (params.colour_write_mask & (1u << index)) ? kWriteAllChannels : 0);
  cblend_state_set_logic_op_enable(state, params.logic_op_enabled);
  cblend_state_set_logic_op(state, params.logic_op);
  const uint8_t logic_op = logic_op_byte(params);
  attachment.dirty |= attachment.samples != params.samples || attachment.logic_op != logic_op;
  attachment.samples = params.samples;
  attachment.logic_op = logic_op;
}

// Packs the built state; a target that is written takes the register format of the internal shaders' output.
gpu::BlendDescriptor pack(const blend_set_attachment& attachment, format_id format, bool written) {
  using gpu::BlendDescriptor;
  if (!written || !format) return BlendDescriptor::off();
  BlendDescriptor descriptor = cblend_state_pack(attachment.state, true);
  gpu::TileConversion conversion = descriptor.conversion();
  if (!conversion.get(gpu::TileConversion::kRaw)) {
    conversion.set(gpu::TileConversion::kRegisterFormat, register_format_of(format));
    descriptor.set(BlendDescriptor::kConversion, conversion.bits);
  }
  return descriptor;
}

cblend_analysis analysis_of(const blend_set& set) {
  std::array<const cblend_state*, kInternalShaderSlots> written{};
  unsigned count = 0;
  for (unsigned index = 0; index < set.attachment_count; ++index) {
    const blend_set_attachment& attachment = set.attachments[index];
    if (attachment.created && (set.colour_write_mask & (1u << index))) written[count++] = &attachment.state;
  }
  return cblend_analyze_targets({written.data(), count});
}

}  // namespace

Result blend_set_build(blend_set& set, cctx_context& context, const blend_set_params& params) {
  set.attachment_count = uint8_t(std::clamp<unsigned>(params.attachment_count, 1, kInternalShaderSlots));
  set.colour_write_mask = params.attachment_count ? params.colour_write_mask : 0;
  if (params.attachment_count == 0) {
    set.packed.fill(gpu::BlendDescriptor::off());
    return Result::Ok;
  }
  for (unsigned index = 0; index < set.attachment_count; ++index) {
    blend_set_attachment& attachment = set.attachments[index];
    set_attachment(attachment, params, index, context);
    bool changed = false;
    TRY(cblend_state_build(attachment.state, &changed));
    const BlendFormatClass format_class = attachment.state.target.format_class;
    attachment.dirty |= changed || attachment.format_class != format_class;
    attachment.format_class = format_class;
    set.largest_shader_bytes =
        std::max(set.largest_shader_bytes, uint32_t(cblend_state_get_shader_address(attachment.state).size));
    if (!attachment.dirty) continue;
    set.packed[index] = pack(attachment, params.formats[index], set.colour_write_mask & (1u << index));
    attachment.dirty = false;
  }
  std::fill(set.packed.begin() + set.attachment_count, set.packed.end(), gpu::BlendDescriptor::off());
  return Result::Ok;
}

Result blend_set_build(blend_set& set, cctx_context& context, const colour_formats& formats, unsigned count,
                       uint8_t written) {
  return blend_set_build(set, context,
                         {.formats = formats, .attachment_count = uint8_t(count), .colour_write_mask = written});
}

cblend_analysis blend_set_analyze(const blend_set& set, gpu::RendererState& target) {
  using gpu::RendererState;
  const cblend_analysis analysis = analysis_of(set);
  if (analysis.register_count > gpu::registers_of(target.get(RendererState::kRegisterAllocation)))
    target.set(RendererState::kRegisterAllocation, gpu::allocation_for(analysis.register_count));
  return analysis;
}

void command_buffer_release_blend_states(blend_set& set) {
  for (blend_set_attachment& attachment : set.attachments) {
    if (attachment.created) cblend_state_term(attachment.state);
    attachment.created = false;
    attachment.dirty = true;
  }
}

uint64_t internal_state_place(command_allocation& allocation, const gpu::RendererState& state, const blend_set& blend) {
  uint8_t* placed = place_gpu_bytes(allocation, kInternalStateAlignment, sizeof(state) + blend.bytes());
  std::memcpy(placed, &state, sizeof(state));
  std::memcpy(placed + sizeof(state), blend.packed.data(), blend.bytes());
  return gpu_address_of(placed);
}

command_memory_request internal_state_request(const blend_set& blend) {
  return {.gpu_bytes = uint32_t(sizeof(gpu::RendererState)) + blend.bytes() + kInternalStateAlignment,
          .gpu_alignment = kInternalStateAlignment};
}

}  // namespace quor::vulkan
