// The calls that define one level of a mutable texture.

#include "gles/context/sync/transfer.h"
#include "gles/framebuffer/read_source.h"
#include "gles/texture/image_checks.h"
#include "gles/texture/texture_sampling.h"
#include "gles/texture/texture_storage.h"

namespace quor {
namespace {

// Returns the format to store, or an empty one with the GL error already set. A bad internal
// format is reported before a bad format or type, and a wrong combination has an error code of its
// own.
gles_format gles_validate_image_format(gles_context& ctx, GLenum internal_format, GLenum format, GLenum type) {
  FormatError error = FormatError::None;
  gles_format found = gles_tex_image_format(internal_format, format, type, error);
  // A format that the tables know but this context's API lacks is treated like an unknown internal
  // format.
  if (error == FormatError::InternalFormat || (found && !gles_api_has_format(ctx, found))) {
    // Paletted formats are real formats that need the compressed call, so they get an invalid
    // operation and not an invalid value.
    if (gles_compressed_format(internal_format).has(FormatFlag::Paletted)) {
      return gles_refuse<gles_format>(ctx, GL_INVALID_OPERATION, Message::CompressedInternalFormat);
    }
    return gles_refuse<gles_format>(ctx, GL_INVALID_VALUE, Message::BadInternalFormat);
  }
  // The context's API has its say on the error before it is reported, so the tests below must use
  // the new value.
  error = gles_api_format_error(ctx, error, type);
  if (error == FormatError::Combination)
    return gles_refuse<gles_format>(ctx, GL_INVALID_OPERATION, Message::BadFormatCombination);
  return gles_report_format_error(ctx, error) ? found : gles_format();
}

// `size` has the layers of an array as its depth.
Result define_and_fill(gles_context_texture& texture, uint32_t level, uint32_t face, cobj_extent size,
                       gles_format format, const gles_client_pixels& pixels) {
  gles_image_spec shape = {.format = format, .size = size};
  // 2D textures and cubes are defined one image at a time, which lets a single face be replaced.
  // The other targets define the whole level, with its layers or slices in `size.depth`.
  if (texture.target == SamplerTarget::Texture2D || texture.target == SamplerTarget::CubeMap) {
    TRY(gles_texture_define_image_2d(texture, level, face, shape));
  } else {
    TRY(gles_texture_define_image(texture, level, shape));
  }
  // The face serves as the z offset: face 3 of a cube is written at {0, 0, 3}. For other targets
  // the callers pass face 0, so the region starts at the first layer. The level must be defined
  // first, since this writes into the new image.
  return gles_texture_write_region(texture, level, cobj_region::at({0, 0, face}, size), pixels);
}

// Null pixels are refused.
void define_level(gles_context& ctx, gles_texture_address address, GLint level, cobj_extent size, gles_format format,
                  const std::optional<gles_client_pixels>& pixels) {
  gles_context_texture& texture = gles_bound_texture(ctx, address.target);
  // An empty `pixels` ends the call before the texture is touched, so the old image stays. That
  // differs from a null `data` pointer without an unpack buffer, which still defines the level and
  // leaves its contents unset.
  if (!pixels || !gles_texture_prepare_level(texture)) return;
  gles_check(ctx, define_and_fill(texture, level, address.face, size, format, *pixels));
}

// The second halves of the calls, once their arguments are known to be good. `source_format` says how the pixels are
// given, and `format` how they are stored.
using DefineHalf = void (*)(gles_context& ctx, const gles_image_args& args, gles_texture_address address,
                            gles_format format, gles_format source_format, const void* data);

// The image of a level, or one face of a cube's.
void gles_tex_image2d_define(gles_context& ctx, const gles_image_args& args, gles_texture_address address,
                             gles_format format, gles_format source_format, const void* data) {
  // The extent has a depth of 1, for a cube face as well, since each face arrives in its own call.
  cobj_extent size = gles_extent(args.width, args.height);
  define_level(ctx, address, args.level, size, format,
               gles_unpack_buffer_prepare(ctx, source_format, size, data, false));
}

// A volume, or all layers of an array's level. The pixels of each slice or layer follow by the unpack image height.
void gles_tex_image3d_define(gles_context& ctx, const gles_image_args& args, gles_texture_address address,
                             gles_format format, gles_format source_format, const void* data) {
  // For an array the depth is the number of layers, and all of them are defined and filled by this
  // one call.
  cobj_extent size = gles_extent(args.width, args.height, args.depth);
  define_level(ctx, address, args.level, size, format,
               gles_unpack_buffer_prepare(ctx, source_format, size, data, true));
}

// The shared first half of the uncompressed calls. Each check reports its own error and stops, so
// their order decides which error the application sees: formats, then target, level and size, then
// depth formats on targets that can't hold them.
void tex_image(gles_context& ctx, const gles_image_args& args, Flags<TargetUse> use, DefineHalf define,
               GLenum internal_format, GLenum format, GLenum type, const void* pixels) {
  gles_format stored = gles_validate_image_format(ctx, internal_format, format, type);
  if (!stored) return;
  std::optional<gles_texture_address> address = gles_validate_image(ctx, args, use, true);
  if (!address || !gles_check_depth_format_target(ctx, address->target, stored)) return;
  FormatError error = FormatError::None;
  // The client's pixels are taken as sRGB when the stored format is, because GL defines such
  // uploads as already encoded. Without this the upload would convert them a second time.
  gles_format source = gles_client_format(format, type, stored.is_srgb(), error);
  if (gles_report_format_error(ctx, error)) define(ctx, args, *address, stored, source, pixels);
}

// The first half of the compressed calls other than 2D paletted ones. The blocks are stored as
// they come, so one format serves as both source and storage.
void compressed_tex_image(gles_context& ctx, const gles_image_args& args, Flags<TargetUse> use, DefineHalf define,
                          gles_format format, GLsizei image_size, const void* data) {
  // `gles_compressed_tex_image2d` sends paletted formats elsewhere before it gets here, so this
  // refuses those that come through the 3D call.
  if (format.has(FormatFlag::Paletted)) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadFormat);
  std::optional<gles_texture_address> address = gles_validate_image(ctx, args, use, true);
  // `image_size` must agree with the size worked out from format and extent, since the upload
  // reads by the extent. 2D callers pass a depth of 1, which makes the same check fit them.
  if (!address ||
      !gles_check_compressed_size(ctx, format, gles_extent(args.width, args.height, args.depth), image_size))
    return;
  define(ctx, args, *address, format, format, data);
}

// ---- Paletted images: a palette, then the indices of each level from the largest down

Result define_paletted_levels(gles_context_texture& texture, uint32_t face, uint32_t level_count, cobj_extent size,
                              gles_format format, const RefPtr<gles_paletted_block>& block) {
  // The palette stands once at the start of the block and serves every level. Each level is
  // uploaded from the same block with its own offset to its indices, so the block is shared by
  // reference and not split.
  gles_palette_layout layout(format);
  size_t indices = layout.palette_size();
  // The size is halved only after the body has run, so the offset grows by the current level's
  // indices. With a 256-entry RGBA8 palette of 1024 bytes and a 4x4 image, the levels start at
  // 1024, 1040 and 1044.
  for (uint32_t level = 0; level < level_count; ++level, size = gles_next_level_size(size)) {
    TRY(gles_texture_define_image_2d(texture, level, face, {.format = format, .size = size}));
    TRY(gles_image_flush_if_attached(texture));
    gles_image_holder* image = texture.stored_image(level, face);
    // The definition above succeeded, so a level without a holder is taken as a failed allocation.
    if (!image) return Result::OutOfMemory;
    TRY(gles_palette_upload(texture.owner, *image, block, indices));
    TRY(gles_texture_generate_mipmap_hook(texture, level));
    indices += layout.indices_size(size);
  }
  return Result::Ok;
}

// The level is 0 or less, and says how many follow the first.
void gles_compressed_tex_image2d_paletted(gles_context& ctx, const gles_image_args& args, gles_format format,
                                          GLsizei image_size, const void* data) {
  // For paletted images the level is a count and would fail the ordinary check, so target, size
  // and border are validated as for level 0.
  gles_image_args first = args;
  first.level = 0;
  if (!gles_require_texture_target(ctx, args.target, TargetUse::Image2d)) return;
  std::optional<gles_texture_address> address = gles_validate_image(ctx, first, TargetUse::Image2d, true);
  // Level -2 becomes 2, the last level to be defined. A positive level wraps around, level 1 to
  // 0xFFFFFFFF, and is left to the same check. This must come before `level_count` is used as a
  // loop bound.
  if (!address || !gles_check_level(ctx, address->target, 0u - args.level)) return;
  gles_buffer_record* buffer = ctx.buffers->pixel_unpack.get();
  // With an unpack buffer bound, null data means offset 0 and is valid. Without one there is
  // nothing to read, and the call ends with no error and the texture unchanged.
  if (!data && !buffer) return;
  if (args.width == 0 || args.height == 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadDimensions);

  gles_palette_layout layout(format);
  // Level 0 gives one level, and level -2 gives three: 0, 1 and 2.
  uint32_t level_count = 1 - args.level;
  // The full size is the palette plus the indices of each level. For a 256-entry RGBA8 palette and
  // three levels from 4x4 that is 1024 + 16 + 4 + 1 = 1045 bytes.
  size_t expected = layout.palette_size();
  cobj_extent size = gles_extent(args.width, args.height);
  for (uint32_t level = 0; level < level_count; ++level, size = gles_next_level_size(size))
    expected += layout.indices_size(size);
  // The size must match exactly. `std::cmp_equal` compares the signed and unsigned values without
  // converting either.
  if (!std::cmp_equal(image_size, expected)) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadImageSize);

