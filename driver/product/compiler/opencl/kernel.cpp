#include "compiler/opencl/kernel.h"

#include <utility>

namespace quor {
namespace {

bool is_multiple(size_t value, uint64_t divisor) { return divisor == 0 ? value == 0 : value % divisor == 0; }

size_t divide(size_t value, uint64_t divisor) { return divisor == 0 ? 0 : value / divisor; }

bool has_offset(const clcc_ndrange& ndrange) {
  for (size_t offset : ndrange.global_work_offset) {
    if (offset != 0) return true;
  }
  return false;
}

}  // namespace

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
  if (constraints.interchanged && constraints.first_dimension < kMaxDimensions &&
      constraints.second_dimension < kMaxDimensions) {
    uint32_t a = constraints.first_dimension;
    uint32_t b = constraints.second_dimension;
    std::swap(result.global_work_size[a], result.global_work_size[b]);
    std::swap(result.local_work_size[a], result.local_work_size[b]);
    std::swap(result.global_work_offset[a], result.global_work_offset[b]);
  }
  for (unsigned dimension = 0; dimension < kMaxDimensions; ++dimension) {
    result.global_work_size[dimension] = divide(result.global_work_size[dimension], constraints.divisors[dimension]);
    result.local_work_size[dimension] = divide(result.local_work_size[dimension], constraints.divisors[dimension]);
  }
  return result;
}

const clcc_kernel_variant* clcc_kernel::select(const clcc_ndrange& ndrange) const {
  if (has_offset(ndrange)) return default_variant;
  for (const auto& variant : variants) {
    if (variant.get() != default_variant && variant->accepts(ndrange)) return variant.get();
  }
  return default_variant;
}

}  // namespace quor
