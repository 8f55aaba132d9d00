// Parses the build options that ask for the kernel transformations: the dimension interchange, the unroller with its
// dimension and factor, and the vectorizer with its width.

#include "compiler/opencl/kernel_transform_options.h"

#include <charconv>

namespace quor {
namespace {

// Turns the text of build options into the fields of clcc_kernel_transform_options. Each *_with
// function first claims its transformation through the plain request, which resets the fields,
// then parses the value straight into them and checks the count. A refused value therefore leaves
// the transformation enabled with whatever was parsed, and the false result is the sole sign of
// it.
constexpr std::string_view kDimensionLetters = "xyz";
constexpr uint32_t kVectorWidths[] = {2, 4, 8, 16};

bool only_blanks(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

bool is_vector_width(uint32_t width) {
  for (uint32_t allowed : kVectorWidths) {
    if (width == allowed) return true;
  }
  return false;
}

}  // namespace

bool parse_transform_option_value(std::string_view text, bool& dimension_given, uint32_t& dimension, bool& count_given,
                                  uint32_t& count) {
  dimension_given = false;
  dimension = 0;
  count_given = false;
  count = 0;
  if (!text.empty()) {
    // The letter's place in "xyz" is the dimension number, so "y4" gives dimension 1 and leaves
    // "4".
    if (size_t letter = kDimensionLetters.find(text.front()); letter != std::string_view::npos) {
      dimension_given = true;
      dimension = static_cast<uint32_t>(letter);
      text.remove_prefix(1);
    }
  }
  if (text.empty()) return true;
  count_given = true;
  // from_chars skips no leading blanks and takes no sign for an unsigned type: "4 " reads as 4,
  // while "y 4", "-4" and "4x" fail. A number too large for 32 bits is an error too.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc()) return false;
  return only_blanks(text.substr(end - text.data()));
}

bool request_unroller(clcc_kernel_transform_options& options, bool stride) {
  clcc_unroller_options& unroller = options.unroller;
  // disable_all clears `enabled` but not the marker, so a request made after it is accepted again.
  if (unroller.enabled && unroller.default_marker == 0) return false;
  unroller = {.enabled = true, .stride = stride, .default_marker = 0};
  return true;
}

bool request_unroller_with(clcc_kernel_transform_options& options, std::string_view value, bool stride) {
  if (!request_unroller(options, stride)) return false;
  clcc_unroller_options& unroller = options.unroller;
  if (!parse_transform_option_value(value, unroller.dimension_given, unroller.dimension, unroller.factor_given,
                                    unroller.factor))
    return false;
  // "y" alone passes with no factor given; "y0" does not.
  return !unroller.factor_given || unroller.factor != 0;
}

bool request_vectorizer(clcc_kernel_transform_options& options) {
  clcc_vectorizer_options& vectorizer = options.vectorizer;
  if (vectorizer.enabled && vectorizer.default_marker == 0) return false;
  vectorizer = {.enabled = true, .default_marker = 0};
  return true;
}

bool request_vectorizer_with(clcc_kernel_transform_options& options, std::string_view value) {
  if (!request_vectorizer(options)) return false;
  clcc_vectorizer_options& vectorizer = options.vectorizer;
  if (!parse_transform_option_value(value, vectorizer.dimension_given, vectorizer.dimension, vectorizer.width_given,
                                    vectorizer.width))
    return false;
  // "x8" and a bare "x" pass, "x3" does not. With no width given, `width` stays 0.
  return !vectorizer.width_given || is_vector_width(vectorizer.width);
}

}  // namespace quor
