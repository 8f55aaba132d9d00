/*
 * Checks and stores sampling parameters, answers queries about them and packs them into a sampler
 * descriptor. Enumerated parameters go through one table that the setter and the getter share,
 * while the numeric ones and the border colour have a case in each function's switch. The
 * descriptor encoders check nothing themselves: they rely on the setter having refused bad values,
 * so a field filled some other way must obey the same limits. The border colour is kept twice, as
 * given and as the texture unit reads it, and stays out of the descriptor built here.
 */
#include <algorithm>
#include <cmath>

#include "gles/texture/sampler.h"

namespace quor {

void gles_copy_four_values(const void* source, void* destination) {
  // Sixteen bytes move as raw bits, so floats and integers pass through unchanged. It has to be
  // memmove, as memcpy does not allow the two ranges to overlap.
  std::memmove(destination, source, sizeof(gles_border_words));
}

namespace {

using gpu::SamplerDescriptor;
using ValueType = gles_parameter_values::Type;

constexpr GLenum kMagFilters[] = {GL_NEAREST, GL_LINEAR};
constexpr GLenum kMinFilters[] = {GL_NEAREST,
                                  GL_LINEAR,
                                  GL_NEAREST_MIPMAP_NEAREST,
                                  GL_LINEAR_MIPMAP_NEAREST,
                                  GL_NEAREST_MIPMAP_LINEAR,
                                  GL_LINEAR_MIPMAP_LINEAR};
constexpr GLenum kWraps[] = {GL_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_MIRRORED_REPEAT};
constexpr GLenum kCompareModes[] = {GL_NONE, GL_COMPARE_REF_TO_TEXTURE};
constexpr GLenum kCompareFunctions[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                        GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
constexpr GLenum kSrgbDecodes[] = {GL_DECODE_EXT, GL_SKIP_DECODE_EXT};

// Ties a parameter name to the member that holds it and to the values that member may take. A new
// row makes a parameter both settable and readable; its encoding into the descriptor is separate
// work.
struct EnumParameter {
  GLenum pname;
  GLenum gles_sampler_params::*field;
  std::span<const GLenum> values;
};

const EnumParameter* find_enum_parameter(GLenum pname) {
  static constexpr EnumParameter kParameters[] = {
      {GL_TEXTURE_MIN_FILTER, &gles_sampler_params::min_filter, kMinFilters},
      {GL_TEXTURE_MAG_FILTER, &gles_sampler_params::mag_filter, kMagFilters},
      {GL_TEXTURE_WRAP_S, &gles_sampler_params::wrap_s, kWraps},
      {GL_TEXTURE_WRAP_T, &gles_sampler_params::wrap_t, kWraps},
      {GL_TEXTURE_WRAP_R, &gles_sampler_params::wrap_r, kWraps},
      {GL_TEXTURE_COMPARE_MODE, &gles_sampler_params::compare_mode, kCompareModes},
      {GL_TEXTURE_COMPARE_FUNC, &gles_sampler_params::compare_func, kCompareFunctions},
      {GL_TEXTURE_SRGB_DECODE_EXT, &gles_sampler_params::srgb_decode, kSrgbDecodes},
  };
  const EnumParameter* found = std::ranges::find(kParameters, pname, &EnumParameter::pname);
  // A miss is not yet an error: null sends the setter and the getter on to their own switches.
  return found == std::end(kParameters) ? nullptr : found;
}

gpu::WrapMode wrap_mode(GLenum wrap) {
  switch (wrap) {
    case GL_CLAMP_TO_EDGE: return gpu::WrapMode::ClampToEdge;
    case GL_CLAMP_TO_BORDER: return gpu::WrapMode::ClampToBorder;
    case GL_MIRRORED_REPEAT: return gpu::WrapMode::MirroredRepeat;
    // GL_REPEAT lands here, being the one value of kWraps without a case above.
    default: return gpu::WrapMode::Repeat;
  }
}

// Chooses only how levels are blended; filtering inside a level is a separate descriptor field.
// GL_LINEAR_MIPMAP_LINEAR gives Linear, or AnisotropicLinear once the anisotropy is above 1,
// whereas the two MIPMAP_NEAREST filters ignore anisotropy.
gpu::MipmapMode mipmap_mode(GLenum min_filter, bool is_anisotropic) {
  if (min_filter == GL_NEAREST || min_filter == GL_LINEAR) return gpu::MipmapMode::None;
  if (min_filter == GL_NEAREST_MIPMAP_NEAREST || min_filter == GL_LINEAR_MIPMAP_NEAREST)
    return gpu::MipmapMode::Nearest;
  return is_anisotropic ? gpu::MipmapMode::AnisotropicLinear : gpu::MipmapMode::Linear;
}

uint16_t lod_field(float lod) {
  // Adding a half makes the conversion to an integer round to nearest. The cap is applied while
  // the value is still a float, before it could overflow 16 bits, and the test sends negative
  // values and NaN to 0. The default minimum of -1000 therefore becomes 0.
  return lod > 0 ? std::min<float>(lod * gpu::kLodOne + 0.5f, SamplerDescriptor::kLargestLod) : 0;
}

// The encoders write one parameter, already checked, into the descriptor.

void gles_sampler_set_wrap_s(SamplerDescriptor& descriptor, GLenum wrap) {
  descriptor.set(SamplerDescriptor::kWrapS, wrap_mode(wrap));
}

void gles_sampler_set_wrap_t(SamplerDescriptor& descriptor, GLenum wrap) {
  descriptor.set(SamplerDescriptor::kWrapT, wrap_mode(wrap));
}

void gles_sampler_set_wrap_r(SamplerDescriptor& descriptor, GLenum wrap) {
  descriptor.set(SamplerDescriptor::kWrapR, wrap_mode(wrap));
}

void gles_sampler_set_mag_filter(SamplerDescriptor& descriptor, GLenum filter) {
  descriptor.set(SamplerDescriptor::kMagnifyNearest, filter == GL_NEAREST);
}

// Anisotropic filtering between levels also biases the level of detail by a quarter.
void gles_sampler_set_min_filter(SamplerDescriptor& descriptor, GLenum filter, bool is_anisotropic) {
  constexpr int16_t kAnisotropicLodBias = gpu::kLodOne / 4;
  const gpu::MipmapMode mode = mipmap_mode(filter, is_anisotropic);
  // The filter inside a level is the first half of the GL name: the default
  // GL_NEAREST_MIPMAP_LINEAR sets this flag and still blends linearly between levels.
  const bool minifies_nearest =
      filter == GL_NEAREST || filter == GL_NEAREST_MIPMAP_NEAREST || filter == GL_NEAREST_MIPMAP_LINEAR;
  descriptor.set(SamplerDescriptor::kMinifyNearest, minifies_nearest)
      .set(SamplerDescriptor::kMipmapMode, mode)
      .set(SamplerDescriptor::kLodBias, mode == gpu::MipmapMode::AnisotropicLinear ? kAnisotropicLodBias : 0);
}

void gles_sampler_set_compare_func(SamplerDescriptor& descriptor, GLenum function) {
  // The eight comparison functions have consecutive GL values starting at GL_NEVER, so the
  // subtraction yields 0 to 7; GL_LEQUAL, 0x0203, becomes 3.
  descriptor.set(SamplerDescriptor::kCompareFunction,
                 gpu::mirrored(static_cast<gpu::CompareFunction>(function - GL_NEVER)));
}

void gles_sampler_set_lod_clamp(SamplerDescriptor& descriptor, const gles_sampler_params& params) {
  // Without mipmaps the application's limits are left out and the range runs from 0 to the largest
  // value.
  uint16_t lowest = params.uses_mipmaps() ? lod_field(params.min_lod) : 0;
  uint16_t highest = params.uses_mipmaps() ? lod_field(params.max_lod) : SamplerDescriptor::kLargestLod;
  if (lowest > highest) lowest = highest = SamplerDescriptor::kLargestLod;
  descriptor.set(SamplerDescriptor::kMinLod, lowest).set(SamplerDescriptor::kMaxLod, highest);
}

// Each writer gives whether any of the four values differed from those stored.
bool store_border_color(gles_border_color& border, const gles_border_words& query, const gles_border_words& descriptor,
                        ValueType type) {
  // The type takes part in the comparison. Four zero words given first as floats and then by a
  // pure-integer call are the same bits, yet they count as a change, because a later query
  // converts according to the type.
  gles_border_color written{query, descriptor, type};
  if (border == written) return false;
  border = written;
  return true;
}

gles_border_words border_words(const void* values) {
  gles_border_words words;
  gles_copy_four_values(values, words.data());
  return words;
}

bool gles_set_border_color_float(gles_border_color& border, const GLfloat* values) {
  gles_border_words words = border_words(values);
  return store_border_color(border, words, words, ValueType::Float);
}

// The queries give back the integers; the texture unit reads them as normalised floats.
bool gles_set_border_color_int_as_float(gles_border_color& border, const GLint* values) {
  std::array<GLfloat, 4> converted;
  // A float holds 24 significant bits, so neighbouring large integers can convert to the same
  // value. Keeping the originals beside the converted words lets an integer query return exactly
  // what was given.
  gles_convert_values(converted.data(), gles_value_type::Float, values, gles_value_type::ScaledInt, converted.size());
  return store_border_color(border, border_words(values), border_words(converted.data()), ValueType::Int);
}

bool gles_set_border_color_int(gles_border_color& border, const GLint* values) {
  gles_border_words words = border_words(values);
  return store_border_color(border, words, words, ValueType::PureInteger);
}

bool gles_set_border_color_uint(gles_border_color& border, const GLuint* values) {
  gles_border_words words = border_words(values);
  return store_border_color(border, words, words, ValueType::PureUnsigned);
}

// Whether the border colour changed.
bool set_border_color(gles_border_color& border, gles_parameter_values values) {
  switch (values.type) {
    case ValueType::Int: return gles_set_border_color_int_as_float(border, static_cast<const GLint*>(values.values));
    case ValueType::PureInteger: return gles_set_border_color_int(border, static_cast<const GLint*>(values.values));
    case ValueType::PureUnsigned: return gles_set_border_color_uint(border, static_cast<const GLuint*>(values.values));
    case ValueType::Float:
    case ValueType::Fixed: break;
  }
  return gles_set_border_color_float(border, static_cast<const GLfloat*>(values.values));
}

}  // namespace

GLint gles_parameter_values::as_int() const {
  // This and as_float() call each other, but only for opposite types: a Float value is read
  // directly by as_float(), any other directly here, so the calls end after one step.
  return type == Type::Float ? gles_float_to_int(as_float()) : *static_cast<const GLint*>(values);
}

GLfloat gles_parameter_values::as_float() const {
  return type == Type::Float ? *static_cast<const GLfloat*>(values) : static_cast<GLfloat>(as_int());
}

gles_error gles_sampler_params_set(gles_sampler_params& params, GLenum pname, gles_parameter_values values) {
  if (const EnumParameter* parameter = find_enum_parameter(pname)) {
    // Enumerants may arrive through the float entry points too: 9729.0 becomes 9729, which is
    // GL_LINEAR. The value is checked before the store, so a refused call leaves the old setting
    // in place.
    GLenum value = values.as_int();
    if (!std::ranges::count(parameter->values, value)) return {GL_INVALID_ENUM, Message::BadParam};
    params.*parameter->field = value;
    return {};
  }
  switch (pname) {
    case GL_TEXTURE_MIN_LOD: params.min_lod = values.as_float(); return {};
    case GL_TEXTURE_MAX_LOD: params.max_lod = values.as_float(); return {};
    case GL_TEXTURE_UNNORMALIZED_COORDINATES_OXU: params.unnormalized_coordinates = values.as_int() != 0; return {};
    case GL_TEXTURE_MAX_ANISOTROPY_EXT:
      // Written as a negated comparison so that NaN is refused along with values below 1. The
      // descriptor stores the anisotropy minus one, which must not go below zero.
      if (!(values.as_float() >= 1)) return {GL_INVALID_VALUE, Message::BadParam};
      // Too large a value is lowered to the limit without an error, and queries then return the
      // lowered value.
      params.max_anisotropy = std::min(values.as_float(), gles_limits::kAnisotropy);
      return {};
    case GL_TEXTURE_BORDER_COLOR:
      // A border colour needs four values, and a scalar call supplies one. Leaving the switch here
      // reports the name as unknown and avoids reading past that one value.
      if (!values.is_vector) break;
      set_border_color(params.border_color, values);
      return {};
    default: break;
  }
  return {GL_INVALID_ENUM, Message::BadPname};
}

bool gles_sampler_params_get(const gles_sampler_params& params, GLenum pname, void* out, ValueType type) {
  auto deliver = [&](const gles_state_value& value) {
    // The temporary gles_parameter_values serves only to translate the query's type through
    // value_type(); nothing is read through its pointer.
    value.deliver(out, gles_parameter_values{out, type}.value_type());
    return true;
  };
  if (const EnumParameter* parameter = find_enum_parameter(pname)) return deliver(params.*parameter->field);
  switch (pname) {
    case GL_TEXTURE_MIN_LOD: return deliver(params.min_lod);
    case GL_TEXTURE_MAX_LOD: return deliver(params.max_lod);
    case GL_TEXTURE_MAX_ANISOTROPY_EXT: return deliver(params.max_anisotropy);
    case GL_TEXTURE_UNNORMALIZED_COORDINATES_OXU: return deliver(params.unnormalized_coordinates);
    case GL_TEXTURE_BORDER_COLOR: {
      const gles_border_color& border = params.border_color;
      // An integer query of a colour that was not set by integers has no stored integers to
      // return, so the descriptor's words are taken as floats and scaled.
      if (type == ValueType::Int && border.type != ValueType::Int)
        return deliver(gles_state_value(std::bit_cast<std::array<float, 4>>(border.descriptor)).scaled());
      // After a glTexParameteriv call, an integer query gets the original integers and a float
      // query the converted floats. For colours set in the other ways both copies hold the same
      // words.
      const gles_border_words& words = type == ValueType::Int ? border.query : border.descriptor;
      gles_copy_four_values(words.data(), out);
      return true;
    }
    default: return false;
  }
}

SamplerDescriptor gles_sampler_state_init_descriptor(const gles_sampler_params& params) {
  // Rounded up, since the field holds whole steps: 2.5 becomes 3, is stored as 2 and selects the
  // anisotropic algorithm, while 1 is stored as 0 and stays isotropic.
  auto anisotropy = static_cast<uint8_t>(std::ceil(params.max_anisotropy));
  SamplerDescriptor descriptor;
  descriptor.set(SamplerDescriptor::kType, gpu::DescriptorType::Sampler)
      .set(SamplerDescriptor::kSeamlessCubeMap, true)
      .set(SamplerDescriptor::kSkipSrgbDecode, params.srgb_decode == GL_SKIP_DECODE_EXT)
      .set(SamplerDescriptor::kNormalizedCoordinates, !params.unnormalized_coordinates)
      .set(SamplerDescriptor::kMaxAnisotropyMinus1, anisotropy - 1)
      .set(SamplerDescriptor::kLodAlgorithm,
           anisotropy > 1 ? gpu::LodAlgorithm::Anisotropic : gpu::LodAlgorithm::Isotropic);
  gles_sampler_set_wrap_s(descriptor, params.wrap_s);
  gles_sampler_set_wrap_t(descriptor, params.wrap_t);
  gles_sampler_set_wrap_r(descriptor, params.wrap_r);
  gles_sampler_set_mag_filter(descriptor, params.mag_filter);
  // The test must match the one that chose the algorithm above, or the mipmap mode and its bias
  // would disagree with it.
  gles_sampler_set_min_filter(descriptor, params.min_filter, anisotropy > 1);
  gles_sampler_set_compare_func(descriptor, params.compare_func);
  gles_sampler_set_lod_clamp(descriptor, params);
  return descriptor;
}

}  // namespace quor
