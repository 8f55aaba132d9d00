// Textures whose images belong to EGL as well: pbuffers, and the sources and targets of EGLImages.

#include "cutils/scope_guard.h"
#include "gles/context/sync/transfer.h"
#include "gles/framebuffer/framebuffer.h"
#include "gles/texture/texture.h"
#include "gles/texture/texture_sampling.h"
#include "gles/texture/texture_storage.h"

namespace quor {
namespace {

Result gles_texture_set_images_from_surfaces(gles_context_texture& texture, uint32_t level,
                                             const gles_image_spec& image, EglUse use,
                                             std::optional<cobj_region> crop = {}, bool immutable = false) {
  return gles_texture_replace_images(texture, [&](gles_texture& object) {
    TRY(object.levels[level].resize(object.target == SamplerTarget::CubeMap ? kCubeFaceCount : 1));
    if (!gles_texture_image_create(object, level, 0, image)) return Result::OutOfMemory;
    object.settings.egl_use = use;
    object.settings.crop = crop;
    object.settings.immutable_levels = immutable ? 1 : 0;
    return Result::Ok;
  });
}

// The level's image loses the surface that it shares with EGL.
void gles_texture_release_egl_image(gles_texture& object, uint32_t level) {
  object.settings.egl_use = EglUse::None;
  object.levels[level].clear();
  ++object.image_version;
}

void gles_egl_image_target_texture(gles_context& ctx, GLenum target, GLeglImageOES handle, bool immutable) {
  std::optional<gles_texture_address> address =
      gles_require_texture_target(ctx, target, TargetUse::Mipmaps | TargetUse::External);
  if (!address) return;
  std::optional<gles_egl_image> source = ctx.options.egl->get_image(handle);
  if (!source) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadEglImage);
  gles_fb_catch_up_images_made_elsewhere(ctx);
  gles_image_spec image = gles_image_spec_for_surface(*source->surface);
  bool is_external = address->target == SamplerTarget::External;
  if (image.format.is_external() && !is_external)
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::UnsupportedEglImageFormat);
  if (std::cmp_greater(std::max(image.size.width, image.size.height), gles_limits::kSurfaceSize)) {
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadDimensions);
  }
  if (source->crop && !is_external) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadEglImage);
  gles_context_texture& texture = gles_bound_texture(ctx, address->target);
  if (!gles_texture_prepare_level(texture)) return;
  // Whoever else has the image may have written it.
  cobj_instance_begin_write(*cobj_surface_get_instance(*image.surface), nullptr, nullptr);
  gles_check(ctx, gles_texture_set_images_from_surfaces(texture, 0, image, EglUse::Image, source->crop, immutable));
}

// An incomplete texture can only give its first level, and only if that is all it has.
template <typename LayerCount, typename IsStored>
bool can_export_level(Completeness completeness, uint32_t level, LayerCount layer_count, IsStored is_stored) {
  if (completeness == Completeness::Mipmaps) return true;
  for (uint32_t other = 0; other < kMaxTextureLevels; ++other) {
    for (uint32_t layer = 0; layer < layer_count(other); ++layer) {
      if (is_stored(other, layer) != (other == 0)) return false;
    }
  }
  return level == 0;
}

// Through the context's record, on the context's own thread.
ImageExport export_record_image(gles_context& ctx, SamplerTarget target, GLuint name, uint32_t level, uint32_t face,
                                RefPtr<cobj_surface>& surface) {
  ScopeGuard keep_error([&ctx, pending = gles_error_save(ctx)] { gles_error_restore(ctx, pending); });
  gles_context_texture* texture = gles_texture_find_record(ctx, name);
  if (!texture || texture->target != target) return ImageExport::BadParameter;
  if (!gles_texture_sync_if_stale(*texture) || failed(gles_image_flush_if_attached(*texture)))
    return ImageExport::OutOfMemory;
  gles_image_holder* image = texture->image(level, face);
  auto layer_count = [texture](uint32_t other) { return texture->layer_count(other); };
  auto is_stored = [texture](uint32_t other, uint32_t layer) { return texture->stored_image(other, layer) != nullptr; };
  if (!image || !can_export_level(gles_texture_completeness(*texture), level, layer_count, is_stored))
    return ImageExport::BadParameter;
  // The siblings of the image may be other clients.
  if (failed(gles_texture_make_storage_shareable(*texture))) return ImageExport::OutOfMemory;
  image = texture->image(level, face);
  if (!image) return ImageExport::BadParameter;
  if (ImageExport result = gles_image_holder_export(ctx, *image); result != ImageExport::Ok) return result;
  surface = image->surface;
  // The storage is EGL's now, so the export stands even when the record cannot take the image's shared dependency
  // record yet: it stays behind the object and catches up at its next use, which reports what it lacks.
  gles_texture_change(*texture, [](gles_texture& object) {
    object.settings.egl_use = EglUse::Image;
    ++object.image_version;
    return Result::Ok;
  });
  return ImageExport::Ok;
}

