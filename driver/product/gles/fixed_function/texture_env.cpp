// Texture environments and the generation of texture coordinates.

#include "gles/fixed_function/state.h"

namespace quor {
namespace {

using Argument = gles1_argument;
using Value = gles_state_value;
using enum gles_value_type;

bool is_mode(GLenum mode) {
  return gles1_is_one_of(mode, {GL_REPLACE, GL_ADD, GL_MODULATE, GL_DECAL, GL_BLEND, GL_COMBINE});
}
bool is_alpha_function(GLenum function) {
  return gles1_is_one_of(function, {GL_REPLACE, GL_MODULATE, GL_ADD, GL_ADD_SIGNED, GL_INTERPOLATE, GL_SUBTRACT});
}
// The dot products are accepted for color only; as an alpha function they are an invalid
// enumerant.
bool is_color_function(GLenum function) {
  return is_alpha_function(function) || function == GL_DOT3_RGB || function == GL_DOT3_RGBA;
}
bool is_source(GLenum source) {
  // The subtraction is unsigned, so a source below GL_TEXTURE0 wraps to a huge number and fails
  // the same comparison that stops units past the last.
  return gles1_is_one_of(source, {GL_TEXTURE, GL_CONSTANT, GL_PRIMARY_COLOR, GL_PREVIOUS}) ||
         source - GL_TEXTURE0 < gles1_limits::kTextureUnits;
}
bool is_alpha_operand(GLenum operand) { return operand == GL_SRC_ALPHA || operand == GL_ONE_MINUS_SRC_ALPHA; }
bool is_color_operand(GLenum operand) {
  return is_alpha_operand(operand) || operand == GL_SRC_COLOR || operand == GL_ONE_MINUS_SRC_COLOR;
}

// A parameter whose values are enumerants.
struct Choice {
  // Null when the parameter does not take an enumerant; accepts is then null too and must not be
  // called.
  GLenum* value = nullptr;
  bool (*accepts)(GLenum) = nullptr;
};

// Finds where an enumerant parameter is stored in the unit and which values it may take. The
// setter and the getter both go through here, so they agree on the names they know.
Choice choice_of(gles1_texture_unit_env& unit, GLenum pname) {
  const size_t count = unit.color.arguments.size();
  if (pname == GL_TEXTURE_ENV_MODE) return {&unit.mode, is_mode};
  if (pname == GL_COMBINE_RGB) return {&unit.color.function, is_color_function};
  if (pname == GL_COMBINE_ALPHA) return {&unit.alpha.function, is_alpha_function};
  // A name below the first wraps past count, so one comparison bounds the index at both ends.
  // GL_SRC1_RGB is one above GL_SRC0_RGB and gives argument 1.
  if (pname - GL_SRC0_RGB < count) return {&unit.color.arguments[pname - GL_SRC0_RGB].source, is_source};
  if (pname - GL_SRC0_ALPHA < count) return {&unit.alpha.arguments[pname - GL_SRC0_ALPHA].source, is_source};
  if (pname - GL_OPERAND0_RGB < count)
    return {&unit.color.arguments[pname - GL_OPERAND0_RGB].operand, is_color_operand};
  if (pname - GL_OPERAND0_ALPHA < count)
    return {&unit.alpha.arguments[pname - GL_OPERAND0_ALPHA].operand, is_alpha_operand};
  return {};
}

// Null for any other name, which lets the callers go on to the next kind of parameter.
uint32_t* scale_of(gles1_texture_unit_env& unit, GLenum pname) {
  return pname == GL_RGB_SCALE ? &unit.color.scale : pname == GL_ALPHA_SCALE ? &unit.alpha.scale : nullptr;
}

// The color is kept with the fixed-function parameters, one for each unit, and not in
// gles1_texture_unit_env, so it needs its own lookup by the active unit.
cmath_vec4& environment_color(gles_context& ctx) {
  return ctx.fixed_function->parameters.environment_colors[ctx.textures->active_unit];
}

// The checks give false after raising an error.

bool check_env_target(gles_context& ctx, GLenum target, GLenum pname) {
  if (target != GL_TEXTURE_ENV && target != GL_POINT_SPRITE_OES)
    return gles_refuse(ctx, GL_INVALID_ENUM, Message::BadTarget);
  // Both sides must agree: GL_POINT_SPRITE_OES goes with GL_COORD_REPLACE_OES alone, and
  // GL_TEXTURE_ENV with anything but that. An unknown name given with GL_TEXTURE_ENV passes here
  // and is refused by the last branch of the caller.
  return (target == GL_POINT_SPRITE_OES) == (pname == GL_COORD_REPLACE_OES) ||
         gles_refuse(ctx, GL_INVALID_ENUM, Message::BadPname);
}

bool check_generation(gles_context& ctx, GLenum coord, GLenum pname) {
  if (coord != GL_TEXTURE_GEN_STR_OES) return gles_refuse(ctx, GL_INVALID_ENUM, Message::BadCoord);
  return pname == GL_TEXTURE_GEN_MODE_OES || gles_refuse(ctx, GL_INVALID_ENUM, Message::BadPname);
}

// A scale is a number, not an enumerant: any value but the three, with a fraction too, is out of range.
void set_scale(gles_context& ctx, uint32_t& scale, const Argument& argument) {
  constexpr std::array kScales = {1.0f, 2.0f, 4.0f};
  // The comparison is made on the real number, before the conversion to an integer: 2.5 is refused
  // here, where converting first would have made it 2.
  if (!std::ranges::count(kScales, argument.real())) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadParam);
  scale = argument.real();
}

// Sets one parameter of the active unit. The name picks the branch, and each branch validates its
// value before it stores it, so a call that raises an error leaves the state as it was.
void set_env(gles_context& ctx, GLenum target, GLenum pname, const Argument& argument) {
  gles1_texture_unit_env& unit = gles1_active_unit(ctx);
  // The first check that fails ends the call, so the target is not looked at once the argument has
  // been refused.
  if (!argument.check(ctx) || !check_env_target(ctx, target, pname)) return;
  if (const Choice choice = choice_of(unit, pname); choice.value) {
    if (!choice.accepts(argument.enumerant())) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadParam);
    *choice.value = argument.enumerant();
  } else if (uint32_t* scale = scale_of(unit, pname)) {
    set_scale(ctx, *scale, argument);
  } else if (pname == GL_COORD_REPLACE_OES) {
    // Anything but zero turns the replacement on, a fraction such as 0.5 included.
    unit.replaces_coordinates = argument.real() != 0;
  } else if (argument.is_vector() && pname == GL_TEXTURE_ENV_COLOR) {
    environment_color(ctx) = argument.color();
  } else {
    // A scalar call with GL_TEXTURE_ENV_COLOR ends here as well, since the color is taken from a
    // vector only.
    gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  }
}

