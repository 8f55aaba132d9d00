/*
 * Turns a constant table of framebuffer layouts into a display's EGL configs, then answers
 * attribute queries and compatibility checks against them. While building, each row becomes an
 * eglp_config and a flat name/value list; the window system edits the lists in place, and the part
 * it may change is copied back. Configs left without a surface type are dropped. Attribute access
 * by name goes through one table of member pointers, with the window system's extra attributes as
 * the fallback. An EGLConfig handle is the address of an element in display.configs, so replacing
 * or resizing that vector invalidates handles already given out.
 */
#include "egl/src/config.h"

#include <algorithm>

#include "egl/src/display.h"
#include "egl/src/fourcc.h"

namespace quor {
namespace {

using ChannelSizes = std::array<EGLint, 4>;

// Sizes run red, green, blue, alpha; a zero alpha marks an opaque layout, which make_config uses
// to choose the texture binding.
constexpr ChannelSizes kRgba8888{8, 8, 8, 8}, kRgb888{8, 8, 8, 0}, kRgb565{5, 6, 5, 0}, kRgba5551{5, 5, 5, 1},
    kRgba4444{4, 4, 4, 4}, kRgb10A2{10, 10, 10, 2}, kRgba16Float{16, 16, 16, 16};

// Fields left out of a row stay 0, so {kRgb565} alone is a single-sampled config with no depth,
// stencil or alpha mask.
struct ConfigRow {
  ChannelSizes color;
  EGLint depth = 0, stencil = 0, samples = 0, alpha_mask = 0;
  // Rules out texture binding and is shown to the window system's filter, but eglGetConfigAttrib
  // hides it.
  bool offscreen_only = false;
};

// A config's id is its position, from 1.
// clang-format off
constexpr ConfigRow kConfigRows[] = {
    // colour     depth stencil samples alpha mask
    {kRgba8888,     0,   0,      0,      8},
    {kRgba8888,    24,   0,      0,      8},
    {kRgba8888,    24,   8},
    {kRgba8888,    24,   8,      4},
    {kRgb565},
    {kRgb565,      24,   0,      0,      8},
    {kRgb565,      24,   8},
    {kRgb565,      24,   8,      4},
    {kRgb888},
    {kRgb888,      24,   8},
    {kRgb888,       0,   0,      4},
    {kRgb888,      24,   8,      4},
    {kRgba5551,    24,   8},
    {kRgba5551,    24,   8,      4},
    {kRgba4444,    24,   8},
    {kRgba4444,    24,   8,      4},
    {kRgba8888,    24,   8,      8},
    {kRgb565,      24,   8,      8},
    {kRgb888,      24,   8,      8},
    {kRgba8888,    24,   8,     16},
    {kRgb565,      24,   8,     16},
    {kRgb888,      24,   8,     16},
    {.color = kRgb888, .offscreen_only = true},
    {kRgba16Float, 24,   8},
    {kRgb10A2,     24,   8},
};
// clang-format on

constexpr std::pair<ChannelSizes, Fourcc> kColorFormats[] = {
    {kRgba8888, fourcc("AB24")},    {kRgb888, fourcc("BG24")},   {kRgb565, fourcc("RG16")},
    {kRgba4444, fourcc("RA12")},    {kRgba5551, fourcc("RA15")}, {kRgb10A2, fourcc("AB30")},
    {kRgba16Float, fourcc("AB4H")},
};

// Reads and writes by name both search this table, so a field missing here can't be reached by
// name. It is searched before the extra attributes and therefore wins if a name occurs in both.
constexpr std::pair<EGLint, EGLint eglp_config::*> kFields[] = {
    {EGL_RED_SIZE, &eglp_config::red_size},
    {EGL_GREEN_SIZE, &eglp_config::green_size},
    {EGL_BLUE_SIZE, &eglp_config::blue_size},
    {EGL_ALPHA_SIZE, &eglp_config::alpha_size},
    {EGL_DEPTH_SIZE, &eglp_config::depth_size},
    {EGL_STENCIL_SIZE, &eglp_config::stencil_size},
    {EGL_SAMPLES, &eglp_config::samples},
    {EGL_ALPHA_MASK_SIZE, &eglp_config::alpha_mask_size},
    {EGL_COLOR_COMPONENT_TYPE_EXT, &eglp_config::component_type},
    {EGL_BUFFER_SIZE, &eglp_config::buffer_size},
    {EGL_LUMINANCE_SIZE, &eglp_config::luminance_size},
    {EGL_BIND_TO_TEXTURE_RGB, &eglp_config::bind_to_texture_rgb},
    {EGL_BIND_TO_TEXTURE_RGBA, &eglp_config::bind_to_texture_rgba},
    {EGL_COLOR_BUFFER_TYPE, &eglp_config::color_buffer_type},
    {EGL_CONFIG_CAVEAT, &eglp_config::caveat},
    {EGL_CONFIG_ID, &eglp_config::id},
    {EGL_CONFORMANT, &eglp_config::conformant},
    {EGL_LEVEL, &eglp_config::level},
    {EGL_MAX_PBUFFER_WIDTH, &eglp_config::max_pbuffer_width},
    {EGL_MAX_PBUFFER_HEIGHT, &eglp_config::max_pbuffer_height},
    {EGL_MAX_PBUFFER_PIXELS, &eglp_config::max_pbuffer_pixels},
    {EGL_MAX_SWAP_INTERVAL, &eglp_config::max_swap_interval},
    {EGL_MIN_SWAP_INTERVAL, &eglp_config::min_swap_interval},
    {EGL_NATIVE_RENDERABLE, &eglp_config::native_renderable},
    {EGL_NATIVE_VISUAL_ID, &eglp_config::native_visual_id},
    {EGL_NATIVE_VISUAL_TYPE, &eglp_config::native_visual_type},
    {EGL_RENDERABLE_TYPE, &eglp_config::renderable_type},
    {EGL_SAMPLE_BUFFERS, &eglp_config::sample_buffers},
    {EGL_SURFACE_TYPE, &eglp_config::surface_type},
    {EGL_TRANSPARENT_TYPE, &eglp_config::transparent_type},
    {EGL_TRANSPARENT_RED_VALUE, &eglp_config::transparent_red},
    {EGL_TRANSPARENT_GREEN_VALUE, &eglp_config::transparent_green},
    {EGL_TRANSPARENT_BLUE_VALUE, &eglp_config::transparent_blue},
    {kConfigOffscreenOnly, &eglp_config::offscreen_only},
};

// What the window system's filter is shown of a config, and what it may change.
constexpr EGLint kShownToFilter[] = {EGL_RED_SIZE,       EGL_GREEN_SIZE,  EGL_BLUE_SIZE, EGL_ALPHA_SIZE,
                                     EGL_LUMINANCE_SIZE, EGL_BUFFER_SIZE, EGL_SAMPLES,   kConfigOffscreenOnly};
// These pairs follow the shown ones in each list, and copying back starts here. Whatever the
// filter writes over a shown value, such as a channel size, is thus discarded.
constexpr EGLint kChangedByFilter[] = {EGL_CONFIG_CAVEAT,
                                       EGL_LEVEL,
                                       EGL_SURFACE_TYPE,
                                       EGL_NATIVE_RENDERABLE,
                                       EGL_NATIVE_VISUAL_ID,
                                       EGL_NATIVE_VISUAL_TYPE,
                                       EGL_MIN_SWAP_INTERVAL,
                                       EGL_MAX_SWAP_INTERVAL,
                                       EGL_TRANSPARENT_TYPE,
                                       EGL_TRANSPARENT_RED_VALUE,
                                       EGL_TRANSPARENT_GREEN_VALUE,
                                       EGL_TRANSPARENT_BLUE_VALUE};

// Example: the kRgb10A2 row gives buffer_size 10 + 10 + 10 + 2 = 32, binds as an RGBA texture
// because its alpha isn't 0, and has sample_buffers 0.
eglp_config make_config(const ConfigRow& row, EGLint id) {
  auto [red, green, blue, alpha] = row.color;
  bool is_float = row.color == kRgba16Float;
  bool binds = !is_float && !row.offscreen_only;
  eglp_config config;
  config.id = id;
  config.red_size = red;
  config.green_size = green;
  config.blue_size = blue;
  config.alpha_size = alpha;
  config.buffer_size = red + green + blue + alpha;
  config.depth_size = row.depth;
  config.stencil_size = row.stencil;
  config.samples = row.samples;
  // Either 0 or 1, however many samples there are: a row with 16 samples still has one sample
  // buffer.
  config.sample_buffers = row.samples != 0;
  config.alpha_mask_size = row.alpha_mask;
  if (is_float) config.component_type = EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT;
  config.bind_to_texture_rgb = binds && alpha == 0;
  config.bind_to_texture_rgba = binds && alpha != 0;
  config.renderable_type = kGlesRenderableBits;
  // Layouts with more than 8 bits of red, here 10 and 16, lose the OpenGL ES 1 bit from
  // conformant, while renderable_type keeps the full mask.
  config.conformant = red > 8 ? kGlesRenderableBits & ~EGL_OPENGL_ES_BIT : kGlesRenderableBits;
  config.max_swap_interval = 1;
  config.native_visual_type = EGL_NONE;
  // Every config starts with pbuffer support only. Window and pixmap bits have to come from the
  // filter, which can also clear this one to have the config removed.
  config.surface_type = EGL_PBUFFER_BIT;
  config.offscreen_only = row.offscreen_only;
  return config;
}

// The layout is 8 shown pairs, 12 changeable pairs, one pair for each extra attribute, then
// EGL_NONE. Values start as 0 and are filled in from the config. EGL_NONE also occurs as a value,
// for instance for the caveat, so the list must be walked in pairs.
std::vector<EGLint> describe_for_filter(eglp_config& config) {
  std::vector<EGLint> list;
  for (EGLint name : kShownToFilter) list.insert(list.end(), {name, 0});
  for (EGLint name : kChangedByFilter) list.insert(list.end(), {name, 0});
  for (const Attribute& extra : config.extra_attributes) list.insert(list.end(), {extra.name, 0});
  // Must precede the call below, which gets only a pointer and finds the end by this terminator.
  list.push_back(EGL_NONE);
  eglp_config_get_attributes(config, list.data());
  return list;
}

ChannelSizes sizes_of(const eglp_config& config) {
  return {config.red_size, config.green_size, config.blue_size, config.alpha_size};
}

// Leaves alpha out because the callers apply different rules to it.
bool has_colors_of(const eglp_config& config, const ChannelSizes& sizes) {
  return config.red_size == sizes[0] && config.green_size == sizes[1] && config.blue_size == sizes[2];
}

// Only values are judged: a name without a case passes. An invalid value gives EGL_BAD_ATTRIBUTE,
// and a valid one that this config can't honour gives EGL_BAD_MATCH.
EGLint check_surface_attribute(const eglp_config& config, EGLint name, EGLint value) {
  auto accept = [](bool valid, bool matches = true) {
    return !valid ? EGL_BAD_ATTRIBUTE : require(matches, EGL_BAD_MATCH);
  };
  bool gles = config.is_gles_renderable();
  switch (name) {
    case EGL_WIDTH:
    // Zero is allowed; a negative size has an error of its own.
    case EGL_HEIGHT: return require(value >= 0, EGL_BAD_PARAMETER);
    case EGL_LARGEST_PBUFFER: return accept(is_boolean(value));
    case EGL_TEXTURE_FORMAT:
      // Without GLES support only the "no texture" value is accepted, and the target and mipmap
      // cases below follow the same pattern.
      return accept(value == EGL_NO_TEXTURE || (gles && is_one_of(value, EGL_TEXTURE_RGB, EGL_TEXTURE_RGBA)));
    case EGL_TEXTURE_TARGET: return accept(value == EGL_NO_TEXTURE || (gles && value == EGL_TEXTURE_2D));
    case EGL_MIPMAP_TEXTURE: return accept(value == EGL_FALSE || (gles && value == EGL_TRUE));
    case EGL_RENDER_BUFFER: return accept(is_one_of(value, EGL_BACK_BUFFER, EGL_SINGLE_BUFFER));
    case EGL_COLORSPACE:
      // sRGB suits any config, whereas linear needs its bit in surface_type. The alpha format
      // below works alike, with non-premultiplied as the value that needs no bit.
      return accept(is_one_of(value, EGL_COLORSPACE_sRGB, EGL_COLORSPACE_LINEAR),
                    value == EGL_COLORSPACE_sRGB || (config.surface_type & EGL_VG_COLORSPACE_LINEAR_BIT));
    case EGL_ALPHA_FORMAT:
      return accept(is_one_of(value, EGL_ALPHA_FORMAT_NONPRE, EGL_ALPHA_FORMAT_PRE),
                    value == EGL_ALPHA_FORMAT_NONPRE || (config.surface_type & EGL_VG_ALPHA_FORMAT_PRE_BIT));
    case EGL_GL_COLORSPACE_KHR:
      return accept(is_one_of(value, EGL_GL_COLORSPACE_SRGB_KHR, EGL_GL_COLORSPACE_LINEAR_KHR));
    // Turning this on needs a multisampled config, while protected content below needs a
    // single-sampled one. Turning either off fits any config.
    case EGL_DISCARD_SAMPLES_OXU: return accept(is_boolean(value), !value || config.samples != 0);
    case EGL_PROTECTED_CONTENT_EXT: return accept(is_boolean(value), !value || config.sample_buffers == 0);
    case EGL_COLOR_COMPONENT_TYPE_EXT:
      return accept(is_one_of(value, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT, EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT));
    default: return EGL_SUCCESS;
  }
}

}  // namespace

void eglp_display_build_configs(eglp_display& display) {
  std::vector<eglp_config> configs;
  std::vector<std::vector<EGLint>> lists;
  std::vector<EGLint*> list_starts;
  for (const ConfigRow& row : kConfigRows) {
    // The size is read before the element is added, so ids start at 1. The reference holds only
    // until the next emplace_back, which may move the configs.
    eglp_config& config = configs.emplace_back(make_config(row, configs.size() + 1));
    for (const egl_winsys_config_attribute& extra : display.config_attributes) {
      config.extra_attributes.push_back({extra.name, extra.default_value});
    }
    // Growing the outer vector moves the inner ones but leaves their heap buffers in place, so the
    // stored pointers stay good.
    list_starts.push_back(lists.emplace_back(describe_for_filter(config)).data());
  }
  display.winsys->filter_configs(display.winsys_display, list_starts.data(), list_starts.size());

  for (size_t i = 0; i < configs.size(); ++i) {
    // Skips the 8 shown pairs, that is 16 integers. Index i still pairs a config with its list
    // because nothing has been erased yet.
    eglp_config_set_attributes(&configs[i], list_starts[i] + 2 * std::size(kShownToFilter));
  }
  // Survivors keep their ids, so gaps can appear: if the third config goes, the ids run 1, 2, 4.
  std::erase_if(configs, [](const eglp_config& config) {
    return !(config.surface_type & (EGL_WINDOW_BIT | EGL_PIXMAP_BIT | EGL_PBUFFER_BIT));
  });
  display.configs = std::move(configs);
}

EGLint eglp_display_check_config(const eglp_display& display, EGLConfig handle) {
  // Compares addresses without dereferencing the handle, so a null or stale pointer can be passed
  // in.
  return require(std::ranges::any_of(display.configs, [&](auto& config) { return &config == handle; }), EGL_BAD_CONFIG);
}

// The pointer leads into the config itself, so writing through it changes the config. One to an
// extra attribute holds only while extra_attributes isn't resized.
EGLint* eglp_config_get_attribute_ptr(eglp_config& config, EGLint name) {
  for (auto [field_name, field] : kFields) {
    if (field_name == name) return &(config.*field);
  }
  auto extra = std::ranges::find(config.extra_attributes, name, &Attribute::name);
  return extra == config.extra_attributes.end() ? nullptr : &extra->value;
}

void eglp_config_get_attributes(eglp_config& config, EGLint* list) {
  // Bound by reference so that the assignment lands in the caller's list.
  for (auto& [name, value] : attributes_of(list)) {
    if (EGLint* field = eglp_config_get_attribute_ptr(config, name)) value = *field;
  }
}

// Doesn't restrict which fields are written: a list naming EGL_CONFIG_ID would change the id.
// Callers must pass only what may change, as eglp_display_build_configs does by skipping the shown
// pairs.
void eglp_config_set_attributes(eglp_config* config, const EGLint* list) {
  for (auto [name, value] : attributes_of(list)) {
    if (EGLint* field = eglp_config_get_attribute_ptr(*config, name)) *field = value;
  }
}

EGLint eglp_config_check_surface_attributes(const eglp_config& config, const EGLint* list) {
  // Stops at the first error, so the list order decides which one is reported.
  for (auto [name, value] : attributes_of(list)) EGL_TRY(check_surface_attribute(config, name, value));
  return EGL_SUCCESS;
}

EGLint eglp_config_matches_pixmap(eglp_display& display, eglp_config& config, EGLNativePixmapType pixmap) {
  using enum gpu::FormatIndex;
  // This window system hook is optional; without it no pixmap matches.
  if (!display.winsys->pixmap_get_format) return EGL_BAD_MATCH;
  auto format =
      cobj_pixel_format::from_bits(display.winsys->pixmap_get_format(display.winsys_display, pixmap, &config));
  if (!is_one_of(format.index(), Rgb565, Rgb5A1, A1Bgr5, Rgb8Unorm, Rgba4Unorm, Rgba8Unorm)) return EGL_BAD_MATCH;
  ChannelSizes sizes = channel_sizes(format);
  // The pixmap may have more alpha than the config, but not less: sizes 8, 8, 8, 8 suit a config
  // of 8, 8, 8, 0, but not the other way round.
  return require(has_colors_of(config, sizes) && sizes[3] >= config.alpha_size, EGL_BAD_MATCH);
}

uint64_t eglp_call_config_get_color_buffer_format(const eglp_config* config) {
  bool is_float = config->component_type == EGL_COLOR_COMPONENT_TYPE_FLOAT_EXT;
  for (const auto& [sizes, code] : kColorFormats) {
    // All four sizes must agree. The 16-bit entry also needs a float component type, so a
    // fixed-point config with those sizes gets 0.
    if (sizes == sizes_of(*config) && (is_float || sizes != kRgba16Float))
      return egl_cobj_surface_format_create(code, 0, 0);
  }
  return 0;
}

EGLBoolean config_compatible_with_format(EGLDisplay, const eglp_config* config, uint64_t word) {
  // Comes before the word is decoded, so such a config accepts even an invalid format.
  if (config->fits_any_native_format) return EGL_TRUE;
  auto format = cobj_pixel_format::from_bits(word);
  if (!cobj_format_is_valid(format) || config->alpha_size < 0) return EGL_FALSE;
  ChannelSizes sizes = channel_sizes(format);
  // Stricter than the pixmap check: a config without alpha needs a format without alpha, so 8, 8,
  // 8, 0 refuses 8, 8, 8, 8. With alpha, the format may have more than the config.
  return has_colors_of(*config, sizes) && (config->alpha_size == 0 ? sizes[3] == 0 : sizes[3] >= config->alpha_size);
}

}  // namespace quor

using namespace quor;

EGLBoolean eglGetConfigAttrib(EGLDisplay handle, EGLConfig config, EGLint name, EGLint* value) {
  return eglp_display_call(handle, [&](eglp_thread_state&, eglp_display& display) {
    // Must come before the cast below, which relies on the handle being one of this display's
    // configs.
    EGL_TRY(eglp_display_check_config(display, config));
    if (!value) return EGL_BAD_PARAMETER;
    const EGLint* field = eglp_config_get_attribute_ptr(*static_cast<eglp_config*>(config), name);
    // The offscreen-only name is internal, so applications get the same error as for an unknown
    // attribute.
    if (!field || name == kConfigOffscreenOnly) return EGL_BAD_ATTRIBUTE;
    *value = *field;
    return EGL_SUCCESS;
  });
}
