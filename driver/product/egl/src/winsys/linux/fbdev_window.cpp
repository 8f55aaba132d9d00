#include "egl/src/winsys/linux/fbdev_window.h"

#include <sys/mman.h>

#include <cstring>

#include "cutils/scope_guard.h"
#include "egl/src/config.h"
#include "osu/device.h"

namespace quor {
namespace {

using Window = eglp_winsys_fbdev_window;

// The setting says how the display is turned, so the buffers are turned the other way.
EGLint eglp_winsys_get_prerotation() {
  const char* setting = std::getenv("QUOR_PREROTATE");
  std::string_view degrees = setting ? setting : "";
  return degrees == "90" ? 270 : degrees == "180" ? 180 : degrees == "270" ? 90 : 0;
}

cobj_extent turned(cobj_extent extent, EGLint rotation) {
  return is_one_of(rotation, 90, 270) ? cobj_extent{extent.height, extent.width, 1} : extent;
}

// The pixel in column x and row y of the upright picture is at origin + x * across + y * down.
struct UprightView {
  const uint8_t* origin;
  ptrdiff_t across, down;
};

UprightView upright_view(egl_color_buffer& buffer, ptrdiff_t pixel) {
  const uint8_t* first = egl_color_buffer_get_mapped_address(&buffer, 0);
  ptrdiff_t line = egl_color_buffer_get_line_stride(&buffer, 0);
  ptrdiff_t last_column = (buffer.width - 1) * pixel, last_row = (buffer.height - 1) * line;
  switch (buffer.rotation) {
    case 90: return {first + last_row, -line, pixel};
    case 180: return {first + last_row + last_column, -pixel, -line};
    case 270: return {first + last_column, line, -pixel};
    default: return {first, pixel, line};
  }
}

void copy_row(uint8_t* destination, const uint8_t* source, ptrdiff_t step, size_t pixel, size_t count) {
  if (step == ptrdiff_t(pixel)) {
    std::memcpy(destination, source, count * pixel);
    return;
  }
  for (size_t i = 0; i < count; ++i) std::memcpy(destination + i * pixel, source + ptrdiff_t(i) * step, pixel);
}

}  // namespace

Window::~eglp_winsys_fbdev_window() {
  if (screen_) osup_device_munmap(screen_, mapped_size());
  if (pans_) device_.give_back_pages();
}

EGLint Window::specific_new_surface() {
  std::optional<fb_var_screeninfo> mode = device_.mode();
  std::optional<fb_fix_screeninfo> fixed = device_.fixed_info();
  if (!mode || !fixed || fixed->visual != FB_VISUAL_TRUECOLOR ||
      (mode->vmode & FB_VMODE_MASK) != FB_VMODE_NONINTERLACED) {
    return EGL_BAD_NATIVE_WINDOW;
  }
  mode_ = *mode;
  line_length_ = std::max(fixed->line_length, mode_.xres * mode_.bits_per_pixel / 8);
  format_ = egl_cobj_surface_format_create(screen_fourcc(mode_, config_->alpha_size != 0), 0, 0);
  if (!format_ || size().width == 0 || size().height == 0 || !fits_screen(size())) return EGL_BAD_NATIVE_WINDOW;
  if (!config_compatible_with_format(display_, config_, format_)) return EGL_BAD_MATCH;

  if ((pans_ = device_.take_pages())) {
    shown_page_ = acquired_page_ = mode_.yoffset / mode_.yres;
  } else if (!(screen_ = device_.map(mapped_size()))) {
    return EGL_BAD_ALLOC;
  }
  for (unsigned page = 0; page < device_.pages(); ++page) {
    if (!buffers_.emplace_back(create_color_buffer(page, eglp_winsys_get_prerotation()))) return EGL_BAD_ALLOC;
    if (page != 0) free_pages_.post();
  }
  return EGL_SUCCESS;
}

cobj_extent Window::size() const {
  return size_ ? cobj_extent{size_->width, size_->height, 1} : cobj_extent{mode_.xres, mode_.yres, 1};
}

// A page is scanned out as it is, so it must hold the turned buffer. A copy turns the buffer back.
ColorBufferPtr Window::create_color_buffer(unsigned page, EGLint rotation) {
  cobj_extent extent = turned(size(), rotation);
  if (!fits_screen(pans_ ? extent : size())) return nullptr;
  int fd = device_.dma_buf_fd();
  egl_color_buffer* buffer =
      pans_ ? egl_color_buffer_wrap_external(display_, BufferMemory::DmaBuf, &fd, page * page_size(), line_length_,
                                             extent.width, extent.height, config_, format_, EGL_TRUE, EGL_FALSE,
                                             EGL_FALSE, nullptr)
            : egl_color_buffer_new(display_, format_, extent.width, extent.height, config_, EGL_TRUE, EGL_FALSE,
                                   EGL_FALSE, nullptr);
  if (buffer) egl_color_buffer_set_rotation(buffer, rotation);
  return ColorBufferPtr::adopt(buffer);
}

EGLint Window::acquire(ColorBufferPtr& acquired) {
  free_pages_.wait();
  acquired_page_ = (acquired_page_ + 1) % buffers_.size();
  ColorBufferPtr& buffer = buffers_[acquired_page_];
  EGLint rotation = eglp_winsys_get_prerotation();
  bool is_resized = size().width != 0 && size().height != 0 && buffer->surface_extent() != size();
  if (is_resized || buffer->rotation != rotation) {
    ColorBufferPtr fresh = create_color_buffer(acquired_page_, rotation);
    if (!fresh) {
      give_back();
      return EGL_BAD_ALLOC;
    }
    buffer = std::move(fresh);
  }
  for (const ColorBufferPtr& other : buffers_) {
    if (other != buffer && other->age > 0) egl_color_buffer_increment_age(other.get());
  }
  acquired = buffer;
  return EGL_SUCCESS;
}

void Window::give_back() {
  acquired_page_ = (acquired_page_ + buffers_.size() - 1) % buffers_.size();
  free_pages_.post();
}

bool Window::present(egl_color_buffer& buffer, EGLint count, const egl_rectangle* damage) {
  ScopeGuard free_page([&] { free_pages_.post(); });
  shown_page_ = (shown_page_ + 1) % device_.pages();
  if (pans_) {
    device_.pan_to(shown_page_);
    return true;
  }
  if (count <= 0 || buffer.is_protected || buffer.format.is_ofbc()) return true;
  cobj_extent extent = buffer.surface_extent();
  egl_rectangle whole{0, 0, EGLint(extent.width), EGLint(extent.height)};
  return fits_screen(extent) && copy_to_screen(buffer, damage ? std::span(damage, count) : std::span(&whole, 1));
}

// Another window may be panning between the pages.
uint8_t* Window::shown_page() const {
  uint32_t first_row = device_.can_pan() ? device_.shown_row() : 0;
  return first_row % mode_.yres == 0 && first_row / mode_.yres < mapped_pages() ? screen_ + first_row * line_length_
                                                                                : screen_;
}

// The screen and the buffers have their top row first; the rectangles count from the bottom.
bool Window::copy_to_screen(egl_color_buffer& buffer, std::span<const egl_rectangle> damage) {
  if (egl_color_buffer_map(&buffer) != EGL_SUCCESS) return false;
  ScopeGuard unmap([&] { egl_color_buffer_unmap(&buffer); });
  egl_color_buffer_flush_mapping_to_cpu(&buffer);
  size_t pixel = mode_.bits_per_pixel / 8;
  UprightView view = upright_view(buffer, pixel);
  uint8_t* screen = shown_page();
  for (auto [x, y, width, height] : damage) {
    ptrdiff_t top = ptrdiff_t{buffer.surface_extent().height} - y - height;
    for (ptrdiff_t row = top; row < top + height; ++row) {
      copy_row(screen + row * line_length_ + x * pixel, view.origin + x * view.across + row * view.down, view.across,
               pixel, width);
    }
    // The mapping begins on a page of memory; the page on the screen need not.
    size_t first = screen - screen_ + top * line_length_, end = screen - screen_ + (top + height) * line_length_;
    size_t start = align_down<size_t>(first, kPageSize);
    if (msync(screen_ + start, end - start, MS_ASYNC) != 0) return false;
  }
  return true;
}

}  // namespace quor
