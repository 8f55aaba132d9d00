// Sampling textures: completeness, the levels and layers that are read, and the descriptors of the units.
#pragma once

#include "gles/texture/texture.h"

namespace quor {

// The size of a level, from that of the one before.
constexpr cobj_extent gles_next_level_size(cobj_extent size) {
  return {std::max(size.width / 2, 1u), std::max(size.height / 2, 1u), std::max(size.depth / 2, 1u)};
}
// The base level and the highest that may be used, before the images' sizes are considered.
std::array<uint32_t, 2> gles_texture_level_range(const gles_context_texture& texture);
// Whether a level has as many layers as the base level, all with pixels of the given size and the base level's format.
bool gles_texture_level_matches(const gles_context_texture& texture, uint32_t level, cobj_extent size);
// Brings `texture.view` up to date, but for its instance. It is never Completeness::Unknown.
Completeness gles_texture_completeness(gles_context_texture& texture);
// The same of the object's own images, whose mutex is held, for a caller that may not use a context's record of it.
Completeness gles_texture_object_completeness(const gles_texture& object);
// 1 + the highest layer (of a cube map or cube-map array, cube) that has pixels at one of the levels from the first to
// the last; 1 when none has. Sampling uses the layers up to it.
uint32_t gles_texture_highest_layer(const gles_context_texture& texture, uint32_t first_level, uint32_t last_level);
// Whether the base image is sampled as depth, which a comparison may filter even where the format cannot be.
bool gles_texture_base_is_depth(const gles_context_texture& texture);
// Whether sampling with these parameters reads the texture's own images.
bool gles_texture_is_complete(gles_context_texture& texture, const gles_sampler_params& sampler);
// Points the set's view of an image at the surface that sampling reads, which a write may have replaced. Whether
// the view changed; an image outside the sampled range has no view.
bool gles_texture_refresh_view(gles_context_texture& texture, uint32_t level, uint32_t layer);
// What a unit samples where the texture cannot be: opaque black, or the nearest depth for a depth texture or a
// comparison. Null when memory ran out.
cobj_set_instance* gles_texture_dummy_descriptor(gles_context& ctx, SamplerTarget target, bool is_depth);

// The sampling parameters in force at a unit where the texture is bound: its sampler object's, caught up with the
// object, or else the texture's own.
struct gles_unit_sampling {
  const gles_sampler_params& params;
  const gpu::SamplerDescriptor& descriptor;
};
gles_unit_sampling gles_texture_unit_sampling(gles_context_texture& texture, unsigned unit);

// What a unit samples of a texture.
struct gles_unit_descriptor {
  cobj_set_instance* instance = nullptr;  // Null when the instances are not built or memory ran out.
  bool is_own = false;                    // The set's own instance, not a placeholder.
  bool uses_mipmaps = false;
};
// The descriptor for one unit. With `build` the instances are refreshed first when they are not built or an image
// of them has been replaced; without, a record whose instances are not built gives none.
gles_unit_descriptor gles_texture_get_descriptor(gles_context_texture& texture, bool build, unsigned unit);
// Puts what a bound unit samples into its draw-state slot: the instance, and the sampler descriptor in force with the
// border colour of the texture's format. While the instances are not built, or memory ran out, the slot is emptied;
// the next draw that samples the unit builds them and sends them.
void gles_texture_send_descriptor(gles_context_texture& texture, unsigned unit);
// Evaluates completeness, builds both sampling instances and re-sends the descriptors of every bound unit.
void gles_texture_refresh_descriptors(gles_context_texture& texture);
// After a sampling parameter changed: re-sends the descriptors of every bound unit, unless the instances are not
// built, in which case the next draw builds and sends them.
void gles_texture_resend_descriptors(gles_context_texture& texture);
// After the sampler object at a unit changed, or its parameters did: re-sends the descriptors of the records bound at
// that unit, one a target.
void gles_sampler_resend_descriptors(gles_context& ctx, unsigned unit);
// Of a level with pixels, as shaders see it: cropped, and with cubes in place of layer-faces.
cobj_extent gles_texture_shader_size(const gles_context_texture& texture, uint32_t level);
// The part of a level with pixels that sampling reads: the crop of an external image, else the whole first image.
cobj_extent gles_texture_source_region_size(const gles_context_texture& texture, uint32_t level);

// Whether the draw framebuffer renders to a level that sampling the complete texture may read.
bool gles_texture_is_render_target(gles_context_texture& texture);
// Ends the draw framebuffer's pass once a draw, when it renders to the texture, so that sampling sees what was drawn.
// `flushed` says whether that has been done. False after raising an error.
bool gles_texture_flush_if_rendered(gles_context_texture& texture, bool& flushed);

// Gives the draw the images of `draw.images`. False after raising an error.
bool gles_textures_prepare_images(gles_context& ctx, gles_draw_record& draw);

}  // namespace quor
