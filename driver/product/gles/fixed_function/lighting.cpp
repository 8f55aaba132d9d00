// Lights, the material and the light model.

#include "gles/fixed_function/state.h"

namespace quor {
namespace {

using Argument = gles1_argument;
using Value = gles_state_value;
using enum gles_value_type;

constexpr float kMaxExponent = 128;
constexpr float kMaxSpotCutoff = 90;

// Lights and the material have the same four. Null for any other name.
template <typename Owner>
cmath_vec4* color_of(Owner& owner, GLenum pname) {
  switch (pname) {
    case GL_AMBIENT: return &owner.ambient;
    case GL_DIFFUSE: return &owner.diffuse;
    case GL_SPECULAR: return &owner.specular;
    case GL_EMISSION: return &owner.emission;
    default: return nullptr;
  }
}

float* scalar_of(gles1_light& light, GLenum pname) {
  if (pname >= GL_CONSTANT_ATTENUATION && pname <= GL_QUADRATIC_ATTENUATION)
    return &light.attenuation[pname - GL_CONSTANT_ATTENUATION];
  return pname == GL_SPOT_EXPONENT ? &light.spot_exponent : pname == GL_SPOT_CUTOFF ? &light.spot_cutoff : nullptr;
}

// The checks give false or null after raising an error.

bool check_scalar(gles_context& ctx, GLenum pname, float value) {
  auto require = [&ctx](bool valid, Message message) { return valid || gles_refuse(ctx, GL_INVALID_VALUE, message); };
  if (pname == GL_SPOT_EXPONENT || pname == GL_SHININESS)
    return require(value >= 0 && value <= kMaxExponent, Message::BadExponent);
  if (pname == GL_SPOT_CUTOFF)
    return require((value >= 0 && value <= kMaxSpotCutoff) || value == kNoSpotCutoff, Message::BadCutoff);
  return require(value >= 0, Message::NegativeAttenuation);
}

gles1_light* find_light(gles_context& ctx, GLenum name) {
  if (name - GL_LIGHT0 >= gles1_limits::kLights)
    return gles_refuse<gles1_light*>(ctx, GL_INVALID_ENUM, Message::LightIndexOutOfRange);
  return &ctx.fixed_function->lighting.lights[name - GL_LIGHT0];
}

void set_light(gles_context& ctx, GLenum name, GLenum pname, const Argument& argument) {
  gles1_light* light = argument.check(ctx) ? find_light(ctx, name) : nullptr;
  if (!light) return;
  const cmath_mat4& modelview = ctx.fixed_function->matrices.modelview.top();
  if (float* scalar = scalar_of(*light, pname)) {
    if (check_scalar(ctx, pname, argument.real())) *scalar = argument.real();
  } else if (argument.is_vector() && color_of(*light, pname)) {
    *color_of(*light, pname) = argument.reals<4>();
  } else if (argument.is_vector() && pname == GL_POSITION) {
    light->position = cmath_mat4_transform_vec4(modelview, argument.reals<4>());
  } else if (argument.is_vector() && pname == GL_SPOT_DIRECTION) {
    light->spot_direction = cmath_mat4_transform_vec3(modelview, argument.reals<3>());
    light->unit_spot_direction = cmath_vec3_to_unit(light->spot_direction);
  } else {
    gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  }
}

Value get_light(gles_context& ctx, GLenum name, GLenum pname) {
  gles1_light* light = find_light(ctx, name);
  if (!light) return {};
  if (const float* scalar = scalar_of(*light, pname)) return *scalar;
  if (const cmath_vec4* color = color_of(*light, pname)) return *color;
  if (pname == GL_POSITION) return light->position;
  return pname == GL_SPOT_DIRECTION ? light->spot_direction
                                    : gles_refuse<Value>(ctx, GL_INVALID_ENUM, Message::BadPname);
}

void set_material(gles_context& ctx, GLenum face, GLenum pname, const Argument& argument) {
  if (!argument.check(ctx)) return;
  if (face != GL_FRONT_AND_BACK) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadFace);
  gles1_lighting& material = ctx.fixed_function->lighting;
  if (pname == GL_SHININESS) {
    if (check_scalar(ctx, pname, argument.real())) material.shininess = argument.real();
  } else if (argument.is_vector() && color_of(material, pname)) {
    *color_of(material, pname) = argument.reals<4>();
  } else if (argument.is_vector() && pname == GL_AMBIENT_AND_DIFFUSE) {
    material.ambient = material.diffuse = argument.reals<4>();
  } else {
    gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  }
}

Value get_material(gles_context& ctx, GLenum face, GLenum pname) {
  gles1_ff_state& state = *ctx.fixed_function;
  if (face != GL_FRONT && face != GL_BACK) return gles_refuse<Value>(ctx, GL_INVALID_ENUM, Message::BadFace);
  if (state.color_material && (pname == GL_AMBIENT || pname == GL_DIFFUSE))
    return gles1_get_current_attrib(ctx, gles1_attribute::kColor);
  if (const cmath_vec4* color = color_of(state.lighting, pname)) return *color;
  return pname == GL_SHININESS ? state.lighting.shininess : gles_refuse<Value>(ctx, GL_INVALID_ENUM, Message::BadPname);
}

void set_light_model(gles_context& ctx, GLenum pname, const Argument& argument) {
  if (!argument.check(ctx)) return;
  if (pname == GL_LIGHT_MODEL_TWO_SIDE) {
    ctx.fixed_function->two_sided = argument.real() != 0;
  } else if (argument.is_vector() && pname == GL_LIGHT_MODEL_AMBIENT) {
    ctx.fixed_function->lighting.scene_ambient = argument.reals<4>();
  } else {
    gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  }
}

}  // namespace

