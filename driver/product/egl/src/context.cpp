/*
 * Creates, looks up, binds and destroys EGL contexts, each of which owns a GLES context and holds
 * a queue. Creation parses the attributes into options, fits them to a share context, builds the
 * parts and only then adds the context to display.contexts under contexts_mutex. Lookups take a
 * reference under that same mutex. Destruction first unlinks the context and then waits for its
 * uses to end, but a context that is current is left for eglp_context_release_current to delete.
 */
#include "egl/src/context.h"

#include "cinstr/timeline.h"
#include "egl/src/display.h"
#include "egl/src/external_buffer.h"

namespace quor {
namespace {

// Each context's options carry the address of this table, so it needs static lifetime.
constexpr gles_egl_hooks kGlesHooks = {eglp_image_get_surface, eglp_unbind_tex_image_surface,
                                       eglp_external_buffer_import};

constexpr std::pair<unsigned, unsigned> kVersions[] = {{1, 0}, {1, 1}, {2, 0}, {3, 0}, {3, 1}, {3, 2}};

// The order matters: query indexes this table by the numeric value of QueuePriority, so entries
// must stay in enumerator order.
constexpr std::pair<EGLint, QueuePriority> kPriorities[] = {{EGL_CONTEXT_PRIORITY_MEDIUM_IMG, QueuePriority::Medium},
                                                            {EGL_CONTEXT_PRIORITY_HIGH_IMG, QueuePriority::High},
                                                            {EGL_CONTEXT_PRIORITY_LOW_IMG, QueuePriority::Low}};

// Stores a value before judging it, so options are usable only if this returns true. Unknown names
// return false.
bool parse_attribute(const eglp_display& display, Attribute attribute, gles_context_options& options) {
  EGLint value = attribute.value;
  switch (attribute.name) {
    // Taken unchecked, as major and minor can come in either order; parse_options checks the pair
    // afterwards.
    case EGL_CONTEXT_CLIENT_VERSION: options.major = value; return true;
    case EGL_CONTEXT_MINOR_VERSION_KHR: options.minor = value; return true;
    // Any flag other than the debug bit is refused.
    case EGL_CONTEXT_FLAGS_KHR: options.debug = value; return (value & ~EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR) == 0;
    case EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT: options.robust_access = value; return is_boolean(value);
    case EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT:
      options.lose_on_reset = value == EGL_LOSE_CONTEXT_ON_RESET_EXT;
      return options.lose_on_reset || value == EGL_NO_RESET_NOTIFICATION_EXT;
    case EGL_CONTEXT_PRIORITY_LEVEL_IMG:
      for (auto [name, priority] : kPriorities) {
        options.priority = priority;
        if (name == value) return true;
      }
      return false;
    case EGL_PROTECTED_CONTENT_EXT:
      options.protected_content = value;
      // Without display support the attribute is refused even with the value EGL_FALSE.
      return display.protected_content && is_boolean(value);
    default: return false;
  }
}

EGLint parse_options(const eglp_display& display, const EGLint* attributes, gles_context_options& options) {
  // An empty list therefore asks for version 1.0.
  options = {.major = 1, .egl = &kGlesHooks};
  for (Attribute attribute : attributes_of(attributes)) {
    if (!parse_attribute(display, attribute, options)) return EGL_BAD_ATTRIBUTE;
  }
  // Major 3 alone passes as 3.0, while 2 with minor 1 isn't in the table and gives EGL_BAD_MATCH.
  return require(std::ranges::count(kVersions, std::pair(options.major, options.minor)), EGL_BAD_MATCH);
}

// Version 1 keeps its objects apart from later versions. Among those, the context takes the share context's
// version when that offers at least what was asked for, never less.
EGLint adapt_to_share(gles_context_options& options, const eglp_context& share) {
  if ((options.major == 1) != (gles_ctx_api_major(*share.gles) == 1)) return EGL_BAD_CONTEXT;
  unsigned major = options.major, minor = options.minor;
  gles_ctx_share_version(major, minor, *share.gles);
  // Pairs compare major first. If 2.0 is asked for and the share version is 3.2, the context
  // becomes 3.2; if 3.2 is asked for and the share version is 3.0, it stays 3.2.
  if (std::pair(major, minor) >= std::pair(options.major, options.minor)) {
    options.major = major;
    options.minor = minor;
  }
  return require(
      options.robust_access == share.options.robust_access && options.lose_on_reset == share.options.lose_on_reset,
      EGL_BAD_MATCH);
}

RefPtr<cmar_queue> eglp_context_create_queue(eglp_display& display) {
  return cmar_create_queue(*display.device, QueueFlag::OutOfOrder);
}

void record_creation(const eglp_context& context) {
  constexpr unsigned kMajorShift = 16;
  // Major goes in the upper half and minor in the lower, so 3.2 becomes 0x30002.
  uint32_t version = context.options.major << kMajorShift | context.options.minor;
  cinstr_tl_ctx_records(&context, TimelineApi::Egl, version, context.display.device.get());
  cinstr_tl_egl_record(context.gles, &context);
}

EGLint create_context(eglp_display& display, EGLConfig config, EGLContext share_handle, const EGLint* attributes,
                      EGLContext& handle) {
  // A null config is allowed and leaves config_id at its default.
  if (config) EGL_TRY(eglp_display_check_config(display, config));
  gles_context_options options;
  EGL_TRY(parse_options(display, attributes, options));
  // The reference lasts until return, keeping the share context alive while the new one is built
  // from it.
  RefPtr<eglp_context> share = eglp_context_acquire(display, share_handle);
  if (share_handle) EGL_TRY(share ? adapt_to_share(options, *share) : EGL_BAD_CONTEXT);

  // Owns the context until release() below, so each early return destroys whatever has been built
  // so far.
  cmem_ptr<eglp_context> context = cmem_make<eglp_context>(display.heap(), display);
  if (!context) return EGL_BAD_ALLOC;
  if (config) context->config_id = static_cast<eglp_config*>(config)->id;
  context->options = options;
  context->fence_stream = eglp_create_fence_stream(display, context.get());
  context->gles = gles_ctx_create(*display.device, share ? share->gles : nullptr, options);
  context->queue = eglp_context_create_queue(display);
  if (!context->gles || !context->queue) return EGL_BAD_ALLOC;

  std::lock_guard lock(display.contexts_mutex);
  // Checked under the lock because the display may have left this state while the context was
  // being built. On this return the lock is released before the context is destroyed, as it was
  // declared later.
  if (display.state != DisplayState::Initialized) return EGL_NOT_INITIALIZED;
  if (display.blob_cache) gles_set_blob_cache_callbacks(*context->gles, display.blob_cache);
  if (cinstr_tl_enabled()) record_creation(*context);
  display.contexts.push_front(*context);
  handle = context.release();
  return EGL_SUCCESS;
}

// The context must already be off display.contexts, so that no new use can begin while the
// existing ones drain. If it is current, only the mark is left, and eglp_context_release_current
// calls this again.
void destroy_unless_current(eglp_context& context) {
  context.is_destroyed = true;
  if (context.is_current) return;
  context.uses.drain();
  if (cinstr_tl_enabled()) cinstr_tl_ctx_del_record(&context);
  cmem_delete(&context);
}

std::optional<EGLint> query(const eglp_thread_state& thread, const eglp_context& context, EGLint name) {
  switch (name) {
    case EGL_CONFIG_ID: return context.config_id;
    case EGL_CONTEXT_CLIENT_TYPE: return EGL_OPENGL_ES_API;
    case EGL_CONTEXT_CLIENT_VERSION: return context.options.major;
    case EGL_CONTEXT_MINOR_VERSION_KHR: return context.options.minor;
    // Known only for the calling thread's current context, and only with a draw surface bound.
    case EGL_RENDER_BUFFER: return thread.context == &context && thread.draw ? thread.draw->render_buffer : EGL_NONE;
    // Asks the GLES context for its priority instead of repeating the requested one.
    case EGL_CONTEXT_PRIORITY_LEVEL_IMG: return kPriorities[to_underlying(gles_ctx_get_priority(*context.gles))].first;
    case EGL_PROTECTED_CONTENT_EXT:
      if (context.display.protected_content) return context.options.protected_content;
  }
  return std::nullopt;
}

}  // namespace

eglp_context::~eglp_context() {
  // Null if creation failed before or at the GLES context.
  if (gles) gles_ctx_destroy(gles);
}

// Failure gives an empty descriptor, which create_context doesn't treat as an error.
UniqueFd eglp_create_fence_stream(eglp_display& display, const void* owner) {
  int fd = -1;
  return failed(base_stream_create(*display.device, fd, owner)) ? UniqueFd() : UniqueFd(fd);
}

RefPtr<eglp_context> eglp_context_acquire(eglp_display& display, EGLContext handle) {
  // Covers both the search and the taking of the reference, so eglDestroyContext can't unlink and
  // free the context in between.
  std::lock_guard lock(display.contexts_mutex);
  return RefPtr(find_handle(display.contexts, handle));
}

// The binding holds one use, which eglp_context_release_current gives back. That call clears
// is_current but leaves was_current set.
void eglp_context_bind_current(eglp_context& context) {
  eglp_context_retain(context);
  context.is_current = context.was_current = true;
  ++context.display.current_bindings;
}

void eglp_context_release_current(eglp_context& context, bool teardown) {
  if (teardown) {
    gles_make_current_unbind(*context.gles);
  } else {
    gles_make_current_bind(*context.gles, {}, {});
  }
  // The order matters from here: destroy_unless_current would return early if this were still set,
  // and its drain would wait on this binding's own use if that weren't released first. The context
  // may be gone after the last call.
  context.is_current = false;
  --context.display.current_bindings;
  context.uses.release();
  if (context.is_destroyed) destroy_unless_current(context);
}

void eglp_display_destroy_contexts(ContextList& detached) {
  while (eglp_context* context = detached.pop_front()) destroy_unless_current(*context);
}

void egl_register_gles_blob_cache_callbacks(EGLDisplay handle, EGLSetBlobFuncANDROID set, EGLGetBlobFuncANDROID get) {
  eglp_display_call(handle, [&](eglp_thread_state& thread, eglp_display& display) {
    std::lock_guard lock(display.contexts_mutex);
    // Callbacks can be set once per display; a second attempt fails like a null callback.
    if (!set || !get || display.blob_cache) return EGL_BAD_PARAMETER;
    display.blob_cache = {set, get};
    // Updates the calling thread's current context; contexts created later get the callbacks in
    // create_context.
    if (thread.context) gles_set_blob_cache_callbacks(*thread.context->gles, display.blob_cache);
    return EGL_SUCCESS;
  });
}

}  // namespace quor

