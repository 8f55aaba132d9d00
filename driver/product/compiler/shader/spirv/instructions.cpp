// Operands and results of the translators of instructions.

#include "compiler/shader/spirv/instructions.h"

#include <algorithm>

#include <spirv/unified1/spirv.hpp11>

namespace quor {

using namespace lir;
using spv::Op;

namespace {

// Reads the operands of instruction translators out of value records, and writes their results
// back into them. The operand readers go through cmpbep_spirv_operand_record, which turns away ids
// without a value, and then narrow the record to a node or to matrix columns and bring it to the
// width asked for. Signs come from the type that the value's id was declared with. The setters
// replace the whole record of an id, so an operand must be read before its id is set anew.
constexpr Size size_of(spirv_width_code width) {
  return width >= spirv_width_code::Bits64 ? Size::B64 : static_cast<Size>(width);
}

// Resets the whole record before the new kind is set, so that no node, column or link of an
// earlier value stays behind.
spirv_value_record& cleared(spirv_translator& translator, uint32_t id, spirv_value_kind kind) {
  spirv_value_record& record = translator.value(id);
  record = {};
  record.kind = kind;
  return record;
}

// An opcode of 0 marks an id within the bound that no instruction has defined.
bool has_value(const spirv_translator& translator, uint32_t id) {
  return translator.id_in_bounds(id) && translator.id(id).opcode != 0;
}

}  // namespace

spirv_value_record* cmpbep_spirv_operand_record(spirv_translator& translator, uint32_t id, Block* block) {
  if (!has_value(translator, id)) return nullptr;
  spirv_value_record* record = cmpbep_spirv_value(translator, id, block ? block : translator.current_block);
  return record && record->kind != spirv_value_kind::Undefined ? record : nullptr;
}

Node* cmpbep_spirv_operand_node(spirv_translator& translator, uint32_t id, Block* block) {
  const spirv_value_record* record = cmpbep_spirv_operand_record(translator, id, block);
  return record && record->kind == spirv_value_kind::Node ? record->node : nullptr;
}

Node* cmpbep_spirv_operand_at_size(spirv_translator& translator, uint32_t id, Size size) {
  return cmpbep_spirv_operand_extended(translator, id, size, cmpbep_spirv_value_is_signed(translator, id));
}

Node* cmpbep_spirv_operand_extended(spirv_translator& translator, uint32_t id, Size size, bool is_signed) {
  Node* node = cmpbep_spirv_operand_node(translator, id);
  return node ? cmpbep_spirv_convert_size(node, size, is_signed) : nullptr;
}

bool cmpbep_spirv_operand_columns(spirv_translator& translator, uint32_t id, Size size, std::vector<Node*>& columns) {
  const spirv_value_record* record = cmpbep_spirv_operand_record(translator, id);
  if (!record || record->kind != spirv_value_kind::Matrix) return false;
  const bool is_signed = cmpbep_spirv_value_is_signed(translator, id);
  columns.clear();
  // A null column fails the whole read, but columns converted before it stay in `columns`, so the
  // vector may be used only after a true result.
  for (unsigned i = 0; i < record->column_count && i < spirv_value_record::kMaxColumns; ++i) {
    if (!record->columns[i]) return false;
    columns.push_back(cmpbep_spirv_convert_size(record->columns[i], size, is_signed));
  }
  return !columns.empty();
}

Node* cmpbep_spirv_convert_size(Node* node, Size size, bool is_signed) {
  // A pointer keeps its width whatever size is asked for, and a node already at that width comes
  // back itself with no new node made.
  if (node->type.size == size || node->type.is_pointer()) return node;
  return Builder(node->block).resize(node, size, is_signed);
}

const spirv_scalar_description* cmpbep_spirv_scalar_of(const spirv_translator& translator, uint32_t type_id) {
  if (!translator.id_in_bounds(type_id)) return nullptr;
  const spirv_value_record& type = translator.value(type_id);
  if (type.kind != spirv_value_kind::Type || !type.type.record) return nullptr;
  if (type.type.record->scalar) return type.type.record->scalar;
  // A matrix answers with the description of its column, so the sign and width of a 3x3 float
  // matrix are found as for a vector of three floats.
  return type.type.record->matrix ? &type.type.record->matrix->column : nullptr;
}

const spirv_scalar_description* cmpbep_spirv_value_scalar(const spirv_translator& translator, uint32_t id) {
  // Operand 0 of a value id is read as its type id, which holds only for ids of the Value class; a
  // type id has something else there.
  if (!has_value(translator, id) || translator.id(id).operand_count == 0 ||
      translator.id(id).id_class != spirv_id_class::Value)
    return nullptr;
  return cmpbep_spirv_scalar_of(translator, translator.id(id).operands[0]);
}

bool cmpbep_spirv_value_is_signed(const spirv_translator& translator, uint32_t id) {
  const spirv_scalar_description* scalar = cmpbep_spirv_value_scalar(translator, id);
  // A value without a scalar description counts as unsigned, so its integers widen with zeros.
  return scalar && scalar->kind == spirv_scalar_kind::Signed;
}

Type cmpbep_spirv_numeric_lir_type(const spirv_scalar_description& scalar) {
  // Whatever is neither an integer nor a boolean is taken as a float.
  const Kind kind = scalar.kind == spirv_scalar_kind::Signed || scalar.kind == spirv_scalar_kind::Unsigned ? Kind::Int
                    : scalar.kind == spirv_scalar_kind::Boolean                                            ? Kind::Bool
                                                                : Kind::Float;
  return cmpbep_type_make(kind, size_of(scalar.width), scalar.lanes);
}

Size cmpbep_spirv_result_size_class(const spirv_translator& translator, uint32_t result_id,
                                    const spirv_scalar_description& scalar) {
  return cmpbep_spirv_relaxed_type(translator, result_id, cmpbep_spirv_numeric_lir_type(scalar)).size;
}

Type cmpbep_spirv_relaxed_type(const spirv_translator& translator, uint32_t result_id, Type type) {
  const bool relaxed = translator.id_in_bounds(result_id) &&
                       spirv_decoration_set_has(translator.id(result_id).decorations,
                                                static_cast<uint32_t>(spv::Decoration::RelaxedPrecision));
  // Relaxed precision narrows 32-bit floats and integers alone: booleans and lanes of 16 or 64
  // bits keep their type.
  if (!relaxed || type.size != Size::B32 || !(type.is_float() || type.is_int())) return type;
  return cmpbep_type_with_size_class(type, Size::B16);
}

bool cmpbep_spirv_set_node(spirv_translator& translator, uint32_t id, Node* node) {
  // A null node leaves the old record untouched, so a translator can hand on the result of a
  // builder call without testing it first.
  if (!node) return false;
  cleared(translator, id, spirv_value_kind::Node).node = node;
  return true;
}

bool cmpbep_spirv_set_columns(spirv_translator& translator, uint32_t id, std::span<Node* const> columns) {
  // The count is tested before the record is cleared, so a refused result changes nothing. After
  // the clearing, columns past the count are null.
  if (columns.empty() || columns.size() > spirv_value_record::kMaxColumns) return false;
  spirv_value_record& record = cleared(translator, id, spirv_value_kind::Matrix);
  for (size_t i = 0; i < columns.size(); ++i) record.columns[i] = columns[i];
  record.column_count = static_cast<uint16_t>(columns.size());
  return true;
}

bool cmpbep_spirv_set_aggregate(spirv_translator& translator, uint32_t id,
                                std::span<const spirv_value_record> members) {
  // The copy is made before the record is cleared, so `members` may cover the very record that is
  // being set.
  std::span<spirv_value_record> copy = translator.context.arena.make_array<spirv_value_record>(members.size());
  std::ranges::copy(members, copy.begin());
  spirv_value_record& record = cleared(translator, id, spirv_value_kind::Aggregate);
  record.aggregate = {copy.data(), static_cast<uint32_t>(members.size())};
  return true;
}

bool cmpbep_spirv_set_record(spirv_translator& translator, uint32_t id, const spirv_value_record& record) {
  // The local copy lets `record` be the record of `id` itself.
  spirv_value_record copy = record;
  copy.link = nullptr;
  translator.value(id) = copy;
  return true;
}

}  // namespace quor
