// Sampling parameters, which textures and sampler objects both have, and the sampler objects.
#pragma once

#include "gles/context/context.h"
#include "gles/context/state/state_value.h"
#include "gpu/descriptors/texture.h"

namespace quor {

// What a glTexParameter or glSamplerParameter call gives, or where a glGet*Parameter call wants its answer.
struct gles_parameter_values {
  // The pure ones, of glTexParameterIiv and glTexParameterIuiv, leave a border colour unconverted.
  enum class Type : uint8_t { Int, Float, Fixed, PureInteger, PureUnsigned };

  // Of the first value.
  GLint as_int() const;
  GLfloat as_float() const;
  gles_value_type value_type() const {
    return type == Type::Float   ? gles_value_type::Float
           : type == Type::Fixed ? gles_value_type::Fixed
                                 : gles_value_type::Int;
  }

  const void* values;
  Type type;
  bool is_vector = true;
};

// The border colour as the application gave it, for the queries, and as the texture unit reads it: floats, or the
// integers of a pure-integer call.
// Red, green, blue and alpha, each a 32-bit float or integer.
using gles_border_words = std::array<uint32_t, 4>;

struct gles_border_color {
  bool operator==(const gles_border_color&) const = default;

  gles_border_words query = {};
  gles_border_words descriptor = {};
  gles_parameter_values::Type type = gles_parameter_values::Type::Float;  // Of `query`.
};

struct gles_sampler_params {
  bool uses_mipmaps() const { return min_filter != GL_NEAREST && min_filter != GL_LINEAR; }
  bool filters() const {
    return mag_filter != GL_NEAREST || (min_filter != GL_NEAREST && min_filter != GL_NEAREST_MIPMAP_NEAREST);
  }
  bool uses_border() const {
    return wrap_s == GL_CLAMP_TO_BORDER || wrap_t == GL_CLAMP_TO_BORDER || wrap_r == GL_CLAMP_TO_BORDER;
  }
  bool compares() const { return compare_mode == GL_COMPARE_REF_TO_TEXTURE; }
  bool operator==(const gles_sampler_params&) const = default;

  GLenum min_filter = GL_NEAREST_MIPMAP_LINEAR;
  GLenum mag_filter = GL_LINEAR;
  GLenum wrap_s = GL_REPEAT, wrap_t = GL_REPEAT, wrap_r = GL_REPEAT;
  GLenum compare_mode = GL_NONE;
  GLenum compare_func = GL_LEQUAL;
  GLenum srgb_decode = GL_DECODE_EXT;
  bool unnormalized_coordinates = false;
  float min_lod = -1000, max_lod = 1000;
  float max_anisotropy = 1;
  gles_border_color border_color;
};

// An error whose code is GL_NO_ERROR when the parameter was set; GL_INVALID_ENUM with Message::BadPname when it is not
// one of these.
gles_error gles_sampler_params_set(gles_sampler_params& params, GLenum pname, gles_parameter_values values);
// False for a parameter that is not one of these.
bool gles_sampler_params_get(const gles_sampler_params& params, GLenum pname, void* out,
                             gles_parameter_values::Type type);
// The border colour is left to the draw, since it depends on the texture's format.
gpu::SamplerDescriptor gles_sampler_state_init_descriptor(const gles_sampler_params& params);
// A border colour's four 32-bit values, from the application's memory or into it; the two may overlap.
void gles_copy_four_values(const void* source, void* destination);

// From the share group's pool.
struct gles_sampler final : gles_object {
  using gles_object::gles_object;
  void destroy() override;

  gles_sampler_params params;
};

// From the context's pool.
struct gles_context_sampler final : gles_context_object {
  using gles_context_object::gles_context_object;
  void destroy() override;

  gles_sampler_params params;
  gpu::SamplerDescriptor descriptor;
};

struct gles_sampler_state {
  cmem_pool records;  // First, so that it outlives the records bound below.
  gles_ns_cache cache;
  std::array<RefPtr<gles_context_sampler>, gles_limits::kTextureUnits> bound;
};

// Catches up with the object.
void gles_context_sampler_refresh(gles_context_sampler& sampler);
// The same, always, with the object's mutex held.
void gles_context_sampler_refresh_locked(gles_context_sampler& sampler);

}  // namespace quor
