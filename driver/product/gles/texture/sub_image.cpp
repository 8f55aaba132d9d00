// The calls that replace a region of a level.

#include "gles/framebuffer/read_source.h"
#include "gles/texture/image_checks.h"
#include "gles/texture/texture_storage.h"

namespace quor {
namespace {

// Replaces part of an existing texture level with client pixels, compressed blocks or pixels from
// the read framebuffer. Each entry point settles the target, level and sizes, then joins one of
// three shared paths. Those paths look up the bound image as a Destination, build an unsigned
// region from the signed offset, and check it against the level before anything is written. Client
// data leaves through write, framebuffer data through gles_texture_copy_from_read_buffer. A
// refused call returns before that last step, so the level keeps its pixels.
struct Offset {
  // Only z has a default: the 2D calls give two values and leave it at zero, while x and y must
  // always be given.
  GLint x, y, z = 0;

  bool is_negative() const { return x < 0 || y < 0 || z < 0; }
};

// The level that a call updates. A cube's face is a level of its own to the call.
struct Destination {
  // Both pointers stay null in a refused lookup, and size() may be called only once the bool test
  // has passed.
  gles_context_texture* texture = nullptr;
  gles_image_holder* image = nullptr;  // The first.
  uint32_t level = 0;
  uint32_t face = 0;

  explicit operator bool() const { return image; }
  // A cube reports a depth of 1 because the face is kept apart from the region. Any other target
  // reports its depth at this level, so z can select a slice or layer.
  cobj_extent size() const {
    return {image->size.width, image->size.height,
            texture->target == SamplerTarget::CubeMap ? 1 : texture->depth_at(level)};
  }
};

Destination find_destination(gles_context& ctx, gles_texture_address address, uint32_t level) {
  gles_context_texture& texture = gles_bound_texture(ctx, address.target);
  // The sync comes before the image lookup because another context may have redefined the object's
  // images. When it fails, the caller gets an empty Destination and stops.
  if (!gles_texture_sync_if_stale(texture)) return {};
  // An image of no pixels exists: a region of no pixels within it is written as nothing, and any other lies outside.
  gles_image_holder* image = texture.image(level, address.face);
  if (!image) return gles_refuse<Destination>(ctx, GL_INVALID_OPERATION, Message::NoTextureImage);
  return {&texture, image, level, address.face};
}

// A negative offset wraps to one that lies within no image.
cobj_region region_of(Offset offset, const gles_image_args& args) {
  return cobj_region::at(gles_extent(offset.x, offset.y, offset.z), gles_extent(args.width, args.height, args.depth));
}

void write(gles_context& ctx, const Destination& destination, cobj_region region, gles_format source_format,
           const void* data) {
  // A cube counts as 2D here because one call reaches one face, so the client's data is laid out
  // as a single image.
  bool is_3d =
      destination.texture->target != SamplerTarget::Texture2D && destination.texture->target != SamplerTarget::CubeMap;
  std::optional<gles_client_pixels> pixels = gles_unpack_buffer_prepare(ctx, source_format, region.size(), data, is_3d);
  // The face becomes a slice only now, after the bounds check. With face 4, z goes from 0 to 4,
  // which would have failed against the depth of 1 that size() gives for a cube. The extent passed
  // to the unpacking above is unaffected.
  region.z += destination.face;
  if (pixels) gles_check(ctx, gles_texture_write_region(*destination.texture, destination.level, region, *pixels));
}

// An EGLImage's siblings cannot know in which order its bytes are kept.
bool gles_texture_accepts_rgba_bgra(const Destination& destination, GLenum format, GLenum type) {
  FormatCode stored = destination.image->format.code;
  return destination.texture->egl_use != EglUse::None && (stored == FormatCode::Rgba8 || stored == FormatCode::Bgra8) &&
         (format == GL_RGBA || format == GL_BGRA_EXT) && type == GL_UNSIGNED_BYTE;
}

// Shared by the 2D and 3D calls. The order of the checks decides which error a call with several
// mistakes reports, so moving one changes what the application sees.
void tex_sub_image(gles_context& ctx, const gles_image_args& args, Flags<TargetUse> use, Offset offset, GLenum format,
                   GLenum type, const void* pixels) {
  std::optional<gles_texture_address> address = gles_require_texture_target(ctx, args.target, use);
  if (!address || !gles_check_level(ctx, address->target, args.level)) return;
  // Volume calls refuse negative offsets and sizes before the image is looked up, so these win
  // over a missing image. A 2D call's negative offset is caught later, when the wrapped region
  // fails the bounds check.
  if (use.has(TargetUse::Volume)) {
    if (offset.is_negative()) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadDimensions);
    if (!gles_check_sizes_not_negative(ctx, args.width, args.height, args.depth)) return;
  }
  Destination destination = find_destination(ctx, *address, args.level);
  if (!destination) return;

