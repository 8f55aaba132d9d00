// Whether a value is one of a few others, written as one call.
#pragma once

namespace llvm::Vestrel {

template <typename T, typename... Candidates>
constexpr bool isOneOf(T Value, Candidates... Each) {
  return ((Value == T(Each)) || ...);
}

}  // namespace llvm::Vestrel