// For a context that is not current on this thread, and may be drawing on another: its record, its error and its
// frames are that thread's, so the object's own images are read under the object's mutex. The context's record sees
// the change at its next use, where it takes the image's shared dependency record once its own work on the image is
// done. The owning context's unflushed rendering into the image is the application's to finish first, as with any
// image used across threads. The storage is exported as it lies, since moving it into shareable storage would take
// the owning context's transfers.
ImageExport export_object_image(gles_context& ctx, SamplerTarget target, GLuint name, uint32_t level, uint32_t face,
                                RefPtr<cobj_surface>& surface) {
  RefPtr object = gles_ns_find_locked<gles_texture>(ctx.share_group->textures, name);
  if (!object || object->target != target) return ImageExport::BadParameter;
  std::scoped_lock lock(object->mutex);
  auto layer_count = [&object](uint32_t other) { return uint32_t(object->levels[other].size()); };
  auto is_stored = [&object](uint32_t other, uint32_t layer) {
    return object->stored_image_at(other, layer) != nullptr;
  };
  const gles_image_spec& image = object->image_at(level, face);
  if (!image.format || !can_export_level(gles_texture_object_completeness(*object), level, layer_count, is_stored))
    return ImageExport::BadParameter;
  if (ImageExport verdict = gles_image_check_export(image); verdict != ImageExport::Ok) return verdict;
  // The context's own thread may be exporting it through its record, outside the mutex.
  if (!cobj_surface_set_flag(*image.surface)) return ImageExport::AlreadyShared;
  surface = image.surface;
  object->settings.egl_use = EglUse::Image;
  ++object->image_version;
  ++object->version;
  gles_note_image_made_elsewhere(ctx);
  return ImageExport::Ok;
}

ImageExport export_image(gles_context& ctx, SamplerTarget target, GLuint name, uint32_t level, uint32_t face,
                         RefPtr<cobj_surface>& surface) {
  if (name == 0 || level >= kMaxTextureLevels) return ImageExport::BadParameter;
  return gles_is_current_here(ctx) ? export_record_image(ctx, target, name, level, face, surface)
                                   : export_object_image(ctx, target, name, level, face, surface);
}

}  // namespace

void gles_egl_image_target_texture2d(gles_context& ctx, GLenum target, GLeglImageOES image) {
  gles_egl_image_target_texture(ctx, target, image, false);
}

void gles_egl_image_target_tex_storage(gles_context& ctx, GLenum target, GLeglImageOES image, const GLint* attributes) {
  if (!image) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadEglImage);
  if (attributes && *attributes != GL_NONE) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadAttribList);
  gles_egl_image_target_texture(ctx, target, image, true);
}

ImageExport gles_texture_2d_image_source(gles_context& ctx, uint32_t name, int level, RefPtr<cobj_surface>& surface) {
  return export_image(ctx, SamplerTarget::Texture2D, name, level, 0, surface);
}

ImageExport gles_texture_cube_image_source(gles_context& ctx, uint32_t name, int level, unsigned face,
                                           RefPtr<cobj_surface>& surface) {
  return export_image(ctx, SamplerTarget::CubeMap, name, level, face, surface);
}

Result gles_texture_bind_tex_image(gles_context& ctx, cobj_surface& surface, cdeps_tracker& deps, int level,
                                   bool mipmap, uint32_t& texture_name) {
  gles_context_texture& texture = gles_bound_texture(ctx, SamplerTarget::Texture2D);
  if (!gles_texture_prepare_level(texture)) return Result::BadInput;
  TRY(gles_deps_wait_idle(ctx, deps));
  gles_image_spec image = gles_image_spec_for_surface(surface);
  if (static_cast<unsigned>(level) >= kMaxTextureLevels || image.format.is_external() ||
      std::cmp_greater(std::max(image.size.width, image.size.height), gles_limits::kSurfaceSize >> level)) {
    return Result::OutOfMemory;
  }
  texture_name = texture.name();
  TRY(gles_texture_set_images_from_surfaces(texture, level, image, EglUse::Pbuffer));
  return mipmap ? gles_texture_generate_mipmap_hook(texture, level) : Result::Ok;
}

Result gles_texture_release_tex_image(gles_context& ctx, uint32_t name, int level) {
  gles_context_texture* texture = name == 0 ? ctx.textures->defaults[to_underlying(SamplerTarget::Texture2D)].get()
                                            : gles_texture_find_record(ctx, name);
  if (!texture || static_cast<unsigned>(level) >= kMaxTextureLevels) return Result::BadInput;
  return gles_texture_change(*texture, [level](gles_texture& object) {
    if (object.settings.egl_use != EglUse::Pbuffer) return Result::BadInput;
    gles_texture_release_egl_image(object, level);
    return Result::Ok;
  });
}

}  // namespace quor