  cobj_mapping mapping;
  if (buffer) {
    gles_buffer_sync(*buffer);
    auto offset = reinterpret_cast<uintptr_t>(data);
    // The offset is tested first so that the subtraction can't wrap. With a 100-byte buffer and
    // offset 120, `size - offset` alone would come out huge and pass.
    if (offset > buffer->size || expected > buffer->size - offset)
      return gles_set_error(ctx, GL_INVALID_OPERATION, Message::InputTooSmall);
    // `mapping` is declared outside this block because `data` points into it until the paletted
    // block has been created.
    if (!gles_buffer_map_for_reading(*buffer, {offset, expected}, mapping)) return;
    data = mapping.data;
  }
  gles_context_texture& texture = gles_bound_texture(ctx, address->target);
  // Left until all arguments and the buffer range have been accepted, so a refused call doesn't
  // disturb the texture.
  if (!gles_texture_prepare_level(texture)) return;
  RefPtr<gles_paletted_block> block = gles_paletted_block_create(ctx, static_cast<const uint8_t*>(data), expected);
  if (!block) return gles_set_error(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  // The extent is built again because the loop that added up the sizes has halved `size` down the
  // chain.
  gles_check(ctx, define_paletted_levels(texture, address->face, level_count, gles_extent(args.width, args.height),
                                         format, block));
}

// ---- From the read framebuffer

// The source is opened first, since it may be the very image that is being replaced.
Result copy_into_new_image(gles_context_texture& texture, uint32_t level, uint32_t face, gles_format format,
                           const gles_rect& rect) {
  gles_context& ctx = texture.owner;
  gles_fb_source source;
  cobj_extent skipped;
  // `skipped` comes back with the source and is later the position in the new image where the copy
  // lands.
  TRY(gles_fb_copy_source(ctx, rect, source, skipped));
  // Drawing still pending into this texture has to be submitted before its image is replaced, as
  // the copy may read what that drawing produces.
  TRY(gles_image_flush_if_attached(texture));
  // A texture with observers may be attached to the framebuffer being read. The writers of the
  // source are then waited for before the definition below changes the texture.
  if (source.view.instance && !texture.observers.empty()) TRY(gles_deps_wait_writers(ctx, *source.deps));
  // No client pixels are given, so this defines the level and leaves the filling to the copy.
  TRY(define_and_fill(texture, level, face, gles_extent(rect.width(), rect.height()), format, {}));
  gles_image_holder* image = texture.stored_image(level, face);
  // With nothing to read the level still exists at the requested size. The copy and the mipmap
  // hook are skipped, and the call succeeds.
  if (!source.view.instance || !image) return Result::Ok;
  TRY(gles_transfer_copy_at(ctx, source, image->plane(), skipped, format.has(FormatFlag::ColorTarget)));
  return gles_texture_generate_mipmap_hook(texture, level);
}

}  // namespace

