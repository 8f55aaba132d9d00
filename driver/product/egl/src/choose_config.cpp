// Listing, matching and sorting configs.
#include <algorithm>
#include <tuple>

#include "egl/src/display.h"

namespace quor {
namespace {

using Candidates = std::vector<eglp_config*>;

constexpr EGLint kApiBits = kGlesRenderableBits | EGL_OPENVG_BIT | EGL_OPENGL_BIT;
constexpr EGLint kSurfaceBits = EGL_PBUFFER_BIT | EGL_PIXMAP_BIT | EGL_WINDOW_BIT | EGL_VG_COLORSPACE_LINEAR_BIT |
                                EGL_VG_ALPHA_FORMAT_PRE_BIT | EGL_MULTISAMPLE_RESOLVE_BOX_BIT |
                                EGL_SWAP_BEHAVIOR_PRESERVED_BIT | EGL_MUTABLE_RENDER_BUFFER_BIT_KHR;

// EGL_DONT_CARE is accepted beside the listed values, so a rule need not list it.
template <EGLint... kValues>
EGLBoolean one_of(EGLint value) {
  return is_one_of(value, EGL_DONT_CARE, kValues...);
}

// Refuses a mask with a bit outside kBits. EGL_DONT_CARE needs its own test because it is -1,
// which has every bit set.
template <EGLint kBits>
EGLBoolean bits_of(EGLint value) {
  return value == EGL_DONT_CARE || (value & ~kBits) == 0;
}

using enum ConfigMatch;
// Each rule holds an attribute's default, the way a config is compared with the wanted value, and
// optionally a check of that value. eglChooseConfig builds its request from these defaults, so a
// name that is neither here nor among the display's own rules is refused, unless the merge skips
// it.
constexpr egl_winsys_config_attribute kRules[] = {
    {EGL_CONFIG_ID, EGL_DONT_CARE, Exact},
    {EGL_COLOR_COMPONENT_TYPE_EXT, EGL_COLOR_COMPONENT_TYPE_FIXED_EXT, Exact},
    {EGL_BUFFER_SIZE, 0, AtLeast},
    {EGL_RED_SIZE, 0, AtLeast},
    {EGL_GREEN_SIZE, 0, AtLeast},
    {EGL_BLUE_SIZE, 0, AtLeast},
    {EGL_LUMINANCE_SIZE, 0, AtLeast},
    {EGL_ALPHA_SIZE, 0, AtLeast},
    {EGL_ALPHA_MASK_SIZE, 0, AtLeast},
    {EGL_BIND_TO_TEXTURE_RGB, EGL_DONT_CARE, Exact, one_of<EGL_FALSE, EGL_TRUE>},
    {EGL_BIND_TO_TEXTURE_RGBA, EGL_DONT_CARE, Exact, one_of<EGL_FALSE, EGL_TRUE>},
    {EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER, Exact, one_of<EGL_RGB_BUFFER, EGL_LUMINANCE_BUFFER>},
    {EGL_CONFIG_CAVEAT, EGL_DONT_CARE, Exact, one_of<EGL_NONE, EGL_SLOW_CONFIG, EGL_NON_CONFORMANT_CONFIG>},
    {EGL_CONFORMANT, 0, Mask, bits_of<kApiBits>},
    {EGL_DEPTH_SIZE, 0, AtLeast},
    {EGL_LEVEL, 0, Exact, [](EGLint value) -> EGLBoolean { return value != EGL_DONT_CARE; }},
    {EGL_MATCH_NATIVE_PIXMAP, EGL_NONE, Ignored},
    {EGL_MAX_SWAP_INTERVAL, EGL_DONT_CARE, Exact},
    {EGL_MIN_SWAP_INTERVAL, EGL_DONT_CARE, Exact},
    {EGL_NATIVE_RENDERABLE, EGL_DONT_CARE, Exact, one_of<EGL_FALSE, EGL_TRUE>},
    {EGL_NATIVE_VISUAL_TYPE, EGL_DONT_CARE, Exact},
    {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT, Mask, bits_of<kApiBits>},
    {EGL_SAMPLE_BUFFERS, 0, AtLeast},
    {EGL_SAMPLES, 0, AtLeast},
    {EGL_STENCIL_SIZE, 0, AtLeast},
    {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, Mask, bits_of<kSurfaceBits>},
    {EGL_TRANSPARENT_TYPE, EGL_NONE, Exact, one_of<EGL_NONE, EGL_TRANSPARENT_RGB>},
    {EGL_TRANSPARENT_RED_VALUE, EGL_DONT_CARE, Exact},
    {EGL_TRANSPARENT_GREEN_VALUE, EGL_DONT_CARE, Exact},
    {EGL_TRANSPARENT_BLUE_VALUE, EGL_DONT_CARE, Exact},
};

// Mask needs every wanted bit: an offer of 5 meets a wish for 4 but not one for 6, and a wish for
// 0 is met by any offer.
bool matches(ConfigMatch match, EGLint offered, EGLint wanted) {
  switch (match) {
    case Exact: return offered == wanted;
    case AtLeast: return offered >= wanted;
    case Mask: return (offered & wanted) == wanted;
    default: return true;
  }
}

EGLint apply_rules(std::span<const egl_winsys_config_attribute> rules, const EGLint* request, Candidates& candidates) {
  for (const egl_winsys_config_attribute& rule : rules) {
    EGLint wanted = eglp_get_attribute_value(request, rule.name);
    // The check comes before the test for EGL_DONT_CARE because EGL_LEVEL refuses that value. It
    // also runs when no candidate is left, so a bad value gives an error and not an empty result.
    if (rule.is_valid && !rule.is_valid(wanted)) return EGL_BAD_ATTRIBUTE;
    if (wanted == EGL_DONT_CARE) continue;
    std::erase_if(candidates, [&](eglp_config* config) {
      const EGLint* offered = eglp_config_get_attribute_ptr(*config, rule.name);
      // An attribute that the config does not have counts as 0, which still meets an AtLeast rule
      // with a wanted value of 0.
      return !matches(rule.match, offered ? *offered : 0, wanted);
    });
  }
  return EGL_SUCCESS;
}

EGLint filter(eglp_display& display, const EGLint* request, Candidates& candidates) {
  // A config ID decides the match alone. The other attributes are then neither compared nor
  // checked for valid values, though the merge has already refused unknown names.
  if (EGLint id = eglp_get_attribute_value(request, EGL_CONFIG_ID); id != EGL_DONT_CARE) {
    std::erase_if(candidates, [&](eglp_config* config) { return config->id != id; });
    return EGL_SUCCESS;
  }
  EGL_TRY(apply_rules(kRules, request, candidates));
  // The table marks this attribute as Ignored because no single config value can be compared with
  // a pixmap handle. The comparison is made here, on the configs that passed the table.
  if (EGLint pixmap = eglp_get_attribute_value(request, EGL_MATCH_NATIVE_PIXMAP);
      !is_one_of(pixmap, EGL_NONE, EGL_DONT_CARE)) {
    std::erase_if(candidates, [&](eglp_config* config) {
      return eglp_config_matches_pixmap(display, *config, pixmap) != EGL_SUCCESS;
    });
  }
  return apply_rules(display.config_attributes, request, candidates);
}

// Only the channels that the request asks for count.
EGLint color_bits(const eglp_config& config, const EGLint* request) {
  // A request for a red size of 1 and no other channel counts 8 bits for a config with 8 bits in
  // each channel, and 5 for one with 5, 6 and 5.
  auto counted = [&](EGLint name, EGLint size) {
    return is_one_of(eglp_get_attribute_value(request, name), 0, EGL_DONT_CARE) ? 0 : size;
  };
  EGLint alpha = counted(EGL_ALPHA_SIZE, config.alpha_size);
  if (config.color_buffer_type != EGL_RGB_BUFFER) return alpha + counted(EGL_LUMINANCE_SIZE, config.luminance_size);
  return alpha + counted(EGL_RED_SIZE, config.red_size) + counted(EGL_GREEN_SIZE, config.green_size) +
         counted(EGL_BLUE_SIZE, config.blue_size);
}

// Smaller keys sort first and false comes before true, so configs without a caveat lead, then slow
// ones, then non-conformant ones. The colour bits are negated to put deeper configs first, while
// the buffer size and the fields after it prefer the smaller value. The ID settles ties.
auto sort_key(const eglp_config& config, const EGLint* request) {
  return std::tuple(config.caveat == EGL_NON_CONFORMANT_CONFIG, config.caveat == EGL_SLOW_CONFIG,
                    config.component_type != EGL_COLOR_COMPONENT_TYPE_FIXED_EXT,
                    config.color_buffer_type == EGL_LUMINANCE_BUFFER, -color_bits(config, request), config.buffer_size,
                    config.sample_buffers, config.samples, config.depth_size, config.stencil_size,
                    config.alpha_mask_size, config.id);
}

// The candidates point into display.configs, and hand_out passes these same pointers to the
// application as its handles, so the configs must not move while handles are in use.
Candidates all_configs(eglp_display& display) {
  Candidates candidates;
  for (eglp_config& config : display.configs) candidates.push_back(&config);
  return candidates;
}

// Without an array, the count is that of all matches. With one, it is the number written: 10
// matches and a capacity of 4 give 4, and a negative capacity gives 0.
EGLint hand_out(const Candidates& found, EGLConfig* configs, EGLint capacity, EGLint* count) {
  *count = found.size();
  if (!configs) return EGL_SUCCESS;
  *count = std::clamp(capacity, 0, *count);
  std::copy_n(found.begin(), *count, configs);
  return EGL_SUCCESS;
}

}  // namespace
}  // namespace quor

