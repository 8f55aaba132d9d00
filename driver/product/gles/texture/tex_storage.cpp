// Immutable storage.

#include "gles/texture/image_checks.h"
#include "gles/texture/texture_sampling.h"
#include "gles/texture/texture_storage.h"

namespace quor {
namespace {

// The arguments of a storage call after validation. Callers fill it by position, so the order of
// the fields matters, and the defaults describe a single level without multisampling.
struct StorageRequest {
  SamplerTarget target;
  gles_format format;
  cobj_extent size;  // With the layers of an array as its depth.
  uint32_t levels = 1;
  uint16_t samples = 0;
  bool fixed_sample_locations = true;
};

// Runs as the change that `gles_texture_replace_images` makes to the shared object. The records of
// contexts get the result when they next sync.
Result gles_tex_storage_define_levels(gles_context& ctx, gles_texture& object, const StorageRequest& request) {
  object.settings.immutable_levels = request.levels;
  object.settings.fixed_sample_locations = request.fixed_sample_locations;
  gles_image_spec shape = {.format = request.format, .size = request.size, .samples = request.samples};
  // Only a 3D texture has real depth. For others the depth is a layer count, which is taken out
  // and replaced by 1 so that halving leaves it alone. An 8x8 array of 5 has 5 layers in each
  // level, while an 8x8x4 volume has one image a level: 8x8x4, 4x4x2, 2x2x1.
  uint32_t layers = request.target == SamplerTarget::Texture3D ? 1 : std::exchange(shape.size.depth, 1);
  // A cube arrives with depth 1, so its faces have to be counted here. A cube map array already
  // has them counted in its depth.
  if (request.target == SamplerTarget::CubeMap) layers = kCubeFaceCount;
  for (uint32_t level = 0; level < request.levels; ++level, shape.size = gles_next_level_size(shape.size)) {
    TRY(gles_texture_define_layers(ctx, object, level, 0, layers, shape));
  }
  return Result::Ok;
}

void gles_texture_storage(gles_context& ctx, const StorageRequest& request) {
  gles_context_texture& texture = gles_bound_texture(ctx, request.target);
  // Name 0 is the default texture, which GL doesn't let become immutable.
  if (texture.name() == 0) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::DefaultTextureStorage);
  // This can refuse the texture, and is asked before any of its images are replaced.
  if (!gles_texture_prepare_level(texture)) return;
  auto define = [&](gles_texture& object) { return gles_tex_storage_define_levels(ctx, object, request); };
  gles_check(ctx, gles_texture_replace_images(texture, define));
}

// Immutable storage needs at least one texel each way, so zero is refused as well as negative
// sizes. `gles_refuse` sets the error and gives false, which becomes the result.
bool check_positive_2d(gles_context& ctx, GLsizei width, GLsizei height) {
  if (width < 1) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NegativeWidth);
  return height > 0 || gles_refuse(ctx, GL_INVALID_VALUE, Message::NegativeHeight);
}

bool check_positive_3d(gles_context& ctx, GLsizei width, GLsizei height, GLsizei depth) {
  if (width < 1) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NonPositiveWidth);
  if (height < 1) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NonPositiveHeight);
  return depth > 0 || gles_refuse(ctx, GL_INVALID_VALUE, Message::NonPositiveDepth);
}

// The target, its limits and the length of the chain.
std::optional<SamplerTarget> validate_storage(gles_context& ctx, GLenum target, Flags<TargetUse> use, GLsizei levels,
                                              GLsizei width, GLsizei height, GLsizei depth) {
  std::optional<gles_texture_address> address = gles_validate_image(ctx, {target, 0, width, height, depth}, use, true);
  if (!address) return std::nullopt;
  // The layers of an array don't lengthen its chain, but the depth of a volume does. A 4x4 array
  // of 16 layers allows 3 levels, and a 4x4x16 volume allows 5.
  cobj_extent halved = gles_extent(width, height, address->target == SamplerTarget::Texture3D ? depth : 1);
  if (std::cmp_less_equal(levels, cobj_extent_mip_levels(halved))) return address->target;
  return gles_refuse<std::optional<SamplerTarget>>(ctx, GL_INVALID_OPERATION, Message::BadLevelCount);
}

// The size and level count are judged before the target, so with several bad arguments the error
// is an invalid value. A single cube face is no valid target here, since storage covers the whole
// cube.
std::optional<SamplerTarget> gles_validate_storage_2d(gles_context& ctx, GLenum target, GLsizei levels, GLsizei width,
                                                      GLsizei height) {
  if (!check_positive_2d(ctx, width, height)) return std::nullopt;
  if (levels < 1) return gles_refuse<std::optional<SamplerTarget>>(ctx, GL_INVALID_VALUE, Message::BadLevel);
  return validate_storage(ctx, target, TargetUse::Texture2d | TargetUse::Cube, levels, width, height, 1);
}

