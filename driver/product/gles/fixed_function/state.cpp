// The life of the fixed-function state, and the operations in which a context of OpenGL ES 1.1 differs from later ones.

#include "gles/fixed_function/state.h"

#include <cmath>
#include <new>

#include "gles/context/modules.h"

namespace quor {
namespace {

// Creates and destroys the fixed-function state of a context and supplies the entry points that
// behave differently under OpenGL ES 1.1. gles1_ff_init installs two static tables, one of entry
// points and one of draw hooks, then allocates the state and fills in its defaults. The hint and
// capability functions reach through ctx.fixed_function, so they need a context between
// gles1_ff_init and gles1_ff_term. The argument conversions at the end give the float, integer and
// fixed-point forms of a call one way to read their values.
void gles1_active_texture(gles_context& ctx, GLenum texture) {
  // The subtraction is unsigned, so a value below GL_TEXTURE0 wraps to a huge number and this one
  // comparison rejects both sides of the range.
  if (texture - GL_TEXTURE0 >= gles1_limits::kTextureUnits)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadTexture);
  gles_set_active_unit(ctx, texture);
}

GLboolean gles1_is_enabled_any(gles_context& ctx, GLenum cap) {
  std::optional<bool> enabled = gles1_get_capability(ctx, cap);
  // gles_refuse gives false after raising the error, so an unknown capability reads as disabled.
  return enabled ? *enabled : gles_refuse(ctx, GL_INVALID_ENUM, Message::BadCap);
}

void gles1_hint(gles_context& ctx, GLenum target, GLenum mode) {
  if (!gles1_is_one_of(mode, {GL_DONT_CARE, GL_FASTEST, GL_NICEST}))
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadMode);
  // The same pointer serves queries, so a hint stored through it is what glGet* returns.
  GLenum* hint = gles1_hint_value(ctx, target);
  if (!hint) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadTarget);
  *hint = mode;
}

void gles1_get_pointerv(gles_context& ctx, GLenum pname, void** out) {
  std::optional<void*> pointer = gles1_get_array_pointer(ctx, pname);
  // Both a name that is no array pointer and a null out are left to the common version; only a
  // known name with somewhere to write is answered here.
  if (!pointer || !out) return gles2_get_pointerv(ctx, pname, out);
  *out = *pointer;
}

void gles1_get_booleanv(gles_context& ctx, GLenum pname, GLboolean* out) {
  gles1_get_state(ctx, pname, out, gles_value_type::Boolean);
}
void gles1_get_floatv(gles_context& ctx, GLenum pname, GLfloat* out) {
  gles1_get_state(ctx, pname, out, gles_value_type::Float);
}
void gles1_get_integerv(gles_context& ctx, GLenum pname, GLint* out) {
  gles1_get_state(ctx, pname, out, gles_value_type::Int);
}

}  // namespace

const gles_entry_ops& gles_get_gles1_entry_ops() {
  static constexpr gles_entry_ops kOperations = {.active_texture = gles1_active_texture,
                                                 .disable = gles1_disable,
                                                 .enable = gles1_enable,
                                                 .get_booleanv = gles1_get_booleanv,
                                                 .get_floatv = gles1_get_floatv,
                                                 .get_integerv = gles1_get_integerv,
                                                 .get_pointerv = gles1_get_pointerv,
                                                 .get_pointerv_khr = gles1_get_pointerv,
                                                 .get_string = gles1_get_string,
                                                 .hint = gles1_hint,
                                                 .is_enabled = gles1_is_enabled_any};
  return kOperations;
}

namespace {

void gles1_vertex_entries_reserve(gles1_ff_state& state, size_t count) {
  // glDrawTex keeps its vertex programs in a cache of their own, so both have to be reserved.
  state.vertex_programs.reserve(count);
  state.draw_tex_vertex_programs.reserve(count);
}
void gles1_fragment_entries_reserve(gles1_ff_state& state, size_t count) { state.fragment_programs.reserve(count); }
void gles1_program_entries_reserve(gles1_ff_state& state, size_t count) { state.programs.reserve(count); }

// The fog, point and texture environment defaults are those that their records start with.
void gles1_ff_reset_defaults(gles1_ff_state& state) { gles1_lighting_defaults(state); }

}  // namespace

