// Computes operations on constants, with the bits that the GPU would give.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "compiler/shader/lir/node.h"
#include "gpu/arith/soft_float.h"

namespace quor {

// A value as the evaluation of a node holds it: lane i at byte i times the element width, in the host's byte order,
// and zero beyond the type's lanes.
struct cmpbep_value {
  static constexpr unsigned kMaxBytes = lir::kMaxLanes * sizeof(uint64_t);

  cmpbep_type type;
  std::array<uint8_t, kMaxBytes> bytes{};

  static cmpbep_value of(const cmpbep_node* constant);
  // Lane `lane`, zero-extended. A scalar serves every lane.
  uint64_t operator[](unsigned lane) const;
  // Stores the low bits of `bits` as lane `lane`.
  void set(unsigned lane, uint64_t bits);
};

// Copy as many lanes of their width as `type` has from a local lane buffer into `value`, which takes the type. Lanes
// of 8 bits are copied in the same way by the caller.
void cmpbep_fold_set_value16(cmpbep_value& value, cmpbep_type type, const std::array<uint16_t, lir::kMaxLanes>& lanes);
void cmpbep_fold_set_value32(cmpbep_value& value, cmpbep_type type, const std::array<uint32_t, lir::kMaxLanes>& lanes);
void cmpbep_fold_set_value64(cmpbep_value& value, cmpbep_type type, const std::array<uint64_t, lir::kMaxLanes>& lanes);

// What the node gives for these operand values. Nothing for an operation or a lane width that is not modelled.
std::optional<cmpbep_value> cmpbep_eval_node(const cmpbep_node* node, std::span<const cmpbep_value> operands);

// The soft-float rounding of a node's rounding mode. A mode that no node should have rounds toward zero.
gpu::Rounding cmpbep_rounding_mode_from_index(lir::Rounding mode);

}  // namespace quor
