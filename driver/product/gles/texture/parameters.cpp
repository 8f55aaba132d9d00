// The parameters of a texture, and of its levels.

#include <algorithm>

#include "gles/texture/image_checks.h"
#include "gles/texture/texture_storage.h"

namespace quor {
namespace {

using ValueType = gles_parameter_values::Type;

// The parameters of GLES 1.x alone.
constexpr GLenum kGenerateMipmap = 0x8191;
constexpr GLenum kCropRect = 0x8B9D;

constexpr gles_error kBadPname = {GL_INVALID_ENUM, Message::BadPname};
constexpr gles_error kBadEnum = {GL_INVALID_ENUM, Message::BadParam};
constexpr gles_error kBadValue = {GL_INVALID_VALUE, Message::BadParam};

// Signed callers rely on the conversion to GLenum: -1 becomes 0xFFFFFFFF and matches no entry of
// the lists here.
bool is_one_of(GLenum value, std::initializer_list<GLenum> values) { return std::ranges::count(values, value) > 0; }

// For GLES 1.x this is a list of what exists. For the other APIs it rules out the two old names
// and lets the rest through, so an unknown name is refused later, where no case handles it.
// GL_TEXTURE_WRAP_R thus stops here under GLES 1.x and passes otherwise.
bool api_has_parameter(const gles_context& ctx, GLenum pname) {
  bool is_gles1_only = is_one_of(pname, {kGenerateMipmap, kCropRect});
  if (ctx.api != ApiKind::Gles1) return !is_gles1_only;
  return is_gles1_only ||
         is_one_of(pname, {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T,
                           GL_TEXTURE_MAX_ANISOTROPY_EXT, GL_TEXTURE_PROTECTED_EXT, GL_TEXTURE_IMMUTABLE_FORMAT,
                           GL_TEXTURE_UNNORMALIZED_COORDINATES_OXU, GL_REQUIRED_TEXTURE_IMAGE_UNITS_OES});
}

// What some targets refuse.
gles_error gles_validate_tex_parameter(SamplerTarget target, GLenum pname, GLint value) {
  // The crop rectangle is checked before the level count, since a cube map can have several levels
  // and would return early below.
  if (pname == kCropRect && target == SamplerTarget::CubeMap) return kBadEnum;
  if (pname == kGenerateMipmap && target == SamplerTarget::External) return {GL_INVALID_ENUM, Message::BadTarget};
  // Targets with several levels accept what remains. Below are the single-level ones, where a base
  // level other than 0 is an invalid operation, not a bad value.
  if (gles_texture_traits(target).levels > 1) return {};
  if (pname == GL_TEXTURE_BASE_LEVEL && value != 0) return {GL_INVALID_OPERATION, Message::BadParam};
  bool is_wrap = is_one_of(pname, {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R});
  if (target == SamplerTarget::External) {
    // External textures have sampler state, but a narrow one: GL_LINEAR passes as the minifying
    // filter, while GL_LINEAR_MIPMAP_LINEAR there or GL_REPEAT as a wrap mode gives
    // GL_INVALID_ENUM.
    bool asks_for_mipmaps = pname == GL_TEXTURE_MIN_FILTER && !is_one_of(value, {GL_NEAREST, GL_LINEAR});
    return asks_for_mipmaps || (is_wrap && value != GL_CLAMP_TO_EDGE) ? kBadEnum : gles_error{};
  }
  // The other single-level targets take no sampler state, so the name itself is refused whatever
  // its value.
  bool is_sampler_state =
      is_wrap || is_one_of(pname, {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_MIN_LOD, GL_TEXTURE_MAX_LOD,
                                   GL_TEXTURE_COMPARE_MODE, GL_TEXTURE_COMPARE_FUNC, GL_TEXTURE_BORDER_COLOR});
  return is_sampler_state ? kBadPname : gles_error{};
}

}  // namespace

// On an error params stays as it was, which holds for the setters below too. GL_ZERO and GL_ONE
// stand for constants instead of a channel of the texture.
gles_error gles_texture_set_swizzle(gles_texture_params& params, unsigned component, GLenum value) {
  if (!is_one_of(value, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, GL_ZERO, GL_ONE})) return kBadEnum;
  params.swizzle[component] = value;
  return {};
}