Result gles1_ff_init(gles_context& ctx) {
  // Static because the context keeps a pointer to it after this function returns.
  static constexpr gles1_draw_hooks kDrawHooks = {gles1_prepare_draw, gles1_prepare_draw_tex, gles1_upload_constants,
                                                  gles1_vertex_array_init, gles1_vertex_array_bound};
  ctx.operations = &gles_get_gles1_entry_ops();
  ctx.gles1 = &kDrawHooks;
  ctx.fixed_function = cmem_new<gles1_ff_state>(ctx.heap);
  if (!ctx.fixed_function) return Result::OutOfMemory;
  // Each list grows from these as its programs stay in use.
  constexpr size_t kFirstEntries = 16;
  // Reserving may throw std::bad_alloc, which is turned into a Result here; the state already
  // allocated is deleted first.
  try {
    gles1_vertex_entries_reserve(*ctx.fixed_function, kFirstEntries);
    gles1_fragment_entries_reserve(*ctx.fixed_function, kFirstEntries);
    gles1_program_entries_reserve(*ctx.fixed_function, kFirstEntries);
  } catch (const std::bad_alloc&) {
    gles1_ff_term(ctx);
    return Result::OutOfMemory;
  }
  gles1_matrix_stacks_init(ctx.fixed_function->matrices);
  gles1_ff_reset_defaults(*ctx.fixed_function);
  gles1_current_attribs_init(ctx);
  return Result::Ok;
}

// The context's pointer is cleared before the deletion starts, so nothing can reach the state
// through ctx while it is being destroyed.
void gles1_ff_term(gles_context& ctx) { cmem_delete(std::exchange(ctx.fixed_function, nullptr)); }

GLenum* gles1_hint_value(gles_context& ctx, GLenum target) {
  switch (target) {
    case GL_PERSPECTIVE_CORRECTION_HINT: return &ctx.fixed_function->perspective_hint;
    case GL_POINT_SMOOTH_HINT: return &ctx.fixed_function->point_smooth_hint;
    case GL_LINE_SMOOTH_HINT: return &ctx.fixed_function->line_smooth_hint;
    case GL_FOG_HINT: return &ctx.fixed_function->fog_hint;
    // The one hint that lives in the common state; the others belong to the fixed-function state.
    case GL_GENERATE_MIPMAP_HINT: return &ctx.state->mipmap_hint;
    default: return nullptr;
  }
}

GLfixed gles1_argument::fixed() const {
  GLfixed value;
  gles_convert_values(&value, gles_value_type::Fixed, data_, type_, 1);
  // A fixed-point argument is returned as it came, so 0x18000 stays 0x18000; a float of 1.5 is
  // converted to the same 98304. The data is read directly, so check() has to come first.
  return type_ == gles_value_type::Fixed ? *static_cast<const GLfixed*>(data_) : value;
}

cmath_vec4 gles1_argument::color() const {
  cmath_vec4 color =
      read<std::tuple_size_v<cmath_vec4>>(type_ == gles_value_type::Int ? gles_value_type::ScaledInt : type_);
  std::ranges::transform(color, color.begin(), gles_clamp_to_unit);
  return color;
}

// True for 2.5 and also for NaN, which differs from itself; false for 2.0 and for anything that
// did not come as a float.
bool gles1_argument::is_fraction() const { return type_ == gles_value_type::Float && std::trunc(real()) != real(); }

GLenum gles1_argument::enumerant() const {
  // Enumerants come unscaled even in fixed-point calls, so the bits are taken as they are:
  // GL_MODULATE is 8448 in both forms. As a float, 8448.0 gives the same and 8448.5 gives GL_NONE.
  if (type_ != gles_value_type::Float) return *static_cast<const GLint*>(data_);
  return is_fraction() ? GL_NONE : gles_float_to_int(real());
}

}  // namespace quor
