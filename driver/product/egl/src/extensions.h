// What EGL tells an application about itself: its strings and its entry points.
#pragma once

#include <string>
#include <string_view>

namespace quor {

struct eglp_display;

// The window system's extensions and then EGL's own; without a display, the client extensions.
std::string eglp_display_build_extension_string(const eglp_display* display);
bool eglp_extension_string_contains(std::string_view name, std::string_view extensions);

}  // namespace quor
