// How a test sets up the simulated displays and looks at them: the framebuffer device "/dev/fb0", and the display of
// kernel mode setting "/dev/dri/card0".
#pragma once

#include <cstdint>
#include <vector>

namespace quor::sim::control {

enum class ScreenFormat { Argb8888, Xrgb8888, Rgb565 };

struct DisplayMode {
  uint32_t width = 640;
  uint32_t height = 480;
  ScreenFormat format = ScreenFormat::Argb8888;
  uint32_t pages = 2;
  uint32_t row_padding = 0;    // Bytes after the pixels of each row.
  bool exports_memory = true;  // As a dma-buf.
  bool is_connected = true;
  uint32_t refresh_hertz = 0;  // With 0 a wait for the vertical sync returns at once.
};

// Clears the screen. A device that is already open keeps the display that it opened.
void set_display_mode(const DisplayMode& mode);

struct Screen {
  uint32_t width;
  uint32_t height;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, from the top row down.
  uint64_t pan_count;
};

Screen read_screen();

// A mode of every connector of the mode-setting display; its type is the kernel's bit set.
struct DrmMode {
  uint32_t width;
  uint32_t height;
  uint32_t refresh_hertz;
  uint32_t type;
};

inline constexpr uint32_t kDrmModeDriver = 1 << 6;
inline constexpr uint32_t kDrmModePreferred = 1 << 3;

struct DrmDisplay {
  std::vector<DrmMode> modes = {{1920, 1080, 60, kDrmModeDriver | kDrmModePreferred},
                                {1366, 768, 60, kDrmModeDriver},
                                {1280, 720, 60, kDrmModeDriver}};
  std::vector<bool> connectors = {true};  // Whether each is connected, in the kernel's order.
  // The formats of the one plane, as four-character codes.
  std::vector<uint32_t> plane_formats = {0x34325241 /* AR24 */, 0x34325258 /* XR24 */, 0x34324241 /* AB24 */,
                                         0x36314752 /* RG16 */, 0x30335241 /* AR30 */};
  uint32_t width_mm = 520;
  uint32_t height_mm = 290;
  bool fail_mode_sets = false;  // With EIO.
  bool fail_flips = false;
};

// Forgets what was shown and asked for. The mode, what is on screen, buffers and descriptors stay.
void set_drm_display(const DrmDisplay& display);

struct DrmActivity {
  uint64_t mode_sets = 0;
  uint64_t flips = 0;
  std::vector<uint32_t> shown;        // The frame buffers, in the order that they went on screen.
  std::vector<uint32_t> dumb_widths;  // The widths that dumb buffers were asked for with.
};
DrmActivity drm_activity();

// The page on screen, as read_screen reads the framebuffer device's; empty when nothing is shown, or its format cannot
// be read.
Screen read_drm_screen();

}  // namespace quor::sim::control
