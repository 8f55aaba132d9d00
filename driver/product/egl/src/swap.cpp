// Flushing and presenting a window's frames.
#include "cdbg/cdbg.h"
#include "cframe/frame.h"
#include "egl/src/display.h"
#include "egl/src/frame_saving.h"
#include "egl/src/native_fence.h"
#include "egl/src/window.h"

namespace quor {
namespace {

// The first word says how the frame was rendered, and the second, where there is one, what the
// window changes to once the frame is out.
enum class SwapMode { Back, BackToSingle, Single, SingleToBack };

// Empty for the whole buffer.
using Damage = std::optional<std::vector<egl_rectangle>>;

// A frame on its way to the screen.
struct SwapRecord {
  RefPtr<eglp_surface> surface;  // Goes last: the surface's destruction waits for it.
  ColorBufferPtr buffer;
  Damage damage;
  SwapMode mode;
  // Set by present, so that the callback doesn't present an early frame a second time.
  bool is_presented = false;
  bool is_awaited = false;  // The swap blocks until the presentation.
};

// A request takes effect only at a swap, and only if the config has the mutable bit. With a back
// buffer and EGL_SINGLE_BUFFER requested, this gives BackToSingle with the bit and Back without
// it.
SwapMode swap_mode(const eglp_surface& surface) {
  bool is_mutable = surface.config.surface_type & EGL_MUTABLE_RENDER_BUFFER_BIT_KHR;
  bool wants_single = is_mutable && surface.window.requested_render_buffer == EGL_SINGLE_BUFFER;
  if (surface.render_buffer == EGL_BACK_BUFFER) return wants_single ? SwapMode::BackToSingle : SwapMode::Back;
  return wants_single ? SwapMode::Single : SwapMode::SingleToBack;
}

// Called by the swapping thread for early display, and otherwise by the callback. A failure isn't
// returned: it marks the window invalid, and the swap reports that as EGL_BAD_NATIVE_WINDOW.
void present(SwapRecord& record) {
  eglp_surface& surface = *record.surface;
  const egl_winsys_implementation& winsys = *surface.display.winsys;
  record.is_presented = true;
  if (record.mode == SwapMode::Back || record.mode == SwapMode::BackToSingle) {
    // No damage at all gives a count of 1 with a null pointer, while an empty list gives 0 with a
    // null pointer. The window system can so tell a whole buffer from one without changes.
    EGLint count = record.damage ? record.damage->size() : 1;
    const egl_rectangle* damage = record.damage && count ? record.damage->data() : nullptr;
    if (winsys.display_buffer(surface.display.winsys_display, *surface.winsys_surface, record.buffer.get(), count,
                              damage))
      return;
  } else if (winsys.present_single_buffer) {
    // This hook returns nothing, so the window stays valid. Without the hook a single buffer can't
    // be shown, and control falls through to the line that invalidates the window.
    return winsys.present_single_buffer(*surface.winsys_surface, record.buffer.get(),
                                        record.mode == SwapMode::SingleToBack);
  }
  surface.window.is_valid = false;
}

// Runs on a thread of the command runtime, and owns the record.
void eglp_present_callback(cmar_event*, EventStatus, void* data) {
  auto* record = static_cast<SwapRecord*>(data);
  // Keeps the window alive after the record is gone. It is declared before the lock below and so
  // is released after it; from then on the surface may be destroyed.
  RefPtr<eglp_surface> surface = record->surface;
  eglp_window_state& window = surface->window;
  if (eglp_frame_saving_enabled()) eglp_save_frame(*record->buffer);
  if (!record->is_presented) present(*record);
  bool is_awaited = record->is_awaited;
  // Drops the record's hold on the buffer before a waiting swap wakes up.
  cmem_delete(record);

  if (is_awaited) window.presented.post();
  // Returns the slot that the swap takes with its wait on `frames`.
  window.frames.post();
  std::lock_guard lock(window.pending_mutex);
  if (--window.pending_presents == 0) window.none_pending.notify_all();
}

void present_when_done(cmem_ptr<SwapRecord> record, cmar_event* done) {
  eglp_window_state& window = record->surface->window;
  {
    std::lock_guard lock(window.pending_mutex);
    // Counted before the callback is added, since that may run at once on another thread and would
    // take the count below zero.
    ++window.pending_presents;
  }
  // The callback now owns the record, and it may be deleted at any moment after this.
  SwapRecord* pending = record.release();
  if (done && !failed(cmar_event_add_callback(*done, eglp_present_callback, pending))) return;
  // The buffer must reach the window system whatever happens, or it would never hand out another.
  if (done) cmar_event_wait(*done);
  eglp_present_callback(done, EventStatus::Complete, pending);
}

// Where each corner of a new buffer lies in an old one that may be turned or flipped against it.
cframe_corners corners_in(const egl_color_buffer& old, const egl_color_buffer& fresh) {
  cframe_corners corners = cframe_rect_corners({0, 0, 1, 1});
  // Adding 360 keeps the difference from going negative: an old rotation of 0 against a new one of
  // 90 gives 270, which is 3 turns.
  int quarter_turns = (old.rotation - fresh.rotation + 360) / 90 % 4;
  for (cframe_point& point : corners) {
    // One turn within the unit square takes (0, 0) to (0, 1) and (1, 0) to (0, 0). Turning and
    // flipping come before scaling, because 1 - y only works for sides of length 1.
    for (int turn = 0; turn < quarter_turns; ++turn) point = {point.y, 1 - point.x};
    if (old.y_inversion != fresh.y_inversion) point.y = 1 - point.y;
    point = {point.x * old.width, point.y * old.height};
  }
  return corners;
}

bool is_stored_alike(const egl_color_buffer& old, const egl_color_buffer& fresh) {
  return old.width == fresh.width && old.height == fresh.height && old.rotation == fresh.rotation &&
         old.y_inversion == fresh.y_inversion;
}

// The new buffer starts from the old one. Where both are stored alike, the old one becomes what the next pass loads;
// otherwise it is drawn in, turned, flipped or scaled to fit.
Result copy_into(cframe_frame& frame, egl_color_buffer& old, const egl_color_buffer& fresh) {
  RefPtr<cobj_surface_instance> image = cobj_surface_get_image(*eglp_color_buffer_get_instance(old));
  cdeps_tracker* record = &eglp_color_buffer_get_deps(old);
  if (is_stored_alike(old, fresh)) return cframe_frame_copy_surface(frame, TargetKind::Color, 0, 0, *image, record);
  return cframe_frame_draw_surface(frame, *image, record, TargetKind::Color, {0, 0, fresh.width, fresh.height},
                                   corners_in(old, fresh));
}

// For EGL_BUFFER_PRESERVED the next buffer is acquired during the swap and not at the first draw,
// since it must receive the old picture. It then holds the previous frame, hence an age of 1. The
// caller keeps the old buffer alive.
EGLint carry_contents(eglp_surface& surface, egl_color_buffer& old) {
  if (failed(eglp_window_acquire_callback(&surface))) return eglp_window_acquire_error(surface);
  if (failed(copy_into(*surface.frame, old, *surface.target()))) return EGL_BAD_ALLOC;
  surface.buffer_age = 1;
  return EGL_SUCCESS;
}

EGLint flush_for_present(eglp_context& context, SwapRecord& record, bool is_back, RefPtr<cmar_event>& done) {
  eglp_surface& surface = *record.surface;
  // An early buffer goes to the window system before the GPU has finished, together with a fence
  // to wait on. Changes of mode always take the path through completion.
  bool is_early = record.buffer->sync_method == SyncMethod::EarlyDisplay && record.mode == SwapMode::Back;
  // Depth and stencil aren't needed after a back buffer swap, and must be given up before the
  // flush. A single buffer goes on being drawn to and keeps them.
  if (is_back) cframe_frame_invalidate_mask(*surface.frame, kDepthStencilBuffers);
  RefPtr<cmar_event> fence;
  if (failed(gles_drawable_flush(*context.gles, &done, is_early ? &fence : nullptr, is_back))) return EGL_BAD_ALLOC;
  if (!is_early) return EGL_SUCCESS;
  // The descriptor is handed over to the buffer, so it must not be closed here.
  record.buffer->fence = eglp_export_fence_fd(context, surface.fence_stream, *fence).leak();
  if (record.buffer->fence == -1) return EGL_BAD_ALLOC;
  present(record);
  return EGL_SUCCESS;
}

// Leaves the window without a buffer, so that the next frame acquires a new one.
void drop_buffer(const eglp_thread_state& thread, eglp_surface& surface) {
  {
    std::lock_guard lock(surface.window.mutex);
    surface.color_buffer.reset();
  }
  eglp_window_await_acquisition(thread, surface);
}

EGLint eglp_flush_frame_manager(const eglp_thread_state& thread, eglp_surface& surface, Damage damage) {
  // Holds the buffer across drop_buffer, for the checks and the copy that follow.
  ColorBufferPtr buffer = surface.color_buffer;
  if (!is_one_of(buffer->sync_method, SyncMethod::OnCompletion, SyncMethod::EarlyDisplay)) {
    CDBG_FATAL(Egl, "Got unsupported EGL color buffer sync method %d", to_underlying(buffer->sync_method));
  }
  SwapMode mode = swap_mode(surface);
  auto record = cmem_make<SwapRecord>(surface.display.heap(), RefPtr(&surface), buffer, std::move(damage), mode);
  if (!record) return EGL_BAD_ALLOC;
  bool is_back = surface.render_buffer == EGL_BACK_BUFFER;
  RefPtr<cmar_event> done;
  // On failure the record is freed and the surface still has its buffer, as nothing has been
  // dropped yet.
  EGL_TRY(flush_for_present(*thread.context, *record, is_back, done));

  surface.age_was_queried = surface.window.has_damage_region = false;
  gles_drawable_reset_damage(*thread.context->gles);
  if (is_back) drop_buffer(thread, surface);
  // The change to a single buffer must not start before this frame is out. A buffer that isn't
  // thread-safe and wasn't presented early also makes the swap wait. The local copy is needed
  // because the record may be gone after the next call.
  bool is_awaited = record->is_awaited =
      mode == SwapMode::BackToSingle || (is_back && !record->is_presented && buffer->non_thread_safe);
  present_when_done(std::move(record), done.get());
  // The semaphore starts at 2 and is taken after submission: two swaps pass at once, and a third
  // blocks until one frame has been presented.
  surface.window.frames.wait();
  if (is_awaited) surface.window.presented.wait();

  if (!surface.window.is_valid) return EGL_BAD_NATIVE_WINDOW;
  return is_back && surface.swap_behavior == EGL_BUFFER_PRESERVED ? carry_contents(surface, *buffer) : EGL_SUCCESS;
}

// GLES calls this while the window has a single buffer, to show what has been drawn without a
// swap. The handle is the surface given in eglp_window_enter_single_buffer.
Result eglp_single_buffer_flush(void* handle) {
  auto& surface = *static_cast<eglp_surface*>(handle);
  TRY(eglp_window_acquire_callback(&surface));
  return eglp_flush_frame_manager(*eglp_get_thread_state(), surface, {}) == EGL_SUCCESS ? Result::Ok : Result::Failure;
}

// What was rendered in RGB is written out to the window's own YUV buffer.
EGLint prepare_swap(gles_context& gles, eglp_surface& surface) {
  // A window that nothing was drawn to has no buffer yet, and the swap needs one to present.
  if (failed(eglp_window_acquire_callback(&surface))) return eglp_window_acquire_error(surface);
  // Clearing the flag makes the YUV buffer the surface's target again, before GLES is told to
  // write to it.
  if (std::exchange(surface.window.renders_to_rgb, false)) {
    egl_color_buffer& yuv = *surface.color_buffer;
    if (failed(gles_drawable_set_color_buffer(gles, *eglp_color_buffer_get_instance(yuv),
                                              eglp_color_buffer_get_deps(yuv))))
      return EGL_BAD_ALLOC;
  }
  return require(gles_egl_flush(gles, true), EGL_BAD_ALLOC);
}

EGLint swap(eglp_thread_state& thread, eglp_surface& surface, const EGLint* rectangles, EGLint count) {
  if (&surface != thread.draw) return EGL_BAD_SURFACE;
  SwapMode mode = swap_mode(surface);
  // Surfaces other than windows have nothing to present, and a window that stays in single buffer
  // mode shows its frames through the flush callback. Both succeed.
  if (!surface.is_window() || mode == SwapMode::Single) return EGL_SUCCESS;
  gles_context& gles = *thread.context->gles;
  EGL_TRY(prepare_swap(gles, surface));
  Damage damage;
  // Clipping needs the buffer that prepare_swap has acquired. A count of 0 leaves the damage
  // unset, which means the whole buffer.
  if (count != 0 && mode != SwapMode::SingleToBack)
    damage = eglp_clip_damage(rectangles, count, surface.color_buffer->surface_extent());
  EGL_TRY(eglp_flush_frame_manager(thread, surface, std::move(damage)));
  if (mode == SwapMode::Back) return EGL_SUCCESS;

  // The frame has gone out in the old mode, and only now does the window change.
  bool switched = (mode == SwapMode::BackToSingle ? eglp_window_enter_single_buffer : eglp_window_leave_single_buffer)(
      surface, gles);
  // The flush keeps a single buffer, so it is dropped here for the next frame to get a back
  // buffer.
  if (switched && mode == SwapMode::SingleToBack) drop_buffer(thread, surface);
  // After a failed change this withdraws the request, so that later swaps don't try again.
  surface.window.requested_render_buffer = surface.render_buffer;
  return require(switched, EGL_BAD_ALLOC);
}

// The surface's own mode changes only after the window system has agreed, so the two can't
// disagree.
bool set_single_buffer(eglp_surface& surface, bool single) {
  auto set = surface.display.winsys->set_single_buffer;
  if (!set || !(surface.config.surface_type & EGL_MUTABLE_RENDER_BUFFER_BIT_KHR) ||
      !set(*surface.winsys_surface, single))
    return false;
  surface.render_buffer = single ? EGL_SINGLE_BUFFER : EGL_BACK_BUFFER;
  return true;
}

}  // namespace

bool eglp_window_enter_single_buffer(eglp_surface& surface, gles_context& gles) {
  if (!set_single_buffer(surface, true)) return false;
  // GLES keeps a plain pointer to the surface, which eglp_window_leave_single_buffer takes back.
  gles_set_swap_callback(gles, {eglp_single_buffer_flush, &surface});
  return true;
}

bool eglp_window_leave_single_buffer(eglp_surface& surface, gles_context& gles) {
  // If the change fails the window is still single buffered and keeps its callback.
  if (!set_single_buffer(surface, false)) return false;
  gles_take_swap_callback(gles);
  return true;
}

}  // namespace quor

