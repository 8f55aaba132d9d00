// The values of constant components while a module is translated: sizes, indices and the operands of specialisation
// constant operations. Each is the component's bits in a 64-bit word, cut to the width of its type.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/shader/spirv/translator.h"

namespace quor {

// Indices into nested composites, consumed in order: those of this cursor, then of `next`.
struct spirv_index_cursor {
  const uint32_t* indices;
  const spirv_index_cursor* next;
  uint32_t count;
};

// Component `component` of a constant id. An id that is no constant gives 0; a specialisation constant takes the
// value of the compile's specialisation data for its SpecId, when it gives one.
uint64_t spirv_constant_component(spirv_translator& translator, uint32_t id, uint32_t component);

// The scalar that the indices of the cursor reach from the constant id.
uint64_t spirv_constant_extract(spirv_translator& translator, uint32_t id, const spirv_index_cursor* cursor);

// Component `component` of an OpSpecConstantOp of a scalar or vector operation.
uint64_t cmpbep_spirv_spec_op_component(spirv_translator& translator, uint32_t id, uint32_t component);

// The LIR type of the components of a constant id's type, and whether an integer is signed; false when the id's type
// has no scalar components.
bool cmpbep_spirv_component_type(spirv_translator& translator, uint32_t id, lir::Type* type, bool* is_signed);

}  // namespace quor