// A 2D image is passed on as one of depth 1, so the same validation serves 2D and 3D calls.
void gles_tex_image2d(gles_context& ctx, GLenum target, GLint level, GLint internal_format, GLsizei width,
                      GLsizei height, GLint border, GLenum format, GLenum type, const void* pixels) {
  tex_image(ctx, {target, level, width, height, 1, border}, TargetUse::Image2d, gles_tex_image2d_define,
            internal_format, format, type, pixels);
}

void gles_tex_image3d(gles_context& ctx, GLenum target, GLint level, GLint internal_format, GLsizei width,
                      GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type, const void* pixels) {
  tex_image(ctx, {target, level, width, height, depth, border}, TargetUse::Volume, gles_tex_image3d_define,
            internal_format, format, type, pixels);
}

// The extension's call differs only in its check of the target. The internal format passes through
// a signed parameter and back, which leaves its bits unchanged.
void gles_tex_image3d_oes(gles_context& ctx, GLenum target, GLint level, GLenum internal_format, GLsizei width,
                          GLsizei height, GLsizei depth, GLint border, GLenum format, GLenum type, const void* pixels) {
  if (!gles_check_oes_3d_target(ctx, target)) return;
  gles_tex_image3d(ctx, target, level, internal_format, width, height, depth, border, format, type, pixels);
}

