// The driver's built-in kernels, those that the fill commands launch: a program binary made at build time, whose
// static initialiser registers it here. A driver built without it has none.
#pragma once

#include <cstdint>
#include <span>

namespace quor {

// Makes `container`, which must outlive every user, the built-in kernels. Returns true, for a static initialiser.
bool clcc_register_builtin_kernels(std::span<const uint8_t> container);
// The registered container, or nothing.
std::span<const uint8_t> clcc_builtin_kernels();

}  // namespace quor
