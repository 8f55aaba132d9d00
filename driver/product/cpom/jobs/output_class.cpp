// Finds out whether a fragment shader's alpha is sure to be zero or one, which lets most blend equations be simplified.

#include "cpom/jobs/builder.h"

namespace quor {
namespace {

// A uniform that cannot be read gives no value, which equals neither number and so ends as
// Unknown, just as 0.5 does.
SourceAlphaKind gles_draw_state_uniform_class(const gles_draw_state& state, const gles_alpha_source& source) {
  std::optional<double> value = gles_uniform_read_component(*state.program->instances[ProgramStage::Fragment],
                                                            *source.uniform, source.uniform_component);
  return value == 0.0 ? SourceAlphaKind::Zero : value == 1.0 ? SourceAlphaKind::One : SourceAlphaKind::Unknown;
}

// Only a swizzle is sure: a channel that the format lacks may still come from the border colour.
SourceAlphaKind texture_class(const gles_draw_state& state, const gles_alpha_source& source) {
  // The chain runs from the sampler uniform to its slot in this stage, then through the slot's key
  // to the texture that is bound. A sampler that the stage does not use has no slot.
  const int32_t slot = gles_location_entry_stage_word0(*source.sampler, ProgramStage::Fragment);
  if (slot == kNoLocation) return SourceAlphaKind::Unknown;
  const cobj_set_instance* texture =
      state.texture_slots[state.program->storage(ProgramStage::Fragment).sampler_keys[slot]].texture.get();
  if (!texture || cobj_format_is_yuv(texture->format)) return SourceAlphaKind::Unknown;
  gpu::Channel channel = texture->selection[source.sampler_component];
  return channel == gpu::Channel::Zero  ? SourceAlphaKind::Zero
         : channel == gpu::Channel::One ? SourceAlphaKind::One
                                        : SourceAlphaKind::Unknown;
}

// Zero wins even over Unknown, as the product is zero whatever the other factor is. One needs both
// factors to be One; One with Unknown stays Unknown.
SourceAlphaKind product_of(SourceAlphaKind a, SourceAlphaKind b) {
  if (a == SourceAlphaKind::Zero || b == SourceAlphaKind::Zero) return SourceAlphaKind::Zero;
  return a == b ? a : SourceAlphaKind::Unknown;
}

}  // namespace

SourceAlphaKind gles_draw_state_output_class(const gles_draw_state& state, const gles_fragment_shader& shader,
                                             unsigned target) {
  const cblend_state* blend = state.render_targets[target].blend;
  // The class is worked out just for targets that blend.
  if (!shader.program || !blend || !blend->blend_enabled) return SourceAlphaKind::Unknown;
  const gles_alpha_source& source = shader.program->fragment.alpha_sources[target];
  switch (source.kind) {
    using enum cmpbe_chunk_ACHN_kind;
    case Zero: return SourceAlphaKind::Zero;
    case One: return SourceAlphaKind::One;
    case Uniform: return gles_draw_state_uniform_class(state, source);
    case Texture: return texture_class(state, source);
    case TextureTimesUniform:
      return product_of(gles_draw_state_uniform_class(state, source), texture_class(state, source));
    // Asks for target 0, which goes through the same checks: if blending is off there, the answer
    // is Unknown here too. Target 0 itself never recurses, so the recursion is one level deep.
    case SameAsTargetZero: return target ? gles_draw_state_output_class(state, shader, 0) : SourceAlphaKind::Unknown;
    default: return SourceAlphaKind::Unknown;
  }
}

}  // namespace quor
