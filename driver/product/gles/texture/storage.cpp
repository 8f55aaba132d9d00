// Giving a texture's levels their surfaces, and writing pixels into them.

#include "gles/context/sync/transfer.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/texture/texture.h"
#include "gles/texture/texture_storage.h"

namespace quor {
namespace {

// Says whether an existing image can stay when a level is defined again. Contents and memory flags
// play no part, so a match keeps the old storage along with its pixels.
bool has_shape(const gles_image_spec& image, const gles_image_spec& shape) {
  return image.format == shape.format && image.size == shape.size && image.samples == shape.samples;
}

// Only immutable textures can be written by shaders, whose cores must then see each other's writes.
Flags<MemFlag> memory_of(const gles_texture_settings& settings) {
  return (MemFlag::ReadWrite | MemFlag::CpuCached).set(MemFlag::CoherentLocal, settings.immutable_levels > 0);
}

// Copies an image into another of its format and size, both planes of a packed depth and stencil image, once the
// image's writers are done.
Result gles_instance_copy(gles_context& ctx, gles_image_holder& source, gles_image_spec& copy,
                          cdeps_tracker& copy_deps) {
  // Only writers matter here, as the source is merely read. The stencil plane has a tracker of its
  // own and needs its own wait below, while both planes of the copy report to the one tracker
  // passed in.
  TRY(gles_deps_wait_writers(ctx, source.deps()));
  TRY(gles_transfer_copy_views(ctx, source, {copy.surface.get(), &copy_deps}));
  if (!source.stencil_surface) return Result::Ok;
  gles_image_plane stencil = source.stencil_plane();
  gles_read_source whole = {cobj_view_init(cobj_surface_get_image(*stencil.surface).get()),
                            stencil.deps,
                            {source.size.width, source.size.height}};
  TRY(gles_deps_wait_writers(ctx, *stencil.deps));
  return gles_transfer_copy_instance(ctx, whole, {copy.stencil_surface.get(), &copy_deps});
}

// A copy of the holder's image in new storage of that memory, with its contents.
Result gles_image_relayout(gles_context& ctx, gles_image_holder& source, Flags<MemFlag> memory, gles_image_spec& copy) {
  copy = {.format = source.format, .size = source.size, .samples = source.samples};
  TRY(gles_image_spec_allocate(ctx, copy, source.samples, memory));
  cdeps_tracker copy_deps;
  gles_deps_init(ctx, copy_deps);
  TRY(gles_instance_copy(ctx, source, copy, copy_deps));
  // The tracker is local and the returned spec does not carry it, so the copying has to finish
  // before this returns; nobody could wait for it afterwards.
  return gles_deps_wait_idle(ctx, copy_deps);
}

// Replaces one image of the texture with an unshared one. The image must exist, since the holder
// is dereferenced at once. Without keep_contents the replacement is an empty spec, which suits an
// image about to be defined anew.
Result orphan_image(gles_context_texture& texture, uint32_t level, uint32_t layer, bool keep_contents) {
  gles_image_holder& holder = *texture.image(level, layer);
  gles_image_spec copy;
  if (keep_contents) TRY(gles_image_relayout(texture.owner, holder, memory_of(texture), copy));
  return gles_texture_change(texture, [&](gles_texture& object) {
    // The copy was made before the change began, and the object may have fewer layers by now. An
    // image that is gone needs no replacement.
    if (layer >= object.levels[level].size()) return Result::Ok;
    ++object.image_version;
    return gles_texture_image_create(object, level, layer, std::move(copy)) ? Result::Ok : Result::OutOfMemory;
  });
}

// The images of the object that the record, which is current, holds too.
Result make_images_shareable(gles_context_texture& texture) {
  gles_texture& object = texture.shared();
  // CoherentLocal is added even for mutable textures, which memory_of() leaves without it.
  Flags<MemFlag> memory = memory_of(object.settings) | MemFlag::CoherentLocal;
  for (uint32_t level = 0; level < kMaxTextureLevels; ++level) {
    for (uint32_t layer = 0; layer < object.levels[level].size(); ++layer) {
      gles_image_holder* holder = texture.stored_image(level, layer);
      if (!holder || gles_image_is_shareable(*holder)) continue;
      gles_image_spec copy;
      TRY(gles_image_relayout(texture.owner, *holder, memory, copy));
      // Raised before the image is created, so that a failure there still leaves a new version
      // behind.
      ++object.image_version;
      if (!gles_texture_image_create(object, level, layer, std::move(copy))) return Result::OutOfMemory;
    }
  }
  // Set only after the whole walk succeeds. After a failure part way the flag stays unset, and a
  // later call walks the images again, passing over those that are already shareable.
  object.settings.shareable = true;
  return Result::Ok;
}

Result write_image(gles_context& ctx, gles_image_holder& image, const cobj_region& region, gles_client_pixels pixels) {
  TRY(gles_transfer_upload(ctx, image.plane(), region, pixels));
  if (!image.stencil_surface) return Result::Ok;
  // The same client pixels are read a second time, now for their stencil part. The layout is
  // changed in this function's own copy, which is why the pixels come by value.
  pixels.layout.word = gles_format_readback_word(FormatCode::StencilOfDepth32FStencil8);
  return gles_transfer_upload(ctx, image.stencil_plane(), region, pixels);
}

}  // namespace

bool gles_texture_prepare_level(gles_context_texture& texture) {
  if (!gles_fb_allows_redefinition(texture) || !gles_texture_sync_if_stale(texture)) return false;
  // Immutability is tested after the sync, because another context may have given the texture
  // immutable storage since the record was last current.
  return !texture.is_immutable() || gles_refuse(texture.owner, GL_INVALID_OPERATION, Message::Immutable);
}

Result gles_texture_make_storage_shareable(gles_context_texture& texture) {
  // The common case costs no lock. Since the flag is read without one, it is read again below once
  // the operation has begun.
  if (texture.shareable) [[likely]]
    return Result::Ok;
  TextureLock lock;
  TRY(gles_texture_begin(texture, lock));
  // Another context may have converted the images meanwhile.
  if (texture.shareable) return gles_texture_finish(texture, std::move(lock), false);
  Result result = make_images_shareable(texture);
  // Runs even when the conversion failed, as some images may already have been replaced and the
  // record must catch up with them. The first failure is the one reported.
  Result caught_up = gles_texture_finish(texture, std::move(lock), true);
  return failed(result) ? result : caught_up;
}

Result gles_texture_define_layers(gles_context& ctx, gles_texture& object, uint32_t level, uint32_t first_layer,
                                  uint32_t layer_count, const gles_image_spec& shape) {
  cmem_array<gles_texture_image_ptr>& images = object.levels[level];
  // A cube level gets entries for all six faces at once, even when a single face is being defined;
  // the others stay empty until their turn. An array level grows just as far as the last layer
  // asked for.
  uint32_t needed = object.target == SamplerTarget::CubeMap ? kCubeFaceCount : first_layer + layer_count;
  if (images.size() < needed) {
    TRY(images.resize(needed));
    ++object.image_version;
  }
  for (uint32_t layer = first_layer; layer < first_layer + layer_count; ++layer) {
    // Layers are handled one at a time, so running out of memory leaves the earlier ones defined
    // and the later ones as they were.
    if (has_shape(object.image_at(level, layer), shape)) continue;
    ++object.image_version;
    gles_image_spec spec = shape;
    TRY(gles_image_spec_allocate(ctx, spec, shape.samples, memory_of(object.settings)));
    if (!gles_texture_image_create(object, level, layer, std::move(spec))) return Result::OutOfMemory;
  }
  return Result::Ok;
}

namespace {

// Ends the sharing of the texture with EGL first; the images that a copy of the others keeps from an EGLImage are
// those of other levels and layers than the first one defined.
Result define_record_layers(gles_context_texture& texture, uint32_t level, uint32_t first_layer, uint32_t layer_count,
                            const gles_image_spec& shape, bool is_whole_level) {
  // A pbuffer's release empties the whole texture, whereas ending the sharing with an EGLImage
  // keeps the other images by copying them. Both come before the change below, which would
  // otherwise act on images still shared.
  if (texture.egl_use == EglUse::Pbuffer) TRY(gles_texture_release_pbuffer_image(texture));
  if (texture.egl_use == EglUse::Image) TRY(gles_texture_orphan_egl_images(texture, texture.image(level, first_layer)));
  return gles_texture_change(texture, [&](gles_texture& object) {
    // Redefining an array of 6 layers with 2 drops the last four. Defining one cube face must not
    // get here, since its count of 1 would remove the other faces.
    if (is_whole_level && object.levels[level].size() > layer_count) {
      TRY(object.levels[level].resize(layer_count));
      ++object.image_version;
    }
    return gles_texture_define_layers(texture.owner, object, level, first_layer, layer_count, shape);
  });
}

}  // namespace

Result gles_texture_define_image_2d(gles_context_texture& texture, uint32_t level, uint32_t face,
                                    const gles_image_spec& shape) {
  return define_record_layers(texture, level, face, 1, shape, texture.target != SamplerTarget::CubeMap);
}

Result gles_texture_define_image(gles_context_texture& texture, uint32_t level, const gles_image_spec& shape) {
  if (texture.target == SamplerTarget::Texture3D) return define_record_layers(texture, level, 0, 1, shape, true);
  // An array level of no layers keeps one image of no depth, which holds the level's format and size.
  gles_image_spec layer = shape;
  uint32_t layer_count = 1;
  // Turns depth into a count of layers: an array of 64 by 64 by 8 becomes eight layers of depth 1.
  // With a depth of 0 the exchange is skipped, leaving one layer whose depth is 0.
  if (layer.size.depth > 0) layer_count = std::exchange(layer.size.depth, 1);
  return define_record_layers(texture, level, 0, layer_count, layer, true);
}

namespace {

// Empties the object, which ends its sharing with EGL; a pbuffer hears of it when the operation ends.
void gles_texture_detach_egl_images(gles_context& ctx, gles_texture& object) {
  // Has to look at egl_use before it is reset below.
  if (object.settings.egl_use == EglUse::Pbuffer) ctx.textures->pbuffer_released = true;
  for (cmem_array<gles_texture_image_ptr>& level : object.levels) level.clear();
  object.settings.immutable_levels = 0;
  object.settings.egl_use = EglUse::None;
  object.settings.crop.reset();
  object.settings.shareable = true;
  ++object.image_version;
}

}  // namespace

// Gives the texture a wholly new set of images, or none. The callback starts from an emptied
// object with immutability cleared, so it must set any such state itself; if it fails, the second
// emptying discards whatever it had already defined.
Result gles_texture_replace_images(gles_context_texture& texture, const std::function<Result(gles_texture&)>& define) {
  return gles_texture_change(texture, [&](gles_texture& object) {
    gles_texture_detach_egl_images(texture.owner, object);
    Result defined = define(object);
    if (failed(defined)) gles_texture_detach_egl_images(texture.owner, object);
    return defined;
  });
}

Result gles_texture_release_pbuffer_image(gles_context_texture& texture) {
  // Defining nothing leaves the texture empty at every level.
  return gles_texture_replace_images(texture, [](gles_texture&) { return Result::Ok; });
}

Result gles_texture_orphan_egl_images(gles_context_texture& texture, const gles_image_holder* doomed) {
  // Drawing still pending for these images must reach them before they are copied, or the copies
  // would lack it.
  TRY(gles_image_flush_if_attached(texture));
  for (uint32_t level = 0; level < kMaxTextureLevels; ++level) {
    for (uint32_t layer = 0; layer < texture.layer_count(level); ++layer) {
      const gles_image_holder* image = texture.image(level, layer);
      // The doomed image is only compared by address. It gets no copy of its contents, as the
      // caller is about to redefine it; passing null preserves the contents of every shared image.
      if (image && image->shared_deps) TRY(orphan_image(texture, level, layer, image != doomed));
    }
  }
  return gles_texture_change(texture, [](gles_texture& object) {
    // Cleared last, so a failed copy leaves the texture marked as sharing and a later call deals
    // with the images that remain. The test leaves alone a use that has changed meanwhile.
    if (object.settings.egl_use == EglUse::Image) object.settings.egl_use = EglUse::None;
    return Result::Ok;
  });
}

Result gles_texture_write_region_3d(gles_context_texture& texture, uint32_t level, const cobj_region& region,
                                    const gles_client_pixels& pixels) {
  gles_image_holder* image = texture.stored_image(level);
  // Another context may have redefined the level meanwhile.
  if (!image || !region.lies_within(image->size)) return Result::OutOfMemory;
  return write_image(texture.owner, *image, region, pixels);
}

Result gles_texture_write_region_2d(gles_context_texture& texture, gles_image_holder* image, const cobj_region& area,
                                    const gles_client_pixels& pixels) {
  // Each layer is an image of its own with a single slice, so the depth range of the area is
  // dropped; the caller has already used it to pick the image.
  cobj_region region = {area.x, area.y, 0, area.width, area.height, 1};
  // An earlier lack of memory may have left a layer behind, or another context redefined the level meanwhile.
  if (!image || !region.lies_within(image->size)) return Result::OutOfMemory;
  return write_image(texture.owner, *image, region, pixels);
}

Result gles_texture_write_layers(gles_context_texture& texture, uint32_t level, const cobj_region& region,
                                 const gles_client_pixels& pixels) {
  for (uint32_t index = 0; index < region.depth; ++index) {
    // A region with z 3 and depth 2 writes client image 0 to layer 3 and client image 1 to layer
    // 4.
    gles_image_holder* image = texture.locate(level, region.z + index).first;
    TRY(gles_texture_write_region_2d(texture, image, region, pixels.image(index)));
  }
  return Result::Ok;
}

Result gles_texture_write_region(gles_context_texture& texture, uint32_t level, const cobj_region& region,
                                 const gles_client_pixels& pixels) {
  // Without data or with an empty region nothing is written, so neither the flush nor the mipmap
  // step runs.
  if (!pixels || region.width == 0 || region.height == 0 || region.depth == 0) return Result::Ok;
  // Earlier drawing into the texture has to land before the new pixels, which it would otherwise
  // overwrite.
  TRY(gles_image_flush_if_attached(texture));
  if (texture.target == SamplerTarget::Texture3D) {
    TRY(gles_texture_write_region_3d(texture, level, region, pixels));
  } else {
    TRY(gles_texture_write_layers(texture, level, region, pixels));
  }
  // Reached only after every write succeeded, so that mipmaps are made from complete contents.
  return gles_texture_generate_mipmap_hook(texture, level);
}

}  // namespace quor
