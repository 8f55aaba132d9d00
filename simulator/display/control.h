// How a test sets up the simulated display and looks at it. There is one, "/dev/fb0".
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

}  // namespace quor::sim::control
