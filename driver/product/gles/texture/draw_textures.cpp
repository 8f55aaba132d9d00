/*
 * Readies the textures that a draw or dispatch samples, and answers queries about their sizes,
 * levels and filters. gles_textures_prepare_draw picks one of three paths; each lets `collect`
 * list the units and ends in gles_textures_prepare_stages. There the image units come first, then
 * settle_textures synchronises the textures and flushes rendering into them, and prepare_unit adds
 * their storage to the draw's resources. The buffer textures in use are kept in
 * `ctx.textures->retained` until the next preparation or an explicit release. A false result stops
 * the preparation at once, and may leave resources already added to the draw.
 */
#include "gles/texture/draw_textures.h"

#include <algorithm>

#include "cpom/draw_state.h"
#include "gles/context/draw_record.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/texture/texture.h"
#include "gles/texture/texture_sampling.h"
#include "gles/texture/texture_storage.h"

namespace quor {
namespace {

// A dispatch counts as geometry work whatever its stages. For a draw, vertex alone gives Geometry,
// fragment alone gives Fragment, and vertex with fragment gives Both.
JobSlot slot_of(const gles_draw_record& draw, StageMask stages) {
  if (draw.is_dispatch || !stages.has(ProgramStage::Fragment)) return JobSlot::Geometry;
  return stages == StageMask(ProgramStage::Fragment) ? JobSlot::Fragment : JobSlot::Both;
}

// The texture's own record stands for all its images, unless that would say too much or too little.
void add_sampled_images(gles_draw_record& draw, gles_context_texture& texture, JobSlot slot) {
  const gles_texture_view& view = texture.view;
  auto plane_of = [&](gles_image_holder& image) { return view.shows_stencil ? image.stencil_plane() : image.plane(); };
  // With a single member there is one image to depend on, so its own dependencies are used and the
  // walk below is not needed.
  if (view.own()->members.size() == 1) {
    return gles_resource_list_add(draw, {view.own(), plane_of(*texture.image(view.base_level)).deps, slot}, false);
  }
  // Images used through EGL or attached to the draw framebuffer are tracked one by one, since the
  // texture's common record cannot tell one image from another.
  bool by_image =
      texture.egl_use != EglUse::None || gles_fb_has_texture_attached(gles_draw_framebuffer(texture.owner), texture);
  // The view's own entry is added in both cases, but without dependencies when the images below
  // bring theirs.
  gles_resource_list_add(draw, {view.own(), by_image ? nullptr : &texture.deps, slot}, false);
  // `by_image` is part of the condition, so the loop is skipped entirely when the common record
  // serves. Otherwise levels 1 to 3 with six layers each add 18 entries.
  for (uint32_t level = view.base_level; by_image && level <= view.last_level; ++level) {
    for (uint32_t layer = 0; layer < texture.layer_count(level); ++layer) {
      gles_image_plane plane = plane_of(*texture.image(level, layer));
      gles_resource_list_add(draw, {cobj_surface_get_instance(*plane.surface).get(), plane.deps, slot}, false);
    }
  }
}

// Brings the buffer textures that the draw samples up to date with their buffers, which may have new storage: each
// once, however many units sample it, after which it is retained. A buffer texture without a buffer has nothing to be
// read, so the draw is left out, with no error.
bool gles_textures_prepare_buffers(gles_context& ctx, const gles_draw_record& draw) {
  cmem_array<gles_retained_buffer_texture>& retained = ctx.textures->retained;
  for (const gles_sampled_unit& use : draw.sampled_units) {
    if (use.target != SamplerTarget::Buffer) continue;
    gles_context_texture& texture = gles_texture_unit_record(ctx, use.target, use.unit);
    auto texture_of = [](const gles_retained_buffer_texture& kept) { return kept.texture.get(); };
    // `retained` doubles as the list of textures already handled for this draw, which is why it
    // must be empty when preparation starts.
    if (std::ranges::find(retained, &texture, texture_of) != retained.end()) continue;
    if (!gles_texture_buffer_sync_for_draw(texture) || !texture.buffer) return false;
    // The entry refers to both the texture and its buffer. If a later unit fails, entries already
    // added stay until the next release.
    if (!gles_check(ctx, retained.push_back({RefPtr(&texture), texture.buffer}))) return false;
  }
  return true;
}

// The unit's slot of the draw state already holds what it samples; the draw takes the texture's storage as read.
bool prepare_unit(gles_context& ctx, gles_draw_record& draw, const gles_sampled_unit& use, bool& needs_lod) {
  gles_context_texture& texture = gles_texture_unit_record(ctx, use.target, use.unit);
  gles_unit_descriptor chosen = gles_texture_get_descriptor(texture, true, use.unit);
  if (!chosen.instance) return gles_check(ctx, Result::OutOfMemory);
  // If the descriptor is not the texture's own, the draw does not read this texture's storage, so
  // nothing is added and its filters have no say in `needs_lod`.
  if (!chosen.is_own) return true;
  JobSlot slot = slot_of(draw, use.stages);
  if (texture.buffer && !gles_resource_add_buffer(draw, *texture.buffer, slot)) return false;
  add_sampled_images(draw, texture, slot);
  // The level of detail also chooses between the two filters.
  const gles_sampler_params& params = gles_texture_unit_sampling(texture, use.unit).params;
  // The flag accumulates over the units, so one is enough to set it. A magnification filter is
  // never a mipmap filter, so any mipmapped minification filter differs from it and sets the flag
  // too.
  needs_lod |= params.min_filter != params.mag_filter || params.max_anisotropy > 1;
  return true;
}

// Catches up with the textures, and ends the rendering into those that the draw reads.
bool settle_textures(gles_context& ctx, const gles_draw_record& draw) {
  // Shared by all units: flushing the draw framebuffer once serves every texture attached to it.
  bool flushed = false;
  bool samples_buffers = false;
  for (const gles_sampled_unit& use : draw.sampled_units) {
    samples_buffers |= use.target == SamplerTarget::Buffer;
    if (use.target == SamplerTarget::Buffer) continue;
    if (!gles_texture_sync_if_stale(gles_texture_unit_record(ctx, use.target, use.unit))) return false;
  }
  if (samples_buffers && !gles_textures_prepare_buffers(ctx, draw)) return false;
  // A second loop, because whether a texture is a render target depends on its completeness and
  // level range, which are settled only once it has been synchronised.
  for (const gles_sampled_unit& use : draw.sampled_units) {
    if (!gles_texture_flush_if_rendered(gles_texture_unit_record(ctx, use.target, use.unit), flushed)) return false;
  }
  return true;
}

}  // namespace

void gles_release_retained_textures(gles_context& ctx) { ctx.textures->retained.clear(); }

bool gles_texture_is_render_target(gles_context_texture& texture) {
  // The observers are tested first, which spares most textures the completeness check and the
  // search of the framebuffer. An incomplete texture does not count as a render target here.
  if (texture.observers.empty() || gles_texture_completeness(texture) == Completeness::Incomplete) return false;
  // Only levels that can be sampled count: with a view of levels 0 to 2, rendering into level 3
  // calls for no flush.
  return gles_fb_has_texture_attached(gles_draw_framebuffer(texture.owner), texture, texture.view.base_level,
                                      texture.view.last_level);
}

bool gles_texture_flush_if_rendered(gles_context_texture& texture, bool& flushed) {
  if (flushed || !gles_texture_is_render_target(texture)) return true;
  // Set before the flush is attempted, so it stays true even when the flush fails and false is
  // returned.
  flushed = true;
  return gles_check(texture.owner, gles_fb_flush(gles_draw_framebuffer(texture.owner)));
}

bool gles_check_tessellation_pair(gles_context& ctx, bool has_control, bool has_evaluation) {
  if (has_control == has_evaluation) return true;
  return gles_refuse(ctx, GL_INVALID_OPERATION,
                     has_control ? Message::MissingEvaluationStage : Message::MissingControlStage);
}

bool gles_textures_prepare_stages(gles_context& ctx, gles_draw_record& draw) {
  // Entries of the previous draw must go first. gles_textures_prepare_buffers would otherwise take
  // their textures as already handled and miss new storage in their buffers.
  if (!ctx.textures->retained.empty()) [[unlikely]]
    gles_release_retained_textures(ctx);
  // Writing a buffer texture through an image unit may move its storage, which the samplers must then follow.
  if (!draw.images.empty() && !gles_textures_prepare_images(ctx, draw)) return false;
  bool needs_lod = false;
  if (!draw.sampled_units.empty()) {
    if (!settle_textures(ctx, draw)) return false;
    for (const gles_sampled_unit& use : draw.sampled_units) {
      if (!prepare_unit(ctx, draw, use, needs_lod)) return false;
    }
  }
  // A draw that samples nothing gets the flag as well; a dispatch never does.
  draw.flags.set(DrawFlag::NoMipmaps, !needs_lod && !draw.is_dispatch);
  return true;
}

uint32_t gles1_complete_units(gles_context& ctx, SamplerTarget target, uint32_t units) {
  uint32_t complete = 0;
  for (unsigned unit : set_bits(units)) {
    gles_context_texture& texture = gles_texture_unit_record(ctx, target, unit);
    // A texture that fails to synchronise leaves its bit clear and the loop goes on. With units
    // 0b1010, if unit 1 is complete and unit 3 is not, the result is 0b0010.
    if (gles_texture_sync_if_stale(texture) && gles_texture_is_complete(texture, texture.params.sampler))
      complete |= 1u << unit;
  }
  return complete;
}

namespace {

[[gnu::always_inline]] inline bool check_tessellation_stages(gles_context& ctx, const gles_draw_record& draw) {
  const StageMask stages = draw.stages.mask;
  return gles_check_tessellation_pair(ctx, stages.has(ProgramStage::TessControl),
                                      stages.has(ProgramStage::TessEvaluation));
}

}  // namespace

// Out of line, so that the draw of a GLES 2.0 and later context pays for neither of the other paths.
[[gnu::noinline]] bool gles1_textures_prepare(gles_context& ctx, gles_draw_record& draw,
                                              gles_texture_unit_collector collect) {
  collect(draw);
  return gles_textures_prepare_stages(ctx, draw);
}

[[gnu::noinline]] bool gles_textures_prepare_pipeline(gles_context& ctx, gles_draw_record& draw,
                                                      gles_texture_unit_collector collect) {
  collect(draw);
  return gles_textures_prepare_stages(ctx, draw);
}

// `draw.stages` must be filled in before the call, since the path is chosen from it before
// `collect` runs.
bool gles_textures_prepare_draw(gles_context& ctx, gles_draw_record& draw, gles_texture_unit_collector collect) {
  if (ctx.api == ApiKind::Gles1) [[unlikely]]
    return gles1_textures_prepare(ctx, draw, collect);
  if (draw.stages.from_pipeline) [[unlikely]]
    return gles_textures_prepare_pipeline(ctx, draw, collect);
  // A separable program may hold one tessellation stage without the other.
  collect(draw);
  // The stages are checked first, so that a refused draw neither flushes the framebuffer nor gains
  // resources.
  return check_tessellation_stages(ctx, draw) && gles_textures_prepare_stages(ctx, draw);
}

gles_texture_sizes gles_texture_size_record(gles_context& ctx, SamplerTarget target, unsigned unit) {
  gles_context_texture& texture = gles_texture_unit_record(ctx, target, unit);
  const gles_sampler_params& params = gles_texture_unit_sampling(texture, unit).params;
  gles_texture_sizes sizes;
  // The sampler's own limits apply only if its minification filter uses mipmaps. They are set
  // before the test for a base image, so an unusable texture still reports a range beside its zero
  // sizes.
  sizes.min_lod = params.uses_mipmaps() ? params.min_lod : 0;
  sizes.max_lod = params.uses_mipmaps() ? params.max_lod : 1.0f / gpu::kLodOne;
  uint32_t base = gles_texture_level_range(texture)[0];
  if (!texture.stored_image(base)) return sizes;
  cobj_extent size = gles_texture_shader_size(texture, base);
  // Storing one less lets 16 bits hold a size of 65536, as 65535.
  sizes.width_minus_1 = size.width - 1;
  sizes.height_minus_1 = size.height - 1;
  sizes.depth_minus_1 = size.depth - 1;
  return sizes;
}

gles_spirv_texture_counts gles_spirv_texture_counts_of(gles_context& ctx, SamplerTarget target, unsigned unit) {
  gles_context_texture& texture = gles_texture_unit_record(ctx, target, unit);
  const auto [base, last] = gles_texture_level_range(texture);
  gles_spirv_texture_counts counts;
  // Counting stops at the first level without an image: with a range of 1 to 4 and level 3
  // missing, the count is 2.
  for (uint32_t level = base; level <= last && texture.stored_image(level); ++level) ++counts.levels;
  // A count above zero proves that the base image exists. An image that is not multisampled may
  // give 0 samples, which is reported as 1.
  if (counts.levels) counts.samples = std::max<uint16_t>(texture.image(base)->samples, 1);
  return counts;
}

SpirvMipmapMode gles_spirv_mipmap_mode_of(gles_context& ctx, SamplerTarget target, unsigned unit) {
  gles_context_texture& texture = gles_texture_unit_record(ctx, target, unit);
  // Only the choice between levels matters here, not the filter within a level:
  // GL_LINEAR_MIPMAP_NEAREST gives Nearest, and plain GL_LINEAR gives None.
  const GLenum filter = gles_texture_unit_sampling(texture, unit).params.min_filter;
  if (filter == GL_NEAREST_MIPMAP_NEAREST || filter == GL_LINEAR_MIPMAP_NEAREST) return SpirvMipmapMode::Nearest;
  if (filter == GL_NEAREST_MIPMAP_LINEAR || filter == GL_LINEAR_MIPMAP_LINEAR) return SpirvMipmapMode::Linear;
  return SpirvMipmapMode::None;
}

gles_buffer_texture_sizes gles_buffer_texture_size_record(gles_context& ctx, unsigned unit) {
  const gles_context_texture& texture = gles_texture_unit_record(ctx, SamplerTarget::Buffer, unit);
  gles_buffer_texture_sizes sizes;
  // The count is kept in 32 bits and not reduced by one, so 100000 texels fit and 0 can mean that
  // there is no image.
  if (texture.stored_image(0)) sizes.texels = texture.image(0)->size.width;
  return sizes;
}

}  // namespace quor
