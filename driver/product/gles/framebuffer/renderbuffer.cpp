/*
 * Implements renderbuffers as two linked objects: one in the share group that owns the storage
 * description behind a mutex, and a record in each context that uses it, holding that context's
 * copy. A change is written to the shared object, advances its version and refreshes the record of
 * the calling context before the mutex is released. Records of other contexts notice the newer
 * version at their next lookup or bind and copy the state then. The share group's namespace and
 * pool must be set up before a context's module, whose cache is built on them. Exporting to EGL
 * also works from a thread where the context is not current, and then touches the shared object
 * instead of the record.
 */
#include "gles/framebuffer/renderbuffer.h"

#include "cutils/scope_guard.h"
#include "gles/context/modules.h"
#include "gles/framebuffer/framebuffer.h"

namespace quor {
namespace {

// The cache calls this when a context first needs a record for an object. The cast holds because
// that cache serves the renderbuffer namespace alone.
gles_context_object* gles_context_renderbuffer_create(gles_context& ctx, gles_object& object) {
  return cmem_pool_new<gles_context_renderbuffer>(ctx.renderbuffers->records, ctx,
                                                  static_cast<gles_renderbuffer&>(object));
}

// The storage's surfaces and the label go with the object.
void gles_renderbuffer_destroy(gles_renderbuffer* renderbuffer) { cmem_pool_delete(renderbuffer); }

// The record leaves its object's owner list, and its image holder lets go of the storage and its records.
void gles_context_renderbuffer_destroy(gles_context_renderbuffer* renderbuffer) { cmem_pool_delete(renderbuffer); }

// Runs when a name is deleted. It clears the binding of the record's own context if that is the
// one bound, then tells the framebuffer code; bindings in other contexts are not touched.
void gles_context_renderbuffer_unbind(gles_context_object& record) {
  auto& renderbuffer = static_cast<gles_context_renderbuffer&>(record);
  RefPtr<gles_context_renderbuffer>& bound = record.owner.renderbuffers->bound;
  if (bound == &renderbuffer) bound.reset();
  gles_fb_renderbuffer_changed(renderbuffer);
}

// The caller holds the object's mutex, since the image, the flag and the version must be read as
// one state.
Result gles_context_renderbuffer_refresh_locked(gles_context_renderbuffer& renderbuffer) {
  const gles_renderbuffer& object = renderbuffer.shared();
  // When the storage is still the same, just the implicit-resolve flag and the version are taken
  // over, and framebuffers that use the record are not marked dirty.
  if (!gles_image_holder_is_current(renderbuffer.image, object.image)) {
    TRY(gles_fb_observers_mark_dirty(renderbuffer, 0));
    TRY(gles_image_holder_set(renderbuffer.owner, renderbuffer.image, object.image));
  }
  renderbuffer.resolves_implicitly = object.resolves_implicitly;
  gles_fb_observers_set_msrtt(renderbuffer, object.resolves_implicitly);
  // Comes last, so that a failure above leaves the old version in place: the record stays stale
  // and its next use tries again.
  renderbuffer.version_seen = object.version;
  return Result::Ok;
}

using RenderbufferLock = std::unique_lock<cutils_mutex>;

// Takes the mutex of the shared object, not of the record. The lock goes to the caller, who may
// hand it on to gles_renderbuffer_unlock.
RenderbufferLock gles_renderbuffer_lock(gles_context_renderbuffer& renderbuffer) {
  return RenderbufferLock(renderbuffer.object->mutex);
}

// The storage has changed: the object's version advances and the record catches up before the mutex is released.
Result gles_renderbuffer_unlock(gles_context_renderbuffer& renderbuffer, RenderbufferLock lock) {
  // Advances before the refresh, which copies the number. Going from 4 to 5, this context's record
  // notes 5 and is current, while a record elsewhere that noted 4 is behind. A failed refresh
  // doesn't take the step back.
  ++renderbuffer.object->version;
  Result result = gles_context_renderbuffer_refresh_locked(renderbuffer);
  lock.unlock();
  return result;
}

// The one way by which new storage reaches the object from its current context. `image` may be the
// record's own, as in the EGL export: it is copied into the object before the refresh can write to
// the record.
Result set_image(gles_context_renderbuffer& renderbuffer, const gles_image_spec& image, bool resolves_implicitly) {
  RenderbufferLock lock = gles_renderbuffer_lock(renderbuffer);
  gles_renderbuffer& object = renderbuffer.shared();
  object.image = image;
  object.resolves_implicitly = resolves_implicitly;
  return gles_renderbuffer_unlock(renderbuffer, std::move(lock));
}

bool check_target(gles_context& ctx, GLenum target) {
  return target == GL_RENDERBUFFER || gles_refuse(ctx, GL_INVALID_ENUM, Message::BadTarget);
}

gles_context_renderbuffer* bound_renderbuffer(gles_context& ctx) {
  gles_context_renderbuffer* bound = ctx.renderbuffers->bound.get();
  return bound ? bound
               : gles_refuse<gles_context_renderbuffer*>(ctx, GL_INVALID_OPERATION, Message::NoRenderbufferBound);
}

// Everything is validated and the new storage allocated before the object is touched, so a call
// refused on the way leaves the old storage as it was.
void define_storage(gles_context& ctx, GLenum target, GLsizei samples, GLenum internal_format, GLsizei width,
                    GLsizei height, bool resolves_implicitly) {
  if (!check_target(ctx, target)) return;
  gles_format format = gles_renderable_format(internal_format);
  if (!format || (ctx.api == ApiKind::Gles1 && !format.has(FormatFlag::Gles1Renderable))) {
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadFormat);
  }
  // A count of 0 stands for ordinary storage and needs no choice of sample count.
  if (samples != 0 && !gles_choose_sample_count(ctx, format, samples)) return;
  if (width < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeWidth);
  if (height < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeHeight);
  // Testing the larger side covers both; a side exactly at the limit passes.
  if (std::max(width, height) > gles_limits::kSurfaceSize)
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadDimensions);
  gles_context_renderbuffer* renderbuffer = bound_renderbuffer(ctx);
  // bound_renderbuffer has raised its own error when nothing is bound.
  if (!renderbuffer || !gles_fb_allows_redefinition(*renderbuffer)) return;

