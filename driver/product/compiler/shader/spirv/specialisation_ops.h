// The arithmetic of OpSpecConstantOp, done at compile time on the bits of one component.
//
// Values travel as 64-bit words that hold the bits of their type's width. A signed operation reads its operands as
// signed numbers of their own width, so a 16-bit -1 stays below 0 whatever the width of the result.
#pragma once

#include <cstdint>
#include <optional>

#include <spirv/unified1/spirv.hpp11>

#include "compiler/shader/lir/type.h"
#include "gpu/arith/soft_float.h"

namespace quor::spirv {

// One component of a constant operand, with the width of its type.
struct SpecValue {
  uint64_t bits = 0;
  lir::Size size = lir::Size::B32;
};

// The kind and width of the result.
struct SpecResult {
  lir::Kind kind = lir::Kind::Int;
  lir::Size size = lir::Size::B32;
};

// The low `size` bits of the value.
uint64_t cmpbep_spirv_cut_to_size(uint64_t bits, lir::Size size);
// The value of `size` bits as a signed number.
int64_t cmpbep_spirv_signed_value(uint64_t bits, lir::Size size);

// One component of a scalar operation (any but the shuffles, extractions and insertions, which select components),
// cut to the result's width; a boolean result is all ones when true. `fconvert` is the rounding of OpFConvert.
// Nothing for an operation that OpSpecConstantOp does not take.
std::optional<uint64_t> cmpbep_spirv_spec_op_evaluate(spv::Op operation, SpecResult result, SpecValue a, SpecValue b,
                                                      SpecValue c, gpu::Rounding fconvert);

}  // namespace quor::spirv
