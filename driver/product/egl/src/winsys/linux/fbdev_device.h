// Linux framebuffer devices. Errors that a device is not expected to give are printed.
#pragma once

#include <linux/fb.h>

#include <atomic>
#include <optional>

#include "egl/src/fourcc.h"

namespace quor {

inline constexpr unsigned kMaxFramebuffers = 32;

class eglp_winsys_fbdev_device {
 public:
  // Empty when there is no such device.
  static std::optional<eglp_winsys_fbdev_device> open_fbdev(unsigned index);
  eglp_winsys_fbdev_device(eglp_winsys_fbdev_device&& other) noexcept;
  ~eglp_winsys_fbdev_device();

  // Whether its pages can be rendered to and panned between. Otherwise frames are copied to the screen.
  bool can_pan() const { return dma_buf_fd_ >= 0; }
  // The pages are rendered to by one window at a time, or two windows would draw over each other's frames. The
  // others copy their frames to the page on the screen. Gives whether the caller now has them.
  bool take_pages() const { return can_pan() && !pages_taken_.exchange(true); }
  void give_back_pages() const { pages_taken_ = false; }
  int dma_buf_fd() const { return dma_buf_fd_; }
  unsigned pages() const { return pages_; }

  std::optional<fb_var_screeninfo> mode() const;
  // The first row of the page on the screen, 0 when it cannot be read.
  uint32_t shown_row() const;
  std::optional<fb_fix_screeninfo> fixed_info() const;
  // Shows the page, and waits for the vertical blank.
  void pan_to(unsigned page) const;
  // The start of its memory, for writing. Null on failure.
  uint8_t* map(size_t size) const;

 private:
  explicit eglp_winsys_fbdev_device(int fd) : fd_(fd) {}
  bool do_ioctl(unsigned long request, void* argument) const;
  void export_pages();

  int fd_;
  int dma_buf_fd_ = -1;
  unsigned pages_ = 2;
  mutable std::atomic<bool> pages_taken_ = false;
};

// 0 for a layout that has no code. With `wants_alpha` the padding byte of a 32-bit pixel counts as alpha.
Fourcc screen_fourcc(const fb_var_screeninfo& mode, bool wants_alpha);

}  // namespace quor