  gles_image_spec image = {
      .format = format, .size = gles_extent(width, height), .samples = static_cast<uint16_t>(samples)};
  // With implicit resolve the allocation is asked for no samples although the description was made
  // with the count. A request for 4 samples thus allocates with 0 there, and with 4 otherwise.
  if (!gles_check(ctx, gles_image_spec_allocate(ctx, image, resolves_implicitly ? 0 : samples, MemFlag::ReadWrite)))
    return;
  // A request with 0 samples through the implicit-resolve entry point ends up as plain storage,
  // with the flag off.
  gles_check(ctx, set_image(*renderbuffer, image, resolves_implicitly && samples > 0));
}

// Reads the record's copy, so the caller refreshes it first. An unknown `pname` gives nullopt,
// which the caller turns into GL_INVALID_ENUM.
std::optional<GLint> renderbuffer_parameter(const gles_image_spec& image, GLenum pname) {
  switch (pname) {
    case GL_RENDERBUFFER_WIDTH: return image.size.width;
    case GL_RENDERBUFFER_HEIGHT: return image.size.height;
    case GL_RENDERBUFFER_SAMPLES: return image.samples;
    // GL_RGBA4 is the initial value that GL defines for a renderbuffer without storage.
    case GL_RENDERBUFFER_INTERNAL_FORMAT: return image.format ? image.format.row().internal_format : GL_RGBA4;
    case GL_RENDERBUFFER_RED_SIZE: return gles_format_component_bits(image.format, FormatComponent::Red);
    case GL_RENDERBUFFER_GREEN_SIZE: return gles_format_component_bits(image.format, FormatComponent::Green);
    case GL_RENDERBUFFER_BLUE_SIZE: return gles_format_component_bits(image.format, FormatComponent::Blue);
    case GL_RENDERBUFFER_ALPHA_SIZE: return gles_format_component_bits(image.format, FormatComponent::Alpha);
    case GL_RENDERBUFFER_DEPTH_SIZE: return gles_format_component_bits(image.format, FormatComponent::Depth);
    case GL_RENDERBUFFER_STENCIL_SIZE: return gles_format_component_bits(image.format, FormatComponent::Stencil);
    default: return std::nullopt;
  }
}

}  // namespace

// Takes nothing over from the object, which may already have storage from another context; the
// first refresh brings that, and both lookup and bind run one.
gles_context_renderbuffer::gles_context_renderbuffer(gles_context& ctx, gles_renderbuffer& object)
    : gles_image_owner(ctx, object) {
  gles_image_holder_init(ctx, image, nullptr);
}

void gles_renderbuffer::destroy() { gles_renderbuffer_destroy(this); }
void gles_context_renderbuffer::destroy() { gles_context_renderbuffer_destroy(this); }
void gles_context_renderbuffer::catch_up() { gles_context_renderbuffer_refresh(*this); }

Result gles_share_group_renderbuffers_init(gles_context& ctx, gles_share_group& group) {
  // The pool's element size has to match the type that gles_renderbuffer_create places in it.
  return gles_ns_init_pooled(ctx, group.renderbuffers, group.renderbuffer_pool, sizeof(gles_renderbuffer));
}

