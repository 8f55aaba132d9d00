// Blend descriptors, and what the blend states of a draw allow the GPU to skip.

#include <algorithm>

#include "cblend/src/factors.h"

namespace quor {
namespace {

using Descriptor = gpu::BlendDescriptor;
using enum BlendFactor;
using gpu::TileConversion;

// Both addresses lose their low bits, so the return address must be a multiple of 8 and the code
// one of 16. The upload asks for an alignment of 2^7 = 128 bytes, which covers the latter: code at
// 0x1080 is stored as 0x108.
Descriptor pack_shader(const cblend_state& state) {
  return Descriptor()
      .set(Descriptor::kMode, gpu::BlendMode::Shader)
      .set(Descriptor::kReturnAddressDiv8, state.return_address / 8)
      .set(Descriptor::kShaderAddressDiv16, static_cast<uint32_t>(state.shader->code.address) / 16);
}

unsigned channels_written(const cblend_state& state) {
  // At least 1, because the caller subtracts 1 and would wrap around for a target without
  // channels.
  unsigned count = std::max<unsigned>(state.target.channel_count, 1);
  // With multiple outputs the count is rounded to 3 or 1: four channels give 3, two give 1.
  return !state.multiple_outputs ? count : count > 2 ? 3 : 1;
}

// Reads the encodings, the constant and write_only as the last cblend_state_build left them.
Descriptor pack_fixed_function(const cblend_state& state) {
  return Descriptor()
      .set(Descriptor::kMode, state.write_only ? gpu::BlendMode::WriteOnly : gpu::BlendMode::FixedFunction)
      .set(Descriptor::kWriteMask, state.write_mask)
      .set(Descriptor::kColorFunction, state.rgb_encoding.bits)
      .set(Descriptor::kAlphaFunction, state.alpha_encoding.bits)
      .set(Descriptor::kConstant, cblend_state_pack_fixed(state))
      .set(Descriptor::kChannelsMinus1, channels_written(state) - 1)
      .set(Descriptor::kTarget, state.target_index)
      .set(Descriptor::kConversion, cblend_state_target_word(state, state.output_type).bits);
}

// With a source alpha of 0 the source term is 0 and the target's factor is 1. Add gives 0 + dst
// and ReverseSubtract dst - 0, both the old target; Subtract would give -dst and is left out.
bool keeps_target_at_zero_alpha(const cblend_function& function) {
  if (is_advanced(function.equation)) return function.equation < BlendEquation::HslHue;
  return (function.equation == BlendEquation::Add || function.equation == BlendEquation::ReverseSubtract) &&
         (function.source == Zero || function.source == SrcAlpha) &&
         (function.destination == One || function.destination == OneMinusSrcAlpha);
}

// With a source alpha of 1 the source's factor is 1 and the target's is 0, so src * 1 with dst * 0
// added or taken away is just src.
bool overwrites_target_at_full_alpha(const cblend_function& function) {
  return function.equation <= BlendEquation::Subtract && (function.source == One || function.source == SrcAlpha) &&
         (function.destination == Zero || function.destination == OneMinusSrcAlpha);
}

// Without blending the equations and factors say nothing about what happens to the target.
template <auto kHolds>
bool holds_for_target(const cblend_state* state) {
  // A logic op combines the bits in its own way, so neither property is claimed for it.
  if (state->logic_op_enabled) return false;
  return state->blend_enabled ? kHolds(state->rgb) && kHolds(state->alpha) : kHolds(cblend_function());
}

}  // namespace

// Depends on the outcome of the build as well as on the format: a packed float target gets another
// word once it has a shader or is no longer write-only.
TileConversion cblend_state_target_word(const cblend_state& state, gpu::RegisterFormat output_type) {
  if (!state.format) return TileConversion::raw128();
  TileConversion word = TileConversion::make(state.target.internal_format, output_type);
  bool is_packed_float = state.target.format_class == BlendFormatClass::R11G11B10Float;
  return is_packed_float && !state.shader && state.write_only ? word.set(TileConversion::kSrgb, true) : word;
}

TileConversion cblend_state_target_word_for_output(const cblend_state& state, gpu::RegisterFormat output_type) {
  TileConversion word = cblend_state_target_word(state, output_type);
  return state.target.format_class == BlendFormatClass::Rgb565
             ? word.set(TileConversion::kOrder, gpu::ChannelOrder::Rgbx)
             : word;
}

Descriptor cblend_state_pack(const cblend_state& state, bool enable) {
  // keep_only means that blending would give back the target's own value, so the write can be
  // dropped altogether.
  if (!enable || !state.format || state.write_mask == 0 || state.keep_only) return Descriptor::off();
  return (state.shader ? pack_shader(state) : pack_fixed_function(state))
      .set(Descriptor::kEnable, true)
      .set(Descriptor::kReadsDestination, state.reads_destination)
      .set(Descriptor::kSrgb, state.srgb_write && cobj_format_is_alternate_special(state.format))
      .set(Descriptor::kDitherOff, state.dither_off);
}

Descriptor cblend_descriptor_default() {
  return Descriptor::replace().set(Descriptor::kConversion, TileConversion::raw128().bits);
}

Descriptor cblend_descriptor_repack(const Descriptor& descriptor, bool enable, unsigned target_index) {
  if (!enable) return Descriptor::off();
  Descriptor packed = Descriptor(descriptor).set(Descriptor::kEnable, true);
  // A shader descriptor carries no target index, since pack_shader sets none; where the shader
  // needs one, it is in its key.
  return packed.get(Descriptor::kMode) == gpu::BlendMode::Shader ? packed
                                                                 : packed.set(Descriptor::kTarget, target_index);
}

Descriptor cblend_state_pack_gles(const cblend_state& state, const Descriptor& descriptor, bool enable) {
  return cblend_descriptor_repack(descriptor, enable && state.uses_tile_storage, state.target_index);
}

// Sums up all targets of a draw. A property is reported when it holds for each target, since one
// that needs its pixels written rules out skipping for the rest.
cblend_analysis cblend_analyze_targets(std::span<const cblend_state* const> states) {
  auto all_others_have = [&](SourceAlphaKind kind) {
    // subspan(1) needs at least one state, which is why states.empty() is tested first below.
    return std::ranges::all_of(states.subspan(1),
                               [&](const cblend_state* state) { return state->source_alpha == kind; });
  };
  // One alpha must speak for all outputs. Kinds One, NotWritten, NotWritten pass, and so does a
  // single output; One followed by Zero does not.
  bool share_alpha =
      states.empty() || all_others_have(states.front()->source_alpha) || all_others_have(SourceAlphaKind::NotWritten);

  cblend_analysis analysis;
  for (const cblend_state* state : states) {
    // The largest need of the blend shaders counts. Fixed-function targets add nothing, so without
    // shaders the count keeps its initial value.
    if (state->shader) analysis.register_count = std::max<unsigned>(analysis.register_count, state->shader->nof_reg);
  }
  // all_of holds for an empty span, so a draw without targets gets both properties.
  analysis.zero_alpha_keeps = share_alpha && std::ranges::all_of(states, holds_for_target<keeps_target_at_zero_alpha>);
  analysis.one_alpha_writes =
      share_alpha && std::ranges::all_of(states, holds_for_target<overwrites_target_at_full_alpha>);
  return analysis;
}

void cblend_analyze_targets_gles(std::span<const cblend_state* const> states, gpu::RendererState& header) {
  using gpu::RendererState;
  // Alpha-to-coverage reads the first output's alpha, and an alpha of one covers every sample.
  if (!states.empty() && states.front()->source_alpha == SourceAlphaKind::One)
    header.set(RendererState::kAlphaToCoverage, false);
  cblend_analysis analysis = cblend_analyze_targets(states);
  header.set(RendererState::kOpaqueWhenAlphaIsOne, analysis.one_alpha_writes)
      .set(RendererState::kNoEffectWhenAlphaIsZero, analysis.zero_alpha_keeps);
  // The allocation is only ever raised here; a header that already has enough registers keeps its
  // own.
  if (analysis.register_count <= gpu::registers_of(header.get(RendererState::kRegisterAllocation))) return;
  header.set(RendererState::kRegisterAllocation, gpu::allocation_for(analysis.register_count));
}

cblend_pipeline_analysis cblend_analyze_targets_vk(std::span<const cblend_state* const> states) {
  cblend_pipeline_analysis result;
  // Reports what the GLES variant acts on itself: here the caller gets the fact and no header is
  // changed.
  result.first_alpha_is_one = !states.empty() && states.front()->source_alpha == SourceAlphaKind::One;
  result.targets = cblend_analyze_targets(states);
  return result;
}

}  // namespace quor
