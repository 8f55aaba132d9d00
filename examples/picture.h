// How the examples hand over what they have drawn.
#pragma once

#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "examples/headless.h"

namespace headless {

// Writes the read framebuffer to a PNG file, and gives the program's exit status.
inline int save_picture(const char* path, GLsizei width, GLsizei height) {
  const std::vector<uint32_t> pixels = read_pixels(width, height);
  if (GLenum error = glGetError()) {
    std::fprintf(stderr, "GL error %#x\n", error);
    return EXIT_FAILURE;
  }
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  const png_int_32 bottom_up = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
  if (!png_image_write_to_file(&image, path, false, pixels.data(), bottom_up, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", path, image.message);
    return EXIT_FAILURE;
  }
  std::printf("Wrote %s\n", path);
  return EXIT_SUCCESS;
}

}  // namespace headless