  FormatError error = FormatError::None;
  // The client format depends on whether the stored image is sRGB, which is why the destination
  // must be found first. An empty result leaves its reason in error, and both branches below are
  // then skipped.
  gles_format source = gles_client_format(format, type, destination.image->format.is_srgb(), error);
  if (source && !gles_api_has_format(ctx, source)) {
    error = FormatError::Combination;
  } else if (source && !gles_texture_accepts_rgba_bgra(destination, format, type)) {
    error = gles_check_subimage_format(destination.image->format, format, type, true);
  }
  error = gles_api_format_error(ctx, error, type);
  // Negative sizes must be refused before region_of, which turns them into unsigned extents.
  if (!gles_report_format_error(ctx, error) || !gles_check_sizes_not_negative(ctx, args.width, args.height)) return;
  cobj_region region = region_of(offset, args);
  if (!region.lies_within(destination.size())) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadDimensions);
  write(ctx, destination, region, source, pixels);
}

// A region starts on a block, and ends on one or at the image's edge.
bool is_block_aligned(const cobj_region& region, cobj_extent block, cobj_extent size) {
  // With blocks of 4 and an edge of 10, start 8 and length 2 fit because they end at 10. Start 4
  // with length 2 ends at 6 and is refused, as is any start of 2. The region must already be known
  // to lie within the image, so that start + length cannot wrap.
  auto fits = [](uint32_t start, uint32_t length, uint32_t step, uint32_t edge) {
    return start % step == 0 && (length % step == 0 || start + length == edge);
  };
  return fits(region.x, region.width, block.width, size.width) &&
         fits(region.y, region.height, block.height, size.height) &&
         fits(region.z, region.depth, block.depth, size.depth);
}

// Expects a validated address and a non-negative image_size. Both compressed entry points see to
// that before calling.
void compressed_sub_image(gles_context& ctx, const gles_image_args& args, gles_texture_address address, Offset offset,
                          gles_format format, GLsizei image_size, const void* data) {
  Destination destination = find_destination(ctx, address, args.level);
  if (!destination) return;
  if (destination.image->format != format)
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::InternalFormatMismatch);
  cobj_region region = region_of(offset, args);
  // Paletted images take no partial update at all, not even one that covers the whole level. The
  // bounds test stands before the alignment test, which relies on it.
  if (format.has(FormatFlag::Paletted) || !region.lies_within(destination.size()) ||
      !is_block_aligned(region, format.row().block, destination.size())) {
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadDimensions);
  }
  // The byte count is checked against the region's own extent, not the level's, and data is not
  // handed on until it matches.
  if (gles_check_compressed_size(ctx, format, region.size(), image_size)) write(ctx, destination, region, format, data);
}

// Copies one slice. The region must already lie within the level, and each TRY ends the copy at
// the first failure and hands its Result to the caller.
Result gles_texture_copy_from_read_buffer(const Destination& destination, const cobj_region& region, GLint x, GLint y) {
  gles_context& ctx = destination.texture->owner;
  gles_fb_source source;
  cobj_extent skipped;
  TRY(gles_fb_copy_source(ctx, gles_rect::at(x, y, region.width, region.height), source, skipped));
  // A cube's region has z of 0, so the sum is its face. For a volume or an array, region.z picks
  // the slice.
  auto [image, slice] = destination.texture->locate(destination.level, destination.face + region.z);
  // With nothing to read from or no image to write to, the copy counts as done and raises no
  // error.
  if (!source.view.instance || !image) return Result::Ok;
  TRY(gles_image_flush_if_attached(*destination.texture));
  // The destination moves by the part of the source rectangle that was skipped, so the remaining
  // pixels keep their places. With region.x at 2 and 3 columns skipped, writing starts at column
  // 5.
  cobj_extent origin = {region.x + skipped.width, region.y + skipped.height, slice};
  TRY(gles_transfer_copy_at(ctx, source, image->plane(), origin, image->format.has(FormatFlag::ColorTarget)));
  return gles_texture_generate_mipmap_hook(*destination.texture, destination.level);
}

void copy_sub_image(gles_context& ctx, const gles_image_args& args, gles_texture_address address, Offset offset,
                    GLint x, GLint y) {
  // Checked ahead of the lookup, so a negative offset gives GL_INVALID_VALUE even where the level
  // has no image.
  if (offset.is_negative()) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadDimensions);
  Destination destination = find_destination(ctx, address, args.level);
  if (!destination) return;
  cobj_region region = region_of(offset, args);
  if (!region.lies_within(destination.size())) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadDimensions);
  // The read framebuffer is judged against the stored format, so this has to follow the lookup.
  if (!gles_fb_check_copy_source(ctx, destination.image->format, true)) return;
  gles_check(ctx, gles_texture_copy_from_read_buffer(destination, region, x, y));
}

// A sub-image converts nothing, so a known format other than the compressed one of the image is refused as the
// operation; only a name that is no format at all is an enumerant out of range.
gles_format sub_image_format(gles_context& ctx, GLenum internal_format) {
  // GL_RGBA8, for example, is a sized format but not a compressed one, so it falls through to the
  // GL_INVALID_OPERATION at the end.
  if (gles_format format = gles_compressed_format(internal_format); gles_api_has_format(ctx, format)) return format;
  if (!gles_sized_internal_format(internal_format)) return gles_require_compressed_format(ctx, internal_format);
  return gles_refuse<gles_format>(ctx, GL_INVALID_OPERATION, Message::InternalFormatMismatch);
}

}  // namespace