// Only formats known to storage calls and supported by the context's API pass. An empty result
// means that the error has been set.
gles_format require_storage_format(gles_context& ctx, GLenum internal_format) {
  gles_format format = gles_storage_format(internal_format);
  return gles_api_has_format(ctx, format) ? format
                                          : gles_refuse<gles_format>(ctx, GL_INVALID_ENUM, Message::BadInternalFormat);
}

void multisample_storage(gles_context& ctx, GLenum target, Flags<TargetUse> use, GLsizei samples,
                         GLenum internal_format, GLsizei width, GLsizei height, GLsizei depth,
                         bool fixed_sample_locations) {
  // A multisample texture has one level, and a chain of one fits any size of at least 1, so only
  // the target and size limits can fail here.
  std::optional<SamplerTarget> index = validate_storage(ctx, target, use, 1, width, height, depth);
  if (!index) return;
  gles_format format = gles_storage_format(internal_format);
  // Multisample images get their contents by rendering, so the format must be usable as some kind
  // of target.
  if (!format.has_any(kAnyTarget)) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadInternalFormat);
  // Tested against the fixed limit first, and then against what the format supports.
  if (samples > gles_limits::kSamples) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadSampleCount);
  if (!gles_choose_sample_count(ctx, format, samples)) return;
  gles_texture_storage(ctx, {*index, format, gles_extent(width, height, depth), 1, static_cast<uint16_t>(samples),
                             fixed_sample_locations});
}

}  // namespace

// Target, size and levels are checked before the format, the reverse of the 3D call. The order
// decides which error is reported when several arguments are bad.
void gles_tex_storage2d(gles_context& ctx, GLenum target, GLsizei levels, GLenum internal_format, GLsizei width,
                        GLsizei height) {
  std::optional<SamplerTarget> index = gles_validate_storage_2d(ctx, target, levels, width, height);
  gles_format format = index ? require_storage_format(ctx, internal_format) : gles_format();
  if (!format || !gles_check_compressed_target(ctx, target, format)) return;
  // `levels` has been checked to be at least 1, so the cast keeps its value.
  gles_texture_storage(ctx, {*index, format, gles_extent(width, height), static_cast<uint32_t>(levels)});
}

void gles_tex_storage3d(gles_context& ctx, GLenum target, GLsizei levels, GLenum internal_format, GLsizei width,
                        GLsizei height, GLsizei depth) {
  gles_format format = require_storage_format(ctx, internal_format);
  if (!format || !gles_check_compressed_target(ctx, target, format) || !check_positive_3d(ctx, width, height, depth))
    return;
  // Has to precede `validate_storage`, which tests only the upper bound of the level count.
  if (levels < 1) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadLevelCount);
  std::optional<SamplerTarget> index = validate_storage(ctx, target, TargetUse::Volume, levels, width, height, depth);
  if (!index || !gles_check_depth_format_target(ctx, *index, format)) return;
  gles_texture_storage(ctx, {*index, format, gles_extent(width, height, depth), static_cast<uint32_t>(levels)});
}

// The target is looked up ahead of the size, so a wrong one is reported as an invalid enum even
// when the size is bad too.
void gles_tex_storage2d_multisample(gles_context& ctx, GLenum target, GLsizei samples, GLenum internal_format,
                                    GLsizei width, GLsizei height, GLboolean fixed_sample_locations) {
  if (!gles_require_texture_target(ctx, target, TargetUse::Multisample2d) || !check_positive_2d(ctx, width, height))
    return;
  multisample_storage(ctx, target, TargetUse::Multisample2d, samples, internal_format, width, height, 1,
                      fixed_sample_locations);
}

// `depth` is the number of layers. It is checked to be positive here, and its upper limit is left
// to `validate_storage`.
void gles_tex_storage3d_multisample(gles_context& ctx, GLenum target, GLsizei samples, GLenum internal_format,
                                    GLsizei width, GLsizei height, GLsizei depth, GLboolean fixed_sample_locations) {
  if (!gles_require_texture_target(ctx, target, TargetUse::MultisampleArray) ||
      !check_positive_3d(ctx, width, height, depth))
    return;
  multisample_storage(ctx, target, TargetUse::MultisampleArray, samples, internal_format, width, height, depth,
                      fixed_sample_locations);
}

}  // namespace quor
