// The constants of the 32-bit Fowler-Noll-Vo hash. Its users differ in what they feed it, and in which order.
#pragma once

#include <cstdint>

namespace quor {

inline constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5;
inline constexpr uint32_t kFnvPrime = 0x01000193;

}  // namespace quor
