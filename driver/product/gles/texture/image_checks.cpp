/*
 * Judges the arguments of texture image calls and raises the GL error for the first rule that is
 * broken, so the order of the tests decides which error the application sees. The image validators
 * are nested: sizes, border and the level's sign come first, then the target, then its limits at
 * the level, and for whole images the shape of cubes. Each stage relies on the one before, which
 * lets the later ones shift by the level unchecked. The format and compressed-size checks stand
 * apart from that chain.
 */
#include "gles/texture/image_checks.h"

namespace quor {

bool gles_check_sizes_not_negative(gles_context& ctx, GLsizei width, GLsizei height, GLsizei depth) {
  if (width < 0) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NegativeWidth);
  if (height < 0) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NegativeHeight);
  return depth >= 0 || gles_refuse(ctx, GL_INVALID_VALUE, Message::NegativeDepth);
}

bool gles_check_level(gles_context& ctx, SamplerTarget target, GLint level) {
  // The cast folds two tests into one: a level of -1 becomes 4294967295 and fails the comparison
  // like any level that is too large.
  return static_cast<GLuint>(level) < gles_texture_traits(target).levels ||
         gles_refuse(ctx, GL_INVALID_VALUE, Message::BadLevel);
}

namespace {

using Address = std::optional<gles_texture_address>;

Address refuse_dimensions(gles_context& ctx) {
  return gles_refuse<Address>(ctx, GL_INVALID_VALUE, Message::BadDimensions);
}

// Sizes, border and level, then the target and the level's limit.
Address validate_target_and_level(gles_context& ctx, const gles_image_args& args, Flags<TargetUse> use) {
  if (!gles_check_sizes_not_negative(ctx, args.width, args.height, args.depth)) return std::nullopt;
  if (args.border != 0) return gles_refuse<Address>(ctx, GL_INVALID_VALUE, Message::NonZeroBorder);
  // A negative level is wrong for any target, so it is reported ahead of a bad target. Whether a
  // level is too large depends on the target and is tested after it.
  if (args.level < 0) return gles_refuse<Address>(ctx, GL_INVALID_VALUE, Message::BadLevel);
  Address address = gles_require_texture_target(ctx, args.target, use);
  if (!address || !gles_check_level(ctx, address->target, args.level)) return std::nullopt;
  return address;
}

// The target's limits at the level: a volume's slices halve with its levels, an array keeps its layers.
Address validate_limits(gles_context& ctx, const gles_image_args& args, Flags<TargetUse> use) {
  Address address = validate_target_and_level(ctx, args, use);
  if (!address) return std::nullopt;
  const gles_target_row& traits = gles_texture_traits(address->target);
  // With a depth limit of 2048, a volume at level 3 may have 256 slices, while an array may still
  // have 2048 layers. The shifts need the level to be in range, which the previous stage has
  // ensured.
  GLint max_depth = address->target == SamplerTarget::Texture3D ? traits.max_depth >> args.level : traits.max_depth;
  if (std::max(args.width, args.height) > traits.max_size >> args.level || args.depth > max_depth)
    return refuse_dimensions(ctx);
  return address;
}

// A cube's faces are square, and an array of cubes has whole ones.
bool check_whole_cubes(gles_context& ctx, SamplerTarget target, const gles_image_args& args) {
  if (!gles_texture_traits(target).shape.cube) return true;
  // A depth of 12 makes two cubes; a depth of 8 leaves two faces over and is refused.
  bool has_partial_cube = target == SamplerTarget::CubeMapArray && args.depth % kCubeFaceCount != 0;
  return (args.width == args.height && !has_partial_cube) || refuse_dimensions(ctx);
}

}  // namespace

Address gles_validate_image_3d(gles_context& ctx, const gles_image_args& args) {
  return validate_limits(ctx, args, TargetUse::Volume);
}

Address gles_validate_image(gles_context& ctx, const gles_image_args& args, Flags<TargetUse> use, bool is_whole) {
  Address address = validate_limits(ctx, args, use);
  if (!address || (is_whole && !check_whole_cubes(ctx, address->target, args))) return std::nullopt;
  return address;
}

bool gles_check_depth_format_target(gles_context& ctx, SamplerTarget target, gles_format format) {
  // Gles1 takes depth and stencil formats for Texture2D alone; the other APIs take them for every
  // target but Texture3D. Other formats pass whatever the target.
  bool takes_depth =
      target == SamplerTarget::Texture2D || (ctx.api != ApiKind::Gles1 && target != SamplerTarget::Texture3D);
  return takes_depth || !format.has_any(FormatFlag::Depth | FormatFlag::Stencil) ||
         gles_refuse(ctx, GL_INVALID_OPERATION, Message::BadFormat);
}

bool gles_check_compressed_target(gles_context& ctx, GLenum target, gles_format format) {
  if (!format.has(FormatFlag::Compressed)) return true;
  // GL_TEXTURE_3D accepts ASTC and no other compressed family; the remaining targets refuse only
  // formats with three-dimensional blocks.
  bool fits = target == GL_TEXTURE_3D ? cobj_format_is_astc(format.word) : !format.has(FormatFlag::Blocks3d);
  return fits || gles_refuse(ctx, GL_INVALID_OPERATION, Message::BadFormat);
}

gles_format gles_require_compressed_format(gles_context& ctx, GLenum internal_format) {
  gles_format format = gles_compressed_format(internal_format);
  return gles_api_has_format(ctx, format) ? format : gles_refuse<gles_format>(ctx, GL_INVALID_ENUM, Message::BadFormat);
}

bool gles_check_compressed_size(gles_context& ctx, gles_format format, cobj_extent size, GLsizei image_size) {
  if (image_size < 0) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NegativeSize);
  return std::cmp_equal(image_size, gles_compressed_image_size(format, size)) ||
         gles_refuse(ctx, GL_INVALID_VALUE, Message::BadImageSize);
}

bool gles_check_oes_3d_target(gles_context& ctx, GLenum target) {
  return target == GL_TEXTURE_3D || gles_refuse(ctx, GL_INVALID_ENUM, Message::BadTarget);
}

bool gles_report_format_error(gles_context& ctx, FormatError error) {
  if (error == FormatError::None) return true;
  if (error == FormatError::Format) return gles_refuse(ctx, GL_INVALID_ENUM, Message::BadFormat);
  if (error == FormatError::Type) return gles_refuse(ctx, GL_INVALID_ENUM, Message::BadType);
  // Format and type are each acceptable alone but not together, hence an invalid operation and not
  // an invalid enum.
  return gles_refuse(ctx, GL_INVALID_OPERATION, Message::FormatTypeMismatch);
}

}  // namespace quor