void gles_compressed_tex_image2d(gles_context& ctx, GLenum target, GLint level, GLenum internal_format, GLsizei width,
                                 GLsizei height, GLint border, GLsizei image_size, const void* data) {
  gles_format format = gles_require_compressed_format(ctx, internal_format);
  // The format is checked against GL_TEXTURE_2D and not against `target`, so cube faces follow the
  // rule for 2D images. The 3D call passes its real target.
  if (!format || !gles_check_compressed_target(ctx, GL_TEXTURE_2D, format)) return;
  // Tested ahead of the split below, so the paletted path can count on a size of zero or more.
  if (image_size < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeSize);
  gles_image_args args = {target, level, width, height, 1, border};
  // Must come before `compressed_tex_image`, which refuses paletted formats and would take their
  // zero or negative level as an ordinary one.
  if (format.has(FormatFlag::Paletted))
    return gles_compressed_tex_image2d_paletted(ctx, args, format, image_size, data);
  compressed_tex_image(ctx, args, TargetUse::Image2d, gles_tex_image2d_define, format, image_size, data);
}

void gles_compressed_tex_image3d(gles_context& ctx, GLenum target, GLint level, GLenum internal_format, GLsizei width,
                                 GLsizei height, GLsizei depth, GLint border, GLsizei image_size, const void* data) {
  gles_format format = gles_require_compressed_format(ctx, internal_format);
  if (!format || !gles_check_compressed_target(ctx, target, format)) return;
  compressed_tex_image(ctx, {target, level, width, height, depth, border}, TargetUse::Volume, gles_tex_image3d_define,
                       format, image_size, data);
}

void gles_compressed_tex_image3d_oes(gles_context& ctx, GLenum target, GLint level, GLenum internal_format,
                                     GLsizei width, GLsizei height, GLsizei depth, GLint border, GLsizei image_size,
                                     const void* data) {
  if (!gles_check_oes_3d_target(ctx, target)) return;
  gles_compressed_tex_image3d(ctx, target, level, internal_format, width, height, depth, border, image_size, data);
}

// Checks run from target and size to format and then to the read framebuffer. The image is defined
// and copied only when all have passed.
void gles_copy_tex_image2d(gles_context& ctx, GLenum target, GLint level, GLenum internal_format, GLint x, GLint y,
                           GLsizei width, GLsizei height, GLint border) {
  std::optional<gles_texture_address> address =
      gles_validate_image(ctx, {target, level, width, height, 1, border}, TargetUse::Image2d, true);
  if (!address) return;
  bool was_unsized = false;
  gles_format format = gles_copy_image_format(internal_format, was_unsized);
  // The two formats named below exist but can't be the result of a copy, which makes them an
  // invalid operation. Other formats that the API lacks are an invalid enum.
  if (!gles_api_has_format(ctx, format)) {
    bool is_known = internal_format == GL_RGB9_E5 || internal_format == GL_STENCIL_INDEX8;
    return gles_set_error(ctx, is_known ? GL_INVALID_OPERATION : GL_INVALID_ENUM, Message::BadInternalFormat);
  }
  gles_context_texture& texture = gles_bound_texture(ctx, address->target);
  // The source is checked first, and the short circuit keeps the texture from being prepared for a
  // copy that is going to be refused.
  if (!gles_fb_check_copy_source(ctx, format, was_unsized) || !gles_texture_prepare_level(texture)) return;
  gles_check(ctx, copy_into_new_image(texture, level, address->face, format, gles_rect::at(x, y, width, height)));
}

}  // namespace quor
