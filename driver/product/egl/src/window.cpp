// Acquiring a window's buffers.
#include "egl/src/window.h"

#include "cframe/frame.h"
#include "egl/src/display.h"
#include "egl/src/fourcc.h"
#include "egl/src/native_fence.h"

namespace quor {
namespace {

// Runs the action twice when the surface is both draw and read surface of the thread, and not at
// all when it is neither.
template <typename Action>
void for_bound_sides(const eglp_thread_state& thread, const eglp_surface& surface, Action action) {
  if (thread.draw == &surface) action(DrawableSide::Draw);
  if (thread.read == &surface) action(DrawableSide::Read);
}

void eglp_set_acquire_callbacks(const eglp_thread_state& thread, eglp_surface& surface,
                                gles_surface_callback callback) {
  for_bound_sides(thread, surface,
                  [&](DrawableSide side) { gles_set_acquire_buffer_callback(*thread.context->gles, side, callback); });
}

// The RGB format with the precision of a YUV one; 0 when there is none.
uint64_t rgb_counterpart(cobj_pixel_format yuv) {
  auto [y, u, v, alpha] = channel_sizes(yuv);
  // Channel sizes 10, 10, 10 with alpha 0 or 2 end here. 8, 8, 8, 0 passes on to the 24-bit
  // formats below, and 12-bit channels give 0.
  if (y == 10 && u == 10 && v == 10 && alpha <= 2) {
    return cobj_pixel_format::make(gpu::FormatIndex::TileRgb8A2Dithered, gpu::ChannelOrder::Rgba,
                                   gpu::LayoutKind::Linear)
        .bits;
  }
  if (std::max({y, u, v, alpha}) > 8) return 0;
  if (!yuv.is_ofbc()) return egl_cobj_surface_format_create(fourcc("RG24"), 0, 0);
  return egl_cobj_surface_format_create(fourcc("BG24"),
                                        DrmModifier::sparse_ofbc(DrmModifier::Block::Size16x16, true, false).bits, 0);
}

Result prepare_rgb_buffer(eglp_surface& surface) {
  const egl_color_buffer& yuv = *surface.color_buffer;
  ColorBufferPtr& rgb = surface.window.rgb_buffer;
  // The RGB buffer is kept from frame to frame and replaced only when the window's buffer changes
  // size.
  if (!rgb || rgb->width != yuv.width || rgb->height != yuv.height) {
    rgb = ColorBufferPtr::adopt(egl_color_buffer_new(&surface.display, rgb_counterpart(yuv.format), yuv.width,
                                                     yuv.height, &surface.config, yuv.y_inversion, yuv.is_protected,
                                                     EGL_TRUE, nullptr));
  }
  if (!rgb) return Result::OutOfMemory;
  // Copied each time, because a reused buffer may still have the rotation of an earlier frame.
  rgb->rotation = yuv.rotation;
  surface.window.renders_to_rgb = true;
  return Result::Ok;
}

Result use_buffer(const eglp_thread_state& thread, eglp_surface& surface) {
  if (cobj_format_is_yuv(surface.color_buffer->format)) TRY(prepare_rgb_buffer(surface));
  TRY(eglp_surface_attach(surface, false));
  cframe_frame_target_mask(*surface.frame, TargetKind::Color, 0);
  return eglp_set_surface_transforms(thread, surface);
}

// Gets a buffer from the window system and makes it the surface's render target. Either all of
// this succeeds, or the surface is left without a colour buffer, so that a later attempt starts
// afresh.
Result eglp_window_acquire_buffer(const eglp_thread_state& thread, eglp_surface& surface) {
  if (surface.is_destroyed) return Result::BadInput;
  const eglp_display& display = surface.display;
  egl_color_buffer* buffer = nullptr;
  // Kept on the surface because the Result returned here cannot carry it;
  // eglp_window_acquire_error turns it into an EGL error later.
  surface.window.acquire_error =
      display.winsys->acquire_buffer(display.winsys_display, *surface.winsys_surface, &buffer);
  if (!buffer) return Result::OutOfMemory;
  surface.color_buffer = ColorBufferPtr::adopt(buffer);
  // The surface takes the age the buffer came with, and the buffer itself restarts at 1. A buffer
  // that arrives with age 3 gives buffer_age 3.
  surface.buffer_age = std::exchange(buffer->age, 1);
  if (!failed(use_buffer(thread, surface))) return Result::Ok;

  // Undoes the acquisition. Age 0 marks the contents as undefined. The buffer is handed back
  // before color_buffer is reset, since that reference is what keeps `buffer` valid here.
  buffer->age = 0;
  if (display.winsys->buffer_returned)
    display.winsys->buffer_returned(display.winsys_display, *surface.winsys_surface, buffer);
  surface.color_buffer.reset();
  surface.window.rgb_buffer.reset();
  surface.window.renders_to_rgb = false;
  return Result::OutOfMemory;
}

// The consumer of the buffer may still be reading it.
Result wait_for_release_fence(eglp_context& context, egl_color_buffer& buffer) {
  if (buffer.fence == -1) return Result::Ok;
  // Takes the descriptor out of the buffer, leaving -1, so it is closed once and the same fence is
  // not waited for again. The event joins the buffer's dependencies as a writer; the CPU does not
  // wait here.
  RefPtr<cmar_event> released = eglp_import_fence_fd(context, UniqueFd(std::exchange(buffer.fence, -1)));
  return released ? cdeps_tracker_add_writer(eglp_color_buffer_get_deps(buffer), *released) : Result::OutOfMemory;
}

}  // namespace

// Runs when GLES first needs the window's buffer, after eglp_window_await_acquisition has
// installed it. Success removes the callback from the bound sides; a failure returns earlier and
// leaves it installed.
Result eglp_window_acquire_callback(void* handle) {
  auto& surface = *static_cast<eglp_surface*>(handle);
  const eglp_thread_state& thread = *eglp_get_thread_state();
  // The lock lasts for the whole if statement, so the check and the acquisition are one step. A
  // buffer that is already there is kept, and only its fence is handled.
  if (std::lock_guard lock(surface.window.mutex); !surface.color_buffer)
    TRY(eglp_window_acquire_buffer(thread, surface));
  TRY(wait_for_release_fence(*thread.context, *surface.color_buffer));
  surface.window.is_valid = true;
  surface.window.is_acquired = true;
  eglp_set_acquire_callbacks(thread, surface, {});
  return Result::Ok;
}

// Arms the callback again, so the next buffer is fetched only when rendering asks for it.
void eglp_window_await_acquisition(const eglp_thread_state& thread, eglp_surface& surface) {
  surface.window.is_acquired = false;
  eglp_set_acquire_callbacks(thread, surface, {eglp_window_acquire_callback, &surface});
}

EGLint eglp_window_acquire_error(const eglp_surface& surface) {
  // A lost native window is reported as a bad surface; every other cause becomes EGL_BAD_ALLOC.
  return surface.window.acquire_error == EGL_BAD_NATIVE_WINDOW ? EGL_BAD_SURFACE : EGL_BAD_ALLOC;
}

Result eglp_set_surface_transforms(const eglp_thread_state& thread, const eglp_surface& surface) {
  const egl_color_buffer& buffer = *surface.target();
  Result result = Result::Ok;
  for_bound_sides(thread, surface, [&](DrawableSide side) {
    // After a failure on the draw side the read side is skipped, so the first error is the one
    // returned.
    if (!failed(result))
      result = gles_set_surface_transform(*thread.context->gles, side, buffer.rotation, buffer.y_inversion);
  });
  return result;
}

}  // namespace quor
