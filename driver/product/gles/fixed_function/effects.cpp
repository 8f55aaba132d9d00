// Fog, points, the clip plane, the shade model, the alpha test and logic operations.

#include <cmath>

#include "gles/fixed_function/state.h"

namespace quor {
namespace {

using Argument = gles1_argument;
using enum gles_value_type;

void set_non_negative(gles_context& ctx, float& parameter, float value) {
  // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
  // `value < 0` would let it in.
  if (!(value >= 0)) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadParam);
  parameter = value;
}

// A point size, and the copy that the fixed-point queries return.
void set_point_size(gles_context& ctx, float& parameter, GLfixed& fixed_copy, const Argument& argument) {
  // Both copies are written after this test or neither is, so a refused size leaves them in
  // agreement.
  if (!(argument.real() >= 0)) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadParam);
  parameter = argument.real();
  fixed_copy = argument.fixed();
}

void set_fog(gles_context& ctx, GLenum pname, const Argument& argument) {
  gles1_parameters& parameters = ctx.fixed_function->parameters;
  // The argument has to pass its own check before any value is read from it.
  if (!argument.check(ctx)) return;
  if (pname == GL_FOG_DENSITY) {
    set_non_negative(ctx, parameters.fog_density, argument.real());
  } else if (pname == GL_FOG_START || pname == GL_FOG_END) {
    (pname == GL_FOG_START ? parameters.fog_start : parameters.fog_end) = argument.real();
  } else if (pname == GL_FOG_MODE) {
    // The mode is a name and not a quantity, so it is read as an enumerant even when it came
    // through a fixed-point call.
    if (!gles1_is_one_of(argument.enumerant(), {GL_LINEAR, GL_EXP, GL_EXP2}))
      return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadParam);
    ctx.fixed_function->fog_mode = argument.enumerant();
  } else if (argument.is_vector() && pname == GL_FOG_COLOR) {
    // A colour needs four values, so the scalar calls do not get here: glFogf with GL_FOG_COLOR
    // ends in the error below.
    parameters.fog_color = argument.color();
  } else {
    gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  }
}

void set_point_parameter(gles_context& ctx, GLenum pname, const Argument& argument) {
  gles1_ff_state& state = *ctx.fixed_function;
  if (!argument.check(ctx)) return;
  // The three sizes are accepted from scalar and vector calls alike. The least size is not
  // compared with the greatest, so either may be set first.
  if (pname == GL_POINT_SIZE_MIN)
    return set_point_size(ctx, state.parameters.least_point_size, state.point_fixed.least, argument);
  if (pname == GL_POINT_SIZE_MAX)
    return set_point_size(ctx, state.parameters.greatest_point_size, state.point_fixed.greatest, argument);
  if (pname == GL_POINT_FADE_THRESHOLD_SIZE)
    return set_point_size(ctx, state.point_fade_threshold, state.point_fixed.fade_threshold, argument);
  // For the remaining names a scalar is an error in any case, and its sign decides which: with
  // GL_POINT_DISTANCE_ATTENUATION, -1 raises GL_INVALID_VALUE and 1 raises GL_INVALID_ENUM.
  if (!argument.is_vector() && !(argument.real() >= 0)) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadParam);
  if (!argument.is_vector() || pname != GL_POINT_DISTANCE_ATTENUATION)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  // The three factors are stored as they come, without a test of their sign.
  state.parameters.point_attenuation = argument.reals<3>();
}

bool check_plane(gles_context& ctx, GLenum plane) {
  // There is one clip plane, so GL_CLIP_PLANE1 and above are refused.
  return plane == GL_CLIP_PLANE0 || gles_refuse(ctx, GL_INVALID_ENUM, Message::BadPlane);
}

// Under a modelview matrix without an inverse the plane stays as it was.
void set_clip_plane(gles_context& ctx, GLenum plane, const Argument& equation) {
  gles1_ff_state& state = *ctx.fixed_function;
  cmath_mat4 inverse, to_eye;
  // The tests run from left to right, so the inverse is computed for a valid plane and equation. A
  // matrix that cannot be inverted ends the call without raising an error.
  if (!check_plane(ctx, plane) || !equation.check(ctx) ||
      failed(cmath_mat4_inverse(inverse, state.matrices.modelview.top())))
    return;
  // Planes move with the transposed inverse of the matrix that moves points. If modelview shifts x
  // by 5, the plane {1, 0, 0, 0} becomes {1, 0, 0, -5}: x >= 0 is the same as eye x - 5 >= 0.
  // Later changes to modelview do not move the stored plane.
  cmath_mat4_transpose(to_eye, inverse);
  state.parameters.clip_plane = cmath_mat4_transform_vec4(to_eye, equation.reals<4>());
  // The projection affects the comparison alone, so the result keeps its sign: {1, 0, 0, -5} gives
  // -5. Among equal magnitudes the first is taken.
  state.parameters.clip_tie =
      std::ranges::max(state.parameters.clip_plane, {}, [](float value) { return std::abs(value); });
}

