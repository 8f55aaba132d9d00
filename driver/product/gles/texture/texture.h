// Texture objects, a context's records of them, and its texture and image units. What gives textures their images
// is in texture_storage.h, what samples them in texture_sampling.h.
//
// The images of a texture are addressed by level and layer. A layer is a cube's face, an array's layer or a cube-map
// array's layer-face; a level of any other target, a three-dimensional one too, has a single image.
#pragma once

#include <bitset>

#include "cobj/surface_set.h"
#include "cpom/symbol.h"
#include "cpom/vertex_descriptors.h"
#include "gles/context/buffer/buffer.h"
#include "gles/context/image/transfer_engine.h"
#include "gles/texture/sampler.h"

namespace quor {

// ---- Targets

inline constexpr unsigned kTextureTargetCount = to_underlying(SamplerTarget::Buffer) + 1;
inline constexpr unsigned kMaxTextureLevels = std::bit_width<unsigned>(gles_limits::kSurfaceSize);

// Which targets a call accepts.
enum class TargetUse : uint32_t {
  Texture2d = 1 << 0,
  Cube = 1 << 1,
  CubeFace = 1 << 2,
  Volume = 1 << 3,  // The three-dimensional target, and the two arrays with one sample.
  External = 1 << 4,
  Multisample2d = 1 << 5,
  MultisampleArray = 1 << 6,
  Buffer = 1 << 7,

  Image2d = Texture2d | CubeFace,
  Mipmaps = Texture2d | Cube | Volume,
  Parameters = Mipmaps | External | Multisample2d | MultisampleArray,
  Binding = Parameters | Buffer,
  Gles1 = Image2d | Cube | External,
};
QUOR_FLAG_ENUM(TargetUse);

struct gles_target_row {
  unsigned levels;
  GLint max_size;   // Of level 0.
  GLint max_depth;  // Slices, layers or layer-faces.
  cobj_set_shape shape;
};
const gles_target_row& gles_texture_traits(SamplerTarget target);

struct gles_texture_address {
  SamplerTarget target;
  uint32_t face = 0;
};
// Empty, without an error, for a target that the use does not accept.
std::optional<gles_texture_address> gles_texture_target_index(GLenum target, Flags<TargetUse> use);
// The same for the targets that the context has, and it raises the error.
std::optional<gles_texture_address> gles_require_texture_target(gles_context& ctx, GLenum target, Flags<TargetUse> use);

// ---- Objects and records

struct gles_texture_params {
  gles_sampler_params sampler;
  GLint base_level = 0;
  GLint max_level = 1000;
  std::array<GLenum, 4> swizzle = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  GLenum depth_stencil_mode = GL_DEPTH_COMPONENT;
  GLenum astc_decode_precision = GL_RGBA16F;
  bool is_protected = false;
  // Of GLES 1.x.
  bool generates_mipmaps = false;
  std::array<GLint, 4> crop_rect = {};

  bool operator==(const gles_texture_params&) const = default;
};

// A setter's error has GL_NO_ERROR for its code when the value was taken. Which component: 0 red to 3 alpha.
gles_error gles_texture_set_swizzle(gles_texture_params& params, unsigned component, GLenum value);
GLenum gles_texture_get_swizzle(const gles_texture_params& params, unsigned component);
gles_error gles_texture_set_depth_stencil_mode(gles_texture_params& params, GLenum value);
GLenum gles_texture_get_depth_stencil_mode(const gles_texture_params& params);
gles_error gles_set_generate_mipmap(gles_texture_params& params, GLint value);
gles_error gles_set_base_level(gles_texture_params& params, GLint value);
gles_error gles_set_max_level(gles_texture_params& params, GLint value);
gles_error gles_set_astc_decode_precision(gles_texture_params& params, GLenum value);
// 0 to 3 for GL_TEXTURE_SWIZZLE_R to GL_TEXTURE_SWIZZLE_A.
constexpr unsigned gles_swizzle_component(GLenum pname) { return pname - GL_TEXTURE_SWIZZLE_R; }

enum class EglUse : uint8_t { None, Pbuffer, Image };

// What a record copies from its object, beside the images.
struct gles_texture_settings {
  gles_texture_params params;
  uint32_t immutable_levels = 0;  // 0 for a mutable texture.
  bool fixed_sample_locations = true;
  EglUse egl_use = EglUse::None;
  std::optional<cobj_region> crop;  // Of an external image.
  // Every image lies in storage that shader image access and other clients may use as it is.
  bool shareable = true;

  // Of a buffer texture.
  RefPtr<gles_buffer_object> buffer_object;
  gles_format texel_format;
  uint64_t buffer_offset = 0;
  uint64_t buffer_size = 0;  // 0 for the whole buffer.