void gles_share_group_renderbuffers_term(gles_share_group& group) {
  gles_ns_term_pooled(group.renderbuffers, group.renderbuffer_pool);
}

Result gles_renderbuffer_module_init(gles_context& ctx) {
  // The smart pointer owns the state until the release below, so a failed pool setup frees it on
  // return.
  cmem_ptr<gles_renderbuffer_state> state(cmem_new<gles_renderbuffer_state>(ctx.heap));
  if (!state) return Result::OutOfMemory;
  TRY(cmem_pool_init(state->records, ctx.device, sizeof(gles_context_renderbuffer), {MemChannel::GlesHost}));
  // The callback allocates from `ctx.renderbuffers->records`, so no record can be made until the
  // state is installed in the context.
  gles_ns_cache_reset(state->cache, ctx, ctx.share_group->renderbuffers, gles_context_renderbuffer_create);
  ctx.renderbuffers = state.release();
  return Result::Ok;
}

void gles_renderbuffer_module_term(gles_context& ctx) {
  // The cache goes first, because its records live in the pool that is deleted with the state.
  gles_ns_cache_term(ctx.renderbuffers->cache);
  cmem_delete(ctx.renderbuffers);
}

void gles_context_renderbuffer_refresh(gles_context_renderbuffer& renderbuffer) {
  // Spares the mutex in the usual case where nothing has changed.
  if (!renderbuffer.is_stale()) return;
  RenderbufferLock lock = gles_renderbuffer_lock(renderbuffer);
  Result result = gles_context_renderbuffer_refresh_locked(renderbuffer);
  // Released before the error is raised, so the mutex covers no more than the copying.
  lock.unlock();
  gles_check(renderbuffer.owner, result);
}

// Null when the cache finds no object of that name. A failed refresh raises an error, but the
// record is still returned, with its earlier state.
gles_context_renderbuffer* gles_renderbuffer_lookup(gles_context& ctx, GLuint name) {
  auto* renderbuffer = static_cast<gles_context_renderbuffer*>(gles_ns_cache_lookup(ctx.renderbuffers->cache, name));
  if (renderbuffer) gles_context_renderbuffer_refresh(*renderbuffer);
  return renderbuffer;
}

void gles_gen_renderbuffers(gles_context& ctx, GLsizei count, GLuint* names) {
  gles_gen_object_names(ctx, ctx.share_group->renderbuffers, count, names);
}

void gles_delete_renderbuffers(gles_context& ctx, GLsizei count, const GLuint* names) {
  for (GLuint name : gles_names_to_delete(ctx, count, names)) {
    gles_ns_cache_delete(ctx.renderbuffers->cache, name, gles_context_renderbuffer_unbind);
  }
}

GLboolean gles_is_renderbuffer(gles_context& ctx, GLuint name) {
  // Asks for the object and not for the name: a name that was generated but never bound has none
  // yet, and gives false.
  return gles_ns_has_object(ctx.share_group->renderbuffers, name);
}

// The new object has a name and no storage.
gles_renderbuffer* gles_renderbuffer_create(gles_context& ctx, GLuint name) {
  return cmem_pool_new<gles_renderbuffer>(ctx.share_group->renderbuffer_pool, name);
}

// The binding holds a reference, so a bound record outlives its removal from the cache. Null
// clears the binding.
void gles_renderbuffer_set_binding(gles_context& ctx, gles_context_renderbuffer* renderbuffer) {
  ctx.renderbuffers->bound = RefPtr(renderbuffer);
}

void gles_bind_renderbuffer(gles_context& ctx, GLenum target, GLuint name) {
  if (!check_target(ctx, target)) return;
  if (name == 0) return gles_renderbuffer_set_binding(ctx, nullptr);
  // Run for a name that has no object yet: binding is what creates it.
  auto create = [&] { return gles_renderbuffer_create(ctx, name); };
  auto* renderbuffer =
      static_cast<gles_context_renderbuffer*>(gles_ns_cache_lookup_or_create(ctx.renderbuffers->cache, name, create));
  if (!renderbuffer) return;
  gles_context_renderbuffer_refresh(*renderbuffer);
  gles_renderbuffer_set_binding(ctx, renderbuffer);
}

void gles_renderbuffer_storage(gles_context& ctx, GLenum target, GLenum internal_format, GLsizei width,
                               GLsizei height) {
  define_storage(ctx, target, 0, internal_format, width, height, false);
}

