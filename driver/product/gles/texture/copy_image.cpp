// glCopyImageSubData.

#include "gles/context/image/transfer_engine.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/framebuffer/renderbuffer.h"
#include "gles/texture/texture.h"
#include "gles/texture/texture_sampling.h"

namespace quor {
namespace {

// One end of the copy as the caller passed it, not yet checked. The level and coordinates stay
// signed so that negative values can still be recognised; the coordinates are in pixels, not
// blocks.
struct SideName {
  GLuint name;
  GLenum target;
  GLint level;
  GLint x, y, z;
};

// One end of the copy after its name has been resolved. find_renderbuffer or find_texture fills
// everything except `origin`, which gles_copy_image_validate_side sets last. `size` and `origin`
// are in pixels of the chosen level; callers convert them to blocks where they need them.
struct gles_copy_image_side {
  cobj_extent block() const { return image->format.row().block; }
  cobj_pixel_format stored_format() const { return cobj_surface_get_format(*image->surface); }
  unsigned block_bits() const {
    cobj_pixel_format word = stored_format();
    // The bits are asked of the linear form when the stored layout is not addressable, so that
    // sides with different layouts can still be compared.
    if (!gles_layout_is_addressable(word)) word = word.in_layout(gpu::LayoutKind::Linear);
    return cobj_format_get_plane_bits(word, 0);
  }
  // The samples of a pixel are the slices of its surface.
  uint32_t stored_samples() const { return image->samples > 0 ? cobj_surface_get_depth(*image->surface) : 1; }