  bool operator==(const gles_texture_settings&) const = default;
};

// The memory of a share group's texture objects and of their level images. Every texture holds a reference, so the
// pools stay until the last texture has gone, whenever the group itself ends.
struct gles_texture_pools {
  RefCount references;  // The share group's, and one for each texture taken from the pools.
  cmem_pool textures;
  cmem_pool images;
};
void ref_retain(gles_texture_pools* pools);
void ref_release(gles_texture_pools* pools);

// Whether shader image access and other clients may use the image's storage as it is: it has none, it lies in memory
// that every core sees coherently, or it is shared through EGL already, and its siblings show it as it is.
bool gles_image_is_shareable(const gles_image_spec& image);

// A level image of a texture object: one for each level and layer that has been defined, which every context's record
// of the texture copies into its own holder.
struct gles_texture_image : gles_image_spec {
  explicit gles_texture_image(gles_image_spec spec) : gles_image_spec(std::move(spec)) {}
};
struct gles_texture_image_deleter {
  void operator()(gles_texture_image* image) const { cmem_pool_delete(image); }
};
using gles_texture_image_ptr = std::unique_ptr<gles_texture_image, gles_texture_image_deleter>;

struct gles_texture final : gles_object {
  gles_texture(gles_context& ctx, GLuint name, SamplerTarget target, gles_texture_pools& pools);
  void destroy() override;

  // Tells EGL that the pbuffer is free. No lock may be held.
  void announce_pbuffer_released() const { egl.unbind_tex_image_surface(name, share_group); }
  // Of a level and layer; an image that does not exist is an empty one.
  const gles_image_spec& image_at(uint32_t level, uint32_t layer) const;
  // The same, and null when it does not exist or has no pixels.
  const gles_image_spec* stored_image_at(uint32_t level, uint32_t layer) const {
    const gles_image_spec& image = image_at(level, layer);
    return image.format && image.surface ? &image : nullptr;
  }

  const gles_egl_hooks& egl;
  gles_share_group* const share_group;
  const SamplerTarget target;
  // Before the images, which go back to it.
  RefPtr<gles_texture_pools> pools;
  gles_texture_settings settings;
  // By level, then layer; a null entry is an image that does not exist.
  std::array<cmem_array<gles_texture_image_ptr>, kMaxTextureLevels> levels;
  uint32_t image_version = 0;  // Advances with `version` when `levels` has changed.
};

// The texture object's end, once its last reference has gone: EGL hears of a pbuffer that it still showed, the images
// go back to the pool, and the object after them.
void gles_texture_destroy(gles_texture* object);
// Puts a new level image of that shape and storage, from the pool, at a level and layer that the table has room for;
// the image that was there goes. Null when memory ran out, and the entry is then unchanged.
gles_texture_image* gles_texture_image_create(gles_texture& object, uint32_t level, uint32_t layer,
                                              gles_image_spec spec);

enum class Completeness : uint8_t { Unknown, Incomplete, BaseLevel, Mipmaps };

// How a texture is sampled, as of its last completeness check.
struct gles_texture_view {
  Completeness completeness = Completeness::Unknown;
  uint32_t base_level = 0;
  uint32_t last_level = 0;
  gles_format format;
  bool shows_stencil = false;
  bool filterable = false;
  // What the units sample, one instance for sampling without mipmaps and one with: the set's own instance where the
  // completeness allows, else the target's placeholder. Built on first use and again when one of the images has been
  // replaced; until then both are null.
  RefPtr<cobj_set_instance> plain, mipmapped;
  // Of the set itself, for a complete texture.
  cobj_set_instance* own() const { return completeness >= Completeness::BaseLevel ? plain.get() : nullptr; }
};

// The memory of a context's records of textures. Every record holds a reference, so the pool stays until the last
// record has gone.
struct gles_texture_record_pool {
  RefCount references;  // The context's, and one for each record taken from the pool.
  cmem_pool records;
};
void ref_retain(gles_texture_record_pool* pool);
void ref_release(gles_texture_record_pool* pool);

struct gles_context_texture final : gles_image_owner, gles_texture_settings {
  gles_context_texture(gles_context& ctx, gles_texture& object, gles_texture_record_pool& pool);
  void destroy() override;
  gles_image_holder* level_image(uint32_t level, uint32_t layer) override { return image(level, layer); }
  uint32_t level_depth(uint32_t level) const override { return depth_at(level); }
  bool renders_to_level(uint32_t level) override;
  std::optional<SamplerTarget> texture_target() const override { return target; }
  bool has_fixed_sample_locations() const override { return fixed_sample_locations; }
  void catch_up() override;

