/*
 * Keeps each context's own record of a texture in step with the object that its share group holds
 * in common. A change is made to the shared object under its mutex and raises its version. A
 * record whose seen version is behind copies the settings and takes over the changed images at its
 * next use, then resends its descriptors. Binding tables, defaults and name lookup belong to the
 * context, while objects, images and records come from counted pools that outlive what was
 * allocated from them. Code that reads a record must let it catch up first.
 */
#include "gles/texture/texture.h"
#include "gles/texture/texture_sampling.h"
#include "gles/texture/texture_storage.h"

#include "gles/context/modules.h"
#include "gles/context/sync/transfer.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/texture/draw_textures.h"

namespace quor {
namespace {

using enum SamplerTarget;

// The length of a full mipmap chain: size 1 has 1 level, 4 has 3 (4, 2, 1), and 4096 has 13.
constexpr unsigned levels_for(unsigned size) { return std::bit_width(size); }

// Brings one level of the record up to the shared object. The holder table grows but doesn't
// shrink, and `layer_count` says how much of it is in use.
Result sync_level(gles_context_texture& texture, uint32_t level) {
  const gles_texture& object = texture.shared();
  const uint32_t layer_count = object.levels[level].size();
  gles_context_texture::Level& copy = texture.levels[level];
  TRY(gles_texture_grow_image_table(texture, level, layer_count));
  // Goes over all holders and not just `layer_count` of them. Those past the end compare with the
  // undefined image, which makes them give up what they held before.
  for (uint32_t layer = 0; layer < copy.holders.size(); ++layer) {
    bool changed = false;
    TRY(gles_texture_holder_changed(texture, level, *copy.holders[layer], object.image_at(level, layer), changed));
    // `gathered` was built from the level's earlier images, so one changed layer is enough to drop
    // it.
    if (changed) copy.gathered.reset();
  }
  copy.layer_count = layer_count;
  return Result::Ok;
}

// `b` is a copy, so its sampler part can be overwritten to take it out of the comparison. A change
// of filter or wrap mode alone then doesn't throw away the views.
bool differ_beyond_sampler(const gles_texture_params& a, gles_texture_params b) {
  b.sampler = a.sampler;
  return a != b;
}

// Removes a deleted texture from the places where this context uses it: texture units, image units
// and framebuffers.
void gles_texture_detach(gles_context_object& record) {
  auto& texture = static_cast<gles_context_texture&>(record);
  gles_texture_state& state = *record.owner.textures;
  gles_context_texture& fallback = *state.defaults[to_underlying(texture.target)];
  // Each rebind clears this texture's bit for that unit, so the bits are tested one by one as the
  // loop goes. Counting down with `unit-- > 0` visits unit 0 and ends without wrapping.
  for (unsigned unit = texture.bound_units.size(); unit-- > 0;) {
    if (texture.bound_units.test(unit)) gles_texture_bind_to_unit(record.owner, texture.target, unit, fallback);
  }
  for (gles_image_unit& unit : state.image_units) {
    // Image units have no default texture to go back to, so the whole unit is reset.
    if (unit.texture == &texture) unit = {};
  }
  gles_fb_texture_changed(texture);
  // `egl_use` is a copy of the shared setting and may be old, so the record must catch up before
  // it is read.
  if (gles_texture_sync_if_stale(texture) && texture.egl_use == EglUse::Pbuffer)
    gles_check(record.owner, gles_texture_release_pbuffer_image(texture));
}

// Makes the texture with name 0 for one target. It doesn't go through the name cache, so
// `defaults` and the units are what keep it alive.
Result create_default_texture(gles_context& ctx, SamplerTarget target) {
  auto object = RefPtr<gles_texture>::adopt(gles_texture_object_create(ctx, target, 0));
  if (!object) return Result::OutOfMemory;
  auto texture = RefPtr<gles_context_texture>::adopt(
      static_cast<gles_context_texture*>(gles_context_texture_create(ctx, *object)));
  if (!texture) return Result::OutOfMemory;
  // The units are filled directly because `gles_texture_bind_to_unit` needs a record already in
  // the slot. Setting all the bits keeps `bound_units` in agreement with the table.
  ctx.textures->bound[to_underlying(target)].fill(texture);
  texture->bound_units.set();
  ctx.textures->defaults[to_underlying(target)] = texture;
  // The first sync gives the new record its settings and sampler descriptor. No lock is taken,
  // since no other context can reach the object yet.
  return gles_texture_sync(*texture);
}

}  // namespace

// ---- Targets

const gles_target_row& gles_texture_traits(SamplerTarget target) {
  using namespace gles_limits;
  constexpr int kLayerFaces = kArrayLayers * kCubeFaceCount;
  // Indexed by the value of `SamplerTarget`, so the rows must stay in the order of its
  // enumerators. Each holds the number of levels, the largest size, the limit for depth or layers,
  // and the shape. A new target needs its row at the matching place.
  static constexpr gles_target_row kRows[kTextureTargetCount] = {
      {levels_for(kSurfaceSize), kSurfaceSize, 1, {.dimensions = 2}},
      {levels_for(kCubeMapSize), kCubeMapSize, kCubeFaceCount, {.dimensions = 2, .cube = true}},
      {1, kSurfaceSize, 1, {.dimensions = 2}},
      {levels_for(kTexture3dSize), kTexture3dSize, kTexture3dSize, {.dimensions = 3}},
      {levels_for(kSurfaceSize), kSurfaceSize, kArrayLayers, {.dimensions = 2}},
      {1, kSurfaceSize, 1, {.dimensions = 2, .multisample = true}},
      {1, kSurfaceSize, kArrayLayers, {.dimensions = 2, .multisample = true}},
      {levels_for(kSurfaceSize), kSurfaceSize, kLayerFaces, {.dimensions = 2, .cube = true}},
      {1, kTextureBufferTexels, 1, {.dimensions = 1}},
  };
  return kRows[to_underlying(target)];
}

// Translates a GL target and, for a cube face, tells which face. The result is empty both for an
// unknown target and for a known one that `use` doesn't allow.
std::optional<gles_texture_address> gles_texture_target_index(GLenum target, Flags<TargetUse> use) {
  auto accept = [&](TargetUse needed, SamplerTarget index, uint32_t face = 0) {
    return use.has(needed) ? std::optional(gles_texture_address{index, face}) : std::nullopt;
  };
  switch (target) {
    case GL_TEXTURE_2D: return accept(TargetUse::Texture2d, Texture2D);
    case GL_TEXTURE_CUBE_MAP: return accept(TargetUse::Cube, CubeMap);
    case GL_TEXTURE_EXTERNAL_OES: return accept(TargetUse::External, External);
    case GL_TEXTURE_3D: return accept(TargetUse::Volume, Texture3D);
    case GL_TEXTURE_2D_ARRAY: return accept(TargetUse::Volume, Array2D);
    case GL_TEXTURE_CUBE_MAP_ARRAY: return accept(TargetUse::Volume, CubeMapArray);
    case GL_TEXTURE_2D_MULTISAMPLE: return accept(TargetUse::Multisample2d, Multisample2D);
    case GL_TEXTURE_2D_MULTISAMPLE_ARRAY: return accept(TargetUse::MultisampleArray, MultisampleArray2D);
    case GL_TEXTURE_BUFFER: return accept(TargetUse::Buffer, Buffer);
    default: break;
  }
  // Unsigned subtraction sends targets below the first face to huge values, so one comparison
  // rejects both sides. GL_TEXTURE_CUBE_MAP_NEGATIVE_Y gives face 3.
  uint32_t face = target - GL_TEXTURE_CUBE_MAP_POSITIVE_X;
  return face < kCubeFaceCount ? accept(TargetUse::CubeFace, CubeMap, face) : std::nullopt;
}

// A GLES 1 context accepts only the targets that both the call and that API allow, so callers
// needn't test the API themselves.
std::optional<gles_texture_address> gles_require_texture_target(gles_context& ctx, GLenum target,
                                                                Flags<TargetUse> use) {
  std::optional<gles_texture_address> address =
      gles_texture_target_index(target, ctx.api == ApiKind::Gles1 ? use & TargetUse::Gles1 : use);
  if (!address) gles_set_error(ctx, GL_INVALID_ENUM, Message::BadTarget);
  return address;
}

// ---- Objects and records

gles_texture::gles_texture(gles_context& ctx, GLuint name, SamplerTarget target, gles_texture_pools& pools)
    : gles_object(name), egl(*ctx.options.egl), share_group(ctx.share_group.get()), target(target), pools(&pools) {
  // Each level's table is set up again with the context's heap, so that it can allocate when
  // images are added.
  for (cmem_array<gles_texture_image_ptr>& level : levels) level = cmem_array<gles_texture_image_ptr>(ctx.heap);
  gles_sampler_params& sampler = settings.params.sampler;
  // External images have no mipmaps and only clamp, so their defaults differ from those of other
  // targets.
  if (target == External) {
    sampler.min_filter = GL_LINEAR;
    sampler.wrap_s = sampler.wrap_t = sampler.wrap_r = GL_CLAMP_TO_EDGE;
  } else if (gles_texture_traits(target).levels == 1) {
    // Multisample and buffer textures have a single level. The usual default filter uses mipmaps,
    // which they can't have.
    sampler.min_filter = GL_NEAREST;
  }
}

void gles_texture::destroy() { gles_texture_destroy(this); }

// An image without a surface has nothing to share. Otherwise, unless the surface's flag settles
// it, both the main plane and any stencil plane need coherent memory.
bool gles_image_is_shareable(const gles_image_spec& image) {
  if (!image.surface || cobj_surface_get_flag(*image.surface)) return true;
  return image.surface->memory_flags.has(MemFlag::CoherentLocal) &&
         (!image.stencil_surface || image.stencil_surface->memory_flags.has(MemFlag::CoherentLocal));
}

// A layer past the table or an empty slot gives a static undefined image, so callers get a valid
// reference without a null check. `level` itself isn't checked and must be in range.
const gles_image_spec& gles_texture::image_at(uint32_t level, uint32_t layer) const {
  static const gles_image_spec kUndefined;
  const gles_texture_image* image = layer < levels[level].size() ? levels[level][layer].get() : nullptr;
  return image ? *image : kUndefined;
}

void gles_texture_destroy(gles_texture* object) {
  // Announced while the object is still whole, since its members are gone after the delete.
  if (object->settings.egl_use == EglUse::Pbuffer) object->announce_pbuffer_released();
  // The images go back to the pools with the object's members, before the object's own reference on them.
  RefPtr<gles_texture_pools> pools = std::move(object->pools);
  cmem_pool_delete(object);
}

// The level's table must already reach `layer`. When the pool is exhausted the result is null, and
// the slot keeps its earlier image.
gles_texture_image* gles_texture_image_create(gles_texture& object, uint32_t level, uint32_t layer,
                                              gles_image_spec spec) {
  gles_texture_image_ptr image(cmem_pool_new<gles_texture_image>(object.pools->images, std::move(spec)));
  if (!image) return nullptr;
  // One image that can't be shared is enough to clear the flag for the whole object. Adding a
  // shareable image doesn't set it again.
  if (!gles_image_is_shareable(*image)) object.settings.shareable = false;
  object.levels[level][layer] = std::move(image);
  return object.levels[level][layer].get();
}

void ref_retain(gles_texture_pools* pools) { pools->references.retain(); }
// The share group holds one reference and each texture object another, so the pools go with
// whichever is last.
void ref_release(gles_texture_pools* pools) {
  if (pools->references.release()) cmem_delete(pools);
}

// Until the end the local reference owns the pools, so a failure on the way frees them and leaves
// `group.texture_pools` alone.
Result gles_share_group_textures_init(gles_context& ctx, gles_share_group& group) {
  auto pools = RefPtr<gles_texture_pools>::adopt(cmem_new<gles_texture_pools>(ctx.heap));
  if (!pools) return Result::OutOfMemory;
  TRY(cmem_pool_init(pools->textures, ctx.device, sizeof(gles_texture), {MemChannel::GlesHost}));
  TRY(cmem_pool_init(pools->images, ctx.device, sizeof(gles_texture_image), {MemChannel::GlesHost}));
  TRY(gles_ns_init(ctx, group.textures));
  // Hands the reference over to the group, which gives it back in
  // `gles_share_group_textures_term`.
  group.texture_pools = pools.leak();
  return Result::Ok;
}

// The names go first, because the objects they release return their memory to the pools. An object
// that is still held elsewhere keeps the pools alive by its own reference.
void gles_share_group_textures_term(gles_share_group& group) {
  gles_ns_term(group.textures);
  ref_release(std::exchange(group.texture_pools, nullptr));
}

gles_context_texture::gles_context_texture(gles_context& ctx, gles_texture& object, gles_texture_record_pool& pool)
    : gles_image_owner(ctx, object), target(object.target), pool(&pool) {
  // Set up before any holder exists, because each holder is given a pointer to these dependencies.
  gles_deps_init(ctx, deps);
  for (Level& level : levels) level.holders = cmem_array<cmem_ptr<gles_image_holder>>(ctx.heap);
}

void gles_context_texture::destroy() { gles_context_texture_release(this); }
// The result can be dropped here because a failure has already been reported on the context.
void gles_context_texture::catch_up() { gles_texture_sync_if_stale(*this); }

// The name cache calls this to make a context's record for an object. The cast relies on the
// texture namespace holding nothing but textures. Null means that the pool could not supply
// memory.
gles_context_object* gles_context_texture_create(gles_context& ctx, gles_object& object) {
  gles_texture_record_pool& pool = *ctx.textures->records;
  return cmem_pool_new<gles_context_texture>(pool.records, ctx, static_cast<gles_texture&>(object), pool);
}

// The record leaves the shared object's list of owners before its memory goes, so that the object
// isn't left pointing at a dead record.
void gles_context_texture_release(gles_context_texture* record) {
  gles_object_detach_owner(*record);
  gles_context_texture_destroy(record);
}

// The pool reference is moved out first. If the record held the last one, destroying it in place
// would free the pool that the record is being returned to.
void gles_context_texture_destroy(gles_context_texture* record) {
  RefPtr<gles_texture_record_pool> pool = std::move(record->pool);
  cmem_pool_delete(record);
}

void ref_retain(gles_texture_record_pool* pool) { pool->references.retain(); }
void ref_release(gles_texture_record_pool* pool) {
  if (pool->references.release()) cmem_delete(pool);
}

// All holders of a record point to the same `deps`, so work on one image is tracked for the whole
// texture. Null means out of memory.
cmem_ptr<gles_image_holder> gles_texture_holder_create(gles_context_texture& texture) {
  cmem_ptr<gles_image_holder> holder = cmem_make<gles_image_holder>(texture.owner.heap);
  if (holder) gles_image_holder_init(texture.owner, *holder, &texture.deps);
  return holder;
}

// Gives a holder its new image if it has another one, and tells the caller through `changed`.
// Framebuffers that observe the level are marked dirty first, while the old image is still in
// place.
Result gles_texture_holder_changed(gles_context_texture& texture, uint32_t level, gles_image_holder& holder,
                                   const gles_image_spec& image, bool& changed) {
  changed = !gles_image_holder_is_current(holder, image);
  if (!changed) return Result::Ok;
  TRY(gles_fb_observers_mark_dirty(texture, level));
  return gles_image_holder_set(texture.owner, holder, image);
}

// Appends holders until there are enough. After a failure the ones already added stay, and the
// next call goes on from there.
Result gles_texture_grow_image_table(gles_context_texture& texture, uint32_t level, uint32_t layer_count) {
  cmem_array<cmem_ptr<gles_image_holder>>& holders = texture.levels[level].holders;
  while (holders.size() < layer_count) {
    cmem_ptr<gles_image_holder> holder = gles_texture_holder_create(texture);
    if (!holder) return Result::OutOfMemory;
    TRY(holders.push_back(std::move(holder)));
  }
  return Result::Ok;
}

// Copies the shared object's state into this context's record. The caller must hold the object's
// mutex, unless no other context can reach the object.
Result gles_texture_sync(gles_context_texture& texture) {
  const gles_texture& object = texture.shared();
  bool images_changed = texture.image_version_seen != object.image_version;
  // Compares the record's old parameters with the new ones, so it has to come before the settings
  // are copied below.
  if (images_changed || differ_beyond_sampler(texture.params, object.settings.params)) {
    gles_texture_invalidate(texture, true);
    // Levels need a second look if the base level was nonzero before or is now. When both are 0,
    // the attached levels have the same standing as before.
    gles_fb_observers_recheck_levels(texture, texture.params.base_level != 0 || object.settings.params.base_level != 0);
  }
  // The images are walked only when `image_version` moved, so a change of parameters alone costs
  // no pass over the levels.
  for (uint32_t level = 0; images_changed && level < kMaxTextureLevels; ++level) TRY(sync_level(texture, level));
  static_cast<gles_texture_settings&>(texture) = object.settings;
  texture.descriptor = gles_sampler_state_init_descriptor(texture.params.sampler);
  // The versions are written after the steps that can fail. A sync that runs out of memory leaves
  // the record stale, and the next use tries again.
  texture.image_version_seen = object.image_version;
  texture.version_seen = object.version;
  gles_texture_resend_descriptors(texture);
  return Result::Ok;
}

// On success the lock is held when this returns, whether or not a sync was needed. On failure it
// is released, so the caller has nothing to undo.
Result gles_texture_lock_synced(gles_context_texture& texture, TextureLock& lock) {
  lock = TextureLock(texture.object->mutex);
  // Asked with the mutex held, since another context may have changed the object while this one
  // waited.
  if (!texture.is_stale()) return Result::Ok;
  Result result = gles_texture_sync(texture);
  if (failed(result)) lock.unlock();
  return result;
}

// Opens a change to a texture. Drawing into it through the current draw framebuffer is flushed
// first, before the mutex is taken, so other contexts don't wait on the flush.
Result gles_texture_begin(gles_context_texture& texture, TextureLock& lock) {
  gles_framebuffer& draw = gles_draw_framebuffer(texture.owner);
  if (gles_fb_has_texture_attached(draw, texture)) TRY(gles_fb_flush(draw));
  return gles_texture_lock_synced(texture, lock);
}

// Closes what `gles_texture_begin` opened and takes over the lock. With `changed` set the version
// goes up, which makes the records of all contexts stale, and this context's own record is synced
// at once.
Result gles_texture_finish(gles_context_texture& texture, TextureLock lock, bool changed) {
  Result result = Result::Ok;
  if (changed) {
    ++texture.object->version;
    result = gles_texture_sync(texture);
  }
  // Unlocked before the announcement, so that it doesn't run with the texture's mutex held. The
  // exchange clears the flag, so each release is announced once.
  lock.unlock();
  if (std::exchange(texture.owner.textures->pbuffer_released, false)) texture.shared().announce_pbuffer_released();
  return result;
}

bool gles_texture_sync_if_stale(gles_context_texture& texture) {
  // The common case takes no lock. False is returned only after the error has been set on the
  // context.
  if (!texture.is_stale()) [[likely]]
    return true;
  TextureLock lock;
  return gles_check(texture.owner, gles_texture_lock_synced(texture, lock));
}

// Runs `change` on the shared object and works out for itself whether anything moved, by comparing
// the image version and settings from before.
Result gles_texture_change(gles_context_texture& texture, const std::function<Result(gles_texture&)>& change) {
  TextureLock lock(texture.object->mutex);
  gles_texture& object = texture.shared();
  const uint32_t images_before = object.image_version;
  const gles_texture_settings settings_before = object.settings;
  // A failure doesn't return at once, because `change` may already have altered part of the
  // object. That part still has to be published to the records.
  Result result = change(object);
  // What changed nothing leaves the other contexts' records current; this one catches up all the same.
  bool changed = object.image_version != images_before || object.settings != settings_before;
  Result caught_up = changed || !texture.is_stale() ? Result::Ok : gles_texture_sync(texture);
  Result finished = gles_texture_finish(texture, std::move(lock), changed);
  // The error of the change comes first, as it explains the others. A failed sync is reported only
  // when the change itself went well.
  if (failed(result)) return result;
  return failed(caught_up) ? caught_up : finished;
}

// With `reset_completeness` false only the two built views are dropped. With true the whole `view`
// state is cleared and the set's views are emptied, while the set itself stays for reuse.
void gles_texture_invalidate(gles_context_texture& texture, bool reset_completeness) {
  texture.view.plain.reset();
  texture.view.mipmapped.reset();
  if (!reset_completeness) return;
  texture.view = {};
  // The views let go of images that may have been replaced; the next use points them again.
  if (!texture.set) return;
  for (size_t index = 0; index < texture.set->views.size(); ++index)
    cobj_set_set_subresource_instance(*texture.set, index, nullptr);
}

// A unit whose texture has no image there gives an empty format, so callers can test the result
// directly.
gles_format gles_texture_unit_base_format(const gles_context& ctx, SamplerTarget target, unsigned unit) {
  const gles_image_holder* base = gles_texture_unit_record(ctx, target, unit).image(0);
  return base ? base->format : gles_format();
}

gles_texture* gles_texture_object_create(gles_context& ctx, SamplerTarget target, GLuint name) {
  gles_texture_pools& pools = *ctx.share_group->texture_pools;
  return cmem_pool_new<gles_texture>(pools.textures, ctx, name, target, pools);
}

// `create` makes the shared object when the name has none yet. Null means that either the object
// or its record could not be had.
gles_context_texture* gles_texture_lookup_or_create(gles_context& ctx, SamplerTarget target, GLuint name) {
  auto create = [&ctx, target, name] { return gles_texture_object_create(ctx, target, name); };
  return static_cast<gles_context_texture*>(gles_ns_cache_lookup_or_create(ctx.textures->cache, name, create));
}

// Keeps the table and the `bound_units` bits of both records in agreement. The slot must hold a
// record already. The old record's bit is cleared before the assignment, which may release that
// record's last reference.
void gles_texture_bind_to_unit(gles_context& ctx, SamplerTarget target, unsigned unit, gles_context_texture& texture) {
  RefPtr<gles_context_texture>& bound = ctx.textures->bound[to_underlying(target)][unit];
  if (bound.get() == &texture) return;
  bound->bound_units.reset(unit);
  texture.bound_units.set(unit);
  bound = RefPtr(&texture);
  // A record whose instances are not built empties the slot, and sends its descriptors when the next draw builds them.
  gles_texture_send_descriptor(texture, unit);
}

// Doesn't create anything, unlike `gles_texture_lookup_or_create`, so callers must be ready for a
// null record.
gles_context_texture* gles_texture_find_record(gles_context& ctx, GLuint name) {
  return static_cast<gles_context_texture*>(gles_ns_cache_lookup(ctx.textures->cache, name));
}

// ---- The module

Result gles_texture_module_init(gles_context& ctx) {
  ctx.textures = cmem_new<gles_texture_state>(ctx.heap);
  if (!ctx.textures) return Result::OutOfMemory;
  ctx.textures->retained = cmem_array<gles_retained_buffer_texture>(ctx.heap);
  ctx.textures->records = RefPtr<gles_texture_record_pool>::adopt(cmem_new<gles_texture_record_pool>(ctx.heap));
  // The condition turns a failed allocation of the pool into OutOfMemory before the pool is used.
  Result pooled = ctx.textures->records ? cmem_pool_init(ctx.textures->records->records, ctx.device,
                                                         sizeof(gles_context_texture), {MemChannel::GlesHost})
                                        : Result::OutOfMemory;
  if (failed(pooled)) {
    // The name cache isn't set up yet, so the state is freed directly here and not through
    // `gles_texture_module_term`.
    cmem_delete(std::exchange(ctx.textures, nullptr));
    return pooled;
  }
  gles_ns_cache_reset(ctx.textures->cache, ctx, ctx.share_group->textures, gles_context_texture_create);
  Result result = Result::Ok;
  // Stops at the first failure. Later targets then have empty slots, which is why the termination
  // checks each slot for null.
  for (uint8_t target = 0; target < kTextureTargetCount && !failed(result); ++target) {
    result = create_default_texture(ctx, SamplerTarget{target});
  }
  if (failed(result)) gles_texture_module_term(ctx);
  return result;
}

void gles_texture_module_term(gles_context& ctx) {
  gles_release_retained_textures(ctx);
  // A record that outlives its units sends nothing into the ended context's draw state.
  for (std::array<RefPtr<gles_context_texture>, gles_limits::kTextureUnits>& row : ctx.textures->bound) {
    for (RefPtr<gles_context_texture>& bound : row) {
      // Clearing the bits first means that a record which lives on elsewhere no longer counts
      // itself as bound to these units.
      if (bound) bound->bound_units.reset();
      bound.reset();
    }
  }
  // The cache lets go of its records after the units have. Freeing the state then drops the
  // default textures, and the record pool lasts until the last record is gone.
  gles_ns_cache_term(ctx.textures->cache);
  cmem_delete(ctx.textures);
}

// ---- Entries

void gles_gen_textures(gles_context& ctx, GLsizei count, GLuint* names) {
  gles_gen_object_names(ctx, ctx.share_group->textures, count, names);
}

// `gles_texture_detach` is handed to the cache along with each name, so that a deleted texture
// leaves the units and framebuffers of this context.
void gles_delete_textures(gles_context& ctx, GLsizei count, const GLuint* names) {
  for (GLuint name : gles_names_to_delete(ctx, count, names)) {
    gles_ns_cache_delete(ctx.textures->cache, name, gles_texture_detach);
  }
}

// A name that was only generated doesn't count, because its object is made by the first bind.
GLboolean gles_is_texture(gles_context& ctx, GLuint name) {
  return gles_ns_has_object(ctx.share_group->textures, name);
}

void gles_bind_texture(gles_context& ctx, GLenum target, GLuint name) {
  std::optional<gles_texture_address> address = gles_require_texture_target(ctx, target, TargetUse::Binding);
  if (!address) return;
  // Name 0 picks the default texture of this target, which exists from module start to end. Other
  // names get an object on first use.
  gles_context_texture* texture = name == 0 ? ctx.textures->defaults[to_underlying(address->target)].get()
                                            : gles_texture_lookup_or_create(ctx, address->target, name);
  if (!texture) return;
  // A texture keeps the target of its first bind, so binding it to another one is refused and the
  // unit stays as it was.
  if (texture->target != address->target)
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::TextureTargetMismatch);
  // Binding is a point where changes from other contexts must become visible. If the sync fails,
  // the error is set and the old binding remains.
  if (gles_texture_sync_if_stale(*texture))
    gles_texture_bind_to_unit(ctx, texture->target, gles_get_active_texture_unit(ctx), *texture);
}

// Stores the new unit and tells whether it differs from the old one. The range isn't checked here,
// so callers must have done that.
bool gles_set_active_unit(gles_context& ctx, GLenum texture) {
  return std::exchange(ctx.textures->active_unit, texture - GL_TEXTURE0) != texture - GL_TEXTURE0;
}

void gles_active_texture(gles_context& ctx, GLenum texture) {
  // The unsigned subtraction makes values below GL_TEXTURE0 wrap to huge numbers, so this one test
  // covers both ends of the range.
  if (texture - GL_TEXTURE0 >= gles_limits::kTextureUnits)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadTexture);
  gles_set_active_unit(ctx, texture);
}

}  // namespace quor
