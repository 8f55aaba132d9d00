#include "egl/src/winsys/linux/fbdev_device.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <string>
#include <utility>

#include "cdbg/cdbg.h"
#include "gpu/kernel/framebuffer_export.h"
#include "osu/device.h"

namespace quor {
namespace {

using Device = eglp_winsys_fbdev_device;

struct ScreenLayout {
  unsigned bits_per_pixel;
  std::array<unsigned, 4> lengths, offsets;  // Of red, green, blue and alpha.
  Fourcc code;
  Fourcc padded_code = 0;  // The same pixel without alpha.
};

// clang-format off
constexpr ScreenLayout kLayouts[] = {
    {16, {5, 6, 5, 0}, {0, 5, 11},     fourcc("BG16")},
    {16, {5, 6, 5, 0}, {11, 5, 0},     fourcc("RG16")},
    {32, {8, 8, 8, 8}, {0, 8, 16, 24}, fourcc("AB24"), fourcc("XB24")},
    {32, {8, 8, 8, 8}, {16, 8, 0, 24}, fourcc("AR24"), fourcc("XR24")},
    {32, {8, 8, 8, 8}, {8, 16, 24, 0}, fourcc("BA24"), fourcc("BX24")},
    {32, {8, 8, 8, 8}, {24, 16, 8, 0}, fourcc("RA24"), fourcc("RX24")},
    {24, {8, 8, 8, 0}, {0, 8, 16},     fourcc("BG24")},
    {24, {8, 8, 8, 0}, {16, 8, 0},     fourcc("RG24")},
    {16, {4, 4, 4, 4}, {0, 4, 8, 12},  fourcc("AB12")},
    {16, {4, 4, 4, 4}, {8, 4, 0, 12},  fourcc("AR12")},
    {16, {4, 4, 4, 4}, {4, 8, 12, 0},  fourcc("BA12")},
    {16, {4, 4, 4, 4}, {12, 8, 4, 0},  fourcc("RA12")},
    {16, {5, 5, 5, 1}, {0, 5, 10, 15}, fourcc("AB15")},
    {16, {5, 5, 5, 1}, {10, 5, 0, 15}, fourcc("AR15")},
    {16, {5, 5, 5, 1}, {1, 6, 11, 0},  fourcc("BA15")},
    {16, {5, 5, 5, 1}, {11, 6, 1, 0},  fourcc("RA15")},
};
// clang-format on

void close_fd(int& fd) {
  if (fd >= 0 && osup_device_close(std::exchange(fd, -1)) != 0 && !is_one_of(errno, EINTR, EIO)) {
    CDBG_ERROR(Egl, "close() encountered an unexpected error: 0x%X", errno);
  }
}

}  // namespace

std::optional<Device> Device::open_fbdev(unsigned index) {
  int fd = osup_device_open(("/dev/fb" + std::to_string(index)).c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    Device device(fd);
    device.export_pages();
    return device;
  }
  if (!is_one_of(errno, ENOENT, EINTR, ENXIO, ENOMEM, EACCES, EFAULT, ENODEV, ENOTDIR, EISDIR, ENFILE, EMFILE, ETXTBSY,
                 EFBIG, EROFS, ENAMETOOLONG, ELOOP, EOVERFLOW)) {
    CDBG_ERROR(Egl, "open() encountered an unexpected error: 0x%X", errno);
  }
  return std::nullopt;
}

Device::eglp_winsys_fbdev_device(Device&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dma_buf_fd_(std::exchange(other.dma_buf_fd_, -1)),
      pages_(other.pages_),
      pages_taken_(other.pages_taken_.load()) {}

Device::~eglp_winsys_fbdev_device() {
  close_fd(dma_buf_fd_);
  close_fd(fd_);
}

bool Device::do_ioctl(unsigned long request, void* argument) const {
  if (osup_device_ioctl(fd_, request, argument) == 0) return true;
  if (!is_one_of(errno, EINVAL, ENOTTY)) CDBG_ERROR(Egl, "ioctl() encountered an unexpected error: 0x%X", errno);
  return false;
}

// Panning needs at least two whole pages, one of which is shown.
void Device::export_pages() {
  gpu::FramebufferExport exported = {};
  if (!do_ioctl(gpu::FramebufferExport::kCode, &exported)) return;
  dma_buf_fd_ = exported.fd;
  std::optional<fb_var_screeninfo> screen = mode();
  if (!screen || screen->yres == 0 || screen->yoffset % screen->yres != 0 || screen->yres_virtual / screen->yres < 2) {
    return close_fd(dma_buf_fd_);
  }
  pages_ = screen->yres_virtual / screen->yres;
}

std::optional<fb_var_screeninfo> Device::mode() const {
  fb_var_screeninfo info = {};
  return do_ioctl(FBIOGET_VSCREENINFO, &info) ? std::optional(info) : std::nullopt;
}

std::optional<fb_fix_screeninfo> Device::fixed_info() const {
  fb_fix_screeninfo info = {};
  return do_ioctl(FBIOGET_FSCREENINFO, &info) ? std::optional(info) : std::nullopt;
}

uint32_t Device::shown_row() const {
  std::optional<fb_var_screeninfo> screen = mode();
  return screen ? screen->yoffset : 0;
}

void Device::pan_to(unsigned page) const {
  std::optional<fb_var_screeninfo> screen = mode();
  if (!screen) return;
  screen->yoffset = page * screen->yres;
  do_ioctl(FBIOPAN_DISPLAY, &*screen);
  uint32_t first_output = 0;
  do_ioctl(FBIO_WAITFORVSYNC, &first_output);
}

uint8_t* Device::map(size_t size) const {
  void* memory = osup_device_mmap(size, PROT_WRITE, fd_, 0);
  if (memory != MAP_FAILED) return static_cast<uint8_t*>(memory);
  if (!is_one_of(errno, EAGAIN, ENOMEM, ENODEV, EINVAL, ENFILE))
    CDBG_ERROR(Egl, "mmap() encountered an unexpected error: 0x%X", errno);
  return nullptr;
}

Fourcc screen_fourcc(const fb_var_screeninfo& mode, bool wants_alpha) {
  const fb_bitfield fields[] = {mode.red, mode.green, mode.blue, mode.transp};
  for (const ScreenLayout& layout : kLayouts) {
    auto agrees = [&](unsigned i) {
      return fields[i].length == layout.lengths[i] && (fields[i].length == 0 || fields[i].offset == layout.offsets[i]);
    };
    if (layout.bits_per_pixel != mode.bits_per_pixel || !agrees(0) || !agrees(1) || !agrees(2)) continue;
    if (agrees(3)) return layout.code;
    if (layout.padded_code && mode.transp.length == 0) return wants_alpha ? layout.code : layout.padded_code;
  }
  return 0;
}

}  // namespace quor
