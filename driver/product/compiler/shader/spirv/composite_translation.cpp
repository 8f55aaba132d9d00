// The translators of the composite instructions: lanes of vectors, construction, extraction and insertion on value
// records, copies, and the matrix products. A structure or array is a record of member records, a matrix its columns.

#include <algorithm>
#include <optional>
#include <vector>

#include "compiler/shader/spirv/composites.h"
#include "compiler/shader/spirv/instructions.h"

namespace quor {

using namespace lir;
using spv::Op;

namespace {

enum Word : unsigned { kResultType = 0, kResult = 1, kFirst = 2, kSecond = 3, kThird = 4 };

// The LIR type of a result whose type has a scalar description, with relaxed precision.
std::optional<Type> result_type(spirv_translator& t, std::span<const uint32_t> words) {
  const spirv_scalar_description* scalar = cmpbep_spirv_scalar_of(t, words[kResultType]);
  if (!scalar) return std::nullopt;
  return cmpbep_spirv_relaxed_type(t, words[kResult], cmpbep_spirv_numeric_lir_type(*scalar));
}

spirv_float_mode mode_of(spirv_translator& t, Size size) { return cmpbep_spirv_float_mode(t.float_controls, size); }

bool need(spirv_translator& t, std::span<const uint32_t> words, size_t count) {
  return words.size() >= count || cmpbep_spirv_invalid(t, "Composite instruction without its operands\n");
}

bool translate_extract_dynamic(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (!need(t, words, kSecond + 1)) return false;
  const std::optional<Type> type = result_type(t, words);
  if (!type) return false;
  Node* vector = cmpbep_spirv_operand_at_size(t, words[kFirst], type->size);
  Node* index = cmpbep_spirv_operand_at_size(t, words[kSecond], type->size);
  if (!vector || !index) return false;
  Node* node = cmpbep_spirv_builder(t).node(CMPBE_OP_EXTRACT, *type, {vector, index});
  return cmpbep_spirv_set_node(t, words[kResult], node) || cmpbep_spirv_out_of_memory(t);
}

bool translate_insert_dynamic(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (!need(t, words, kThird + 1)) return false;
  const std::optional<Type> type = result_type(t, words);
  if (!type) return false;
  Node* vector = cmpbep_spirv_operand_at_size(t, words[kFirst], type->size);
  Node* component = cmpbep_spirv_operand_at_size(t, words[kSecond], type->size);
  Node* index = cmpbep_spirv_operand_at_size(t, words[kThird], type->size);
  if (!vector || !component || !index) return false;
  Node* node = cmpbep_spirv_builder(t).node(CMPBE_OP_INSERT, *type, {index, component, vector});
  return cmpbep_spirv_set_node(t, words[kResult], node) || cmpbep_spirv_out_of_memory(t);
}

bool translate_shuffle(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (!need(t, words, kSecond + 1)) return false;
  const std::optional<Type> type = result_type(t, words);
  if (!type) return false;
  Node* first = cmpbep_spirv_operand_at_size(t, words[kFirst], type->size);
  Node* second = cmpbep_spirv_operand_at_size(t, words[kSecond], type->size);
  if (!first || !second) return false;
  Node* node = cmpbep_spirv_vector_shuffle(cmpbep_spirv_builder(t), *type, first, second, words.subspan(kSecond + 1));
  return cmpbep_spirv_set_node(t, words[kResult], node) || cmpbep_spirv_out_of_memory(t);
}

bool translate_construct(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (!need(t, words, kFirst)) return false;
  const std::span<const uint32_t> constituents = words.subspan(kFirst);
  const spirv_type_record* record = cmpbep_spirv_type_record_of(t, words[kResultType]);
  if (!record) return cmpbep_spirv_invalid(t, "OpCompositeConstruct of a type without a record\n");
  if (record->scalar || record->matrix) {
    const std::optional<Type> type = result_type(t, words);
    if (!type) return false;
    std::vector<Node*> parts;
    for (uint32_t id : constituents) {
      Node* part = cmpbep_spirv_operand_at_size(t, id, type->size);
      if (!part) return cmpbep_spirv_invalid(t, "Constituent %u has no value\n", id);
      parts.push_back(part);
    }
    if (record->matrix)
      return cmpbep_spirv_set_columns(t, words[kResult], parts) ||
             cmpbep_spirv_invalid(t, "A matrix of %zu columns\n", parts.size());
    Node* node = cmpbep_spirv_vector_construct(cmpbep_spirv_builder(t), *type, parts);
    return cmpbep_spirv_set_node(t, words[kResult], node) || cmpbep_spirv_out_of_memory(t);
  }
  std::vector<spirv_value_record> members;
  for (uint32_t id : constituents) {
    const spirv_value_record* member = cmpbep_spirv_operand_record(t, id);
    if (!member) return cmpbep_spirv_invalid(t, "Constituent %u has no value\n", id);
    members.push_back(*member);
  }
  return cmpbep_spirv_set_aggregate(t, words[kResult], members);
}

bool translate_extract(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (!need(t, words, kFirst + 1)) return false;
  const spirv_value_record* composite = cmpbep_spirv_operand_record(t, words[kFirst]);
  if (!composite) return cmpbep_spirv_invalid(t, "Composite %u has no value\n", words[kFirst]);
  const std::optional<spirv_value_record> part = cmpbep_spirv_extract_value(t, *composite, words.subspan(kSecond));
  return part && cmpbep_spirv_set_record(t, words[kResult], *part);
}

}  // namespace

std::optional<spirv_value_record> cmpbep_spirv_extract_value(spirv_translator& t, const spirv_value_record& composite,
                                                             std::span<const uint32_t> indices) {
  spirv_value_record record = composite;
  for (size_t i = 0; i < indices.size(); ++i) {
    const uint32_t index = indices[i];
    if (record.kind == spirv_value_kind::Aggregate && index < record.aggregate.member_count) {
      record = record.aggregate.members[index];
    } else if (record.kind == spirv_value_kind::Matrix && index < record.column_count) {
      Node* column = record.columns[index];
      record = {};
      record.kind = spirv_value_kind::Node;
      record.node = column;
    } else if (record.kind == spirv_value_kind::Node && i + 1 == indices.size() && index < record.node->type.lanes) {
      Node* lane = cmpbep_spirv_builder(t).lane(record.node, index);
      if (!lane) return std::nullopt;
      record.node = lane;
    } else {
      cmpbep_spirv_invalid(t, "Composite index %u reaches nothing\n", index);
      return std::nullopt;
    }
  }
  return record;
}

std::optional<spirv_value_record> cmpbep_spirv_composite_insert(spirv_translator& translator,
                                                                const spirv_value_record& object,
                                                                const spirv_value_record& composite,
                                                                std::span<const uint32_t> indices, bool is_signed) {
  if (indices.empty()) return object;
  const uint32_t index = indices.front();
  spirv_value_record result = composite;
  result.link = nullptr;
  const Builder b = cmpbep_spirv_builder(translator);
  switch (composite.kind) {
    case spirv_value_kind::Node: {
      if (object.kind != spirv_value_kind::Node || indices.size() != 1 || index >= composite.node->type.lanes) break;
      Node* lane = cmpbep_spirv_convert_size(object.node, composite.node->type.size, is_signed);
      result.node = cmpbep_spirv_vector_insert(b, composite.node, lane, index);
      if (!result.node) return std::nullopt;
      return result;
    }
    case spirv_value_kind::Aggregate: {
      if (index >= composite.aggregate.member_count) break;
      std::span<spirv_value_record> members =
          translator.context.arena.make_array<spirv_value_record>(composite.aggregate.member_count);
      std::copy_n(composite.aggregate.members, composite.aggregate.member_count, members.begin());
      const std::optional<spirv_value_record> member =
          cmpbep_spirv_composite_insert(translator, object, members[index], indices.subspan(1), is_signed);
      if (!member) return std::nullopt;
      members[index] = *member;
      result.aggregate.members = members.data();
      return result;
    }
    case spirv_value_kind::Matrix: {
      if (index >= composite.column_count || indices.size() > 2) break;
      spirv_value_record column{};
      column.kind = spirv_value_kind::Node;
      column.node = composite.columns[index];
      const std::optional<spirv_value_record> replaced =
          cmpbep_spirv_composite_insert(translator, object, column, indices.subspan(1), is_signed);
      if (!replaced || replaced->kind != spirv_value_kind::Node) break;
      result.columns[index] = replaced->node;
      return result;
    }
    default: break;
  }
  cmpbep_spirv_invalid(translator, "Composite index %u reaches nothing\n", index);
  return std::nullopt;
}

namespace {

bool translate_insert(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (!need(t, words, kSecond + 1)) return false;
  const spirv_value_record* object = cmpbep_spirv_operand_record(t, words[kFirst]);
  const spirv_value_record* composite = cmpbep_spirv_operand_record(t, words[kSecond]);
  if (!object || !composite) return cmpbep_spirv_invalid(t, "OpCompositeInsert of an operand without a value\n");
  const spirv_value_record object_copy = *object;
  const spirv_value_record composite_copy = *composite;
  const std::optional<spirv_value_record> result = cmpbep_spirv_composite_insert(
      t, object_copy, composite_copy, words.subspan(kThird), cmpbep_spirv_value_is_signed(t, words[kFirst]));
  return result && cmpbep_spirv_set_record(t, words[kResult], *result);
}

bool translate_copy(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (!need(t, words, kFirst + 1)) return false;
  const spirv_value_record* operand = cmpbep_spirv_operand_record(t, words[kFirst]);
  if (!operand) return cmpbep_spirv_invalid(t, "Copy of %u, which has no value\n", words[kFirst]);
  const spirv_value_record copy = *operand;
  return cmpbep_spirv_set_record(t, words[kResult], copy);
}

// The element size class of a matrix or vector result.
std::optional<Size> element_size(spirv_translator& t, std::span<const uint32_t> words) {
  const spirv_scalar_description* scalar = cmpbep_spirv_scalar_of(t, words[kResultType]);
  if (!scalar) return std::nullopt;
  return cmpbep_spirv_result_size_class(t, words[kResult], *scalar);
}

// An operand of a product: a matrix's columns, or one vector as one column.
bool columns_of(spirv_translator& t, uint32_t id, Size size, std::vector<Node*>& columns) {
  if (cmpbep_spirv_operand_columns(t, id, size, columns)) return true;
  Node* node = cmpbep_spirv_operand_at_size(t, id, size);
  if (!node) return false;
  columns = {node};
  return true;
}

bool set_product(spirv_translator& t, uint32_t result, const spirv_columns& columns) {
  if (columns.empty() || std::ranges::find(columns, nullptr) != columns.end()) return cmpbep_spirv_out_of_memory(t);
  if (columns.size() == 1) return cmpbep_spirv_set_node(t, result, columns.front());
  return cmpbep_spirv_set_columns(t, result, columns) || cmpbep_spirv_invalid(t, "A matrix of too many columns\n");
}

bool translate_matrix(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  if (!need(t, words, kSecond + (static_cast<Op>(opcode) != Op::OpTranspose))) return false;
  const std::optional<Size> size = element_size(t, words);
  if (!size) return false;
  const Builder b = cmpbep_spirv_builder(t);
  const spirv_float_mode mode = mode_of(t, *size);
  std::vector<Node*> x;
  if (!columns_of(t, words[kFirst], *size, x)) return cmpbep_spirv_invalid(t, "Matrix operand has no value\n");
  if (static_cast<Op>(opcode) == Op::OpTranspose) return set_product(t, words[kResult], cmpbep_spirv_transpose(b, x));
  std::vector<Node*> y;
  if (!columns_of(t, words[kSecond], *size, y)) return cmpbep_spirv_invalid(t, "Matrix operand has no value\n");
  switch (static_cast<Op>(opcode)) {
    case Op::OpMatrixTimesScalar:
      return set_product(t, words[kResult], cmpbep_spirv_matrix_times_scalar(b, x, y.front(), mode));
    case Op::OpVectorTimesMatrix:
      return set_product(t, words[kResult], {cmpbep_spirv_vector_times_matrix(b, x.front(), y, mode)});
    case Op::OpOuterProduct:
      return set_product(t, words[kResult], cmpbep_spirv_outer_product(b, x.front(), y.front(), mode));
    default: return set_product(t, words[kResult], cmpbep_spirv_matrix_times_columns(b, x, y, mode));
  }
}

constexpr spirv_dispatch_row row(Op opcode, spirv_translate_function translate) {
  return {static_cast<uint32_t>(opcode), translate};
}

constexpr spirv_dispatch_row kRows[] = {
    row(Op::OpVectorExtractDynamic, translate_extract_dynamic),
    row(Op::OpVectorInsertDynamic, translate_insert_dynamic),
    row(Op::OpVectorShuffle, translate_shuffle),
    row(Op::OpCompositeConstruct, translate_construct),
    row(Op::OpCompositeExtract, translate_extract),
    row(Op::OpCompositeInsert, translate_insert),
    row(Op::OpCopyObject, translate_copy),
    row(Op::OpCopyLogical, translate_copy),
    row(Op::OpTranspose, translate_matrix),
    row(Op::OpMatrixTimesScalar, translate_matrix),
    row(Op::OpVectorTimesMatrix, translate_matrix),
    row(Op::OpMatrixTimesVector, translate_matrix),
    row(Op::OpMatrixTimesMatrix, translate_matrix),
    row(Op::OpOuterProduct, translate_matrix),
};

}  // namespace

spirv_dispatch_rows cmpbep_spirv_composite_rows() { return kRows; }

}  // namespace quor
