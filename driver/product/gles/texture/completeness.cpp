// Whether a texture can be sampled, and the descriptors through which it is.

#include <algorithm>

#include "cpom/draw_state.h"
#include "gles/context/modules.h"
#include "gles/texture/texture.h"
#include "gles/texture/texture_sampling.h"

namespace quor {
namespace {

using gpu::Channel;
using gpu::SamplerDescriptor;

Channel channel_of(GLenum swizzle) {
  switch (swizzle) {
    case GL_RED: return Channel::Red;
    case GL_GREEN: return Channel::Green;
    case GL_BLUE: return Channel::Blue;
    case GL_ALPHA: return Channel::Alpha;
    case GL_ZERO: return Channel::Zero;
    default: return Channel::One;
  }
}

// Turns the texture's swizzle into channel choices for the GPU. A YUV format ignores the swizzle
// and keeps the identity.
gpu::ChannelSelection selection_of(const gles_context_texture& texture) {
  gpu::ChannelSelection selection = gpu::kIdentitySelection;
  const gles_texture_view& view = texture.view;
  if (!view.format.is_yuv()) std::ranges::transform(texture.params.swizzle, selection.begin(), channel_of);
  // The GPU gives the other aspect of a depth and stencil pixel as green.
  if (view.format.has_any(FormatFlag::Depth | FormatFlag::Stencil) && !view.filterable) {
    // Done after the swizzle, so a channel that was swizzled to green reads 0 as well.
    std::ranges::replace(selection, Channel::Green, Channel::Zero);
  }
  return selection;
}

// A texture's images by level and layer, as a context's record copies them or as the object itself holds them.
struct RecordImages {
  const gles_context_texture& texture;
  uint32_t layer_count(uint32_t level) const { return texture.layer_count(level); }
  const gles_image_spec* defined(uint32_t level) const { return texture.image(level); }
  const gles_image_spec* stored(uint32_t level, uint32_t layer) const { return texture.stored_image(level, layer); }
};
struct ObjectImages {
  const gles_texture& object;
  uint32_t layer_count(uint32_t level) const { return level < kMaxTextureLevels ? object.levels[level].size() : 0; }
  const gles_image_spec* defined(uint32_t level) const {
    const gles_image_spec& image = object.image_at(level, 0);
    return image.format ? &image : nullptr;
  }
  const gles_image_spec* stored(uint32_t level, uint32_t layer) const { return object.stored_image_at(level, layer); }
};

// The levels that sampling may use, as {base, highest}. A texture with immutable levels has both
// held to the levels it owns: with 5 levels, a base of 7 and a maximum of 1000 give {4, 4}.
// Otherwise the base stays as it was set and may lie above the highest, a case that level_chain
// handles.
std::array<uint32_t, 2> level_range(const gles_texture_settings& settings, SamplerTarget target) {
  uint32_t base = settings.params.base_level;
  uint32_t highest = std::min<uint32_t>(settings.params.max_level, gles_texture_traits(target).levels - 1);
  if (settings.immutable_levels == 0) return {base, highest};
  base = std::min(base, settings.immutable_levels - 1);
  return {base, std::clamp(highest, base, settings.immutable_levels - 1)};
}

// True when the level has as many layers as the base level, and each is stored with the given size
// and the base level's format. Tested against itself, the base level must have like images in all
// its layers.
template <typename Images>
bool level_matches(const Images& images, SamplerTarget target, uint32_t base, uint32_t level, cobj_extent size) {
  uint32_t layers = images.layer_count(level);
  if (layers != images.layer_count(base) || (gles_texture_traits(target).shape.cube && layers % kCubeFaceCount != 0))
    return false;
  for (uint32_t layer = 0; layer < layers; ++layer) {
    const gles_image_spec* image = images.stored(level, layer);
    if (!image || image->size != size || image->format != images.defined(base)->format) return false;
  }
  return true;
}

// How far the levels from the base form a chain of halving sizes; `last` is the last level of a mipmap chain.
template <typename Images>
Completeness level_chain(const Images& images, SamplerTarget target, std::array<uint32_t, 2> range, uint32_t& last) {
  auto [base, highest] = range;
  // Set first, so the caller has a usable last level at each return: the base alone unless the
  // whole chain holds.
  last = base;
  const gles_image_spec* image = images.stored(base, 0);
  if (!image || !level_matches(images, target, base, base, image->size)) return Completeness::Incomplete;
  // Without this return the chain end below would fall under the base.
  if (highest < base) return Completeness::BaseLevel;
  cobj_extent size = image->size;
  // The chain stops at the highest level of the range or at the smallest size, whichever comes
  // first. A 64x32 base at level 0 has 7 levels and ends at level 6; a highest level of 3 ends it
  // at 3. A range of one level counts as a full chain.
  uint32_t chain_end = std::min(highest, base + cobj_extent_mip_levels(size) - 1);
  for (uint32_t level = base + 1; level <= chain_end; ++level) {
    size = gles_next_level_size(size);
    if (!level_matches(images, target, base, level, size)) return Completeness::BaseLevel;
  }
  last = chain_end;
  return Completeness::Mipmaps;
}

// Works out the view anew from the record's images. It comes back without descriptors, which
// gles_texture_refresh_descriptors fills in.
gles_texture_view evaluate(const gles_context_texture& texture) {
  std::array<uint32_t, 2> range = gles_texture_level_range(texture);
  uint32_t last;
  Completeness completeness = level_chain(RecordImages{texture}, texture.target, range, last);
  if (completeness == Completeness::Incomplete) return {Completeness::Incomplete};

  const gles_image_holder* image = texture.stored_image(range[0]);
  gles_texture_view view = {completeness, range[0], last, image->format};
  // A format with stencil alone shows it in any mode; one that has depth too shows stencil only
  // when the mode asks for it.
  view.shows_stencil = image->format.has(FormatFlag::Stencil) &&
                       (texture.params.depth_stencil_mode == GL_STENCIL_INDEX || !image->format.has(FormatFlag::Depth));
  view.filterable = !image->format.has(FormatFlag::Unfilterable) && !view.shows_stencil;
  return view;
}

// Where an image of the sampled range lies in the set.
std::optional<size_t> view_index(const gles_context_texture& texture, uint32_t level, uint32_t layer) {
  // The set starts at the base level and counts cubes and faces apart: with a base of 1, level 3
  // of a cube texture is set level 2, and image 8 is face 2 of cube 1. The level is tested against
  // the base before the subtraction, which would wrap.
  const cobj_surface_set* set = texture.set.get();
  uint32_t base = texture.view.base_level;
  if (!set || level < base || level - base >= set->levels || layer / set->face_count() >= set->allocated_layers)
    return std::nullopt;
  return set->index_of(layer / set->face_count(), level - base, layer % set->face_count());
}

// A set of another size than the range is made anew, with empty views. False when memory ran out.
bool fit_set(gles_context_texture& texture, const cobj_surface& first, cobj_pixel_format word, uint32_t levels,
             uint32_t layers) {
  // Only the counts are compared. A kept set may have another format or extent from before, which
  // build_instance sets after this.
  if (texture.set && texture.set->levels == levels && texture.set->allocated_layers == layers) return true;
  texture.set = cobj_set_create(texture.owner.device, gles_texture_traits(texture.target).shape,
                                cobj_surface_get_extent(first), word, levels, layers);
  return texture.set != nullptr;
}

// The set's instance: a new one only when a view or the description changed since the last.
RefPtr<cobj_set_instance> build_instance(gles_context_texture& texture) {
  // Runs only for a view whose base level is complete, as the image and surface of that level are
  // read at once.
  const gles_texture_view& view = texture.view;
  gles_image_holder& base = *texture.image(view.base_level);
  const cobj_surface& first = *(view.shows_stencil ? base.stencil_plane() : base.plane()).surface;
  cobj_pixel_format word = gles_format_sampling_word(view.format, cobj_surface_get_format(first), view.shows_stencil,
                                                     texture.params.astc_decode_precision);
  uint32_t faces = gles_texture_traits(texture.target).shape.cube ? kCubeFaceCount : 1;
  uint32_t images = texture.layer_count(view.base_level);
  uint32_t levels = view.last_level - view.base_level + 1;
  if (!fit_set(texture, first, word, levels, images / faces)) return nullptr;

  for (uint32_t level = view.base_level; level <= view.last_level; ++level) {
    for (uint32_t image = 0; image < images; ++image) gles_texture_refresh_view(texture, level, image);
  }
  cobj_surface_set& set = *texture.set;
  cobj_set_set_format(set, word);
  cobj_set_set_extent(set, cobj_surface_get_extent(first));
  cobj_set_set_layer_count(set, gles_texture_highest_layer(texture, view.base_level, view.last_level));
  // The range counts from the set's own first level, which is the base level: levels 1 to 4 of the
  // texture give 0 to 3.
  cobj_set_set_lod_range(set, 0, (levels - 1) * gpu::kLodOne);
  cobj_set_set_channel_map(set, selection_of(texture));
  cobj_set_set_crop(set, texture.crop ? CropMode::SubRectangle : CropMode::None, texture.crop.value_or(cobj_region{}));
  return cobj_set_get_instance(set);
}

// Its texel is never seen: the channels are constants.
RefPtr<cobj_set_instance> build_placeholder(cctx_context& device, SamplerTarget target, bool is_depth) {
  cobj_pixel_format word = gles_default_surface_format(is_depth);
  cobj_extent size = gles_extent(1, 1);
  RefPtr<cobj_surface> texel = cobj_surface_create(device, MemFlag::ReadWrite, size, word, SurfaceUsage::Texture);
  RefPtr<cobj_surface_set> set = cobj_set_create(device, gles_texture_traits(target).shape, size, word, 1, 1);
  if (!texel || !set) return nullptr;
  for (unsigned face = 0; face < set->face_count(); ++face) {
    cobj_set_set_subresource_instance(*set, face, cobj_surface_get_image(*texel).get());
  }
  // An incomplete texture reads as (0, 0, 0, 1) in GLES.
  cobj_set_set_channel_map(*set, {Channel::Zero, Channel::Zero, Channel::Zero, Channel::One});
  return cobj_set_get_instance(*set);
}

// The texture unit treats the border as a texel, so it is put into the order and the range of the stored components.
void set_border_color(SamplerDescriptor& descriptor, const gles_sampler_params& params, const gles_texture_view& view) {
  // Meant for a texture sampled through its own set, since the order of the components is read
  // from that set's format.
  ComponentClass kind = view.shows_stencil ? ComponentClass::Uint : gles_format_component_class(view.format);
  gpu::ChannelSelection selection = cobj_format_get_selection(view.own()->format);
  // Each entry of the selection names the stored component that a channel reads. If it is blue,
  // green, red, alpha, the border's red goes to the blue component. The walk runs downwards, so
  // where several channels read one component, the lowest channel is written last and its value
  // stays.
  for (int channel = selection.size() - 1; channel >= 0; --channel) {
    if (selection[channel] > gpu::Channel::Alpha) continue;
    uint32_t bits = params.border_color.descriptor[channel];
    // A normalized component cannot hold more: 1.5 becomes 1, and -0.5 becomes 0 for Unorm but
    // stays for Snorm. Other classes keep their bits.
    if (kind == ComponentClass::Unorm || kind == ComponentClass::Snorm) {
      bits = std::bit_cast<uint32_t>(
          std::clamp(std::bit_cast<float>(bits), kind == ComponentClass::Snorm ? -1.0f : 0.0f, 1.0f));
    }
    descriptor.set(SamplerDescriptor::border_color(to_underlying(selection[channel])), bits);
  }
}

// A member that is no longer current was replaced after the instance was built, so the descriptors
// must be built again. Empty views have no member and are passed over.
bool has_replaced_image(const cobj_set_instance& instance) {
  auto is_replaced = [](const RefPtr<cobj_surface_instance>& member) { return member && !member->is_current; };
  return std::ranges::any_of(instance.members, is_replaced);
}

}  // namespace

// Gives a count, not an index, and at least 1. Each level is searched from its last image down to
// the count found so far, as lower images cannot raise it. In a cube array with image 7 the
// highest stored, the result is 7 / 6 + 1 = 2.
uint32_t gles_texture_highest_layer(const gles_context_texture& texture, uint32_t first_level, uint32_t last_level) {
  uint32_t faces = gles_texture_traits(texture.target).shape.cube ? kCubeFaceCount : 1;
  uint32_t layers = 1;
  for (uint32_t level = first_level; level <= std::min(last_level, kMaxTextureLevels - 1); ++level) {
    for (uint32_t image = texture.layer_count(level); image-- > layers * faces;) {
      if (texture.stored_image(level, image)) {
        layers = image / faces + 1;
        break;
      }
    }
  }
  return layers;
}

std::array<uint32_t, 2> gles_texture_level_range(const gles_context_texture& texture) {
  return level_range(texture, texture.target);
}

bool gles_texture_level_matches(const gles_context_texture& texture, uint32_t level, cobj_extent size) {
  return level_matches(RecordImages{texture}, texture.target, gles_texture_level_range(texture)[0], level, size);
}

Completeness gles_texture_object_completeness(const gles_texture& object) {
  uint32_t last;
  return level_chain(ObjectImages{object}, object.target, level_range(object.settings, object.target), last);
}

Completeness gles_texture_completeness(gles_context_texture& texture) {
  // The result is kept until the view is set back to Unknown. The new view replaces the old one
  // whole, descriptors included.
  if (texture.view.completeness == Completeness::Unknown) texture.view = evaluate(texture);
  return texture.view.completeness;
}

bool gles_texture_is_complete(gles_context_texture& texture, const gles_sampler_params& sampler) {
  Completeness completeness = gles_texture_completeness(texture);
  if (completeness == Completeness::Incomplete) return false;
  // An external texture takes neither mipmaps nor any wrap mode but clamp to edge; a sampler that
  // asks for them makes it incomplete.
  if (texture.target == SamplerTarget::External) {
    if (sampler.uses_mipmaps() || sampler.wrap_s != GL_CLAMP_TO_EDGE || sampler.wrap_t != GL_CLAMP_TO_EDGE)
      return false;
  } else if (gles_texture_traits(texture.target).levels == 1) {
    return true;
  }
  if (sampler.uses_mipmaps() && completeness != Completeness::Mipmaps) return false;
  // A format that cannot be filtered needs nearest filters, except that a depth texture may be
  // filtered when the sampler compares.
  return texture.view.filterable || !sampler.filters() || (sampler.compares() && gles_texture_base_is_depth(texture));
}

bool gles_texture_base_is_depth(const gles_context_texture& texture) {
  return texture.view.format.has(FormatFlag::Depth) && !texture.view.shows_stencil;
}

bool gles_texture_refresh_view(gles_context_texture& texture, uint32_t level, uint32_t layer) {
  if (texture.view.completeness <= Completeness::Incomplete) return false;
  std::optional<size_t> index = view_index(texture, level, layer);
  if (!index) return false;
  gles_image_holder* image = texture.image(level, layer);
  const cobj_surface* surface =
      image ? (texture.view.shows_stencil ? image->stencil_plane() : image->plane()).surface : nullptr;
  return cobj_set_attach_surface(*texture.set, *index, surface);
}

gles_unit_sampling gles_texture_unit_sampling(gles_context_texture& texture, unsigned unit) {
  // A GLES 1.x context has no sampler objects.
  const gles_sampler_state* samplers = texture.owner.samplers;
  gles_context_sampler* sampler = samplers ? samplers->bound[unit].get() : nullptr;
  // A bound sampler object takes the place of the texture's own sampling parameters altogether.
  if (!sampler) return {texture.params.sampler, texture.descriptor};
  gles_context_sampler_refresh(*sampler);
  return {sampler->params, sampler->descriptor};
}

gles_unit_descriptor gles_texture_get_descriptor(gles_context_texture& texture, bool build, unsigned unit) {
  const gles_texture_view& view = texture.view;
  // gles_texture_send_descriptor passes false for build: it is itself called from the refresh,
  // which must not start again here.
  if (build && (!view.plain || has_replaced_image(*view.plain))) gles_texture_refresh_descriptors(texture);
  gles_unit_sampling sampling = gles_texture_unit_sampling(texture, unit);
  const gles_sampler_params& params = sampling.params;
  gles_unit_descriptor chosen;
  if (!view.plain) return chosen;
  // The multisample and buffer targets have one level, whatever the filter says.
  chosen.uses_mipmaps = params.uses_mipmaps() && gles_texture_traits(texture.target).levels > 1;
  if (!gles_texture_is_complete(texture, params)) {
    // A comparison of the placeholder gives the nearest depth's result, as a shadow sampler of an incomplete
    // texture must.
    bool is_depth = params.compares() || (view.own() && gles_texture_base_is_depth(texture));
    chosen.instance = gles_texture_dummy_descriptor(texture.owner, texture.target, is_depth);
    return chosen;
  }
  chosen.instance = (chosen.uses_mipmaps ? view.mipmapped : view.plain).get();
  chosen.is_own = true;
  return chosen;
}

void gles_texture_refresh_descriptors(gles_context_texture& texture) {
  // Must come first, as build_instance reads the view that this brings up to date.
  Completeness completeness = gles_texture_completeness(texture);
  gles_texture_view& view = texture.view;
  RefPtr<cobj_set_instance> own = completeness == Completeness::Incomplete ? nullptr : build_instance(texture);
  RefPtr<cobj_set_instance> placeholder;
  if (completeness != Completeness::Mipmaps) {
    bool is_depth = completeness == Completeness::BaseLevel && gles_texture_base_is_depth(texture);
    placeholder = RefPtr(gles_texture_dummy_descriptor(texture.owner, texture.target, is_depth));
  }
  // Incomplete gives the placeholder for both kinds of filter, BaseLevel gives the texture's own
  // set without mipmaps and the placeholder with them, and Mipmaps gives its own set for both.
  view.plain = completeness == Completeness::Incomplete ? placeholder : own;
  view.mipmapped = completeness == Completeness::Mipmaps ? own : placeholder;
  // Without the set's instance the texture cannot be sampled at all.
  if (completeness != Completeness::Incomplete && !own) view.plain = view.mipmapped = nullptr;
  gles_texture_resend_descriptors(texture);
}

void gles_texture_send_descriptor(gles_context_texture& texture, unsigned unit) {
  gles_unit_descriptor chosen = gles_texture_get_descriptor(texture, false, unit);
  uint32_t slot = gles_sampler_key(texture.target, unit);
  // The slot lets go of what the unit sampled before, which may be the storage of a deleted texture.
  gles_draw_state_set_buffer(*texture.owner.draw_state, slot, chosen.instance);
  if (!chosen.instance) return;
  gles_unit_sampling sampling = gles_texture_unit_sampling(texture, unit);
  // A copy, because the border is fitted to this texture's format while a sampler object may serve
  // other textures too.
  SamplerDescriptor descriptor = sampling.descriptor;
  if (chosen.is_own && sampling.params.uses_border()) set_border_color(descriptor, sampling.params, texture.view);
  bool fetch_skips_decode = texture.params.sampler.srgb_decode == GL_SKIP_DECODE_EXT;
  gles_draw_state_set_binding(*texture.owner.draw_state, slot, descriptor, fetch_skips_decode);
}

void gles_texture_resend_descriptors(gles_context_texture& texture) {
  if (!texture.view.plain) return;
  for (unsigned unit = texture.bound_units.size(); unit-- > 0;) {
    if (texture.bound_units.test(unit)) gles_texture_send_descriptor(texture, unit);
  }
}

// A sampler object works on each target of its unit, so the textures of all targets there get
// their descriptors sent anew. Those without a descriptor yet are left alone.
void gles_sampler_resend_descriptors(gles_context& ctx, unsigned unit) {
  for (uint8_t target = 0; target < kTextureTargetCount; ++target) {
    gles_context_texture& texture = gles_texture_unit_record(ctx, SamplerTarget{target}, unit);
    if (texture.view.plain) gles_texture_send_descriptor(texture, unit);
  }
}

cobj_set_instance* gles_texture_dummy_descriptor(gles_context& ctx, SamplerTarget target, bool is_depth) {
  gles_device& device = *ctx.device.gles;
  // The placeholders belong to the device and are shared by its contexts, so they are looked up
  // and made under its lock. Each is made on first use; one that could not be made stays null and
  // is tried again on the next call.
  std::scoped_lock lock(device.mutex);
  if (!device.placeholders) device.placeholders = cmem_new<gles_placeholder_textures>(ctx.heap);
  if (!device.placeholders) return nullptr;
  RefPtr<cobj_set_instance>& instance =
      (is_depth ? device.placeholders->depth : device.placeholders->color)[to_underlying(target)];
  if (!instance) instance = build_placeholder(ctx.device, target, is_depth);
  return instance.get();
}

void gles_texture_device_term(gles_device& device) { cmem_delete(device.placeholders); }

// The base level counts without a look at the rest of the chain; other levels need a full one.
// With levels 1 to 4 complete, level 0 and level 5 give false.
bool gles_context_texture::renders_to_level(uint32_t level) {
  const uint32_t base = gles_texture_level_range(*this)[0];
  if (level == base) return true;
  return gles_texture_completeness(*this) == Completeness::Mipmaps && level > base && level <= view.last_level;
}

cobj_extent gles_texture_source_region_size(const gles_context_texture& texture, uint32_t level) {
  return texture.crop ? texture.crop->size() : texture.image(level)->size;
}

// A cube array of 12 images has depth 2, as the faces are not counted as layers.
cobj_extent gles_texture_shader_size(const gles_context_texture& texture, uint32_t level) {
  cobj_extent size = gles_texture_source_region_size(texture, level);
  size.depth = texture.depth_at(level) / (gles_texture_traits(texture.target).shape.cube ? kCubeFaceCount : 1);
  return size;
}

}  // namespace quor
