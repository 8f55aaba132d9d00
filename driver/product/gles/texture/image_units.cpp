// Image units: binding them, and describing them to a draw or dispatch.

#include <algorithm>

#include "cobj/buffer_descriptor.h"
#include "cpom/draw_state.h"
#include "gles/context/draw_record.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/texture/draw_textures.h"
#include "gles/texture/texture.h"
#include "gles/texture/texture_sampling.h"
#include "gles/texture/texture_storage.h"

namespace quor {
namespace {

using gpu::AttributeBuffer;

// The formats a unit may be bound with. Any other is refused before the texture is looked up.
constexpr GLenum kImageFormats[] = {GL_RGBA32F,  GL_RGBA16F,  GL_R32F,    GL_RGBA8, GL_RGBA8_SNORM,
                                    GL_RGBA32UI, GL_RGBA16UI, GL_RGBA8UI, GL_R32UI, GL_RGBA32I,
                                    GL_RGBA16I,  GL_RGBA8I,   GL_R32I};

bool check_image_texture(gles_context& ctx, const gles_context_texture& texture, GLenum format) {
  if (texture.target == SamplerTarget::External) {
    const gles_image_holder* image = texture.stored_image(0);
    if (!image) return gles_check(ctx, Result::OutOfMemory);
    // An external Depth32F image is matched as R32F, so it can be bound as GL_R32F. For external
    // textures the format must match exactly here, whereas is_usable compares only sizes.
    FormatCode stored = image->format.code == FormatCode::Depth32F ? FormatCode::R32F : image->format.code;
    return stored == gles_sized_internal_format(format).code || gles_refuse(ctx, GL_INVALID_VALUE, Message::BadFormat);
  }
  return texture.is_immutable() || texture.target == SamplerTarget::Buffer ||
         gles_refuse(ctx, GL_INVALID_OPERATION, Message::ImageTextureMutable);
}

bool has_layers(const gles_context_texture& texture) { return gles_texture_traits(texture.target).max_depth > 1; }
// A texture without layers is shown whole whatever `layered` says, and its `layer` is then
// ignored. The unit must have a texture.
bool shows_all_layers(const gles_image_unit& unit) { return unit.layered || !has_layers(*unit.texture); }

// Accesses through any other unit read zeros and write nothing.
bool is_usable(const gles_image_unit& unit) {
  // Binding does not compare level and layer with the texture, and the texture may change
  // afterwards, so the unit is judged at each use. The order matters: completeness and the level
  // range come before the level's image is dereferenced.
  if (!unit.texture || gles_texture_completeness(*unit.texture) == Completeness::Incomplete) return false;
  const gles_context_texture& texture = *unit.texture;
  uint32_t level = unit.level;
  if (level < texture.view.base_level || level > texture.view.last_level) return false;
  if (!shows_all_layers(unit) && std::cmp_greater_equal(unit.layer, texture.depth_at(level))) return false;
  cobj_pixel_format stored = cobj_surface_get_format(*texture.image(level)->surface);
  // The formats may differ as long as a pixel takes the same number of bits: GL_R32F storage can
  // be used as GL_RGBA8, both being 32 bits, but not as GL_RGBA16F, which takes 64.
  return gles_format_is_plain(stored) && !cobj_format_is_compressed(stored) &&
         cobj_format_get_plane_bits(stored, 0) ==
             cobj_format_get_plane_bits(gles_sized_internal_format(unit.format).word, 0);
}

// The layers of a level as the slices of one image.
Result describe_layers(gles_draw_record& draw, gles_context_texture& texture, uint32_t level,
                       gpu::ImageBuffer& descriptor) {
  RefPtr<cobj_instance_array>& gathered = texture.levels[level].gathered;
  auto is_replaced = [](const RefPtr<cobj_surface_instance>& image) { return !image->is_current; };
  // The gathered array is kept with the level and reused by later draws until one of its images is
  // no longer the current one of its surface.
  if (!gathered || std::ranges::any_of(gathered->images, is_replaced)) {
    cmem_array<cobj_surface_instance*> images(texture.owner.heap);
    for (uint32_t layer = 0; layer < texture.layer_count(level); ++layer) {
      TRY(images.push_back(cobj_surface_get_image(*texture.image(level, layer)->surface).get()));
    }
    TRY(cobj_instance_array_create(gathered, {images.data(), images.size()}));
  }
  // The first layer supplies the basic description; address, size, depth and stride are then
  // replaced so that it spans all layers. Six layers give a depth field of 5, and a size beyond 32
  // bits is clamped.
  descriptor = cobj_part_buffer_descriptor(*gathered->images[0], std::nullopt);
  uint64_t size = gathered->alias.stride * gathered->images.size();
  descriptor.buffer.set_address(gathered->alias.address)
      .set(AttributeBuffer::kSize, std::min<uint64_t>(size, UINT32_MAX));
  descriptor.shape.set(AttributeBuffer::kDepthMinus1, gathered->images.size() - 1)
      .set(AttributeBuffer::kSliceStride, gathered->alias.stride);
  // The draw holds its own reference, since the level may replace its array while this draw still
  // needs the old one.
  draw.kept.emplace_back(gathered);
  return Result::Ok;
}

// Shaders write an image where it is; the draw is ordered behind its other users.
Result describe_unit(gles_draw_record& draw, const gles_image_unit& unit, JobSlot slot, gpu::ImageBuffer& descriptor) {
  gles_context_texture& texture = *unit.texture;
  bool writes = unit.access != GL_READ_ONLY;
  bool whole = shows_all_layers(unit);
  uint32_t first = whole ? 0 : unit.layer;
  uint32_t count = whole ? texture.layer_count(unit.level) : 1;
  // Every layer the unit shows is entered in the draw's resource list, as written unless the
  // access is GL_READ_ONLY. A single image is described here, with a slice only when the unit
  // picks one layer; several are described together after the loop.
  for (uint32_t z = first; z < first + count; ++z) {
    auto [image, slice] = texture.locate(unit.level, z);
    RefPtr<cobj_surface_instance> instance = cobj_surface_get_image(*image->surface);
    if (writes) cobj_instance_begin_write(*instance, nullptr, nullptr);
    gles_resource_list_add(draw, {instance.get(), &image->deps(), slot}, writes);
    if (count == 1)
      descriptor =
          cobj_view_buffer_descriptor(cobj_view_init(instance.get()), whole ? std::nullopt : std::optional(slice));
  }
  return count > 1 ? describe_layers(draw, texture, unit.level, descriptor) : Result::Ok;
}

// Catches up with the texture, and with whatever else writes its storage.
bool settle_unit(gles_draw_record& draw, const gles_image_unit& unit, JobSlot slot) {
  gles_context_texture& texture = *unit.texture;
  if (texture.target != SamplerTarget::Buffer) {
    if (!gles_texture_sync_if_stale(texture)) return false;
    bool writes = unit.access != GL_READ_ONLY;
    // Only a unit that may write needs shareable storage. This can move the storage, so it has to
    // come before any descriptor takes an address from it.
    if (writes && !gles_check(texture.owner, gles_texture_make_storage_shareable(texture))) return false;
    return gles_check(texture.owner, gles_image_flush_if_attached(texture));
  }
  return gles_texture_buffer_refresh(draw, texture, unit.access, slot);
}

// The image's two descriptors go to the next two buffer entries, and the shader's attribute names them.
Result gles_write_image_descriptors(gles_vertex_descriptors& table, gles_draw_record& draw, const gles_image_unit& unit,
                                    JobSlot slot, unsigned attribute) {
  gpu::ImageBuffer descriptor;
  // Describing can fail, so it comes before the table is touched, and a failure leaves no
  // half-written entry.
  TRY(describe_unit(draw, unit, slot, descriptor));
  table.attributes[attribute] =
      gpu::Attribute::make(table.buffer_desc_count, gles_sized_internal_format(unit.format).word.code(), 0);
  table.buffers[table.buffer_desc_count++] = descriptor.buffer;
  table.buffers[table.buffer_desc_count++] = descriptor.shape;
  return Result::Ok;
}

// Accesses through a unit without a usable image read zeros and write nothing.
void gles_write_null_image_binding(gles_vertex_descriptors& table, unsigned attribute) {
  // The table is reused between draws and its attributes are not reset, so an unusable unit must
  // overwrite its own, or the shader would see an earlier draw's image.
  table.attributes[attribute] = gpu::Attribute::disabled();
}

}  // namespace

void gles_bind_image_texture(gles_context& ctx, GLuint unit, GLuint name, GLint level, GLboolean layered, GLint layer,
                             GLenum access, GLenum format) {
  if (unit >= gles_limits::kImageUnits) return gles_set_error(ctx, GL_INVALID_VALUE, Message::ImageUnitOutOfRange);
  if (level < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadLevel);
  if (layer < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadLayer);
  if (access != GL_READ_ONLY && access != GL_WRITE_ONLY && access != GL_READ_WRITE) {
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadAccess);
  }
  if (!std::ranges::count(kImageFormats, format)) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadFormat);
  // Name zero empties the unit, but only after the other arguments have passed, so a bad format is
  // an error even then.
  if (name == 0) return gles_set_image_unit(ctx, unit, {});
  gles_context_texture* texture = gles_texture_find_record(ctx, name);
  if (!texture) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadName);
  if (!gles_texture_sync_if_stale(*texture) || !check_image_texture(ctx, *texture, format)) return;
  // The unit holds a reference to the texture. Level and layer are stored without being compared
  // with the texture's extent; is_usable does that at each use.
  gles_set_image_unit(ctx, unit, {RefPtr(texture), level, layered != GL_FALSE, layer, access, format});
}

