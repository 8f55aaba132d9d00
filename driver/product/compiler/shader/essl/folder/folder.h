// Evaluates constant expressions to the values that the GPU would compute.
#pragma once

#include "compiler/shader/essl/tree/compilation.h"
#include "gpu/arith/math_functions.h"

namespace quor::essl {

// Takes a checked expression whose operands have been folded, and gives a constant or else the node itself.
essl_node* _essl_fold_node(Compilation& compilation, essl_node* node);

// The constant that a reference to a const variable stands for; any other node as it is.
essl_node* fold_variable(Compilation& compilation, essl_node* node);

// Floats to the nearest value of the type, integers to their low bits.
essl_value _essl_fold_round_to_type(essl_value value, const essl_type& type);

// One component of a constructor's argument, as a component of its result.
essl_value _essl_convert_value(essl_value value, const essl_type& from, const essl_type& to);

// The components that one component of a result depends on. `types` are those of the operands.
struct ScalarOperands {
  static constexpr size_t kMost = 4;
  std::array<essl_value, kMost> values;
  std::array<const essl_type*, kMost> types;
};

// One component of an operator or a component-wise built-in, not yet rounded.
essl_value _essl_fold_scalar_op(Op op, const ScalarOperands& operands, gpu::GpuAluModel model);

// Division, and the transcendental functions: these round as the GPU's instruction sequences do.
double _essl_fold_float_builtin(Op op, double x, double y, gpu::GpuAluModel model);

// A product with a matrix, or a built-in that reads whole vectors. The operands are the children of `node`.
void _essl_fold_vector_op(const essl_node& node, std::span<essl_value> result);

// The geometric and matrix functions among those.
void cmpbep_fold_vector_builtin(const essl_node& node, std::span<essl_value> result);

inline uint32_t float_bits(double value) { return std::bit_cast<uint32_t>(static_cast<float>(value)); }
inline double from_float_bits(uint32_t bits) { return std::bit_cast<float>(bits); }

}  // namespace quor::essl