  gles_texture& shared() const { return static_cast<gles_texture&>(*object); }
  bool is_immutable() const { return immutable_levels > 0; }
  uint32_t layer_count(uint32_t level) const { return level < kMaxTextureLevels ? levels[level].layer_count : 0; }
  // Null when it has never been defined.
  gles_image_holder* image(uint32_t level, uint32_t layer = 0) const {
    gles_image_holder* holder = layer < layer_count(level) ? levels[level].holders[layer].get() : nullptr;
    return holder && holder->format ? holder : nullptr;
  }
  // The same, and null without pixels.
  gles_image_holder* stored_image(uint32_t level, uint32_t layer = 0) const {
    gles_image_holder* holder = image(level, layer);
    return holder && holder->surface ? holder : nullptr;
  }
  // The level's slices, or its layers.
  uint32_t depth_at(uint32_t level) const {
    return image(level) && image(level)->size.depth != 1 ? image(level)->size.depth : layer_count(level);
  }
  // The image that holds a slice or layer of a level, and the slice within that image.
  std::pair<gles_image_holder*, uint32_t> locate(uint32_t level, uint32_t z) const {
    return target == SamplerTarget::Texture3D ? std::pair(stored_image(level), z)
                                              : std::pair(stored_image(level, z), 0u);
  }

  struct Level {
    cmem_array<cmem_ptr<gles_image_holder>> holders;  // Never fewer than before, since frames point into them.
    uint32_t layer_count = 0;
    RefPtr<cobj_instance_array> gathered;  // Its layers side by side, for a layered image unit.
  };

  const SamplerTarget target;
  cdeps_tracker deps;  // The parent of the images' records.
  std::array<Level, kMaxTextureLevels> levels;
  uint32_t image_version_seen = 0;
  gpu::SamplerDescriptor descriptor;
  gles_texture_view view;
  // The units where the record is bound at its target, whose draw-state slots follow its descriptors.
  std::bitset<gles_limits::kTextureUnits> bound_units;
  // Over the levels and layers that `view` samples, one view an image; its instance is what the GPU samples. It
  // outlives a change of images, whose views are pointed again one by one, and is made anew when the range changes.
  RefPtr<cobj_surface_set> set;

