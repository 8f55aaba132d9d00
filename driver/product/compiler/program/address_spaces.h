// The address spaces of pointers in LLVM IR, and the classes of the symbols that have none.
#pragma once

#include <cstdint>

namespace quor::AddressSpace {

// The address spaces of pointers in LLVM IR, and (from 100 on) the classes of symbols that have no pointers.
enum : uint32_t {
  Private = 0,
  Global = 1,
  Constant = 2,
  Local = 3,  // Shared by a work group or a patch.
  Generic = 4,
  Uniform = 100,
  Attribute = 104,  // Inputs of a vertex or compute shader, and images.
  Varying = 105,
  Texture = 106,
  Sampler = 107,
  TessControlOutput = 109,
  TessEvaluationInput = 111,
};

}  // namespace quor::AddressSpace
