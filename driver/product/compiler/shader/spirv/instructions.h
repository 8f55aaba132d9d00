// How the translators of instructions read their operands and write their results.
//
// An operand id names a value record: a node, a pointer, a variable, an aggregate or a matrix. A constant has no
// record of its own: each use makes its node in the block that asks, so that it lies beside its users.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/spirv/dispatch.h"
#include "compiler/shader/spirv/translator.h"
#include "compiler/shader/spirv/values.h"

namespace quor {

// The value of an OpSpecConstantComposite, made in `block`; null after a logged failure.
spirv_value_record* cmpbep_spirv_spec_composite(spirv_translator& translator, uint32_t id, lir::Block* block);

// The record of an id: a constant's made in `block` (the current block when null); null when the id has no value.
spirv_value_record* cmpbep_spirv_operand_record(spirv_translator& translator, uint32_t id, lir::Block* block = nullptr);
// The node of an id whose record holds one, else null.
lir::Node* cmpbep_spirv_operand_node(spirv_translator& translator, uint32_t id, lir::Block* block = nullptr);
// The node brought to a lane width; an integer widens with its sign when its type is signed.
lir::Node* cmpbep_spirv_operand_at_size(spirv_translator& translator, uint32_t id, lir::Size size);
// The same with the sign chosen by the caller.
lir::Node* cmpbep_spirv_operand_extended(spirv_translator& translator, uint32_t id, lir::Size size, bool is_signed);
// The columns of a matrix id, each at the lane width. False when the id has none.
bool cmpbep_spirv_operand_columns(spirv_translator& translator, uint32_t id, lir::Size size,
                                  std::vector<lir::Node*>& columns);
// The conversion of a value to another lane width, made beside the value, so that a value converted again later
// gets the same kind of node in the same place.
lir::Node* cmpbep_spirv_convert_size(lir::Node* node, lir::Size size, bool is_signed);

// The scalar description of a type id, of the components of a vector; null for any other type.
const spirv_scalar_description* cmpbep_spirv_scalar_of(const spirv_translator& translator, uint32_t type_id);
// The description of the type of a value id.
const spirv_scalar_description* cmpbep_spirv_value_scalar(const spirv_translator& translator, uint32_t id);
bool cmpbep_spirv_value_is_signed(const spirv_translator& translator, uint32_t id);
// The LIR type of a scalar description.
lir::Type cmpbep_spirv_numeric_lir_type(const spirv_scalar_description& scalar);
// The lane width of a result: that of its type, but 16 bits for a 32-bit float or integer that the module lets be
// computed with relaxed precision.
lir::Size cmpbep_spirv_result_size_class(const spirv_translator& translator, uint32_t result_id,
                                         const spirv_scalar_description& scalar);
lir::Type cmpbep_spirv_relaxed_type(const spirv_translator& translator, uint32_t result_id, lir::Type type);

// Results. Each clears the record's link.
bool cmpbep_spirv_set_node(spirv_translator& translator, uint32_t id, lir::Node* node);
bool cmpbep_spirv_set_columns(spirv_translator& translator, uint32_t id, std::span<lir::Node* const> columns);
// `members` records, copied into the compile arena.
bool cmpbep_spirv_set_aggregate(spirv_translator& translator, uint32_t id, std::span<const spirv_value_record> members);
// A copy of a record.
bool cmpbep_spirv_set_record(spirv_translator& translator, uint32_t id, const spirv_value_record& record);

// The builder of the current block.
inline lir::Builder cmpbep_spirv_builder(const spirv_translator& translator) {
  return lir::Builder(translator.current_block);
}

// The families of instructions, each a table of its own.
spirv_dispatch_rows cmpbep_spirv_arithmetic_rows();
spirv_dispatch_rows cmpbep_spirv_composite_rows();
spirv_dispatch_rows cmpbep_spirv_group_rows();
spirv_dispatch_rows cmpbep_spirv_image_rows();
spirv_dispatch_rows cmpbep_spirv_memory_rows();
spirv_dispatch_rows cmpbep_spirv_stage_rows();

}  // namespace quor