void gles_renderbuffer_storage_multisample(gles_context& ctx, GLenum target, GLsizei samples, GLenum internal_format,
                                           GLsizei width, GLsizei height) {
  // Tested ahead of the shared checks, so too many samples give GL_INVALID_OPERATION even when the
  // target is wrong too.
  if (samples > gles_limits::kSamples) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::BadSampleCount);
  define_storage(ctx, target, samples, internal_format, width, height, false);
}

// Has no limit test of its own; an excessive count is left to the choice of sample count in
// define_storage.
void gles_renderbuffer_storage_multisample_ext(gles_context& ctx, GLenum target, GLsizei samples,
                                               GLenum internal_format, GLsizei width, GLsizei height) {
  define_storage(ctx, target, samples, internal_format, width, height, true);
}

void gles_egl_image_target_renderbuffer_storage(gles_context& ctx, GLenum target, GLeglImageOES handle) {
  // A wrong target skips the search for the bound record, so one error is raised and not two.
  gles_context_renderbuffer* renderbuffer = check_target(ctx, target) ? bound_renderbuffer(ctx) : nullptr;
  if (!renderbuffer || !gles_fb_allows_redefinition(*renderbuffer)) return;
  std::optional<gles_egl_image> source = ctx.options.egl->get_image(handle);
  if (!source) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadEglImage);
  gles_fb_catch_up_images_made_elsewhere(ctx);
  gles_image_spec image = gles_image_spec_for_surface(*source->surface);
  if (image.format.is_external()) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::UnsupportedEglImageFormat);
  // The renderbuffer shares the EGL image's surface: nothing is allocated, and implicit resolve is
  // switched off.
  gles_check(ctx, set_image(*renderbuffer, image, false));
}

void gles_get_renderbuffer_parameteriv(gles_context& ctx, GLenum target, GLenum pname, GLint* params) {
  if (!check_target(ctx, target)) return;
  if (!params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  gles_context_renderbuffer* renderbuffer = bound_renderbuffer(ctx);
  if (!renderbuffer) return;
  // Another context may have redefined the storage since the bind, so the record catches up before
  // it is read.
  gles_context_renderbuffer_refresh(*renderbuffer);
  std::optional<GLint> value = renderbuffer_parameter(renderbuffer->image, pname);
  if (!value) return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
  *params = *value;
}

namespace {

// For a context that is not current on this thread, whose record, error and frames are another thread's: the object's
// own image, under its mutex. The context's record catches up at its next use.
ImageExport export_object_image(gles_context& ctx, uint32_t name, RefPtr<cobj_surface>& surface) {
  // The reference keeps the object alive if its name is deleted on another thread meanwhile.
  RefPtr object = gles_ns_find_locked<gles_renderbuffer>(ctx.share_group->renderbuffers, name);
  if (!object) return ImageExport::BadParameter;
  std::scoped_lock lock(object->mutex);
  // Checked before the flag below is set, since nothing here clears that flag again.
  if (ImageExport verdict = gles_image_check_export(object->image); verdict != ImageExport::Ok) return verdict;
  // The context's own thread may be exporting it through its record, outside the mutex.
  if (!cobj_surface_set_flag(*object->image.surface)) return ImageExport::AlreadyShared;
  surface = object->image.surface;
  object->resolves_implicitly = false;
  // Makes the records in all contexts stale, this context's among them, so that they pick up the
  // change at their next use.
  ++object->version;
  gles_note_image_made_elsewhere(ctx);
  return ImageExport::Ok;
}

}  // namespace

ImageExport gles_renderbuffer_egl_image_source(gles_context& ctx, uint32_t name, RefPtr<cobj_surface>& surface) {
  if (!gles_is_current_here(ctx)) return export_object_image(ctx, name, surface);
  // EGL reports failures through the returned verdict. GL errors raised on the way, by the final
  // set_image too, are dropped on each exit, and the application's pending error is put back.
  ScopeGuard keep_error([&ctx, pending = gles_error_save(ctx)] { gles_error_restore(ctx, pending); });
  gles_context_renderbuffer* renderbuffer = gles_renderbuffer_lookup(ctx, name);
  if (!renderbuffer) return ImageExport::BadParameter;
  // Rendering still queued for the storage is submitted before others can get at the surface.
  if (failed(gles_image_flush_if_attached(*renderbuffer))) return ImageExport::OutOfMemory;
  if (ImageExport result = gles_image_holder_export(ctx, renderbuffer->image); result != ImageExport::Ok) return result;
  surface = renderbuffer->image.surface;
  // The storage is EGL's now, so the export stands even when the record cannot take the image's shared dependency
  // record yet: it stays behind the object and catches up at its next use, which reports what it lacks.
  set_image(*renderbuffer, renderbuffer->image, false);
  return ImageExport::Ok;
}

}  // namespace quor
