// The kernels of a built program: their variants, and the choice of the variant that a launch's sizes and offsets fit.

#include "compiler/opencl/kernel.h"

#include <charconv>
#include <utility>

namespace quor {
namespace {

// A divisor of 0 can come out of a parsed text such as "0_1_1", and value % 0 is undefined, so it
// is answered apart. A value of 0 is a multiple of every divisor.
bool is_multiple(size_t value, uint64_t divisor) { return divisor == 0 ? value == 0 : value % divisor == 0; }

// Goes with is_multiple, which lets only 0 through for a divisor of 0; the result is then 0 and
// nothing is divided by zero. Otherwise the quotient is cut to a whole number.
size_t divide(size_t value, uint64_t divisor) { return divisor == 0 ? 0 : value / divisor; }

bool has_offset(const clcc_ndrange& ndrange) {
  for (size_t offset : ndrange.global_work_offset) {
    if (offset != 0) return true;
  }
  return false;
}

constexpr char kSeparator = '_';
constexpr char kInterchangeMark = 'i';
constexpr size_t kInterchangeLength = 3;  // "i" and two dimension digits.

// Reads "a_b_c" from the start of `text`; the characters read, or 0.
size_t read_divisors(std::string_view text, uint64_t (&divisors)[kMaxDimensions]) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  // Collected here first, so that a text that breaks off midway leaves `divisors` as the caller
  // had them.
  uint64_t values[kMaxDimensions];
  for (unsigned dimension = 0; dimension < kMaxDimensions; ++dimension) {
    // The end is tested before the character is read: the view need not be terminated.
    if (dimension && (at == end || *at++ != kSeparator)) return 0;
    uint32_t value = 0;
    auto [next, error] = std::from_chars(at, end, value);
    // No digits, a sign, or a number above 4294967295 ends the reading, since from_chars fills a
    // 32-bit value. "i01" fails here at once, which is how a text without divisors is told apart.
    if (error != std::errc()) return 0;
    values[dimension] = value;
    at = next;
  }
  std::copy(std::begin(values), std::end(values), divisors);
  return at - text.data();
}

bool is_dimension_digit(char character) { return character >= '0' && character < char('0' + kMaxDimensions); }

}  // namespace

std::string clcc_launch_constraints_text(const clcc_launch_constraints& constraints) {
  std::string text;
  const uint64_t* divisors = constraints.divisors;
  if (divisors[0] != 1 || divisors[1] != 1 || divisors[2] != 1) {
    // One divisor other than 1 brings out all three, because read_divisors takes three numbers or
    // none.
    text = std::to_string(divisors[0]) + kSeparator + std::to_string(divisors[1]) + kSeparator +
           std::to_string(divisors[2]);
  }
  if (constraints.interchanged) {
    // The separator stands only between two parts: a swap of 0 and 2 without divisors is "i02",
    // not "_i02".
    if (!text.empty()) text += kSeparator;
    text += kInterchangeMark;
    text += char('0' + constraints.first_dimension);
    text += char('0' + constraints.second_dimension);
  }
  return text;
}

bool clcc_parse_launch_constraints(std::string_view text, clcc_launch_constraints& constraints) {
  // Nothing is written for an empty text, so the caller's constraints keep their values.
  if (text.empty()) return true;
  std::string_view interchange = text;
  // A successful read covers at least five characters ("1_1_1"), so 0 is free to mean failure. The
  // divisors are stored at this point, and stay so if the rest of the text is then refused.
  if (size_t read = read_divisors(text, constraints.divisors)) {
    if (read == text.size()) return true;
    // One separator of any kind.
    interchange = text.substr(read + 1);
  }
  // For "2_1_1_i01" five characters were read, one is skipped and "i01" is left. A trailing
  // separator, as in "2_1_1_", leaves an empty rest, which the length refuses.
  if (interchange.size() != kInterchangeLength || interchange[0] != kInterchangeMark) return false;
  char first = interchange[1];
  char second = interchange[2];
  if (!is_dimension_digit(first) || !is_dimension_digit(second) || first == second) return false;
  constraints.interchanged = true;
  constraints.first_dimension = first - '0';
  constraints.second_dimension = second - '0';
  return true;
}

bool clcc_variant_accepts(const clcc_launch_constraints& constraints, const clcc_ndrange& ndrange) {
  for (unsigned dimension = 0; dimension < kMaxDimensions; ++dimension) {
    uint64_t divisor = constraints.divisors[dimension];
    if (!is_multiple(ndrange.global_work_size[dimension], divisor)) return false;
    if (!is_multiple(ndrange.local_work_size[dimension], divisor)) return false;
  }
  return true;
}

clcc_ndrange clcc_variant_adapt_ndrange(const clcc_launch_constraints& constraints, const clcc_ndrange& ndrange) {
  clcc_ndrange result = ndrange;
  // The dimensions index the arrays below, so a swap out of range is skipped.
  if (constraints.interchanged && constraints.first_dimension < kMaxDimensions &&
      constraints.second_dimension < kMaxDimensions) {
    uint32_t a = constraints.first_dimension;
    uint32_t b = constraints.second_dimension;
    std::swap(result.global_work_size[a], result.global_work_size[b]);
    std::swap(result.local_work_size[a], result.local_work_size[b]);
    std::swap(result.global_work_offset[a], result.global_work_offset[b]);
  }
  // Both sizes shrink by the same divisor, which keeps the number of work-groups: with 4 in the
  // first dimension, 64 by 16 becomes 16 by 4, still four groups.
  for (unsigned dimension = 0; dimension < kMaxDimensions; ++dimension) {
    result.global_work_size[dimension] = divide(result.global_work_size[dimension], constraints.divisors[dimension]);
    result.local_work_size[dimension] = divide(result.local_work_size[dimension], constraints.divisors[dimension]);
  }
  return result;
}

const clcc_kernel_variant* clcc_kernel::select(const clcc_ndrange& ndrange) const {
  // Adapting a launch divides its sizes but not its offsets, so one with an offset stays with the
  // default variant.
  if (has_offset(ndrange)) return default_variant;
  for (const auto& variant : variants) {
    // The first match wins, so the order of `variants` is the order of preference. The default is
    // passed over here: with plain constraints it would accept every launch and hide the variants
    // after it.
    if (variant.get() != default_variant && variant->accepts(ndrange)) return variant.get();
  }
  // Returned without asking whether it accepts the launch, and null when the kernel has no default
  // variant.
  return default_variant;
}

}  // namespace quor
