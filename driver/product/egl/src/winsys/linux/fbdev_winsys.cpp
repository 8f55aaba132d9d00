// The window system: windows on Linux framebuffer devices.
#include "egl/src/attributes.h"
#include "egl/src/winsys/linux/fbdev_window.h"
#include "egl/src/winsys/pixmap.h"

namespace quor {
namespace {

using Window = eglp_winsys_fbdev_window;

struct eglp_winsys_fbdev_display {
  eglp_display* owner = nullptr;
  std::vector<eglp_winsys_fbdev_device> devices;
  std::mutex present_mutex;  // Windows share the screen.
};

eglp_winsys_fbdev_display& display_of(void* handle) { return *static_cast<eglp_winsys_fbdev_display*>(handle); }
Window& window_of(void* handle) { return *static_cast<Window*>(handle); }

EGLint eglp_winsys_check_native_display(EGLNativeDisplayType native, const EGLint* attributes, EGLBoolean* acceptable) {
  *acceptable = native == EGL_DEFAULT_DISPLAY;
  return require(attributes_of(attributes).empty(), EGL_BAD_ATTRIBUTE);
}

// A system without framebuffers still has pbuffers and pixmaps.
void* eglp_winsys_fbdev_display_init(EGLNativeDisplayType native, eglp_display* owner, const EGLint* attributes) {
  if (native != EGL_DEFAULT_DISPLAY || !attributes_of(attributes).empty()) return nullptr;
  auto* display = new (std::nothrow) eglp_winsys_fbdev_display;
  if (!display) return nullptr;
  display->owner = owner;
  while (display->devices.size() < kMaxFramebuffers) {
    auto device = eglp_winsys_fbdev_device::open_fbdev(display->devices.size());
    if (!device) break;
    display->devices.push_back(std::move(*device));
  }
  return display;
}

void eglp_winsys_fbdev_display_term(void* display) { delete &display_of(display); }

bool some_screen_shows(const eglp_winsys_fbdev_display& display, const std::array<EGLint, 4>& sizes) {
  return std::ranges::any_of(display.devices, [&](const eglp_winsys_fbdev_device& device) {
    std::optional<fb_var_screeninfo> mode = device.mode();
    uint64_t format = mode ? egl_cobj_surface_format_create(screen_fourcc(*mode, sizes[3] != 0), 0, 0) : 0;
    return format && channel_sizes(cobj_pixel_format::from_bits(format)) == sizes;
  });
}

void filter_config(const eglp_winsys_fbdev_display& display, EGLint* list) {
  auto value_of = [&](EGLint name) { return eglp_find_attribute(list, name).value_or(0); };
  std::array sizes{value_of(EGL_RED_SIZE), value_of(EGL_GREEN_SIZE), value_of(EGL_BLUE_SIZE), value_of(EGL_ALPHA_SIZE)};
  bool is_native = !value_of(kConfigOffscreenOnly);
  bool has_windows = is_native && some_screen_shows(display, sizes);
  bool has_pixmaps =
      is_native && (value_of(EGL_SURFACE_TYPE) & EGL_PBUFFER_BIT) && std::max({sizes[0], sizes[1], sizes[2]}) <= 8;
  for (auto& [name, value] : attributes_of(list)) {
    if (name == EGL_MIN_SWAP_INTERVAL) value = 1;
    if (name == EGL_SURFACE_TYPE && has_pixmaps) value |= EGL_PIXMAP_BIT;
    if (name == EGL_SURFACE_TYPE && has_windows) value |= EGL_WINDOW_BIT | EGL_SWAP_BEHAVIOR_PRESERVED_BIT;
    if (is_one_of(name, EGL_NATIVE_VISUAL_ID, EGL_NATIVE_VISUAL_TYPE) && has_windows) value = 0;
  }
}

void eglp_winsys_fbdev_filter_configs(void* display, EGLint* const* lists, EGLint count) {
  for (EGLint* list : std::span(lists, count)) filter_config(display_of(display), list);
}

const char* eglp_winsys_fbdev_extensions() { return "EGL_KHR_partial_update"; }

EGLint eglp_winsys_fbdev_window_surface_create(void* handle, EGLNativeWindowType native, EGLSurface,
                                               eglp_config* config, void** surface, EGLBoolean is_protected, EGLint) {
  if (is_protected) return EGL_BAD_ALLOC;
  eglp_winsys_fbdev_display& display = display_of(handle);
  auto* size = native < kMaxFramebuffers ? nullptr : reinterpret_cast<const fbdev_native_window*>(native);
  size_t index = size ? 0 : native;
  if (index >= display.devices.size()) return EGL_BAD_NATIVE_WINDOW;
  std::unique_ptr<Window> window(new (std::nothrow) Window(display.owner, display.devices[index], size, config));
  EGL_TRY(window ? window->specific_new_surface() : EGL_BAD_ALLOC);
  *surface = window.release();
  return EGL_SUCCESS;
}

// A pixmap's surface is null.
void eglp_winsys_fbdev_window_surface_destroy(void*, void* surface) { delete static_cast<Window*>(surface); }

EGLint eglp_winsys_fbdev_acquire_buffer(void*, void* surface, egl_color_buffer** buffer) {
  ColorBufferPtr acquired;
  EGLint outcome = window_of(surface).acquire(acquired);
  *buffer = acquired.leak();
  return outcome;
}

EGLBoolean eglp_winsys_fbdev_display_buffer(void* display, void* surface, egl_color_buffer* buffer, EGLint count,
                                            const egl_rectangle* damage) {
  std::lock_guard lock(display_of(display).present_mutex);
  return window_of(surface).present(*buffer, count, damage);
}

EGLint get_pixmap_buffers(void* display, EGLenum target, eglp_config* config, EGLClientBuffer pixmap, const EGLint*,
                          egl_color_buffer_group** layers) {
  return eglp_winsys_pixmap_get_color_buffer(display_of(display).owner, target, config, pixmap, layers);
}

EGLint eglp_winsys_fbdev_window_query(void* surface, EGLint attribute) {
  switch (attribute) {
    case EGL_WIDTH: return window_of(surface).size().width;
    case EGL_HEIGHT: return window_of(surface).size().height;
    case EGL_PROTECTED_CONTENT_EXT: return EGL_FALSE;
    default: return EGL_UNKNOWN;
  }
}

void eglp_winsys_fbdev_buffer_displayed(void*, void* surface, egl_color_buffer*) { window_of(surface).give_back(); }

constexpr egl_winsys_implementation kFramebufferWindowSystem = {
    .check_native_display = eglp_winsys_check_native_display,
    .display_init = eglp_winsys_fbdev_display_init,
    .display_term = eglp_winsys_fbdev_display_term,
    .filter_configs = eglp_winsys_fbdev_filter_configs,
    .get_extensions = eglp_winsys_fbdev_extensions,
    .window_surface_create = eglp_winsys_fbdev_window_surface_create,
    .pixmap_surface_check = eglp_winsys_fbdev_pixmap_check,
    .surface_destroy = eglp_winsys_fbdev_window_surface_destroy,
    .acquire_buffer = eglp_winsys_fbdev_acquire_buffer,
    .display_buffer = eglp_winsys_fbdev_display_buffer,
    .pixmap_get_format = eglp_winsys_pixmap_get_format,
    .get_image_color_buffers = get_pixmap_buffers,
    .window_query = eglp_winsys_fbdev_window_query,
    .buffer_returned = eglp_winsys_fbdev_buffer_displayed,
};

}  // namespace

const egl_winsys_implementation* egl_winsys_get_implementation_linux() { return &kFramebufferWindowSystem; }
const egl_winsys_implementation* egl_winsys_get_implementation() { return egl_winsys_get_implementation_linux(); }

}  // namespace quor
