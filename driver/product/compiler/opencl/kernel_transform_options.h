// Which kernel transformations a job asks for: the dimension interchange, the unroller and the vectorizer. All are off
// until a build option asks for them.
#pragma once

#include <cstdint>
#include <string_view>

namespace quor {

struct clcc_unroller_options {
  bool enabled = false;
  bool dimension_given = false;
  uint32_t dimension = 0;  // 0, 1 or 2 for x, y and z
  bool factor_given = false;
  uint32_t factor = 0;
  bool stride = false;          // Asked for by a "-fkernel-unroller-stride" form.
  uint32_t default_marker = 1;  // Non-zero until an option asks for the unroller.
};

struct clcc_vectorizer_options {
  bool enabled = false;
  bool dimension_given = false;
  uint32_t dimension = 0;
  bool width_given = false;
  uint32_t width = 0;
  uint32_t default_marker = 1;
};

struct clcc_kernel_transform_options {
  bool interchange = false;
  clcc_unroller_options unroller;
  clcc_vectorizer_options vectorizer;
};

// An optional dimension letter "x", "y" or "z", then an optional unsigned decimal, then at most blanks, as
// "-fkernel-unroller=y4" gives them. False for other text.
bool parse_transform_option_value(std::string_view text, bool& dimension_given, uint32_t& dimension, bool& count_given,
                                  uint32_t& count);

// Each of these is false when an earlier option has asked for the same transformation already, or for a value that
// does not read. An unroller factor of 0 is refused, since no number of halvings reaches it; a vector width must be
// 2, 4, 8 or 16.
bool request_unroller(clcc_kernel_transform_options& options, bool stride);
bool request_unroller_with(clcc_kernel_transform_options& options, std::string_view value, bool stride);
bool request_vectorizer(clcc_kernel_transform_options& options);
bool request_vectorizer_with(clcc_kernel_transform_options& options, std::string_view value);

inline void disable_all(clcc_kernel_transform_options& options) {
  options.interchange = false;
  options.unroller.enabled = false;
  options.vectorizer.enabled = false;
}

inline bool any_transform_enabled(const clcc_kernel_transform_options& options) {
  return options.interchange || options.unroller.enabled || options.vectorizer.enabled;
}

// Whether an option asked for the unroller or the vectorizer, so that turning them off deserves a warning.
inline bool transform_requested(const clcc_kernel_transform_options& options) {
  return (options.unroller.enabled && options.unroller.default_marker == 0) ||
         (options.vectorizer.enabled && options.vectorizer.default_marker == 0);
}

}  // namespace quor
