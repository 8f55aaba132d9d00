// A window on a framebuffer. Its buffers go round the pages in a fixed order, and one of them is always on the screen.
#pragma once

#include "egl/src/color_buffer.h"
#include "egl/src/winsys/linux/fbdev_device.h"
#include "osu/sync.h"

namespace quor {

// What a native window points to, unless it is the index of a framebuffer that it covers. It lies on framebuffer 0.
// The application may change it between frames.
struct fbdev_native_window {
  uint16_t width, height;
};

class eglp_winsys_fbdev_window {
 public:
  eglp_winsys_fbdev_window(eglp_display* display, const eglp_winsys_fbdev_device& device,
                           const fbdev_native_window* size, eglp_config* config)
      : display_(display), device_(device), size_(size), config_(config) {}
  ~eglp_winsys_fbdev_window();

  // Checks the screen, and makes the buffers.
  EGLint specific_new_surface();
  cobj_extent size() const;

  // Blocks until a page is free.
  EGLint acquire(ColorBufferPtr& buffer);
  void give_back();
  // Null damage is the whole buffer. The page is freed even when this fails.
  bool present(egl_color_buffer& buffer, EGLint count, const egl_rectangle* damage);

 private:
  ColorBufferPtr create_color_buffer(unsigned page, EGLint rotation);
  bool copy_to_screen(egl_color_buffer& buffer, std::span<const egl_rectangle> damage);
  bool fits_screen(cobj_extent extent) const { return extent.width <= mode_.xres && extent.height <= mode_.yres; }
  size_t page_size() const { return size_t{line_length_} * mode_.yres; }
  // A window that copies its frames to a device that pans maps every page, since any of them may be on the screen.
  unsigned mapped_pages() const { return device_.can_pan() ? device_.pages() : 1; }
  size_t mapped_size() const { return page_size() * mapped_pages(); }
  uint8_t* shown_page() const;

  eglp_display* display_;
  const eglp_winsys_fbdev_device& device_;
  const fbdev_native_window* size_;
  eglp_config* config_;

  fb_var_screeninfo mode_ = {};
  uint32_t line_length_ = 0;
  uint64_t format_ = 0;
  bool pans_ = false;          // It has the device's pages.
  uint8_t* screen_ = nullptr;  // Mapped only when frames are copied.

  std::vector<ColorBufferPtr> buffers_;
  unsigned acquired_page_ = 0;
  unsigned shown_page_ = 0;
  Semaphore free_pages_;
};

}  // namespace quor
