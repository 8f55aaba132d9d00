/*
 * Chooses a local size for ranges that come without one, and names launch symbols.
 * qcl_ndrange_complete asks qcl_default_local_size, which tries powers of two, then a single
 * dimension, then plain divisors, and keeps the first result that is enough. Each size chosen
 * divides its global size.
 */
#include "cl/launch.h"

#include <algorithm>
#include <bit>

#include "compiler/opencl/launch_symbols.h"

namespace quor {
namespace {

// qcl_launch_symbol_name indexes the compiler's table by symbol, so the two lists must be equally
// long.
static_assert(kClccLaunchSymbolCount == kLaunchSymbolCount);

// Enough work-items to fill a warp's worth of lanes, and the size of a group that a dimension alone fills.
constexpr uint32_t kEnoughForPowers = 8;
constexpr size_t kSingleDimension = 8;
constexpr uint32_t kEnoughForDivisors = 26;

using Sizes = std::array<size_t, 3>;

// The largest power of two that is at most `most` and divides `size`.
size_t power_of_two_dividing(size_t size, size_t most) {
  // Halves from the largest candidate down: a size of 12 with a most of 12 tries 8, then takes 4.
  size_t power = std::bit_floor(most);
  while (power > 1 && size % power) power /= 2;
  return std::max<size_t>(power, 1);
}

bool by_powers_of_two(const size_t* global, uint32_t dimensions, uint32_t limit, Sizes& local) {
  uint32_t budget = limit;
  uint32_t product = 1;
  for (uint32_t dimension = 0; dimension < dimensions; ++dimension) {
    if (global[dimension] == 0) continue;
    local[dimension] = power_of_two_dividing(global[dimension], std::min<size_t>(budget, global[dimension]));
    product *= static_cast<uint32_t>(local[dimension]);
    if (product >= kEnoughForPowers) return true;
    // Later dimensions share what is left of the limit. For {4, 6} and a limit of 64, the 4 leaves
    // 16, the 6 gives 2, and the product of 8 is enough.
    budget /= static_cast<uint32_t>(local[dimension]);
  }
  return false;
}

bool by_one_dimension(const size_t* global, uint32_t dimensions, uint32_t limit, Sizes& local) {
  for (uint32_t dimension = 0; dimension < dimensions; ++dimension) {
    const size_t size = global[dimension];
    if (size % kSingleDimension == 0 && std::min<size_t>(size, limit) >= kSingleDimension) {
      local[dimension] = kSingleDimension;
      return true;
    }
  }
  return false;
}

void by_divisors(const size_t* global, uint32_t dimensions, uint32_t limit, Sizes& local) {
  uint32_t budget = limit;
  uint32_t product = 1;
  for (uint32_t dimension = 0; dimension < dimensions && product < kEnoughForDivisors; ++dimension) {
    const size_t most = std::min<size_t>(budget, global[dimension]);
    // Takes the largest divisor within the budget, or leaves 1. With a limit of 64, {5, 9} gives
    // {5, 9, 1}, while {27, 3} stops after 27.
    for (size_t divisor = most; divisor >= 2; --divisor) {
      if (global[dimension] % divisor) continue;
      local[dimension] = divisor;
      product *= static_cast<uint32_t>(divisor);
      budget /= static_cast<uint32_t>(divisor);
      break;
    }
  }
}

}  // namespace

const char* qcl_launch_symbol_name(qcl_launch_symbol symbol) {
  return kClccLaunchSymbolNames[static_cast<size_t>(symbol)];
}

std::array<size_t, 3> qcl_default_local_size(const size_t* global, uint32_t dimensions, uint32_t limit) {
  Sizes local = {1, 1, 1};
  if (dimensions == 0) return local;
  if (by_powers_of_two(global, dimensions, limit, local)) return local;
  // The failed try may have left sizes behind.
  local = {1, 1, 1};
  if (by_one_dimension(global, dimensions, limit, local)) return local;
  by_divisors(global, dimensions, limit, local);
  return local;
}

clcc_ndrange qcl_ndrange_complete(const clcc_ndrange& range) {
  clcc_ndrange completed = range;
  // A 0 on the first axis stands for no local size at all, so all three are replaced.
  if (range.local_work_size[0] == 0) {
    const Sizes local = qcl_default_local_size(range.global_work_size, range.work_dim, kDefaultWorkGroupLimit);
    std::ranges::copy(local, completed.local_work_size);
  }
  return completed;
}

}  // namespace quor
