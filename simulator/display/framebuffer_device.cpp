// A Linux framebuffer device over a memory file, which also stands for its dma-buf.

#include "simulator/display/framebuffer_device.h"

#include <linux/fb.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "cutils/bits.h"
#include "gpu/kernel/framebuffer_export.h"
#include "simulator/display/control.h"
#include "simulator/display/mode_setting.h"
#include "simulator/kernel/machine.h"

namespace quor::sim {
namespace {

using control::DisplayMode;
using control::ScreenFormat;

// Simulates a framebuffer device whose pixels live in a memory file. The mode that a test sets
// becomes a Display with a fixed layout; an opened device keeps the Display current at that
// moment, so its mappings, pans and exports still work on it after a new mode is set. A pan only
// moves the first visible row, and reading the screen copies one page from that row and widens its
// pixels to 0xAARRGGBB. The connector's lock guards which Display is current, while the row and
// the pan count are atomics shared by devices and readers.
fb_var_screeninfo describe(const DisplayMode& mode) {
  fb_var_screeninfo screen{mode.width, mode.height, mode.width, mode.height * mode.pages};
  bool is_narrow = mode.format == ScreenFormat::Rgb565;
  screen.bits_per_pixel = is_narrow ? 16 : 32;
  screen.red = is_narrow ? fb_bitfield{11, 5} : fb_bitfield{16, 8};
  screen.green = is_narrow ? fb_bitfield{5, 6} : fb_bitfield{8, 8};
  screen.blue = is_narrow ? fb_bitfield{0, 5} : fb_bitfield{0, 8};
  if (mode.format == ScreenFormat::Argb8888) screen.transp = {24, 8};
  return screen;
}

// A channel that the screen lacks reads as full.
uint32_t widen_channel(uint32_t pixel, const fb_bitfield& channel) {
  // Scales to 0..255 with rounding: a five-bit 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives
  // 255. The test for zero also keeps an absent channel from dividing by zero.
  uint64_t largest = low_mask(channel.length);
  return largest ? (extract_bits(pixel, channel.offset, channel.length) * UINT8_MAX + largest / 2) / largest
                 : UINT8_MAX;
}

struct Display {
  // The body runs after the members are initialized in their declared order: the mode, the screen
  // described from it, then the file. The default mode has 2560 bytes a row and 960 rows, so
  // 2457600 bytes.
  explicit Display(const DisplayMode& mode) : mode(mode) { checked(ftruncate(memory.get(), memory_size())); }

  uint32_t bytes_per_pixel() const { return screen.bits_per_pixel / 8; }
  uint32_t row_bytes() const { return mode.width * bytes_per_pixel() + mode.row_padding; }
  uint32_t memory_size() const { return row_bytes() * screen.yres_virtual; }

  const DisplayMode mode;
  const fb_var_screeninfo screen = describe(mode);
  const Descriptor memory{memfd_create("quor-framebuffer", MFD_CLOEXEC)};
  std::atomic<uint32_t> first_row = 0;
  std::atomic<uint64_t> pan_count = 0;
};

// Never destroyed, since the driver may still present while the process exits.
struct Connector {
  std::mutex mutex;
  std::shared_ptr<Display> display;
}& connector = *new Connector;

// The forking thread holds the connector's lock across the fork, so that the child inherits the display whole.
void lock_connector() { connector.mutex.lock(); }
void unlock_connector() { connector.mutex.unlock(); }

std::shared_ptr<Display> current_display() {
  std::lock_guard lock(connector.mutex);
  if (!connector.display) connector.display = std::make_shared<Display>(DisplayMode());
  return connector.display;
}

class FramebufferDevice final : public DeviceFile {
 public:
  const Descriptor& descriptor() const override { return display_->memory; }

  int ioctl(unsigned long request, void* argument) override {
    require(argument != nullptr, EFAULT);
    switch (request) {
      case FBIOGET_VSCREENINFO: get_variable_info(*static_cast<fb_var_screeninfo*>(argument)); break;
      case FBIOGET_FSCREENINFO: get_fixed_info(*static_cast<fb_fix_screeninfo*>(argument)); break;
      case FBIOPAN_DISPLAY: pan(*static_cast<fb_var_screeninfo*>(argument)); break;
      case FBIO_WAITFORVSYNC: wait_for_vertical_sync(); break;
      case gpu::FramebufferExport::kCode:
        require(display_->mode.exports_memory, ENOTTY);
        static_cast<gpu::FramebufferExport*>(argument)->fd = display_->memory.duplicate();
        break;
      default: throw Refusal{ENOTTY};
    }
    return 0;
  }