GLenum gles_texture_get_swizzle(const gles_texture_params& params, unsigned component) {
  return params.swizzle[component];
}

gles_error gles_texture_set_depth_stencil_mode(gles_texture_params& params, GLenum value) {
  if (!is_one_of(value, {GL_DEPTH_COMPONENT, GL_STENCIL_INDEX})) return kBadEnum;
  params.depth_stencil_mode = value;
  return {};
}

GLenum gles_texture_get_depth_stencil_mode(const gles_texture_params& params) { return params.depth_stencil_mode; }

gles_error gles_set_generate_mipmap(gles_texture_params& params, GLint value) {
  if (!is_one_of(value, {GL_FALSE, GL_TRUE})) return kBadEnum;
  params.generates_mipmaps = value;
  return {};
}

// Negative values are refused before they are stored. Others are taken without regard to the
// levels that exist or to max_level, so a base level above the maximum is stored as it is.
gles_error gles_set_base_level(gles_texture_params& params, GLint value) {
  if (value < 0) return kBadValue;
  params.base_level = value;
  return {};
}

gles_error gles_set_max_level(gles_texture_params& params, GLint value) {
  if (value < 0) return kBadValue;
  params.max_level = value;
  return {};
}

gles_error gles_set_astc_decode_precision(gles_texture_params& params, GLenum value) {
  if (!is_one_of(value, {GL_RGBA16F, GL_RGBA8, GL_RGB9_E5})) return kBadEnum;
  params.astc_decode_precision = value;
  return {};
}

