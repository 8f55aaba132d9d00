// Which kernel transformations a job asks for: the dimension interchange, the unroller and the vectorizer.
#pragma once

#include <cstdint>
#include <string_view>

namespace quor {

// An optional dimension letter and an optional count, as "-fkernel-unroller=y4" gives them.
struct clcc_kt_spec {
  bool has_dimension = false;
  uint32_t dimension = 0;  // 0, 1 or 2 for x, y and z
  bool has_count = false;
  uint32_t count = 0;
};

struct clcc_kernel_transform_settings {
  bool interchange_enabled = false;
  bool unroller_enabled = false;
  clcc_kt_spec unroller;
  bool unroller_stride = false;
  bool unroller_not_from_option = true;  // No option has switched the unroller on.
  bool vectorizer_enabled = false;
  clcc_kt_spec vectorizer;  // Its count is the vector width.
  bool vectorizer_not_from_option = true;
};

// A spec: an optional "x", "y" or "z", then an optional unsigned decimal, then at most blanks. False for other text.
bool clcc_kt_read_spec(std::string_view text, clcc_kt_spec& spec);

// Each of these is false when an earlier option has switched the same transformation on already, or for a spec that
// does not read. An unroller count of 0 is refused, since no number of halvings reaches it; a vector width must be
// 2, 4, 8 or 16.
bool clcc_kt_enable_unroller(clcc_kernel_transform_settings& settings, bool stride);
bool clcc_kt_enable_unroller_spec(clcc_kernel_transform_settings& settings, std::string_view spec, bool stride);
bool clcc_kt_enable_vectorizer(clcc_kernel_transform_settings& settings);
bool clcc_kt_enable_vectorizer_spec(clcc_kernel_transform_settings& settings, std::string_view spec);

inline void clcc_kt_disable_all(clcc_kernel_transform_settings& settings) {
  settings.interchange_enabled = false;
  settings.unroller_enabled = false;
  settings.vectorizer_enabled = false;
}

inline bool clcc_kt_any_enabled(const clcc_kernel_transform_settings& settings) {
  return settings.interchange_enabled || settings.unroller_enabled || settings.vectorizer_enabled;
}

// Whether an option switched the unroller or the vectorizer on, so that turning them off deserves a warning.
inline bool clcc_kt_requested(const clcc_kernel_transform_settings& settings) {
  return (settings.unroller_enabled && !settings.unroller_not_from_option) ||
         (settings.vectorizer_enabled && !settings.vectorizer_not_from_option);
}

}  // namespace quor