  DeviceMapping mmap(size_t size, int protection, uint64_t offset) override {
    // Tests the offset first so that the subtraction cannot wrap: of 2457600 bytes, an offset of
    // 1228800 leaves 1228800 to map.
    require(offset <= display_->memory_size() && size <= display_->memory_size() - offset);
    return {checked(::mmap(nullptr, size, protection, MAP_SHARED, display_->memory.get(), offset))};
  }

  bool is_connected() const { return display_->mode.is_connected; }

 private:
  void get_variable_info(fb_var_screeninfo& info) const {
    info = display_->screen;
    info.yoffset = display_->first_row;
  }

  void get_fixed_info(fb_fix_screeninfo& info) const {
    info = {.id = "quor-simulator",
            .smem_len = display_->memory_size(),
            .type = FB_TYPE_PACKED_PIXELS,
            .visual = FB_VISUAL_TRUECOLOR,
            .ypanstep = 1,
            .line_length = display_->row_bytes()};
  }

  void pan(const fb_var_screeninfo& info) {
    // Keeps a whole page inside the memory, which read_screen relies on. With 960 virtual rows and
    // 480 visible ones, 480 is the last offset accepted.
    require(info.xoffset == 0 && info.yoffset <= display_->screen.yres_virtual - display_->screen.yres);
    display_->first_row = info.yoffset;
    ++display_->pan_count;
  }

  void wait_for_vertical_sync() const {
    if (display_->mode.refresh_hertz == 0) return;
    auto period = std::chrono::nanoseconds(std::chrono::seconds(1)) / display_->mode.refresh_hertz;
    // Sleeps until the next multiple of the period on the steady clock, so that waiters wake
    // together: at 60 Hz, 5 ms into a period of 16666666 ns, the wait is 11666666 ns.
    std::this_thread::sleep_for(period - std::chrono::steady_clock::now().time_since_epoch() % period);
  }

  const std::shared_ptr<Display> display_ = current_display();
};

}  // namespace

std::shared_ptr<DeviceFile> open_framebuffer_device() {
  auto device = std::make_shared<FramebufferDevice>();
  // Asks the opened device, so that the answer belongs to the display it captured even if a test
  // replaces the current one meanwhile.
  require(device->is_connected(), ENOENT);
  return device;
}

void display_handle_fork() {
  kernel_handle_fork();
  mode_setting_handle_fork();
  // Prepare handlers run in the reverse order of registration. The static makes this happen once;
  // a second registration would lock the same mutex twice in one fork and hang.
  [[maybe_unused]] static const int registered = pthread_atfork(lock_connector, unlock_connector, unlock_connector);
}

void control::set_display_mode(const DisplayMode& mode) {
  std::lock_guard lock(connector.mutex);
  connector.display = std::make_shared<Display>(mode);
}

control::Screen control::read_screen() {
  std::shared_ptr<Display> display = current_display();
  const fb_var_screeninfo& layout = display->screen;
  std::vector<uint8_t> page(display->row_bytes() * layout.yres);
  checked(pread(display->memory.get(), page.data(), page.size(), display->first_row * display->row_bytes()));

  Screen screen{layout.xres, layout.yres, {}, display->pan_count};
  for (uint32_t y = 0; y < layout.yres; ++y) {
    for (uint32_t x = 0; x < layout.xres; ++x) {
      // Zeroed because a 16-bit pixel fills only two of the four bytes.
      uint32_t stored = 0;
      std::memcpy(&stored, &page[y * display->row_bytes() + x * display->bytes_per_pixel()],
                  display->bytes_per_pixel());
      uint32_t& pixel = screen.pixels.emplace_back(0);
      for (const fb_bitfield& channel : {layout.transp, layout.red, layout.green, layout.blue}) {
        // Alpha goes in first and ends in the top byte: 0xF800 in Rgb565 becomes 0xFFFF0000.
        pixel = pixel << 8 | widen_channel(stored, channel);
      }
    }
  }
  return screen;
}

}  // namespace quor::sim