namespace {

// set_parameter runs this twice, first on a copy of the settings to find errors and then on the
// shared object, where the result is ignored. Errors must therefore depend on nothing but pname,
// values and ctx: a check against what params already holds could pass on the copy and fail on the
// object.
gles_error apply(const gles_context& ctx, gles_texture_params& params, GLenum pname, gles_parameter_values values) {
  GLint value = values.as_int();
  switch (pname) {
    case GL_TEXTURE_BASE_LEVEL: return gles_set_base_level(params, value);
    case GL_TEXTURE_MAX_LEVEL: return gles_set_max_level(params, value);
    case GL_TEXTURE_SWIZZLE_R:
    case GL_TEXTURE_SWIZZLE_G:
    case GL_TEXTURE_SWIZZLE_B:
    case GL_TEXTURE_SWIZZLE_A: return gles_texture_set_swizzle(params, gles_swizzle_component(pname), value);
    case GL_DEPTH_STENCIL_TEXTURE_MODE: return gles_texture_set_depth_stencil_mode(params, value);
    case GL_TEXTURE_ASTC_DECODE_PRECISION_EXT: return gles_set_astc_decode_precision(params, value);
    case GL_TEXTURE_PROTECTED_EXT:
      if (!is_one_of(value, {GL_FALSE, GL_TRUE})) return kBadValue;
      // Without protected content in the options, GL_TRUE raises no error but is stored as false,
      // and a query reads back 0.
      params.is_protected = ctx.options.protected_content && value;
      return {};
    case kGenerateMipmap: return gles_set_generate_mipmap(params, value);
    case kCropRect:
      // The rectangle takes crop_rect.size() values, while the scalar entry points pass the
      // address of a single one, so reading on would run past it.
      if (!values.is_vector) return kBadPname;
      gles_convert_values(params.crop_rect.data(), gles_value_type::Int, values.values, values.value_type(),
                          params.crop_rect.size());
      return {};
    // Names not handled above, unknown ones included, go to the sampler state, whose answer is
    // returned as it is.
    default: return gles_sampler_params_set(params.sampler, pname, values);
  }
}

// Up to date. Null after raising an error.
gles_context_texture* texture_for_parameters(gles_context& ctx, GLenum target) {
  std::optional<gles_texture_address> address = gles_require_texture_target(ctx, target, TargetUse::Parameters);
  gles_context_texture* texture = address ? &gles_bound_texture(ctx, address->target) : nullptr;
  // The context's copy of the texture is brought up to date before it is handed out, so
  // set_parameter compares with, and get_parameter reads, current settings.
  return texture && gles_texture_sync_if_stale(*texture) ? texture : nullptr;
}

void set_parameter(gles_context& ctx, GLenum target, GLenum pname, gles_parameter_values values) {
  if (!values.values) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  gles_context_texture* texture = texture_for_parameters(ctx, target);
  if (!texture) return;
  // The parameter is tried on a copy first, so a refused one leaves the texture untouched and
  // starts no change.
  gles_texture_params params = texture->params;
  // The name is checked against the API before the target gets a say: the crop rectangle on a cube
  // map is GL_INVALID_ENUM with BadPname in GLES 3, and with BadParam in GLES 1.x.
  gles_error error =
      api_has_parameter(ctx, pname) ? gles_validate_tex_parameter(texture->target, pname, values.as_int()) : kBadPname;
  if (error.code == GL_NO_ERROR) error = apply(ctx, params, pname, values);
  if (error.code != GL_NO_ERROR) return gles_set_error(ctx, error.code, error.message);
  // Setting a value that is already in place ends here, without a call to gles_texture_change.
  if (params == texture->params) return;
  auto change = [&](gles_texture& object) {
    // One parameter is replayed, instead of storing the whole copy, so that the object's other
    // settings are left alone.
    apply(ctx, object.settings.params, pname, values);
    return Result::Ok;
  };
  gles_check(ctx, gles_texture_change(*texture, std::cref(change)));
}

// The read side of apply, plus names that apply has no case for, such as the number of immutable
// levels. An empty result means an unknown name.
std::optional<gles_state_value> texture_parameter(const gles_context_texture& texture, GLenum pname) {
  switch (pname) {
    case GL_TEXTURE_BASE_LEVEL: return texture.params.base_level;
    case GL_TEXTURE_MAX_LEVEL: return texture.params.max_level;
    case GL_TEXTURE_SWIZZLE_R:
    case GL_TEXTURE_SWIZZLE_G:
    case GL_TEXTURE_SWIZZLE_B:
    case GL_TEXTURE_SWIZZLE_A: return gles_texture_get_swizzle(texture.params, gles_swizzle_component(pname));
    case GL_DEPTH_STENCIL_TEXTURE_MODE: return gles_texture_get_depth_stencil_mode(texture.params);
    case GL_TEXTURE_ASTC_DECODE_PRECISION_EXT: return texture.params.astc_decode_precision;
    case GL_TEXTURE_PROTECTED_EXT: return texture.params.is_protected;
    case kGenerateMipmap: return texture.params.generates_mipmaps;
    case kCropRect: return texture.params.crop_rect;
    case GL_TEXTURE_IMMUTABLE_FORMAT: return texture.is_immutable();
    case GL_TEXTURE_IMMUTABLE_LEVELS: return texture.immutable_levels;
    case GL_REQUIRED_TEXTURE_IMAGE_UNITS_OES: return 1;
    case GL_IMAGE_FORMAT_COMPATIBILITY_TYPE: return GL_IMAGE_FORMAT_COMPATIBILITY_BY_SIZE;
    default: return std::nullopt;
  }
}

void get_parameter(gles_context& ctx, GLenum target, GLenum pname, void* out, ValueType type) {
  if (!out) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  gles_context_texture* texture = texture_for_parameters(ctx, target);
  if (!texture) return;
  if (!api_has_parameter(ctx, pname)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  // True means that the sampler state knew the name and has written the output; the texture's own
  // parameters are tried after it.
  if (gles_sampler_params_get(texture->params.sampler, pname, out, type)) return;
  std::optional<gles_state_value> value = texture_parameter(*texture, pname);
  if (!value) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  value->deliver(out, gles_parameter_values{out, type}.value_type());
}

std::optional<GLint> level_parameter(const gles_context_texture& texture, uint32_t level, uint32_t face, GLenum pname) {
  constexpr GLint kSharedExponentBits = 5;
  // A level without an image reads as this default, so a query of it raises no error. The internal
  // format and the fixed sample locations are set apart below: they read as GL_RGBA and true, the
  // initial values that GLES names.
  static const gles_image_spec kUndefined;
  const gles_image_holder* defined = texture.image(level, face);
  const gles_image_spec& image = defined ? *defined : kUndefined;
  auto bits = [&](FormatComponent component) { return gles_format_component_bits(image.format, component); };
  auto type = [&](FormatComponent component) {
    return gles_component_class_enum(gles_format_channel_class(image.format, component));
  };
  switch (pname) {
    // A crop replaces the width and height of the stored image at whatever level is asked for; the
    // depth below ignores it.
    case GL_TEXTURE_WIDTH: return texture.crop ? texture.crop->width : image.size.width;
    case GL_TEXTURE_HEIGHT: return texture.crop ? texture.crop->height : image.size.height;
    case GL_TEXTURE_DEPTH:
      return !defined || texture.target == SamplerTarget::CubeMap ? image.size.depth : texture.depth_at(level);
    case GL_TEXTURE_INTERNAL_FORMAT: return defined ? image.format.row().internal_format : GL_RGBA;
    case GL_TEXTURE_RED_SIZE: return bits(FormatComponent::Red);
    case GL_TEXTURE_GREEN_SIZE: return bits(FormatComponent::Green);
    case GL_TEXTURE_BLUE_SIZE: return bits(FormatComponent::Blue);
    case GL_TEXTURE_ALPHA_SIZE: return bits(FormatComponent::Alpha);
    case GL_TEXTURE_DEPTH_SIZE: return bits(FormatComponent::Depth);
    case GL_TEXTURE_STENCIL_SIZE: return bits(FormatComponent::Stencil);
    // The three colours of RGB9_E5 share one exponent: 9 + 9 + 9 bits and these 5 make up the
    // 32-bit texel. Other formats report 0.
    case GL_TEXTURE_SHARED_SIZE: return image.format.code == FormatCode::Rgb9E5 ? kSharedExponentBits : 0;
    case GL_TEXTURE_RED_TYPE: return type(FormatComponent::Red);
    case GL_TEXTURE_GREEN_TYPE: return type(FormatComponent::Green);
    case GL_TEXTURE_BLUE_TYPE: return type(FormatComponent::Blue);
    case GL_TEXTURE_ALPHA_TYPE: return type(FormatComponent::Alpha);
    case GL_TEXTURE_DEPTH_TYPE: return type(FormatComponent::Depth);
    case GL_TEXTURE_COMPRESSED: return image.format.has(FormatFlag::Compressed);
    case GL_TEXTURE_SAMPLES: return image.samples;
    case GL_TEXTURE_FIXED_SAMPLE_LOCATIONS: return !defined || texture.fixed_sample_locations;
    case GL_TEXTURE_BUFFER_DATA_STORE_BINDING: return gles_binding_name(texture.buffer);
    case GL_TEXTURE_BUFFER_OFFSET: return texture.buffer_offset;
    case GL_TEXTURE_BUFFER_SIZE: return gles_texture_buffer_size(texture);
    default: return std::nullopt;
  }
}

void get_level_parameter(gles_context& ctx, GLenum target, GLint level, GLenum pname, void* out, gles_value_type type) {
  // A single face is needed to pick an image, so GL_TEXTURE_CUBE_MAP itself is taken out of the
  // accepted targets while its faces are let in.
  Flags<TargetUse> use = (TargetUse::Binding | TargetUse::CubeFace).set(TargetUse::Cube, false);
  std::optional<gles_texture_address> address = gles_require_texture_target(ctx, target, use);
  // The level is still signed here and becomes uint32_t in level_parameter, so a negative one has
  // to be stopped by this check.
  if (!address || !gles_check_level(ctx, address->target, level)) return;
  gles_context_texture& texture = gles_bound_texture(ctx, address->target);
  if (!(texture.target == SamplerTarget::Buffer ? gles_texture_buffer_sync_for_draw(texture)
                                                : gles_texture_sync_if_stale(texture)))
    return;
  std::optional<GLint> value = level_parameter(texture, level, address->face, pname);
  // With both a bad name and a null pointer the name wins here, as GL_INVALID_ENUM; get_parameter
  // looks at the pointer first.
  if (!value) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  if (!out) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  gles_state_value(*value).deliver(out, type);
}

}  // namespace

// The false marks a single value, which makes apply refuse the crop rectangle.
void gles_tex_parameteri(gles_context& ctx, GLenum target, GLenum pname, GLint value) {
  set_parameter(ctx, target, pname, {&value, ValueType::Int, false});
}

void gles_tex_parameterf(gles_context& ctx, GLenum target, GLenum pname, GLfloat value) {
  set_parameter(ctx, target, pname, {&value, ValueType::Float, false});
}

void gles_tex_parameteriv(gles_context& ctx, GLenum target, GLenum pname, const GLint* values) {
  set_parameter(ctx, target, pname, {values, ValueType::Int});
}

void gles_tex_parameterfv(gles_context& ctx, GLenum target, GLenum pname, const GLfloat* values) {
  set_parameter(ctx, target, pname, {values, ValueType::Float});
}

// Enums come through the fixed-point call as plain integers. GL_LINEAR, 9729, read as 16.16 would
// be about 0.15 and its meaning would be lost. The crop rectangle holds numbers, so 65536 there
// means 1.
void gles_tex_parameterxv(gles_context& ctx, GLenum target, GLenum pname, const GLfixed* values) {
  set_parameter(ctx, target, pname, {values, pname == kCropRect ? ValueType::Fixed : ValueType::Int});
}

void gles_tex_parameter_iiv(gles_context& ctx, GLenum target, GLenum pname, const GLint* values) {
  set_parameter(ctx, target, pname, {values, ValueType::PureInteger});
}

void gles_tex_parameter_iuiv(gles_context& ctx, GLenum target, GLenum pname, const GLuint* values) {
  set_parameter(ctx, target, pname, {values, ValueType::PureUnsigned});
}

void gles_get_tex_parameteriv(gles_context& ctx, GLenum target, GLenum pname, GLint* out) {
  get_parameter(ctx, target, pname, out, ValueType::Int);
}

void gles_get_tex_parameterfv(gles_context& ctx, GLenum target, GLenum pname, GLfloat* out) {
  get_parameter(ctx, target, pname, out, ValueType::Float);
}

void gles_get_tex_parameterxv(gles_context& ctx, GLenum target, GLenum pname, GLfixed* out) {
  get_parameter(ctx, target, pname, out, pname == kCropRect ? ValueType::Fixed : ValueType::Int);
}

void gles_get_tex_parameter_iiv(gles_context& ctx, GLenum target, GLenum pname, GLint* out) {
  get_parameter(ctx, target, pname, out, ValueType::PureInteger);
}

void gles_get_tex_parameter_iuiv(gles_context& ctx, GLenum target, GLenum pname, GLuint* out) {
  get_parameter(ctx, target, pname, out, ValueType::PureUnsigned);
}

void gles_get_tex_level_parameteriv(gles_context& ctx, GLenum target, GLint level, GLenum pname, GLint* out) {
  get_level_parameter(ctx, target, level, pname, out, gles_value_type::Int);
}

// A level value is a GLint inside and is converted to GLfloat on the way out.
void gles_get_tex_level_parameterfv(gles_context& ctx, GLenum target, GLint level, GLenum pname, GLfloat* out) {
  get_level_parameter(ctx, target, level, pname, out, gles_value_type::Float);
}

}  // namespace quor