using namespace quor;

EGLBoolean eglGetConfigs(EGLDisplay handle, EGLConfig* configs, EGLint capacity, EGLint* count) {
  return eglp_display_call(handle, [&](eglp_thread_state&, eglp_display& display) {
    return count ? hand_out(all_configs(display), configs, capacity, count) : EGL_BAD_PARAMETER;
  });
}

EGLBoolean eglChooseConfig(EGLDisplay handle, const EGLint* attributes, EGLConfig* configs, EGLint capacity,
                           EGLint* count) {
  return eglp_display_call(handle, [&](eglp_thread_state&, eglp_display& display) {
    if (!count) return EGL_BAD_PARAMETER;
    // The request is a flat list of every known name with its default, closed by EGL_NONE, since
    // the merge can only overwrite pairs that are already there.
    std::vector<EGLint> request;
    for (const auto& rule : kRules) request.insert(request.end(), {rule.name, rule.default_value});
    for (const auto& rule : display.config_attributes) request.insert(request.end(), {rule.name, rule.default_value});
    request.push_back(EGL_NONE);
    EGL_TRY(eglp_merge_attributes(attributes, request.data()));

    Candidates candidates = all_configs(display);
    EGL_TRY(filter(display, request.data(), candidates));
    // Sorting must come before hand_out, which keeps only the front of the list when the array is
    // short.
    std::ranges::stable_sort(candidates, {}, [&](eglp_config* config) { return sort_key(*config, request.data()); });
    return hand_out(candidates, configs, capacity, count);
  });
}