using namespace quor;

EGLContext eglCreateContext(EGLDisplay handle, EGLConfig config, EGLContext share, const EGLint* attributes) {
  // Written only on success, so any failure returns EGL_NO_CONTEXT.
  EGLContext context = EGL_NO_CONTEXT;
  eglp_display_call(handle, [&](eglp_thread_state&, eglp_display& display) {
    return create_context(display, config, share, attributes, context);
  });
  return context;
}

EGLBoolean eglDestroyContext(EGLDisplay handle, EGLContext context_handle) {
  return eglp_display_call(handle, [&](eglp_thread_state&, eglp_display& display) {
    // Taken before contexts_mutex and held through the destruction; keep this order wherever both
    // are needed.
    StaticLock objects_lock(OSUP_MUTEX_EGL_OBJECTS);
    std::unique_lock lock(display.contexts_mutex);
    eglp_context* context = find_handle(display.contexts, context_handle);
    if (!context) return EGL_BAD_CONTEXT;
    display.contexts.remove(*context);
    // Released before the drain, which may wait, so that lookups of other contexts aren't held up.
    // A repeated destroy finds nothing in the list and gets EGL_BAD_CONTEXT.
    lock.unlock();
    destroy_unless_current(*context);
    return EGL_SUCCESS;
  });
}

EGLBoolean eglQueryContext(EGLDisplay handle, EGLContext context_handle, EGLint name, EGLint* value) {
  return eglp_display_call(handle, [&](eglp_thread_state& thread, eglp_display& display) {
    RefPtr<eglp_context> context = eglp_context_acquire(display, context_handle);
    if (!context) return EGL_BAD_CONTEXT;
    std::optional<EGLint> answer = query(thread, *context, name);
    // An unknown attribute is reported ahead of a null value pointer, the reverse of
    // eglGetConfigAttrib.
    if (!answer) return EGL_BAD_ATTRIBUTE;
    if (!value) return EGL_BAD_PARAMETER;
    *value = *answer;
    return EGL_SUCCESS;
  });
}