void gles_tex_sub_image2d(gles_context& ctx, GLenum target, GLint level, GLint x, GLint y, GLsizei width,
                          GLsizei height, GLenum format, GLenum type, const void* pixels) {
  tex_sub_image(ctx, {target, level, width, height}, TargetUse::Image2d, {x, y}, format, type, pixels);
}

void gles_tex_sub_image3d(gles_context& ctx, GLenum target, GLint level, GLint x, GLint y, GLint z, GLsizei width,
                          GLsizei height, GLsizei depth, GLenum format, GLenum type, const void* pixels) {
  tex_sub_image(ctx, {target, level, width, height, depth}, TargetUse::Volume, {x, y, z}, format, type, pixels);
}

void gles_tex_sub_image3d_oes(gles_context& ctx, GLenum target, GLint level, GLint x, GLint y, GLint z, GLsizei width,
                              GLsizei height, GLsizei depth, GLenum format, GLenum type, const void* pixels) {
  if (!gles_check_oes_3d_target(ctx, target)) return;
  gles_tex_sub_image3d(ctx, target, level, x, y, z, width, height, depth, format, type, pixels);
}

void gles_compressed_tex_sub_image2d(gles_context& ctx, GLenum target, GLint level, GLint x, GLint y, GLsizei width,
                                     GLsizei height, GLenum internal_format, GLsizei image_size, const void* data) {
  gles_image_args args = {target, level, width, height};
  std::optional<gles_texture_address> address = gles_validate_image(ctx, args, TargetUse::Image2d, false);
  // A failed validation yields an empty format, so the next line returns without a second check
  // adding another error.
  gles_format format = address ? sub_image_format(ctx, internal_format) : gles_format();
  if (!format) return;
  if (image_size < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeSize);
  if (gles_check_compressed_target(ctx, target, format))
    compressed_sub_image(ctx, args, *address, {x, y}, format, image_size, data);
}

void gles_compressed_tex_sub_image3d(gles_context& ctx, GLenum target, GLint level, GLint x, GLint y, GLint z,
                                     GLsizei width, GLsizei height, GLsizei depth, GLenum internal_format,
                                     GLsizei image_size, const void* data) {
  // Here the format and its target are checked before the address and level, the reverse of the 2D
  // call, so a call wrong in both reports the format first.
  gles_format format = sub_image_format(ctx, internal_format);
  if (!format || !gles_check_compressed_target(ctx, target, format)) return;
  gles_image_args args = {target, level, width, height, depth};
  std::optional<gles_texture_address> address = gles_validate_image_3d(ctx, args);
  if (!address) return;
  Offset offset = {x, y, z};
  if (offset.is_negative()) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadDimensions);
  if (image_size < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeSize);
  compressed_sub_image(ctx, args, *address, offset, format, image_size, data);
}

void gles_compressed_tex_sub_image3d_oes(gles_context& ctx, GLenum target, GLint level, GLint x, GLint y, GLint z,
                                         GLsizei width, GLsizei height, GLsizei depth, GLenum internal_format,
                                         GLsizei image_size, const void* data) {
  if (!gles_check_oes_3d_target(ctx, target)) return;
  gles_compressed_tex_sub_image3d(ctx, target, level, x, y, z, width, height, depth, internal_format, image_size, data);
}

void gles_copy_tex_sub_image2d(gles_context& ctx, GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x,
                               GLint y, GLsizei width, GLsizei height) {
  std::optional<gles_texture_address> address = gles_require_texture_target(ctx, target, TargetUse::Image2d);
  if (!address || !gles_check_level(ctx, address->target, level) || !gles_check_sizes_not_negative(ctx, width, height))
    return;
  copy_sub_image(ctx, {target, level, width, height}, *address, {xoffset, yoffset}, x, y);
}

void gles_copy_tex_sub_image3d(gles_context& ctx, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                               GLint zoffset, GLint x, GLint y, GLsizei width, GLsizei height) {
  // The source is a flat rectangle, so there is no depth to pass: zoffset alone picks the slice
  // that is replaced.
  gles_image_args args = {target, level, width, height};
  std::optional<gles_texture_address> address = gles_validate_image_3d(ctx, args);
  if (address) copy_sub_image(ctx, args, *address, {xoffset, yoffset, zoffset}, x, y);
}

void gles_copy_tex_sub_image3d_oes(gles_context& ctx, GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                   GLint zoffset, GLint x, GLint y, GLsizei width, GLsizei height) {
  if (!gles_check_oes_3d_target(ctx, target)) return;
  gles_copy_tex_sub_image3d(ctx, target, level, xoffset, yoffset, zoffset, x, y, width, height);
}

}  // namespace quor