  RefPtr<gles_buffer_record> buffer;
  RefPtr<cobj_buffer_instance> texel_storage;  // What the image of a buffer texture lies in.
  RefPtr<gles_texture_record_pool> pool;       // That the record goes back to.
};

// A context's record of a texture, from the context's pool, when the context first meets the object. Null when
// memory ran out.
gles_context_object* gles_context_texture_create(gles_context& ctx, gles_object& object);
// The record's end, once its last reference has gone: it leaves the object's owner list, which no other context's
// deletion then finds it in, and goes.
void gles_context_texture_release(gles_context_texture* record);
// Lets go of the record's images, views and dependency records, and gives its memory back to the pool.
void gles_context_texture_destroy(gles_context_texture* record);

struct gles_image_unit {
  RefPtr<gles_context_texture> texture;
  GLint level = 0;
  bool layered = false;
  GLint layer = 0;
  GLenum access = GL_READ_ONLY;
  GLenum format = GL_R32UI;
};

// The filter programs of mipmap generation on the GPU, and the generator that runs them. Made by a context's first
// generation; destroying it waits for its last batch.
struct gles_mipmap_programs;
void gles_mipmap_programs_destroy(gles_mipmap_programs* record);
struct gles_mipmap_programs_deleter {
  void operator()(gles_mipmap_programs* record) const { gles_mipmap_programs_destroy(record); }
};
using gles_mipmap_programs_ptr = std::unique_ptr<gles_mipmap_programs, gles_mipmap_programs_deleter>;
// glFinish waits here for the mipmap generations still on the GPU.
void gles_textures_finish_hook(gles_context& ctx);

// What incomplete textures are sampled as, by target. Made on first use, for a whole device.
struct gles_placeholder_textures {
  std::array<RefPtr<cobj_set_instance>, kTextureTargetCount> color, depth;
};

// A buffer texture that the latest draw samples, brought up to date with its buffer once for all the units that sample
// it, and the buffer's record that it read.
struct gles_retained_buffer_texture {
  RefPtr<gles_context_texture> texture;
  RefPtr<gles_buffer_record> buffer;
};

struct gles_texture_state {
  RefPtr<gles_texture_record_pool> records;  // Before the records, which go back to it.
  // Kept from the preparation of a draw to that of the next.
  cmem_array<gles_retained_buffer_texture> retained;
  gles_ns_cache cache;
  unsigned active_unit = 0;
  std::array<RefPtr<gles_context_texture>, kTextureTargetCount> defaults;
  std::array<std::array<RefPtr<gles_context_texture>, gles_limits::kTextureUnits>, kTextureTargetCount>
      bound;  // Never null.
  std::array<gles_image_unit, gles_limits::kImageUnits> image_units;
  gles_vertex_descriptors image_descriptors;
  gles_mipmap_programs_ptr mipmap;  // Made on first use.
  bool pbuffer_released = false;    // By the operation that is ending, which tells EGL once it is unlocked.
};

// glActiveTexture of GLES 2.0 and later.
void gles_active_texture(gles_context& ctx, GLenum texture);
// For a unit that the API has. Whether the active unit changed.
bool gles_set_active_unit(gles_context& ctx, GLenum texture);
// Only the crop rectangle is in fixed point.
void gles_tex_parameterxv(gles_context& ctx, GLenum target, GLenum pname, const GLfixed* values);
void gles_get_tex_parameterxv(gles_context& ctx, GLenum target, GLenum pname, GLfixed* out);

// ---- Units, as other parts of the context read them

inline unsigned gles_get_active_texture_unit(const gles_context& ctx) { return ctx.textures->active_unit; }
inline gles_context_texture& gles_texture_unit_record(const gles_context& ctx, SamplerTarget target, unsigned unit) {
  return *ctx.textures->bound[to_underlying(target)][unit];
}
inline gles_context_texture& gles_bound_texture(const gles_context& ctx, SamplerTarget target) {
  return gles_texture_unit_record(ctx, target, gles_get_active_texture_unit(ctx));
}
// 0 for the default texture.
inline GLuint gles_texture_binding_name(const gles_context& ctx, SamplerTarget target) {
  return gles_bound_texture(ctx, target).name();
}
// Of the first image of the texture bound there; the empty format when it has none.
gles_format gles_texture_unit_base_format(const gles_context& ctx, SamplerTarget target, unsigned unit);

// An empty binding empties the unit.
void gles_set_image_unit(gles_context& ctx, unsigned unit, gles_image_unit binding);
inline const gles_image_unit& gles_image_unit_record(const gles_context& ctx, unsigned unit) {
  return ctx.textures->image_units[unit];
}
inline GLuint gles_image_unit_name(const gles_context& ctx, unsigned unit) {
  return gles_binding_name(gles_image_unit_record(ctx, unit).texture);
}
inline GLint gles_image_unit_level(const gles_context& ctx, unsigned unit) {
  return gles_image_unit_record(ctx, unit).level;
}
inline bool gles_image_unit_layered(const gles_context& ctx, unsigned unit) {
  return gles_image_unit_record(ctx, unit).layered;
}
inline GLint gles_image_unit_layer(const gles_context& ctx, unsigned unit) {
  return gles_image_unit_record(ctx, unit).layer;
}
inline GLenum gles_image_unit_access(const gles_context& ctx, unsigned unit) {
  return gles_image_unit_record(ctx, unit).access;
}
inline GLenum gles_image_unit_format(const gles_context& ctx, unsigned unit) {
  return gles_image_unit_record(ctx, unit).format;
}
// Null for a name without an object. It may be stale.
gles_context_texture* gles_texture_find_record(gles_context& ctx, GLuint name);
// With the defaults of a new texture; null when memory ran out.
gles_texture* gles_texture_object_create(gles_context& ctx, SamplerTarget target, GLuint name);
// Gives a name other than 0 its object, of that target, on first use. Null after raising GL_OUT_OF_MEMORY.
gles_context_texture* gles_texture_lookup_or_create(gles_context& ctx, SamplerTarget target, GLuint name);
void gles_texture_bind_to_unit(gles_context& ctx, SamplerTarget target, unsigned unit, gles_context_texture& texture);

// Catches up with the object, whose mutex is held.
Result gles_texture_sync(gles_context_texture& texture);

using TextureLock = std::unique_lock<cutils_mutex>;
// Takes the object's mutex and has the record catch up. On failure the mutex is released.
Result gles_texture_lock_synced(gles_context_texture& texture, TextureLock& lock);
// Flushes the draw framebuffer when it shows the texture, so that what was drawn into the images is in them, then as
// gles_texture_lock_synced. On failure nothing is locked.
Result gles_texture_begin(gles_context_texture& texture, TextureLock& lock);
// Ends an operation that holds the mutex. A change advances the object's version and the record catches up with it,
// which may fail. EGL hears of a pbuffer that the operation let go once the mutex is released.
Result gles_texture_finish(gles_context_texture& texture, TextureLock lock, bool changed);
// Takes the mutex if it must. False after raising an error.
bool gles_texture_sync_if_stale(gles_context_texture& texture);

// Has the next use take a new sampling instance, and with `reset_completeness` evaluate completeness again first,
// the views of the set being emptied meanwhile so that they keep no replaced image alive.
void gles_texture_invalidate(gles_context_texture& texture, bool reset_completeness);

// Runs `change` on the object, under its mutex, and has the record catch up with whatever that did, even if it failed.
// The object's version advances only when its images or settings changed.
Result gles_texture_change(gles_context_texture& texture, const std::function<Result(gles_texture&)>& change);

}  // namespace quor
