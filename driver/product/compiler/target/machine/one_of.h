#pragma once

namespace llvm::Vestrel {

template <typename T, typename... Candidates>
constexpr bool isOneOf(T Value, Candidates... Each) {
  return ((Value == T(Each)) || ...);
}

}  // namespace llvm::Vestrel
