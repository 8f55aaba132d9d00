/*
 * Applies a comparison picked at run time, with `left` as the first operand. If an operand is NaN,
 * only NotEqual and the default case pass.
 */
#pragma once

#include "gpu/descriptors/common.h"

namespace quor::sim {

template <typename T>
constexpr bool compare(gpu::CompareFunction function, T left, T right) {
  using enum gpu::CompareFunction;
  switch (function) {
    case Never: return false;
    case Less: return left < right;
    case Equal: return left == right;
    case LessEqual: return left <= right;
    case Greater: return left > right;
    case NotEqual: return left != right;
    case GreaterEqual: return left >= right;
    default: return true;
  }
}

}  // namespace quor::sim