void gles1_lighting_defaults(gles1_ff_state& state) {
  state.two_sided = false;
  const uint32_t enabled = state.lighting.enabled_lights;
  state.lighting = {};
  state.lighting.enabled_lights = enabled;
  gles1_light& first = state.lighting.lights[0];
  first.diffuse = first.specular = {1, 1, 1, 1};
}

void gles1_lightf(gles_context& ctx, GLenum light, GLenum pname, GLfloat value) {
  set_light(ctx, light, pname, Argument::scalar(value));
}
void gles1_lightx(gles_context& ctx, GLenum light, GLenum pname, GLfixed value) {
  set_light(ctx, light, pname, Argument::scalar(value, Fixed));
}
void gles1_lightfv(gles_context& ctx, GLenum light, GLenum pname, const GLfloat* values) {
  set_light(ctx, light, pname, Argument::vector(values));
}
void gles1_lightxv(gles_context& ctx, GLenum light, GLenum pname, const GLfixed* values) {
  set_light(ctx, light, pname, Argument::vector(values, Fixed));
}
void gles1_get_lightfv(gles_context& ctx, GLenum light, GLenum pname, GLfloat* out) {
  gles1_answer(ctx, out, Float, [&] { return get_light(ctx, light, pname); });
}
void gles1_get_lightxv(gles_context& ctx, GLenum light, GLenum pname, GLfixed* out) {
  gles1_answer(ctx, out, Fixed, [&] { return get_light(ctx, light, pname); });
}

void gles1_materialf(gles_context& ctx, GLenum face, GLenum pname, GLfloat value) {
  set_material(ctx, face, pname, Argument::scalar(value));
}
void gles1_materialx(gles_context& ctx, GLenum face, GLenum pname, GLfixed value) {
  set_material(ctx, face, pname, Argument::scalar(value, Fixed));
}
void gles1_materialfv(gles_context& ctx, GLenum face, GLenum pname, const GLfloat* values) {
  set_material(ctx, face, pname, Argument::vector(values));
}
void gles1_materialxv(gles_context& ctx, GLenum face, GLenum pname, const GLfixed* values) {
  set_material(ctx, face, pname, Argument::vector(values, Fixed));
}
void gles1_get_materialfv(gles_context& ctx, GLenum face, GLenum pname, GLfloat* out) {
  gles1_answer(ctx, out, Float, [&] { return get_material(ctx, face, pname); });
}
void gles1_get_materialxv(gles_context& ctx, GLenum face, GLenum pname, GLfixed* out) {
  gles1_answer(ctx, out, Fixed, [&] { return get_material(ctx, face, pname); });
}

void gles1_light_modelf(gles_context& ctx, GLenum pname, GLfloat value) {
  set_light_model(ctx, pname, Argument::scalar(value));
}
void gles1_light_modelx(gles_context& ctx, GLenum pname, GLfixed value) {
  set_light_model(ctx, pname, Argument::scalar(value, Fixed));
}
void gles1_light_modelfv(gles_context& ctx, GLenum pname, const GLfloat* values) {
  set_light_model(ctx, pname, Argument::vector(values));
}
void gles1_light_modelxv(gles_context& ctx, GLenum pname, const GLfixed* values) {
  set_light_model(ctx, pname, Argument::vector(values, Fixed));
}

}  // namespace quor