void gles_set_image_unit(gles_context& ctx, unsigned unit, gles_image_unit binding) {
  // The index is not checked, so the caller must keep it below kImageUnits. An empty binding
  // clears the unit.
  ctx.textures->image_units[unit] = std::move(binding);
}

bool gles_textures_prepare_images(gles_context& ctx, gles_draw_record& draw) {
  JobSlot slot = draw.is_dispatch ? JobSlot::Geometry : JobSlot::Fragment;
  gles_vertex_descriptors& table = ctx.textures->image_descriptors;
  table.buffer_desc_count = 0;
  table.changed = true;
  gles_draw_state_set_fragment_attributes(*ctx.draw_state, &table);

  // All units are settled before any is described. Two units may show the same texture, and
  // settling the second could move storage whose address the first had already written.
  for (const gles_image_use& use : draw.images) {
    const gles_image_unit& unit = ctx.textures->image_units[use.unit];
    if (unit.texture && !settle_unit(draw, unit, slot)) return false;
  }
  for (const gles_image_use& use : draw.images) {
    const gles_image_unit& unit = ctx.textures->image_units[use.unit];
    // A unit without a texture was skipped by the first loop and gets its null binding here.
    if (!is_usable(unit)) {
      gles_write_null_image_binding(table, use.slot);
      continue;
    }
    if (!gles_check(ctx, gles_write_image_descriptors(table, draw, unit, slot, use.slot))) return false;
  }
  return true;
}

std::array<int32_t, 4> gles_image_size_record(gles_context& ctx, unsigned index) {
  const gles_image_unit& unit = ctx.textures->image_units[index];
  if (!is_usable(unit)) return {};
  cobj_extent size = gles_texture_shader_size(*unit.texture, unit.level);
  // Sizes are stored less one: a 64 by 32 image gives 63, 31, 0, 0, and a layered one of depth 6
  // has 5 in third place. An unusable unit gives all zeros.
  return {int32_t(size.width - 1), int32_t(size.height - 1), unit.layered ? int32_t(size.depth - 1) : 0, 0};
}

}  // namespace quor
