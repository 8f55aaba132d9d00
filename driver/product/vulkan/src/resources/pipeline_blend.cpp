/*
 * Turns captured colour-blend state into a blend state and a packed descriptor for each render
 * target. The order of calls matters: init, build, connect to the fragment program's entries, then
 * patch, because connect puts the blend shader addresses into the entries from which patch fills
 * the descriptors. Build and connect also refresh the analysis that program_state_apply_blend
 * turns into renderer state. The block keeps its states, and the shaders they hold, until release.
 */
#include "vulkan/src/resources/pipeline_blend.h"

#include <algorithm>
#include <cstring>

#include "vulkan/src/resources/format_classes.h"

namespace quor::vulkan {
namespace {

// Indexed by the value of VkBlendFactor, so the order must stay that of the Vulkan enum, from 0
// for zero to 14 for the saturated source alpha.
constexpr BlendFactor kFactors[] = {
    BlendFactor::Zero,
    BlendFactor::One,
    BlendFactor::SrcColor,
    BlendFactor::OneMinusSrcColor,
    BlendFactor::DstColor,
    BlendFactor::OneMinusDstColor,
    BlendFactor::SrcAlpha,
    BlendFactor::OneMinusSrcAlpha,
    BlendFactor::DstAlpha,
    BlendFactor::OneMinusDstAlpha,
    BlendFactor::ConstantColor,
    BlendFactor::OneMinusConstantColor,
    BlendFactor::ConstantAlpha,
    BlendFactor::OneMinusConstantAlpha,
    BlendFactor::SrcAlphaSaturate,
};
// Indexed by the value of VkBlendOp, in the same way.
constexpr BlendEquation kEquations[] = {BlendEquation::Add, BlendEquation::Subtract, BlendEquation::ReverseSubtract,
                                        BlendEquation::Min, BlendEquation::Max};
constexpr unsigned kLogicOps = 16;

bool is_constant_factor(uint8_t factor) {
  // The four constant factors have consecutive values, 10 to 13, so a range check finds them.
  return factor >= VK_BLEND_FACTOR_CONSTANT_COLOR && factor <= VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
}

void set_function(cblend_state& state, const colour_target_state& target) {
  cblend_state_set_enable(state, target.blend_enable);
  if (!target.blend_enable) {
    // Source times one plus destination times zero writes the source unchanged. It is set
    // explicitly so that the attachment's unused factors do not reach the state.
    cblend_state_set_equation(state, BlendEquation::Add);
    cblend_state_set_alpha_equation(state, BlendEquation::Add);
    cblend_state_set_factors(state, BlendFactor::One, BlendFactor::Zero);
    return;
  }
  cblend_state_set_equation(state, blend_equation_of(target.colour_op));
  cblend_state_set_alpha_equation(state, blend_equation_of(target.alpha_op));
  cblend_state_set_rgb_factors(state, blend_factor_of(target.source_colour),
                               blend_factor_of(target.destination_colour));
  cblend_state_set_alpha_factors(state, blend_factor_of(target.source_alpha),
                                 blend_factor_of(target.destination_alpha));
}

bool uses_constants(const colour_target_state& target) {
  return target.blend_enable &&
         (is_constant_factor(target.source_colour) || is_constant_factor(target.destination_colour) ||
          is_constant_factor(target.source_alpha) || is_constant_factor(target.destination_alpha));
}

// A subpass without colour attachments still gets one built target. Build, connect and analyse all
// take their count from here, so that they cover the same states; descriptors past it are not
// packed by them.
unsigned built_targets(const pipeline_blend& blend) {
  return std::clamp<unsigned>(blend.colour_count, 1, kMaxColourSlots);
}

// What draws learn of the built targets, and which of them blend with a shader.
void analyse(pipeline_blend& blend) {
  std::array<const cblend_state*, kMaxColourSlots> built{};
  const unsigned targets = built_targets(blend);
  blend.shader_targets = 0;
  for (unsigned target = 0; target < targets; ++target) {
    built[target] = &blend.states[target];
    if (blend.states[target].shader) blend.shader_targets |= 1u << target;
  }
  blend.analysis = cblend_analyze_targets_vk({built.data(), targets});
  blend.register_demand = blend.analysis.targets.register_count;
}

}  // namespace

BlendFactor blend_factor_of(uint8_t factor) {
  return factor < std::size(kFactors) ? kFactors[factor] : BlendFactor::Zero;
}

BlendEquation blend_equation_of(uint8_t operation) {
  return operation < std::size(kEquations) ? kEquations[operation] : BlendEquation::Add;
}

// The Vulkan value is cast as it is, so LogicOp must number its operations as VkLogicOp does.
LogicOp logic_op_of(uint8_t operation) { return operation < kLogicOps ? LogicOp(operation) : LogicOp::Copy; }

// Has to come before every other use of the block: connect, apply and release do nothing until the
// flag is set.
void pipeline_blend_init(pipeline_blend& blend, cctx_context& context) {
  for (cblend_state& state : blend.states) cblend_state_init(state, context);
  blend.descriptors.fill(cblend_descriptor_default());
  blend.initialised = true;
}

Result pipeline_blend_build(pipeline_blend& blend, const pipeline_blend_build_params& params) {
  blend.colour_count = params.colour_count;
  blend.extra_count = params.extra_count;
  blend.extra_count2 = params.extra_count2;
  blend.shader_targets = 0;
  blend.constant_targets = 0;
  blend.register_demand = 0;
  const captured_graphics_state* pipeline = params.state;
  const auto samples = static_cast<uint8_t>(pipeline ? pipeline->sample_count : 1);
  const unsigned targets = built_targets(blend);
  for (unsigned target = 0; target < targets; ++target) {
    cblend_state& state = blend.states[target];
    cblend_state_set_samples(state, static_cast<uint8_t>(target), static_cast<uint8_t>(targets), false);
    const format_id format = params.target_formats[target];
    // A slot without a format passes an all-zero format word instead of looking up format 0.
    cblend_state_set_target_format(state, cobj_pixel_format::from_bits(format ? format_view_word(format) : 0), samples);
    // Without captured state only the sample count and the format are set; function, write mask
    // and logic operation stay as the state has them.
    if (!pipeline) continue;
    const colour_target_state& colour = pipeline->targets[target];
    set_function(state, colour);
    cblend_state_set_write_mask(state, colour.write_mask);
    cblend_state_set_logic_op_enable(state, pipeline->logic_op_enable);
    cblend_state_set_logic_op(state, logic_op_of(pipeline->logic_op));
    // Constants that a command buffer sets come with each draw; until then the block only knows who needs them.
    if (!params.dynamic_blend_constants) cblend_state_set_constant(state, pipeline->blend_constants);
    // If only target 2 is enabled with a constant colour factor, the mask becomes 4. A target with
    // blending disabled does not count, whatever its factors say.
    if (params.dynamic_blend_constants && uses_constants(colour)) blend.constant_targets |= 1u << target;
  }

  for (unsigned target = 0; target < targets; ++target) {
    cblend_state& state = blend.states[target];
    // A failure returns before analyse, so shader_targets keeps the zero set above and a later
    // connect would touch no target.
    TRY(cblend_state_build(state));
    blend.descriptors[target] = cblend_state_pack(state, true);
  }
  analyse(blend);
  return Result::Ok;
}

Result pipeline_blend_connect(pipeline_blend& blend, fragment_target_entry* targets) {
  if (!targets || !blend.initialised) return Result::Ok;
  bool rebuilt = false;
  for (unsigned target = 0; target < built_targets(blend); ++target) {
    // Entries of targets that blend by fixed function are left as they are.
    if (!(blend.shader_targets & (1u << target))) continue;
    cblend_state& state = blend.states[target];
    fragment_target_entry& entry = targets[target];
    // The shader reads the colour from the registers that the program leaves it in, and its descriptor names where
    // it returns to, which the patch writes.
    cblend_state_set_output(state, static_cast<gpu::RegisterFormat>(entry.target_code), state.return_address);
    bool changed = false;
    TRY(cblend_state_build(state, &changed));
    // Only a changed state needs a new descriptor, and one change is enough to make the analysis
    // stale.
    if (changed) blend.descriptors[target] = cblend_state_pack(state, true);
    rebuilt |= changed;
    // Written even when nothing was rebuilt, because the entry belongs to the fragment program and
    // does not know the address yet. It is 0 if the state ends up without a shader.
    entry.blend_shader_address = state.shader ? state.shader->code.address : 0;
  }
  if (rebuilt) analyse(blend);
  return Result::Ok;
}

// Which fields are written depends on the descriptor's mode, so it must have been packed before
// this runs.
void patch_blend_descriptor(gpu::BlendDescriptor& descriptor, const fragment_target_entry& entry) {
  using gpu::BlendDescriptor;
  constexpr uint32_t kRegisterFormatMask = 0x7;
  constexpr uint32_t kReturnAlignment = 8;
  constexpr uint64_t kShaderAlignment = 16;
  switch (descriptor.get(BlendDescriptor::kMode)) {
    case gpu::BlendMode::Shader:
      // Both addresses are stored divided by their alignment: a shader at 0x1000 gives 0x100 and a
      // continuation at 0x208 gives 0x41. A remainder would be lost, so both must be aligned.
      descriptor.set(BlendDescriptor::kShaderAddressDiv16,
                     static_cast<uint32_t>(entry.blend_shader_address / kShaderAlignment));
      descriptor.set(BlendDescriptor::kReturnAddressDiv8, entry.continuation / kReturnAlignment);
      break;
    case gpu::BlendMode::WriteOnly:
    case gpu::BlendMode::FixedFunction: {
      gpu::TileConversion conversion = descriptor.conversion();
      if (conversion.get(gpu::TileConversion::kRaw)) break;
      // The low three bits of the target code are the register format. The conversion word is
      // edited as a local value and has to be written back below.
      conversion.set(gpu::TileConversion::kRegisterFormat,
                     static_cast<gpu::RegisterFormat>(entry.target_code & kRegisterFormatMask));
      descriptor.set(BlendDescriptor::kConversion, conversion.bits);
      break;
    }
    case gpu::BlendMode::Off: break;
  }
}

void patch_blend_descriptors(pipeline_blend& blend, const fragment_target_entry* targets) {
  if (!targets) return;
  // The same count as in pipeline_blend_copy, so that each descriptor copied for a draw has been
  // patched. Two colour targets with one extra of each kind give four; the cap keeps the index
  // within both arrays.
  const unsigned count = std::min<unsigned>(
      std::max<unsigned>(blend.colour_count, 1) + blend.extra_count + blend.extra_count2, kMaxColourSlots);
  for (unsigned target = 0; target < count; ++target)
    patch_blend_descriptor(blend.descriptors[target], targets[target]);
}

void program_state_apply_blend(const pipeline_blend& blend, gpu::RendererState& state) {
  using gpu::RendererState;
  if (!blend.initialised) return;
  state.set(RendererState::kNoEffectWhenAlphaIsZero, blend.analysis.targets.zero_alpha_keeps);
  state.set(RendererState::kOpaqueWhenAlphaIsOne, blend.analysis.targets.one_alpha_writes);
  // Alpha-to-coverage is only ever turned off here; otherwise the program's own setting stands.
  if (blend.analysis.first_alpha_is_one) state.set(RendererState::kAlphaToCoverage, false);
  // A program that already has all 64 registers is not narrowed, however little the blend shaders
  // need.
  if (state.get(RendererState::kRegisterAllocation) == gpu::RegisterAllocation::All64) return;
  const bool fits_half = blend.register_demand <= gpu::registers_of(gpu::RegisterAllocation::Half32);
  state.set(RendererState::kRegisterAllocation,
            fits_half ? gpu::RegisterAllocation::Half32 : gpu::RegisterAllocation::All64);
}

void pipeline_blend_release(pipeline_blend& blend) {
  // The pipeline's destructor calls this without asking whether the block was set up; the flag
  // makes that case, and a second release, do nothing.
  if (!blend.initialised) return;
  for (cblend_state& state : blend.states) cblend_state_term(state);
  blend.initialised = false;
}

size_t pipeline_blend_copy(const pipeline_blend& blend, void* destination) {
  // The destination needs room for at least one descriptor: with all counts zero, 16 bytes are
  // still written.
  const size_t count = std::min<size_t>(
      std::max<size_t>(blend.colour_count, 1) + blend.extra_count + blend.extra_count2, kMaxColourSlots);
  const size_t bytes = count * sizeof(gpu::BlendDescriptor);
  std::memcpy(destination, blend.descriptors.data(), bytes);
  return bytes;
}

}  // namespace quor::vulkan