using namespace quor;

EGLBoolean eglSwapBuffersWithDamageKHR(EGLDisplay display, EGLSurface handle, const EGLint* rectangles, EGLint count) {
  return eglp_surface_call(display, handle, [&](eglp_thread_state& thread, eglp_surface& surface) {
    // Null rectangles are allowed with a count of 0, which is how eglSwapBuffers presents the
    // whole buffer.
    return count < 0 || (count > 0 && !rectangles) ? EGL_BAD_PARAMETER : swap(thread, surface, rectangles, count);
  });
}

EGLBoolean eglSwapBuffersWithDamageEXT(EGLDisplay display, EGLSurface surface, const EGLint* rectangles, EGLint count) {
  return eglSwapBuffersWithDamageKHR(display, surface, rectangles, count);
}

EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface surface) {
  return eglSwapBuffersWithDamageKHR(display, surface, nullptr, 0);
}

EGLBoolean eglSwapInterval(EGLDisplay handle, EGLint interval) {
  return eglp_display_call(handle, [&](eglp_thread_state& thread, eglp_display& display) {
    if (!thread.context) return EGL_BAD_CONTEXT;
    StaticLock lock(OSUP_MUTEX_EGL_OBJECTS);
    eglp_surface* surface = thread.draw;
    // A destroyed surface can still be the thread's draw surface until it is unbound.
    if (!surface || surface->is_destroyed || &surface->display != &display) return EGL_BAD_SURFACE;
    if (!surface->is_window()) return EGL_SUCCESS;
    // With a range of 0 to 1, an interval of 5 becomes 1 and -1 becomes 0. The window system is
    // told only if the result differs from the stored interval.
    interval = std::min(std::max(interval, surface->config.min_swap_interval), surface->config.max_swap_interval);
    if (std::exchange(surface->window.swap_interval, interval) != interval && display.winsys->set_swap_interval) {
      display.winsys->set_swap_interval(display.winsys_display, *surface->winsys_surface, interval);
    }
    return EGL_SUCCESS;
  });
}
