// Loads and stores of one scalar or vector, the leaves of every value that the front-end moves through memory.
//
// Where the element lies decides the operation: ordinary memory, a descriptor's uniform data, or a stage input or
// output, whose loads and stores differ by stage and by the kind of the component. Integer stage inputs and outputs
// always move as 32-bit lanes; the caller converts what it loaded back to the declared width.
#pragma once

#include <cstdint>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/spirv/translator.h"
#include "compiler/shader/spirv/types.h"

namespace quor {

// The operation that loads or stores an element of `numeric`: of ordinary memory without `interface`, else of the
// stage variables of `kind`.
lir::Opcode cmpbep_spirv_load_opcode(const spirv_scalar_description& numeric, bool interface, ShaderKind kind);
lir::Opcode cmpbep_spirv_store_opcode(const spirv_scalar_description& numeric, bool interface, ShaderKind kind);

// The interpolation immediate of a fragment-input load, from the description's interpolation word.
uint32_t cmpbep_spirv_interpolation_immediate(const cmpbep_context& context, uint32_t interpolation);

// Whether a built-in input is read through the lowering's built-in values rather than loaded.
bool cmpbep_spirv_is_builtin_input(const cmpbep_context& context, uint32_t builtin);

// The type in which an element of `numeric` moves by `op`.
lir::Type cmpbep_spirv_element_type(lir::Opcode op, const spirv_scalar_description& numeric);

// Where an element lies.
struct spirv_element_place {
  lir::Node* address;         // For an element of cmpbep_spirv_element_type's size.
  uint32_t alignment;         // Of memory loads and stores.
  lir::Node* vertex;          // Of the stage variables of tessellation and geometry shaders.
  lir::Node* index;           // Of a uniform load: the descriptor's; null reads index 0.
  bool booleans_as_integers;  // Memory that holds booleans as integers of their shape.
  uint32_t builtin;           // The built-in number of the variable, 0 for none.
};

// An element loaded by `op`, or stored by it; `flag` is the byte of memory accesses (their non-temporal flag). The
// stored value is brought to the element type, with its sign when `numeric` is signed. Null when a node could not be
// made.
lir::Node* cmpbep_spirv_load_element_at(const lir::Builder& b, lir::Opcode op, const spirv_scalar_description& numeric,
                                        uint8_t flag, const spirv_element_place& place);
lir::Node* cmpbep_spirv_store_element_at(const lir::Builder& b, lir::Opcode op, const spirv_scalar_description& numeric,
                                         uint8_t flag, const spirv_element_place& place, lir::Node* value);

// The same at the element that an access record reaches, in the translator's current block: the address checked
// under robust access, the descriptor of a uniform block, the vertex of a stage variable. The record's alignment must
// be known.
lir::Node* cmpbep_spirv_load_element(spirv_translator& translator, lir::Opcode op,
                                     const spirv_scalar_description& numeric, uint8_t flags,
                                     spirv_access_record& access);
lir::Node* cmpbep_spirv_store_element(spirv_translator& translator, lir::Opcode op,
                                      const spirv_scalar_description& numeric, uint8_t flags,
                                      spirv_access_record& access, lir::Node* value);

}  // namespace quor