// The lambda looks the value up and gles1_answer delivers it in the type asked for. Where a check
// fails, the error has been raised already and the lambda returns an empty value.
void get_env(gles_context& ctx, GLenum target, GLenum pname, void* out, gles_value_type type) {
  gles1_answer(ctx, out, type, [&]() -> Value {
    gles1_texture_unit_env& unit = gles1_active_unit(ctx);
    if (!check_env_target(ctx, target, pname)) return {};
    // Only the address is needed for reading; the stored enumerant was validated when it was set.
    if (const GLenum* choice = choice_of(unit, pname).value) return *choice;
    if (const uint32_t* scale = scale_of(unit, pname)) return static_cast<GLint>(*scale);
    if (pname == GL_COORD_REPLACE_OES) return unit.replaces_coordinates;
    return pname == GL_TEXTURE_ENV_COLOR ? Value(environment_color(ctx)).scaled()
                                         : gles_refuse<Value>(ctx, GL_INVALID_ENUM, Message::BadPname);
  });
}

void set_generation(gles_context& ctx, GLenum coord, GLenum pname, const Argument& mode) {
  if (!mode.check(ctx, Message::BadParam) || !check_generation(ctx, coord, pname)) return;
  // The mode is compared only after the coordinate and the name have passed, so with several wrong
  // arguments the error message is about the earlier one.
  if (!gles1_is_one_of(mode.enumerant(), {GL_NORMAL_MAP_OES, GL_REFLECTION_MAP_OES}))
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadParam);
  gles1_active_unit(ctx).generation_mode = mode.enumerant();
}

