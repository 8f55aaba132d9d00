// glEnable and glDisable of OpenGL ES 1.1.

#include "gles/context/entry/entry_bodies.h"
#include "gles/fixed_function/state.h"

namespace quor {
namespace {

// Those that later versions have too.
bool is_common(GLenum cap) {
  // Names in this list go on to gles2_enable, gles2_disable and gles_get_capability, so a name
  // added here must be known to those three.
  return gles1_is_one_of(cap, {GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST, GL_DITHER, GL_POLYGON_OFFSET_FILL,
                               GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE, GL_SCISSOR_TEST, GL_STENCIL_TEST,
                               GL_FRAMEBUFFER_SRGB_EXT, GL_DEBUG_OUTPUT, GL_DEBUG_OUTPUT_SYNCHRONOUS});
}

// GLenum is unsigned, so a name below GL_LIGHT0 wraps round to a huge number and fails the same
// comparison. One test covers both ends of the range.
bool is_light(GLenum cap) { return cap - GL_LIGHT0 < gles1_limits::kLights; }

// Setter and query share this table, so a flag added here can be both set and read. Null means
// that the capability is kept in some other way or is unknown.
bool* flag_of(const gles_context& ctx, GLenum cap) {
  gles1_ff_state& state = *ctx.fixed_function;
  switch (cap) {
    case GL_LIGHTING: return &state.lights_vertices;
    case GL_COLOR_MATERIAL: return &state.color_material;
    case GL_NORMALIZE: return &state.normalizes;
    case GL_RESCALE_NORMAL: return &state.rescales_normals;
    case GL_MATRIX_PALETTE_OES: return &state.uses_palette;
    case GL_CLIP_PLANE0: return &state.clips;
    case GL_FOG: return &state.fog;
    case GL_ALPHA_TEST: return &state.alpha_test;
    case GL_SAMPLE_ALPHA_TO_ONE: return &state.alpha_to_one;
    case GL_POINT_SMOOTH: return &state.point_smooth;
    case GL_POINT_SPRITE_OES: return &state.point_sprite;
    case GL_LINE_SMOOTH: return &ctx.state->line_smooth;
    // The texture flags belong to the active unit, so the same name leads to another flag once
    // that unit changes. The pointer should be used at once and not kept.
    case GL_TEXTURE_2D: return &gles1_active_unit(ctx).texture_2d;
    case GL_TEXTURE_CUBE_MAP: return &gles1_active_unit(ctx).cube_map;
    case GL_TEXTURE_EXTERNAL_OES: return &gles1_active_unit(ctx).external;
    case GL_TEXTURE_GEN_STR_OES: return &gles1_active_unit(ctx).generates_coordinates;
    default: return nullptr;
  }
}

// The capabilities of the render targets' blend states and of multisampling. False for any other.
bool gles1_set_raster_capability(gles_context& ctx, GLenum cap, bool enable) {
  if (cap == GL_COLOR_LOGIC_OP) {
    // The render targets all get the same value, which is why the query can read blend[0] alone.
    for (cblend_state& blend : ctx.state->blend) cblend_state_set_logic_op_enable(blend, enable);
    return true;
  }
  if (cap == GL_MULTISAMPLE) {
    ctx.enabled.set(Capability::Multisample, enable);
    // The bit is set first, so that the repacking comes after the change.
    gles_pack_fragment_state(ctx);
    return true;
  }
  return false;
}

// The name is tried as a flag, a light, a common capability and a raster capability, in that
// order. The error is raised once all four have turned it down.
void gles1_set_capability(gles_context& ctx, GLenum cap, bool enable) {
  gles1_ff_state& state = *ctx.fixed_function;
  if (bool* flag = flag_of(ctx, cap)) {
    // The exchange stores the new value and gives back the old one. A call that changes nothing
    // ends here and causes none of the work below.
    if (std::exchange(*flag, enable) == enable) return;
    // The material keeps the colour that it has been following.
    if (cap == GL_COLOR_MATERIAL)
      state.lighting.ambient = state.lighting.diffuse = gles1_get_current_attrib(ctx, gles1_attribute::kColor);
    if (cap == GL_LINE_SMOOTH) gles_line_width_refresh(ctx);
    // With `|=` a change that was noted earlier and not yet dealt with stays noted.
    state.matrices.transform_changed |= cap == GL_RESCALE_NORMAL;
  } else if (is_light(cap)) {
    const uint32_t bit = 1u << (cap - GL_LIGHT0);
    // The bit is cleared and then put back if wanted. For GL_LIGHT0 + 2 the bit is 4: enabling
    // turns a mask of 1 into 5, and disabling turns 5 back into 1.
    state.lighting.enabled_lights = (state.lighting.enabled_lights & ~bit) | (enable ? bit : 0);
  } else if (is_common(cap)) {
    enable ? gles2_enable(ctx, cap) : gles2_disable(ctx, cap);
  } else if (!gles1_set_raster_capability(ctx, cap, enable)) {
    gles_set_error(ctx, GL_INVALID_ENUM, Message::BadCap);
  }
}

}  // namespace

void gles1_enable(gles_context& ctx, GLenum cap) { gles1_set_capability(ctx, cap, true); }
void gles1_disable(gles_context& ctx, GLenum cap) { gles1_set_capability(ctx, cap, false); }

// Asks in nearly the setter's order, but ends with the client arrays, so that array names are
// answered too. A name that is not found there either gives nullopt and no error is raised here.
std::optional<bool> gles1_get_capability(const gles_context& ctx, GLenum cap) {
  if (const bool* flag = flag_of(ctx, cap)) return *flag;
  if (is_light(cap)) return extract_bits(ctx.fixed_function->lighting.enabled_lights, cap - GL_LIGHT0, 1);
  if (cap == GL_COLOR_LOGIC_OP) return cblend_state_get_logic_op_enable(ctx.state->blend[0]);
  if (cap == GL_MULTISAMPLE) return ctx.is_enabled(Capability::Multisample);
  return is_common(cap) ? gles_get_capability(ctx, cap) : gles1_is_client_state_enabled(ctx, cap);
}

}  // namespace quor
