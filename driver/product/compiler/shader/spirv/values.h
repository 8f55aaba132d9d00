// What ids stand for while a body is translated: the value lookup through which every operand is read, constants made
// where they are used, function parameters, and the names that ids give LIR functions and symbols.
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/shader/spirv/translator.h"

namespace quor {

// The value record of an id in `block` (the current block when null): constants and OpUndef are made there,
// specialisation constants evaluated, and any other id is its own record. Null when a node cannot be made.
spirv_value_record* cmpbep_spirv_value(spirv_translator& translator, uint32_t id, lir::Block* block = nullptr);
// Makes a constant's value in the block, into the id's value record, which it returns.
spirv_value_record* cmpbep_spirv_materialize_constant(spirv_translator& translator, uint32_t id,
                                                      lir::Block* block = nullptr);
// OpConstantTrue, OpConstantFalse, OpConstant, OpConstantNull, OpSpecConstantTrue, OpSpecConstantFalse and
// OpSpecConstant.
bool cmpbep_spirv_is_scalar_constant_opcode(uint32_t opcode);

// "_ID_NAME", or "_ID" without an OpName, every character but letters, digits and "_" made "_"; in the module arena.
std::string_view cmpbep_spirv_id_name(spirv_translator& translator, uint32_t id);

// ---- Built with the instruction translation

// A specialisation constant's value in the block, into the id's value record.
spirv_value_record* cmpbep_spirv_spec_constant(spirv_translator& translator, uint32_t id, lir::Block* block);

// Loads the value of `type` through the access record into `result` (the scratch record when null); stores a value
// record through it. `interface` is set for stage inputs and outputs; `flags` is the nontemporal flag of memory
// accesses. False after a logged failure.
bool cmpbep_spirv_load_value(spirv_translator& translator, spirv_value_record* result, const spirv_type_record& type,
                             bool interface, uint8_t flags, spirv_access_record& access);
bool cmpbep_spirv_store_value(spirv_translator& translator, const spirv_type_record& type, bool interface,
                              uint8_t flags, spirv_access_record& access, const spirv_value_record& value);

// The block that a switch ending the label's block made to branch to `target`, or null.
lir::Block* cmpbep_spirv_switch_predecessor(spirv_translator& translator, uint32_t switch_label, lir::Block* target);

}  // namespace quor