  // Holds a reference through validation, the flushes and the copy.
  RefPtr<gles_image_owner> owner;
  // Null for a renderbuffer, which is how gles_copy_image_slice knows that there is just one image
  // to use.
  gles_context_texture* texture = nullptr;
  gles_image_holder* image = nullptr;  // The first of the level.
  uint32_t level = 0;
  cobj_extent size;
  cobj_extent origin;
};

// The image that holds a slice of blocks of the side's region, and where the region starts in it, in blocks.
std::pair<gles_image_holder*, cobj_extent> gles_copy_image_slice(const gles_copy_image_side& side, uint32_t index) {
  // The origin has passed the block boundary check, so rounding up changes nothing: pixel 8 with
  // blocks 4 wide is block 2. For a texture, `locate` turns the depth into an image and a slice
  // within it.
  cobj_extent start = cobj_extent_div_block_round_up(side.origin, side.block());
  auto [holder, z] = side.texture ? side.texture->locate(side.level, start.depth + index) : std::pair(side.image, 0u);
  return {holder, {start.width, start.height, z}};
}

bool find_renderbuffer(gles_context& ctx, const SideName& name, gles_copy_image_side& side) {
  gles_context_renderbuffer* renderbuffer = gles_renderbuffer_lookup(ctx, name.name);
  if (!renderbuffer) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NameNotGenerated);
  if (name.level != 0) return gles_refuse(ctx, GL_INVALID_VALUE, Message::BadLevel);
  // `texture` and `level` keep their defaults of null and 0.
  side = {
      .owner = RefPtr<gles_image_owner>(renderbuffer), .image = &renderbuffer->image, .size = renderbuffer->image.size};
  return true;
}

bool find_texture(gles_context& ctx, const SideName& name, gles_copy_image_side& side) {
  std::optional<gles_texture_address> address = gles_require_texture_target(ctx, name.target, TargetUse::Parameters);
  if (!address) return false;
  // The texture is found by its name, so it need not be bound to any unit.
  gles_context_texture* texture = gles_texture_find_record(ctx, name.name);
  if (!texture) return gles_refuse(ctx, GL_INVALID_VALUE, Message::NameNotGenerated);
  if (texture->target != address->target) return gles_refuse(ctx, GL_INVALID_ENUM, Message::TextureTargetMismatch);
  if (!gles_texture_sync_if_stale(*texture)) return false;
  // A negative level wraps here, -1 becoming 4294967295, so it is left to the layer count test
  // below to turn it away.
  uint32_t level = name.level;
  // Level 0 skips this test, so a texture that has no images at all is reported as incomplete with
  // GL_INVALID_OPERATION, not as a bad level.
  if (level != 0 && texture->layer_count(level) == 0) return gles_refuse(ctx, GL_INVALID_VALUE, Message::BadLevel);
  // A level other than 0 needs the whole mipmap chain even if the filter uses no mipmaps. The
  // comparison below relies on the order of the Completeness values.
  Completeness needed =
      texture->params.sampler.uses_mipmaps() || level != 0 ? Completeness::Mipmaps : Completeness::BaseLevel;
  if (gles_texture_completeness(*texture) < needed)
    return gles_refuse(ctx, GL_INVALID_OPERATION, Message::TextureIncomplete);
  gles_image_holder* image = texture->image(level);
  if (!image) return gles_refuse(ctx, GL_INVALID_VALUE, Message::BadLevel);
  // Width and height come from the level's first image, but the depth from the texture, as the
  // slices of a level may be spread over several images.
  side = {RefPtr<gles_image_owner>(texture),
          texture,
          image,
          level,
          {image->size.width, image->size.height, texture->depth_at(level)}};
  return true;
}

bool gles_copy_image_validate_side(gles_context& ctx, const SideName& name, gles_copy_image_side& side) {
  // This comes before gles_extent, whose fields are unsigned.
  if (name.x < 0 || name.y < 0 || name.z < 0) return gles_refuse(ctx, GL_INVALID_VALUE, Message::BadDimensions);
  if (!(name.target == GL_RENDERBUFFER ? find_renderbuffer(ctx, name, side) : find_texture(ctx, name, side)))
    return false;
  if (!side.image->surface) return gles_refuse(ctx, GL_INVALID_VALUE, Message::BadDimensions);
  side.origin = gles_extent(name.x, name.y, name.z);
  cobj_extent blocks, rest;
  // Only the result counts here; `blocks` and `rest` are not used afterwards. With blocks 4 wide,
  // x = 8 is accepted and x = 6 is refused.
  return cobj_extent_div_block(side.origin, side.block(), blocks, rest) ||
         gles_refuse(ctx, GL_INVALID_VALUE, Message::NotOnBlockBoundary);
}

// A region of the source may end inside a block only at the image's edge.
bool check_source_region(gles_context& ctx, const gles_copy_image_side& source, cobj_extent size) {
  if (!cobj_region::at(source.origin, size).lies_within(source.size))
    return gles_refuse(ctx, GL_INVALID_VALUE, Message::BadDimensions);
  for (auto axis : {&cobj_extent::width, &cobj_extent::height, &cobj_extent::depth}) {
    // In a level 10 pixels wide with blocks 4 wide, x = 8 and width 2 pass because 8 + 2 reaches
    // the edge, whereas x = 4 and width 2 are refused because 6 does not.
    if (size.*axis % source.block().*axis != 0 && source.origin.*axis + size.*axis != source.size.*axis) {
      return gles_refuse(ctx, GL_INVALID_VALUE, Message::NotOnBlockBoundary);
    }
  }
  return true;
}

bool check_destination(gles_context& ctx, const gles_copy_image_side& source, const gles_copy_image_side& destination,
                       cobj_extent blocks) {
  if (source.stored_samples() != destination.stored_samples())
    return gles_refuse(ctx, GL_INVALID_OPERATION, Message::SampleCountsDiffer);
  // Block dimensions must agree only between two compressed formats. Otherwise equal bits are
  // enough, so a 4x4 block of 64 bits can be copied to or from a single pixel of 64 bits.
  bool both_compressed =
      source.image->format.has(FormatFlag::Compressed) && destination.image->format.has(FormatFlag::Compressed);
  if (source.block_bits() != destination.block_bits() || (both_compressed && source.block() != destination.block())) {
    return gles_refuse(ctx, GL_INVALID_OPERATION, Message::BlockSizesDiffer);
  }
  if (!gles_bits_are_in_reach(source.stored_format()) || !gles_bits_are_in_reach(destination.stored_format()))
    return gles_refuse(ctx, GL_INVALID_OPERATION, Message::YuvBitsOutOfReach);
  // Rounding up lets the region cover a partial block at the edge: a level 10 pixels wide with
  // blocks 4 wide counts as 3 blocks.
  auto in_blocks = [&](cobj_extent pixels) { return cobj_extent_div_block_round_up(pixels, destination.block()); };
  return cobj_region::at(in_blocks(destination.origin), blocks).lies_within(in_blocks(destination.size)) ||
         gles_refuse(ctx, GL_INVALID_VALUE, Message::BadDimensions);
}

// Copies the blocks slice by slice, on the GPU where a plain copy cannot be had.
Result gles_copy_image_execute(gles_context& ctx, const gles_copy_image_side& source,
                               const gles_copy_image_side& destination, cobj_extent blocks) {
  // Both flushes come before the first slice, so that the copy is ordered after rendering already
  // recorded for either image.
  TRY(gles_image_flush_if_attached(*source.owner));
  TRY(gles_image_flush_if_attached(*destination.owner));
  // The depth given to each transfer is the sample count, not the depth of the region, which the
  // loop walks one slice at a time.
  cobj_extent size = {blocks.width, blocks.height, source.stored_samples()};
  // A depth of 0 is not filtered out by the caller: the loop then does nothing and the result is
  // Ok, though the flushes have run.
  for (uint32_t index = 0; index < blocks.depth; ++index) {
    auto [from, from_origin] = gles_copy_image_slice(source, index);
    auto [to, to_origin] = gles_copy_image_slice(destination, index);
    // A level outside the complete range may have faces that differ.
    if (!from || !to || from->size != source.image->size || to->size != destination.image->size) continue;
    // Validation saw only the first image of the level. A slice whose image differs from it is
    // passed over without an error, and the remaining slices are still copied.
    if (from->format != source.image->format || to->format != destination.image->format) continue;
    TRY(gles_transfer_copy_region(ctx, from->plane(), from_origin, to->plane(), to_origin, size));
    // Stencil in a surface of its own needs a second copy with the same origins and size, made
    // only if both images have one.
    if (from->stencil_surface && to->stencil_surface) {
      TRY(gles_transfer_copy_region(ctx, from->stencil_plane(), from_origin, to->stencil_plane(), to_origin, size));
    }
  }
  return Result::Ok;
}

}  // namespace

