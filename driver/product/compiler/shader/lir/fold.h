// Computes operations on constants, with the bits that the GPU would give.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "compiler/shader/lir/node.h"
#include "gpu/arith/soft_float.h"

namespace quor {

struct cmpbep_value {
  cmpbep_type type;
  std::array<uint64_t, lir::kMaxLanes> lanes{};  // Zero-extended.

  static cmpbep_value of(const cmpbep_node* constant);
  // A scalar serves every lane.
  uint64_t operator[](unsigned lane) const { return lanes[type.lanes == 1 ? 0 : lane]; }
};

// What the node gives for these operand values. Nothing for an operation or a lane width that is not modelled.
std::optional<cmpbep_value> cmpbep_eval_node(const cmpbep_node* node, std::span<const cmpbep_value> operands);

// The soft-float rounding of a node's rounding mode. A mode that no node should have rounds toward zero.
gpu::Rounding cmpbep_rounding_mode_from_index(lir::Rounding mode);

}  // namespace quor