void get_generation(gles_context& ctx, GLenum coord, GLenum pname, void* out, gles_value_type type) {
  // GL_NONE stands for the value after check_generation has raised its error.
  auto find = [&] { return check_generation(ctx, coord, pname) ? gles1_active_unit(ctx).generation_mode : GL_NONE; };
  gles1_answer(ctx, out, type, find, Message::BadParam);
}

}  // namespace

void gles1_tex_envf(gles_context& ctx, GLenum target, GLenum pname, GLfloat value) {
  set_env(ctx, target, pname, Argument::scalar(value));
}
void gles1_tex_envi(gles_context& ctx, GLenum target, GLenum pname, GLint value) {
  set_env(ctx, target, pname, Argument::scalar(value, Int));
}
void gles1_tex_envx(gles_context& ctx, GLenum target, GLenum pname, GLfixed value) {
  set_env(ctx, target, pname, Argument::scalar(value, Fixed));
}
void gles1_tex_envfv(gles_context& ctx, GLenum target, GLenum pname, const GLfloat* values) {
  set_env(ctx, target, pname, Argument::vector(values));
}
void gles1_tex_enviv(gles_context& ctx, GLenum target, GLenum pname, const GLint* values) {
  set_env(ctx, target, pname, Argument::vector(values, Int));
}
void gles1_tex_envxv(gles_context& ctx, GLenum target, GLenum pname, const GLfixed* values) {
  set_env(ctx, target, pname, Argument::vector(values, Fixed));
}
void gles1_get_tex_envfv(gles_context& ctx, GLenum target, GLenum pname, GLfloat* out) {
  get_env(ctx, target, pname, out, Float);
}
void gles1_get_tex_enviv(gles_context& ctx, GLenum target, GLenum pname, GLint* out) {
  get_env(ctx, target, pname, out, Int);
}
void gles1_get_tex_envxv(gles_context& ctx, GLenum target, GLenum pname, GLfixed* out) {
  get_env(ctx, target, pname, out, Fixed);
}

// A float holds integers up to 2^24 exactly, so an enumerant passed as one keeps its value.
void gles1_tex_genf(gles_context& ctx, GLenum coord, GLenum pname, GLfloat mode) {
  set_generation(ctx, coord, pname, Argument::scalar(mode));
}
void gles1_tex_geni(gles_context& ctx, GLenum coord, GLenum pname, GLint mode) {
  set_generation(ctx, coord, pname, Argument::scalar(mode, Int));
}
void gles1_tex_genfv(gles_context& ctx, GLenum coord, GLenum pname, const GLfloat* mode) {
  set_generation(ctx, coord, pname, Argument::vector(mode));
}
void gles1_tex_geniv(gles_context& ctx, GLenum coord, GLenum pname, const GLint* mode) {
  set_generation(ctx, coord, pname, Argument::vector(mode, Int));
}
// The fixed-point forms take the mode as an enumerant, unscaled.
void gles1_tex_genx(gles_context& ctx, GLenum coord, GLenum pname, GLfixed mode) {
  gles1_tex_geni(ctx, coord, pname, mode);
}
void gles1_tex_genxv(gles_context& ctx, GLenum coord, GLenum pname, const GLfixed* mode) {
  gles1_tex_geniv(ctx, coord, pname, mode);
}
// Goes through the integer getter, so the mode comes back unscaled, just as gles1_tex_genxv takes
// it.
void gles1_get_tex_genxv(gles_context& ctx, GLenum coord, GLenum pname, GLfixed* out) {
  gles1_get_tex_geniv(ctx, coord, pname, out);
}
void gles1_get_tex_genfv(gles_context& ctx, GLenum coord, GLenum pname, GLfloat* out) {
  get_generation(ctx, coord, pname, out, Float);
}
void gles1_get_tex_geniv(gles_context& ctx, GLenum coord, GLenum pname, GLint* out) {
  get_generation(ctx, coord, pname, out, Int);
}

}  // namespace quor