void gles_copy_image_sub_data(gles_context& ctx, GLuint source_name, GLenum source_target, GLint source_level,
                              GLint source_x, GLint source_y, GLint source_z, GLuint name, GLenum target, GLint level,
                              GLint x, GLint y, GLint z, GLsizei width, GLsizei height, GLsizei depth) {
  if (width < 0 || height < 0 || depth < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadDimensions);
  cobj_extent size = gles_extent(width, height, depth);
  gles_copy_image_side source, destination;
  // The checks stop at the first failure, so a single error is raised, and faults of the source
  // are reported before those of the destination.
  if (!gles_copy_image_validate_side(ctx, {source_name, source_target, source_level, source_x, source_y, source_z},
                                     source) ||
      !check_source_region(ctx, source, size) ||
      !gles_copy_image_validate_side(ctx, {name, target, level, x, y, z}, destination)) {
    return;
  }
  // The region is measured in blocks of the source and applied to the destination in blocks of its
  // own: 10x10 pixels in 4x4 blocks make 3x3 blocks, which cover 3x3 pixels of an uncompressed
  // destination.
  cobj_extent blocks = cobj_extent_div_block_round_up(size, source.block());
  // The emptiness test comes last, so that a copy with no width or height still raises the errors
  // of its arguments.
  if (check_destination(ctx, source, destination, blocks) && width > 0 && height > 0)
    gles_check(ctx, gles_copy_image_execute(ctx, source, destination, blocks));
}

}  // namespace quor
