// The registration of the built-in kernels' program binary and its lookup by the runtime.

#include "compiler/opencl/builtin_kernels.h"

namespace quor {
namespace {

// Written by a static initialiser only, and read after it.
std::span<const uint8_t>& registered_container() {
  static std::span<const uint8_t> container;
  return container;
}

}  // namespace

bool clcc_register_builtin_kernels(std::span<const uint8_t> container) {
  registered_container() = container;
  return true;
}

std::span<const uint8_t> clcc_builtin_kernels() { return registered_container(); }

}  // namespace quor
