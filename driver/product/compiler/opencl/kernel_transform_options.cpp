// Parses the build options that ask for the kernel transformations: the dimension interchange, the unroller with its
// dimension and count, and the vectorizer with its width.

#include "compiler/opencl/kernel_transform_settings.h"

#include <charconv>

namespace quor {
namespace {

constexpr std::string_view kDimensionLetters = "xyz";
constexpr uint32_t kVectorWidths[] = {2, 4, 8, 16};

bool only_blanks(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

bool is_vector_width(uint32_t width) {
  for (uint32_t allowed : kVectorWidths) {
    if (width == allowed) return true;
  }
  return false;
}

void switch_unroller_on(clcc_kernel_transform_settings& settings, bool stride) {
  settings.unroller_enabled = true;
  settings.unroller = {};
  settings.unroller_stride = stride;
  settings.unroller_not_from_option = false;
}

void switch_vectorizer_on(clcc_kernel_transform_settings& settings) {
  settings.vectorizer_enabled = true;
  settings.vectorizer = {};
  settings.vectorizer_not_from_option = false;
}

}  // namespace

bool clcc_kt_read_spec(std::string_view text, clcc_kt_spec& spec) {
  spec = {};
  if (!text.empty()) {
    if (size_t dimension = kDimensionLetters.find(text.front()); dimension != std::string_view::npos) {
      spec.has_dimension = true;
      spec.dimension = static_cast<uint32_t>(dimension);
      text.remove_prefix(1);
    }
  }
  if (text.empty()) return true;
  spec.has_count = true;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), spec.count);
  if (error != std::errc()) return false;
  return only_blanks(text.substr(end - text.data()));
}

bool clcc_kt_enable_unroller(clcc_kernel_transform_settings& settings, bool stride) {
  if (settings.unroller_enabled && !settings.unroller_not_from_option) return false;
  switch_unroller_on(settings, stride);
  return true;
}

bool clcc_kt_enable_unroller_spec(clcc_kernel_transform_settings& settings, std::string_view spec, bool stride) {
  if (!clcc_kt_enable_unroller(settings, stride)) return false;
  if (!clcc_kt_read_spec(spec, settings.unroller)) return false;
  return !settings.unroller.has_count || settings.unroller.count != 0;
}

bool clcc_kt_enable_vectorizer(clcc_kernel_transform_settings& settings) {
  if (settings.vectorizer_enabled && !settings.vectorizer_not_from_option) return false;
  switch_vectorizer_on(settings);
  return true;
}

bool clcc_kt_enable_vectorizer_spec(clcc_kernel_transform_settings& settings, std::string_view spec) {
  if (!clcc_kt_enable_vectorizer(settings)) return false;
  if (!clcc_kt_read_spec(spec, settings.vectorizer)) return false;
  return !settings.vectorizer.has_count || is_vector_width(settings.vectorizer.count);
}

}  // namespace quor
