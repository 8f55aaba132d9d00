// Partial updates: rendering only the tiles that the application says will change.
#include "cframe/frame.h"
#include "egl/src/display.h"
#include "egl/src/window.h"

namespace quor {
namespace {

// Takes a rectangle from the surface's coordinates to those of the buffer as stored. The turn
// comes first, because the flip works on the turned y and height.
cframe_box to_buffer_box(const egl_color_buffer& buffer, egl_rectangle rectangle) {
  // These are copies, so the branches below can overwrite `rectangle` and still read what came in.
  auto [x, y, width, height] = rectangle;
  EGLint buffer_width = buffer.width, buffer_height = buffer.height;
  if (buffer.rotation == 90) rectangle = {buffer_width - y - height, x, height, width};
  if (buffer.rotation == 180) rectangle = {buffer_width - x - width, buffer_height - y - height, width, height};
  if (buffer.rotation == 270) rectangle = {y, buffer_height - x - width, height, width};
  // In a buffer 200 high, y 10 and height 30 give 200 - 10 - 30 = 160.
  if (buffer.y_inversion) rectangle.y = buffer_height - rectangle.y - rectangle.height;
  return cframe_box::at(rectangle.x, rectangle.y, rectangle.width, rectangle.height);
}

Result set_damage(gles_context& gles, eglp_surface& surface, const EGLint* rectangles, EGLint count) {
  const egl_color_buffer& buffer = *surface.target();
  std::vector<cframe_box> boxes;
  for (egl_rectangle rectangle : eglp_clip_damage(rectangles, count, buffer.surface_extent())) {
    boxes.push_back(to_buffer_box(buffer, rectangle));
  }
  // No region is set when nothing is left after clipping, or when a single box covers the buffer.
  // Boxes that cover it only together still go through as a region.
  if (boxes.empty() || std::ranges::count(boxes, cframe_box{0, 0, buffer.width, buffer.height})) {
    gles_drawable_reset_damage(gles);
    return Result::Ok;
  }
  // Whole tiles are written, so those that the region only touches must start from the old pixels.
  TRY(eglp_surface_attach(surface, true));
  return gles_set_damage_region(gles, boxes);
}

}  // namespace

// `count` is in rectangles of four integers each, and must not be negative. Order is kept and
// overlaps are not merged.
std::vector<egl_rectangle> eglp_clip_damage(const EGLint* rectangles, EGLint count, cobj_extent extent) {
  std::vector<egl_rectangle> clipped;
  for (auto [x, y, width, height] : std::span(reinterpret_cast<const egl_rectangle*>(rectangles), count)) {
    // The sums are 64-bit so that a huge width cannot overflow. In a 100x100 extent, {-10, 20, 30,
    // 200} becomes {0, 20, 20, 80}.
    int64_t left = std::max(x, 0), right = std::min<int64_t>(int64_t{x} + width, extent.width);
    int64_t bottom = std::max(y, 0), top = std::min<int64_t>(int64_t{y} + height, extent.height);
    if (left < right && bottom < top)
      clipped.push_back({EGLint(left), EGLint(bottom), EGLint(right - left), EGLint(top - bottom)});
  }
  return clipped;
}

}  // namespace quor

using namespace quor;

EGLBoolean eglSetDamageRegionKHR(EGLDisplay display, EGLSurface handle, EGLint* rectangles, EGLint count) {
  return eglp_surface_call(display, handle, [&](eglp_thread_state& thread, eglp_surface& surface) {
    if (count < 0 || (count > 0 && !rectangles)) return EGL_BAD_PARAMETER;
    if (&surface != thread.draw || !surface.is_window() || surface.swap_behavior != EGL_BUFFER_DESTROYED)
      return EGL_BAD_MATCH;
    if (!surface.age_was_queried || surface.window.has_damage_region) return EGL_BAD_ACCESS;
    // A buffer without an age is redrawn whole.
    if (surface.buffer_age != 0 && failed(set_damage(*thread.context->gles, surface, rectangles, count)))
      return EGL_BAD_ALLOC;
    // Also set when the age is 0 and no region was made, so a second call gets EGL_BAD_ACCESS. A
    // failed call leaves it clear.
    surface.window.has_damage_region = true;
    return EGL_SUCCESS;
  });
}
