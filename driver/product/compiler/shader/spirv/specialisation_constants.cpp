// Specialisation constants as values: every use makes the constant, with the value that the compile's specialisation
// data gives, in the block that asks for it.

#include <vector>

#include "compiler/shader/spirv/composites.h"
#include "compiler/shader/spirv/constants.h"
#include "compiler/shader/spirv/instructions.h"

namespace quor {

using namespace lir;
using spv::Op;

namespace {

// Makes the value of a specialisation constant in a given block and stores it in the translator
// under the constant's id. cmpbep_spirv_spec_constant chooses the way by opcode and result type:
// composites go to cmpbep_spirv_spec_composite, an OpSpecConstantOp whose type is no scalar or
// vector goes to aggregate_operation, and the rest goes to numeric, which asks the evaluator for
// each lane. Composites and aggregate operations first obtain the values of their constituents in
// the same block. On success the functions return the translator's own record of the id, and on
// failure null.
constexpr uint32_t op(Op opcode) { return static_cast<uint32_t>(opcode); }

// Positions in the operand words, which start after the opcode word. Position 2 has two names
// because a composite has its first constituent where OpSpecConstantOp has its operation.
enum Word : unsigned { kResultType = 0, kResult = 1, kFirstConstituent = 2, kOperation = 2, kFirstOperand = 3 };

spirv_value_record* set_node(spirv_translator& t, uint32_t id, Node* node) {
  // A null node is taken to mean that its allocation failed, so callers can pass the result of a
  // builder call straight in.
  if (!node) {
    cmpbep_spirv_out_of_memory(t);
    return nullptr;
  }
  return cmpbep_spirv_set_node(t, id, node) ? &t.value(id) : nullptr;
}

// A scalar or vector: each lane as the evaluator gives it.
spirv_value_record* numeric(spirv_translator& t, uint32_t id, const spirv_scalar_description& scalar, Block* block) {
  // Lanes travel as 64-bit words whatever the width of the type; the LIR type passed below gives
  // the real width.
  std::vector<uint64_t> lanes(scalar.lanes);
  for (unsigned lane = 0; lane < scalar.lanes; ++lane) lanes[lane] = spirv_constant_component(t, id, lane);
  return set_node(t, id, cmpbep_const_from_lanes64(Builder(block), cmpbep_spirv_numeric_lir_type(scalar), lanes));
}

// The value records of the constituents of a composite, made in the block.
bool constituents(spirv_translator& t, std::span<const uint32_t> ids, Block* block,
                  std::vector<spirv_value_record>& records) {
  for (uint32_t constituent : ids) {
    const spirv_value_record* record = cmpbep_spirv_value(t, constituent, block);
    // An undefined constituent is refused just like a missing one, so the callers work only with
    // records that hold a value.
    if (!record || record->kind == spirv_value_kind::Undefined) {
      cmpbep_spirv_invalid(t, "Constituent %u of a specialisation constant has no value\n", constituent);
      return false;
    }
    // Stores a copy, so the list does not depend on where the translator keeps its records.
    records.push_back(*record);
  }
  return true;
}

// OpCompositeExtract and OpCompositeInsert of composites that are no scalars or vectors.
spirv_value_record* aggregate_operation(spirv_translator& t, uint32_t id, Block* block) {
  const std::span<const uint32_t> words = t.id(id).operand_words();
  if (words.size() <= kFirstOperand) {
    cmpbep_spirv_invalid(t, "OpSpecConstantOp %u without its operands\n", id);
    return nullptr;
  }
  // The extract and insert helpers take no block argument, so the target block is passed through
  // the translator's state. The branches below must not return early, or the caller's current
  // block would not be restored.
  Block* current = t.current_block;
  t.current_block = block;
  std::optional<spirv_value_record> result;
  std::vector<spirv_value_record> operands;
  if (words[kOperation] == op(Op::OpCompositeExtract)) {
    // With the operand words type, result, operation, %c, 1, 0, the composite is %c and the
    // indices are 1, 0.
    if (constituents(t, words.subspan(kFirstOperand, 1), block, operands))
      result = cmpbep_spirv_extract_value(t, operands[0], words.subspan(kFirstOperand + 1));
  } else if (words[kOperation] == op(Op::OpCompositeInsert) && words.size() > kFirstOperand + 1) {
    // The object to insert comes first, then the composite, then the indices from word 5 on. The
    // signedness is that of the object.
    if (constituents(t, words.subspan(kFirstOperand, 2), block, operands))
      result = cmpbep_spirv_composite_insert(t, operands[0], operands[1], words.subspan(kFirstOperand + 2),
                                             cmpbep_spirv_value_is_signed(t, words[kFirstOperand]));
  } else {
    cmpbep_spirv_invalid(t, "OpSpecConstantOp %u of composites takes no operation %u\n", id, words[kOperation]);
  }
  t.current_block = current;
  if (!result || !cmpbep_spirv_set_record(t, id, *result)) return nullptr;
  return &t.value(id);
}

}  // namespace

spirv_value_record* cmpbep_spirv_spec_composite(spirv_translator& translator, uint32_t id, Block* block) {
  spirv_translator& t = translator;
  const std::span<const uint32_t> words = t.id(id).operand_words();
  const spirv_type_record* type = words.empty() ? nullptr : cmpbep_spirv_type_record_of(t, words[kResultType]);
  if (!type) {
    cmpbep_spirv_invalid(t, "Specialisation constant %u of a type without a record\n", id);
    return nullptr;
  }
  // The scalar description covers vectors too, so their lanes are evaluated directly and no
  // constituent records are made.
  if (type->scalar) return numeric(t, id, *type->scalar, block);
  std::vector<spirv_value_record> members;
  // The size check must come first, because taking a subspan from position 2 of fewer than two
  // words is undefined. Exactly two words give an empty list of constituents.
  if (words.size() < kFirstConstituent || !constituents(t, words.subspan(kFirstConstituent), block, members))
    return nullptr;
  if (type->matrix) {
    std::vector<Node*> columns;
    for (const spirv_value_record& member : members) {
      // Columns are passed on as nodes, so a constituent held in any other form cannot become one.
      if (member.kind != spirv_value_kind::Node) return nullptr;
      columns.push_back(member.node);
    }
    if (!cmpbep_spirv_set_columns(t, id, columns)) {
      cmpbep_spirv_invalid(t, "A matrix of %zu columns\n", columns.size());
      return nullptr;
    }
    return &t.value(id);
  }
  return cmpbep_spirv_set_aggregate(t, id, members) ? &t.value(id) : nullptr;
}

spirv_value_record* cmpbep_spirv_spec_constant(spirv_translator& translator, uint32_t id, Block* block) {
  spirv_translator& t = translator;
  // A null block stands for the block that is being translated now.
  if (!block) block = t.current_block;
  // The bounds check has to precede the lookup of the id, and the operand count is what makes
  // reading the result type below valid.
  if (!block || !t.id_in_bounds(id) || t.id(id).operand_count == 0) {
    cmpbep_spirv_invalid(t, "Specialisation constant %u outside a function\n", id);
    return nullptr;
  }
  const spirv_id_entry& entry = t.id(id);
  if (entry.opcode == op(Op::OpSpecConstantComposite)) return cmpbep_spirv_spec_composite(t, id, block);
  const spirv_scalar_description* scalar = cmpbep_spirv_scalar_of(t, entry.operands[kResultType]);
  const spirv_type_record* type = cmpbep_spirv_type_record_of(t, entry.operands[kResultType]);
  // Has to come before the scalar check, which would reject these types as errors.
  if (entry.opcode == op(Op::OpSpecConstantOp) && (!type || !type->scalar)) return aggregate_operation(t, id, block);
  if (!scalar) {
    cmpbep_spirv_invalid(t, "Specialisation constant %u of a type that is no scalar\n", id);
    return nullptr;
  }
  return numeric(t, id, *scalar, block);
}

}  // namespace quor