void get_clip_plane(gles_context& ctx, GLenum plane, void* out, gles_value_type type) {
  // The answer is the plane in eye coordinates, which equals the equation that was given only if
  // modelview was the identity at that time.
  if (check_plane(ctx, plane))
    gles1_answer(ctx, out, type, [&ctx] { return ctx.fixed_function->parameters.clip_plane; });
}

}  // namespace

void gles1_fogf(gles_context& ctx, GLenum pname, GLfloat value) { set_fog(ctx, pname, Argument::scalar(value)); }
// `Fixed` tells the argument how to read its number; without it 65536 would not be taken as 1.
void gles1_fogx(gles_context& ctx, GLenum pname, GLfixed value) { set_fog(ctx, pname, Argument::scalar(value, Fixed)); }
void gles1_fogfv(gles_context& ctx, GLenum pname, const GLfloat* values) {
  set_fog(ctx, pname, Argument::vector(values));
}
void gles1_fogxv(gles_context& ctx, GLenum pname, const GLfixed* values) {
  set_fog(ctx, pname, Argument::vector(values, Fixed));
}

void gles1_point_parameterf(gles_context& ctx, GLenum pname, GLfloat value) {
  set_point_parameter(ctx, pname, Argument::scalar(value));
}
void gles1_point_parameterx(gles_context& ctx, GLenum pname, GLfixed value) {
  set_point_parameter(ctx, pname, Argument::scalar(value, Fixed));
}
void gles1_point_parameterfv(gles_context& ctx, GLenum pname, const GLfloat* values) {
  set_point_parameter(ctx, pname, Argument::vector(values));
}
void gles1_point_parameterxv(gles_context& ctx, GLenum pname, const GLfixed* values) {
  set_point_parameter(ctx, pname, Argument::vector(values, Fixed));
}

void gles1_point_size(gles_context& ctx, GLfloat size) {
  // Zero is refused here, while the limits in set_point_size may be zero. The negated comparison
  // refuses NaN as well.
  if (!(size > 0)) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NonPositiveSize);
  ctx.fixed_function->parameters.point_size = size;
  ctx.fixed_function->point_fixed.size = Argument::scalar(size).fixed();
}

void gles1_point_sizex(gles_context& ctx, GLfixed size) {
  // Integers have no NaN, so the plain comparison is enough.
  if (size <= 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NonPositiveSize);
  ctx.fixed_function->parameters.point_size = gles_fixed_to_float(size);
  // The size is kept exactly as given. Taken back from the float it could lose low bits, since a
  // float holds 24 significant bits and GLfixed has 32.
  ctx.fixed_function->point_fixed.size = size;
}

void gles1_clip_planef(gles_context& ctx, GLenum plane, const GLfloat* equation) {
  set_clip_plane(ctx, plane, Argument::vector(equation));
}
void gles1_clip_planex(gles_context& ctx, GLenum plane, const GLfixed* equation) {
  set_clip_plane(ctx, plane, Argument::vector(equation, Fixed));
}
void gles1_get_clip_planef(gles_context& ctx, GLenum plane, GLfloat* out) { get_clip_plane(ctx, plane, out, Float); }
void gles1_get_clip_planex(gles_context& ctx, GLenum plane, GLfixed* out) { get_clip_plane(ctx, plane, out, Fixed); }

void gles1_shade_model(gles_context& ctx, GLenum mode) {
  if (mode != GL_FLAT && mode != GL_SMOOTH) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadMode);
  ctx.fixed_function->shade_model = mode;
}

void gles_alpha_func(gles_context& ctx, GLenum function, GLfloat reference) {
  // The parsed value is used just as a test of the name; what is stored is the GL name itself.
  if (!gles_parse_compare_func(function)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadFunc);
  ctx.fixed_function->alpha_function = function;
  // A reference outside the range is clamped without an error: 1.5 is stored as 1.
  ctx.fixed_function->parameters.alpha_reference = gles_clamp_to_unit(reference);
}

void gles_logic_op(gles_context& ctx, GLenum operation) {
  // The sixteen operations have consecutive names from GL_CLEAR to GL_SET, so two comparisons find
  // any that is not one of them.
  if (operation < GL_CLEAR || operation > GL_SET) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadOpcode);
  for (cblend_state& blend : ctx.state->blend)
    cblend_state_set_logic_op(blend, static_cast<LogicOp>(operation - GL_CLEAR));
}

}  // namespace quor
