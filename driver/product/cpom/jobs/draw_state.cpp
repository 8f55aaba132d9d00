/*
 * Changes the bound state that jobs are built from and marks what was derived from it as out of
 * date. Nothing is rebuilt here: a setter stores the new value, then drops or flags the cached
 * tables that depend on it and raises the revision. Most setters return early when the value is
 * unchanged, which keeps the cached tables usable across redundant calls.
 */
#include "cpom/draw_state.h"

namespace quor {
namespace {

void forget_fragment_state(gles_draw_state& state) {
  state.cache.fragment_state_address = 0;
  ++state.revision;
}

// Slots aren't tracked by stage, so a change to one makes the textures of all stages stale.
void forget_textures(gles_draw_state& state) {
  state.cache.stale_textures = StageMask::all();
  ++state.revision;
}

}  // namespace

void gles_draw_state_init(gles_draw_state& state) {
  // The state must already be a constructed object, since its old contents are destroyed first,
  // which lets go of the references it holds.
  std::destroy_at(&state);
  std::construct_at(&state);
}

void gles_draw_state_clear_buffers(gles_draw_state& state) {
  gles_draw_state_set_program(state, nullptr);
  for (gles_texture_slot& slot : state.texture_slots) slot.texture.reset();
  // One call after the loop covers all slots, as the mark isn't kept for each slot.
  forget_textures(state);
}

void gles_draw_state_replace_program(gles_draw_state& state, gles_program_state* program) {
  state.program = RefPtr(program);
  // The stage tables point at variants of the old program. Left in place, gles_draw_state_variant
  // would return one of them whenever the request matched.
  state.cache.stages = {};
  state.cache.shades_positions_alone.reset();
  state.cache.vertex_attributes = state.cache.fragment_attributes = {};
  forget_fragment_state(state);
}

void gles_draw_state_set_buffer(gles_draw_state& state, uint32_t slot, cobj_set_instance* texture) {
  RefPtr<cobj_set_instance>& bound = state.texture_slots[slot].texture;
  if (bound == texture) return;
  bound = RefPtr(texture);
  forget_textures(state);
}

void gles_draw_state_set_binding(gles_draw_state& state, uint32_t slot, const gpu::SamplerDescriptor& sampler,
                                 bool fetch_skips_srgb_decode) {
  gles_texture_slot& bound = state.texture_slots[slot];
  if (bound.sampler == sampler && bound.fetch_skips_srgb_decode == fetch_skips_srgb_decode) return;
  bound.sampler = sampler;
  bound.fetch_skips_srgb_decode = fetch_skips_srgb_decode;
  forget_textures(state);
}

void gles_draw_state_set_uniform_buffer(gles_draw_state& state, uint32_t binding, gles_buffer_range range) {
  // The new range is stored either way, and the exchange hands back the old one for the
  // comparison.
  if (std::exchange(state.uniform_buffers[binding], range) == range) return;
  state.cache.stale_uniform_buffers = StageMask::all();
  ++state.revision;
}

void gles_draw_state_set_blend(gles_draw_state& state, unsigned target, cblend_state* blend) {
  state.render_targets[target].blend = blend;
  forget_fragment_state(state);
}

void gles_draw_state_set_render_target(gles_draw_state& state, unsigned target, cobj_pixel_format format,
                                       bool blocks_class, unsigned sample_count) {
  gles_render_target& entry = state.render_targets[target];
  // Sample counts of 0 and 1 are both stored as 0, while 4 stays 4. The blend state belongs to
  // another setter, so it is carried over.
  entry = {format, static_cast<uint8_t>(sample_count > 1 ? sample_count : 0), blocks_class, entry.blend};
  forget_fragment_state(state);
}

void gles_draw_state_set_render_target_count(gles_draw_state& state, unsigned count) {
  if (std::exchange(state.render_target_count, count) != count) forget_fragment_state(state);
}

void gles_draw_state_set_draw_buffer_mask(gles_draw_state& state, uint32_t mask) {
  if (std::exchange(state.draw_buffer_mask, mask) != mask) forget_fragment_state(state);
}

// Needs a bound program. False means that a captured output has no buffer; too little room isn't a
// failure, but turns emulation on.
bool gles_draw_state_check_xfb_space(gles_draw_state& state, uint64_t vertex_count) {
  ProgramStage stage = state.program->stage_mask.last_before_rasterizer();
  for (const gles_varying_buffer& output : state.program->varyings[stage].buffers().entries) {
    if (output.kind != VaryingKind::Captured) continue;
    if (!state.capture_buffers) return false;
    const gles_capture_buffer& buffer = (*state.capture_buffers)[output.index];
    if (!buffer.range.address) return false;
    // With 1000 bytes, a write offset of 900 and 10 vertices of 16 bytes, the end would be 1060,
    // so emulation is needed. The loop goes on, as a later output may still lack its buffer.
    if (buffer.range.size < buffer.write_offset + vertex_count * output.stride)
      gles_draw_state_set_xfb_emulation(state, true);
  }
  return true;
}

}  // namespace quor
