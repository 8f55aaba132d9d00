// The translators of the scalar and vector operations: they read the operands at the result's width, or at their own
// for comparisons and class tests, and hand them to the operations of arithmetic.h.

#include <algorithm>
#include <array>

#include "compiler/shader/lowering/builtin_functions.h"
#include "compiler/shader/spirv/arithmetic.h"
#include "compiler/shader/spirv/composites.h"
#include "compiler/shader/spirv/instructions.h"
#include "compiler/shader/spirv/variables.h"

namespace quor {

using namespace lir;
using spv::Op;

namespace {

// The opcode word is not in the span, so the result type id stands at 0, the result id at 1 and
// the operands start at 2. In OpSelect, for example, kFirst is the condition while kSecond and
// kThird are the two objects.
enum Word : unsigned { kResultType = 0, kResult = 1, kFirst = 2, kSecond = 3, kThird = 4, kFourth = 5 };

// What every translator here needs of its result.
struct Result {
  // Never null inside a Result: result_of gives back nothing at all when the type has no scalar
  // description.
  const spirv_scalar_description* scalar;
  // Depends on the result id as well as on the scalar, so take the width from here and not from
  // the declared type when bringing operands to it.
  Size size;
  // Looked up for the size above, so the two must be replaced together if either is ever changed.
  spirv_float_mode mode;
};

// Empty when the result type has no scalar description. Most translators take that as failure, but
// translate_select reads it as the sign to choose whole records instead. The first two words are
// read without a length check, so the span must hold both ids.
std::optional<Result> result_of(spirv_translator& t, std::span<const uint32_t> words) {
  const spirv_scalar_description* scalar = cmpbep_spirv_scalar_of(t, words[kResultType]);
  if (!scalar) return std::nullopt;
  const Size size = cmpbep_spirv_result_size_class(t, words[kResult], *scalar);
  return Result{scalar, size, cmpbep_spirv_float_mode(t.float_controls, size)};
}

// The nodes of the operands from word kFirst on, at a width; false when one has none.
template <size_t Count>
bool operands_at(spirv_translator& t, std::span<const uint32_t> words, Size size, std::array<Node*, Count>& nodes) {
  // Guards all the reads of the loop at once: with two operands the span must have at least 2 + 2
  // = 4 words, which covers kSecond at index 3.
  if (words.size() < kFirst + Count) return false;
  for (size_t i = 0; i < Count; ++i) {
    nodes[i] = cmpbep_spirv_operand_at_size(t, words[kFirst + i], size);
    // Stops at the first missing operand and leaves the later entries as they were, so callers
    // must not use the array after a false.
    if (!nodes[i]) return false;
  }
  return true;
}

// The row found for the opcode decides how the operands are read: a comparison takes two at their
// common width, a row with a unary operation takes one at the result's width, and the rest take
// two at the result's width. One emit call then serves all three.
bool translate_table_row(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  const spirv_arithmetic_row* row = cmpbep_spirv_arithmetic_row(opcode);
  const std::optional<Result> result = result_of(t, words);
  if (!row || !result) return false;
  const bool unary = row->unary != CMPBE_OP_UNDEFINED;
  // A comparison yields a boolean, so the size of its result says nothing about the width at which
  // its operands must be compared. That is why these rows leave the path that reads at
  // result->size.
  const bool compares = row->binary == CMPBE_OP_ICMP || row->binary == CMPBE_OP_FCMP;
  std::array<Node*, 2> x{};
  if (compares) {
    if (words.size() <= kSecond) return false;
    x = {cmpbep_spirv_operand_node(t, words[kFirst]), cmpbep_spirv_operand_node(t, words[kSecond])};
    if (!x[0] || !x[1]) return false;
    // A relaxed operand stands for a value of its own type: it widens by that type's sign, whatever the comparison.
    const Size common = std::max(x[0]->type.size, x[1]->type.size);
    // With one operand at 16 bits and the other at 32, common is B32 and the first is extended by
    // the sign of its own id. The maximum relies on the enumerators of Size growing with the
    // width.
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = cmpbep_spirv_convert_size(x[i], common, cmpbep_spirv_value_is_signed(t, words[kFirst + i]));
  } else if (unary) {
    // An array of one makes the template check for and read a single operand; x[1] stays null and
    // is handed on so to the emit call below.
    std::array<Node*, 1> only{};
    if (!operands_at(t, words, result->size, only)) return false;
    x[0] = only[0];
  } else if (!operands_at(t, words, result->size, x)) {
    return false;
  }
  Node* node = cmpbep_spirv_emit_table_row(cmpbep_spirv_builder(t), *row, result->mode, x[0], x[1]);
  return cmpbep_spirv_set_node(t, words[kResult], node);
}

// Both operands are brought to the result's width, shift counts included, although SPIR-V lets a
// count have another width than the value it shifts.
bool translate_binary(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  const std::optional<Result> result = result_of(t, words);
  std::array<Node*, 2> x{};
  if (!result || !operands_at(t, words, result->size, x)) return false;
  const Builder b = cmpbep_spirv_builder(t);
  const Op op = static_cast<Op>(opcode);
  Node* node = nullptr;
  switch (op) {
    case Op::OpShiftRightLogical:
    case Op::OpShiftRightArithmetic:
    case Op::OpShiftLeftLogical: node = cmpbep_spirv_emit_shift(b, op, x[0], x[1]); break;
    case Op::OpLogicalEqual:
    case Op::OpLogicalNotEqual:
      node = cmpbep_spirv_emit_compare(b, op == Op::OpLogicalEqual ? Condition::Equal : Condition::NotEqual, x[0], x[1],
                                       false);
      break;
    case Op::OpVectorTimesScalar: node = cmpbep_spirv_vector_times_scalar(b, x[0], x[1], result->mode); break;
    // Everything without a case above is emitted as a remainder. By the dispatch table those are
    // OpUMod, OpSRem, OpSMod, OpFRem and OpFMod; another opcode routed to this function needs a
    // case of its own, or it would land here.
    default: node = cmpbep_spirv_emit_remainder(b, op, x[0], x[1], result->mode); break;
  }
  return cmpbep_spirv_set_node(t, words[kResult], node);
}

// The result type of these opcodes is a structure of two members, so result_of is not asked, and
// the operands keep their own width. The pair becomes an aggregate: in SPIR-V member 0 holds the
// low bits or the plain sum or difference, and member 1 the high bits, the carry or the borrow.
bool translate_wide(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  if (words.size() <= kSecond) return false;
  Node* x = cmpbep_spirv_operand_node(t, words[kFirst]);
  Node* y = cmpbep_spirv_operand_node(t, words[kSecond]);
  if (!x || !y) return false;
  const auto halves = cmpbep_spirv_emit_wide_arith(cmpbep_spirv_builder(t), static_cast<Op>(opcode), x, y);
  if (!halves) return false;
  // Value-initialised, so the fields that are not set below hold their defaults and not leftovers
  // of the stack.
  std::array<spirv_value_record, 2> members{};
  members[0].kind = members[1].kind = spirv_value_kind::Node;
  members[0].node = halves->first;
  members[1].node = halves->second;
  return cmpbep_spirv_set_aggregate(t, words[kResult], members);
}

// The width at which the operand is read differs by opcode, and so each case fetches it for
// itself. Reading it once in front of the switch would give wrong answers for the class tests and
// the bit count.
bool translate_unary(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  const std::optional<Result> result = result_of(t, words);
  if (!result || words.size() <= kFirst) return false;
  const Builder b = cmpbep_spirv_builder(t);
  const Op op = static_cast<Op>(opcode);
  Node* node = nullptr;
  switch (op) {
    case Op::OpAny:
    case Op::OpAll: {
      Node* x = cmpbep_spirv_operand_at_size(t, words[kFirst], result->size);
      if (!x) return false;
      // The element type stays and only the lanes collapse: a condition of four lanes gives one
      // lane of the same width.
      node = b.node(op == Op::OpAny ? CMPBE_OP_ANY : CMPBE_OP_ALL, cmpbep_type_with_lanes(x->type, 1), {x});
      break;
    }
    case Op::OpIsNan:
    case Op::OpIsInf:
    case Op::OpIsFinite:
    case Op::OpSignBitSet: {
      Node* x = cmpbep_spirv_operand_node(t, words[kFirst]);
      if (!x) return false;
      // The test runs at the operand's own width and only its answer is resized. Narrowing first
      // could change the class: 70000.0 is finite at 32 bits but lies beyond 65504, the largest
      // finite half float.
      node = b.resize(cmpbep_spirv_emit_class_test(b, op, x), result->size);
      break;
    }
    case Op::OpBitCount: {
      Node* x = cmpbep_spirv_operand_node(t, words[kFirst]);
      if (!x) return false;
      // The bits are counted before the resize, since widening can add set bits: 0xFFFF at 16 bits
      // counts 16, but sign-extended to 32 bits it would count 32.
      node = b.resize(b.op(CMPBE_OP_POPCOUNT, x), result->size);
      break;
    }
    case Op::OpBitReverse: {
      // Here the width must be settled first, because it decides where the bits land: bit 0 moves
      // to bit 31 at 32 bits but to bit 15 at 16.
      Node* x = cmpbep_spirv_operand_at_size(t, words[kFirst], result->size);
      if (!x) return false;
      node = cmpbep_lower_bitfield_reverse(b, x);
      break;
    }
    case Op::OpQuantizeToF16: {
      // Fixed at 32 bits whatever the result's size, as OpQuantizeToF16 is defined on 32-bit
      // floats.
      Node* x = cmpbep_spirv_operand_at_size(t, words[kFirst], Size::B32);
      if (!x) return false;
      node = cmpbep_spirv_quantize_to_f16(b, x);
      break;
    }
    // By the dispatch table this is reached by the nine derivative opcodes: OpDPdx, OpDPdy and
    // OpFwidth, each plain, fine and coarse.
    default: {
      Node* x = cmpbep_spirv_operand_at_size(t, words[kFirst], result->size);
      if (!x) return false;
      node = cmpbep_spirv_emit_derivative(b, op, x, result->mode);
      break;
    }
  }
  return cmpbep_spirv_set_node(t, words[kResult], node);
}

// An insert has four operands (base, insert, offset, count) and an extract three (base, offset,
// count), so the length checks differ: six words against five. Offset and count are brought to the
// result's width along with the values.
bool translate_bit_field(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  const std::optional<Result> result = result_of(t, words);
  if (!result) return false;
  const Builder b = cmpbep_spirv_builder(t);
  if (static_cast<Op>(opcode) == Op::OpBitFieldInsert) {
    std::array<Node*, 4> x{};
    if (!operands_at(t, words, result->size, x)) return false;
    return cmpbep_spirv_set_node(t, words[kResult], cmpbep_lower_bitfield_insert(b, x[0], x[1], x[2], x[3]));
  }
  std::array<Node*, 3> x{};
  if (!operands_at(t, words, result->size, x)) return false;
  // OpBitFieldUExtract is the other opcode that gets this far, so a false here means zero
  // extension.
  const bool is_signed = static_cast<Op>(opcode) == Op::OpBitFieldSExtract;
  return cmpbep_spirv_set_node(t, words[kResult], cmpbep_lower_bitfield_extract(b, is_signed, x[0], x[1], x[2]));
}

// A pointer chosen between two: the single values that stand for them are selected and split again.
std::optional<spirv_value_record> select_pointer(spirv_translator& t, Node* condition, spirv_access_record& x,
                                                 spirv_access_record& y) {
  const Builder b = cmpbep_spirv_builder(t);
  Node* first = spirv_access_record_pointer_value(x, b.block());
  Node* second = spirv_access_record_pointer_value(y, b.block());
  // A select needs both sides in one type, so pointers whose single values differ in type are
  // refused, which translate_select reports as different shapes.
  if (!first || !second || first->type != second->type) return std::nullopt;
  Node* chosen = b.select(condition, first, second);
  Node* bounds = nullptr;
  Node* extra = nullptr;
  Node* base = cmpbep_spirv_split_pointer_value(chosen, &bounds, &extra, b.block(),
                                                x.kind == spirv_access_kind::RobustWorkgroup);
  // The value returned keeps a bare pointer to this record, which therefore has to come from the
  // arena and not from the stack.
  auto* record = t.context.arena.make<spirv_access_record>();
  spirv_access_record_init_parts(*record, base, bounds, extra);
  // Set after the parts are initialised, so that the initialisation cannot overwrite it.
  if (x.kind == spirv_access_kind::Opaque) record->kind = spirv_access_kind::Opaque;
  spirv_value_record value{};
  value.kind = spirv_value_kind::Pointer;
  value.access = record;
  return value;
}

// Composites are chosen member by member, column by column, under the one condition.
std::optional<spirv_value_record> select_record(spirv_translator& t, Node* condition, const spirv_value_record& x,
                                                const spirv_value_record& y, uint32_t depth) {
  // The depth starts at 0 and grows by one for each nested aggregate, which bounds the recursion.
  // Records of different kinds cannot be chosen between.
  if (x.kind != y.kind || depth >= kSpirvMaxTypeDepth) return std::nullopt;
  const Builder b = cmpbep_spirv_builder(t);
  // Starting from a copy of x carries over the counts of columns and members; the cases replace
  // what differs. The link is cleared because it belongs to x's record and not to the new one.
  spirv_value_record result = x;
  result.link = nullptr;
  switch (x.kind) {
    case spirv_value_kind::Node:
      // Nothing is converted here, unlike on the scalar path of translate_select: two nodes that
      // differ in width are refused.
      if (x.node->type != y.node->type) return std::nullopt;
      result.node = b.select(condition, x.node, y.node);
      return result;
    case spirv_value_kind::Matrix:
      if (x.column_count != y.column_count) return std::nullopt;
      for (unsigned i = 0; i < x.column_count; ++i) result.columns[i] = b.select(condition, x.columns[i], y.columns[i]);
      return result;
    case spirv_value_kind::Aggregate: {
      if (x.aggregate.member_count != y.aggregate.member_count) return std::nullopt;
      // After the copy the result still points to the members of x. Writing the choices through
      // that pointer would alter x itself, hence a fresh array.
      std::span<spirv_value_record> members = t.context.arena.make_array<spirv_value_record>(x.aggregate.member_count);
      for (uint32_t i = 0; i < x.aggregate.member_count; ++i) {
        const std::optional<spirv_value_record> member =
            select_record(t, condition, x.aggregate.members[i], y.aggregate.members[i], depth + 1);
        if (!member) return std::nullopt;
        members[i] = *member;
      }
      result.aggregate.members = members.data();
      return result;
    }
    case spirv_value_kind::Pointer: {
      // select_pointer takes its records by mutable reference; copies keep the ones that x and y
      // point to as they are.
      spirv_access_record x_copy = *x.access;
      spirv_access_record y_copy = *y.access;
      return select_pointer(t, condition, x_copy, y_copy);
    }
    // Kinds without a case end here, Variable among them; translate_select sends an operand of
    // that kind to select_pointer before it comes to this function.
    default: return std::nullopt;
  }
}

// Scalars and vectors become one select node. Any other result type goes by the kind of its first
// object: pointers and variables through select_pointer, the rest through select_record.
bool translate_select(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (words.size() <= kThird) return cmpbep_spirv_invalid(t, "OpSelect without its objects\n");
  if (const std::optional<Result> result = result_of(t, words)) {
    // The condition is x[0] and is brought to the result's width as well, so all three inputs of
    // the select have the same size.
    std::array<Node*, 3> x{};
    if (!operands_at(t, words, result->size, x)) return false;
    return cmpbep_spirv_set_node(t, words[kResult], cmpbep_spirv_builder(t).select(x[0], x[1], x[2]));
  }
  Node* condition = cmpbep_spirv_operand_node(t, words[kFirst]);
  const spirv_value_record* first = cmpbep_spirv_operand_record(t, words[kSecond]);
  const spirv_value_record* second = cmpbep_spirv_operand_record(t, words[kThird]);
  if (!condition || !first || !second) return cmpbep_spirv_invalid(t, "OpSelect operand without a value\n");
  std::optional<spirv_value_record> chosen;
  // The id of a variable is itself a pointer to it, so both kinds are resolved to an access
  // record.
  const bool pointers = first->kind == spirv_value_kind::Pointer || first->kind == spirv_value_kind::Variable;
  if (pointers) {
    const spirv_access_record* x = cmpbep_spirv_variable_access(t, words[kSecond]);
    const spirv_access_record* y = cmpbep_spirv_variable_access(t, words[kThird]);
    if (!x || !y) return false;
    spirv_access_record x_copy = *x;
    spirv_access_record y_copy = *y;
    chosen = select_pointer(t, condition, x_copy, y_copy);
  } else {
    const spirv_value_record x = *first;
    const spirv_value_record y = *second;
    chosen = select_record(t, condition, x, y, 0);
  }
  if (!chosen) return cmpbep_spirv_invalid(t, "OpSelect of objects of different shapes\n");
  return cmpbep_spirv_set_record(t, words[kResult], *chosen);
}

// The source is read at its own width, as the conversion depends on both types. The target type is
// first adjusted for the result id, and the rounding is then looked up for that adjusted size, so
// this order matters.
bool translate_conversion(spirv_translator& t, uint32_t opcode, std::span<const uint32_t> words) {
  const spirv_scalar_description* scalar = cmpbep_spirv_scalar_of(t, words[kResultType]);
  if (!scalar || words.size() <= kFirst) return false;
  Node* x = cmpbep_spirv_operand_node(t, words[kFirst]);
  if (!x) return false;
  const Type type = cmpbep_spirv_relaxed_type(t, words[kResult], cmpbep_spirv_numeric_lir_type(*scalar));
  const Op op = static_cast<Op>(opcode);
  Node* node = cmpbep_spirv_emit_conversion(cmpbep_spirv_builder(t), op, type, x,
                                            cmpbep_spirv_result_rounding(t, words[kResult], type.size));
  return cmpbep_spirv_set_node(t, words[kResult], node);
}

// A physical storage buffer address made of two 32-bit words, or the words of one; the address is a 64-bit global
// pointer, on which access chains build.
bool translate_address_bitcast(spirv_translator& t, std::span<const uint32_t> words) {
  const Builder b = cmpbep_spirv_builder(t);
  const spirv_type_record* result = cmpbep_spirv_type_record_of(t, words[kResultType]);
  // A pointer as the result type means words to address; otherwise the operand has to be the
  // pointer, and the code after this block goes from address to words.
  if (result && result->pointer) {
    Node* x = cmpbep_spirv_operand_node(t, words[kFirst]);
    if (!x) return false;
    // Bytes are compared and not lanes, so two 32-bit words and one 64-bit integer both pass with
    // 8.
    if (cmpbep_type_size_bytes(x->type) != cmpbep_type_size_bytes(kGlobalPointer))
      return cmpbep_spirv_invalid(t, "OpBitcast %u to a pointer from a value of another size\n", words[kResult]);
    auto* record = t.context.arena.make<spirv_access_record>();
    spirv_access_record_init(*record, b.bitcast(kGlobalPointer, x), spirv_access_kind::Plain);
    spirv_value_record value{};
    value.kind = spirv_value_kind::Pointer;
    value.access = record;
    return cmpbep_spirv_set_record(t, words[kResult], value);
  }
  const spirv_scalar_description* scalar = cmpbep_spirv_scalar_of(t, words[kResultType]);
  spirv_access_record* pointer = cmpbep_spirv_variable_access(t, words[kFirst]);
  if (!scalar || !pointer) return cmpbep_spirv_invalid(t, "OpBitcast %u of an unknown kind\n", words[kResult]);
  // Gives the pointer as one value, which must have exactly as many bytes as the numeric type
  // asked for.
  Node* address = spirv_access_record_pointer_value(*pointer, b.block());
  const Type type = cmpbep_spirv_numeric_lir_type(*scalar);
  if (!address || cmpbep_type_size_bytes(address->type) != cmpbep_type_size_bytes(type))
    return cmpbep_spirv_invalid(t, "OpBitcast %u of a pointer to a value of another size\n", words[kResult]);
  return cmpbep_spirv_set_node(t, words[kResult], b.bitcast(type, address));
}

bool translate_bitcast(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (words.size() <= kFirst) return cmpbep_spirv_invalid(t, "OpBitcast without its operand\n");
  const spirv_scalar_description* scalar = cmpbep_spirv_scalar_of(t, words[kResultType]);
  const spirv_value_record* operand = cmpbep_spirv_value(t, words[kFirst]);
  const bool of_pointer = operand && operand->kind == spirv_value_kind::Pointer;
  // A result type without a scalar, or an operand that is a pointer, means an address is involved
  // on one side; the number path below can treat neither.
  if (!scalar || of_pointer) return translate_address_bitcast(t, words);
  Node* x = cmpbep_spirv_operand_node(t, words[kFirst]);
  if (!x) return false;
  const Type type = cmpbep_spirv_numeric_lir_type(*scalar);
  // A mismatch can come from an operand held at another width than declared. It is converted to
  // the declared width first, since the bits to reinterpret are those of the declared type: 1.0 is
  // 0x3C00 as a half float but 0x3F800000 at 32 bits.
  if (cmpbep_type_size_bytes(x->type) != cmpbep_type_size_bytes(type)) {
    const spirv_scalar_description* declared = cmpbep_spirv_value_scalar(t, words[kFirst]);
    if (!declared) return false;
    x = cmpbep_spirv_convert_size(x, cmpbep_spirv_numeric_lir_type(*declared).size,
                                  declared->kind == spirv_scalar_kind::Signed);
  }
  return cmpbep_spirv_set_node(t, words[kResult], cmpbep_spirv_builder(t).bitcast(type, x));
}

constexpr spirv_dispatch_row row(Op opcode, spirv_translate_function translate) {
  return {static_cast<uint32_t>(opcode), translate};
}

// Pairs each opcode with its translator. Before adding one to translate_unary, translate_binary or
// translate_bit_field, look at their last branches: an opcode they do not name is taken for a
// derivative, a remainder or an unsigned extract.
constexpr spirv_dispatch_row kRows[] = {
    row(Op::OpConvertFToU, translate_conversion),
    row(Op::OpConvertFToS, translate_conversion),
    row(Op::OpConvertSToF, translate_conversion),
    row(Op::OpConvertUToF, translate_conversion),
    row(Op::OpUConvert, translate_conversion),
    row(Op::OpSConvert, translate_conversion),
    row(Op::OpFConvert, translate_conversion),
    row(Op::OpQuantizeToF16, translate_unary),
    row(Op::OpBitcast, translate_bitcast),
    row(Op::OpSNegate, translate_table_row),
    row(Op::OpFNegate, translate_table_row),
    row(Op::OpIAdd, translate_table_row),
    row(Op::OpFAdd, translate_table_row),
    row(Op::OpISub, translate_table_row),
    row(Op::OpFSub, translate_table_row),
    row(Op::OpIMul, translate_table_row),
    row(Op::OpFMul, translate_table_row),
    row(Op::OpUDiv, translate_table_row),
    row(Op::OpSDiv, translate_table_row),
    row(Op::OpFDiv, translate_table_row),
    row(Op::OpUMod, translate_binary),
    row(Op::OpSRem, translate_binary),
    row(Op::OpSMod, translate_binary),
    row(Op::OpFRem, translate_binary),
    row(Op::OpFMod, translate_binary),
    row(Op::OpVectorTimesScalar, translate_binary),
    row(Op::OpDot, translate_table_row),
    row(Op::OpIAddCarry, translate_wide),
    row(Op::OpISubBorrow, translate_wide),
    row(Op::OpUMulExtended, translate_wide),
    row(Op::OpSMulExtended, translate_wide),
    row(Op::OpAny, translate_unary),
    row(Op::OpAll, translate_unary),
    row(Op::OpIsNan, translate_unary),
    row(Op::OpIsInf, translate_unary),
    row(Op::OpIsFinite, translate_unary),
    row(Op::OpSignBitSet, translate_unary),
    row(Op::OpOrdered, translate_table_row),
    row(Op::OpUnordered, translate_table_row),
    row(Op::OpLogicalEqual, translate_binary),
    row(Op::OpLogicalNotEqual, translate_binary),
    row(Op::OpLogicalOr, translate_table_row),
    row(Op::OpLogicalAnd, translate_table_row),
    row(Op::OpLogicalNot, translate_table_row),
    row(Op::OpSelect, translate_select),
    row(Op::OpIEqual, translate_table_row),
    row(Op::OpINotEqual, translate_table_row),
    row(Op::OpUGreaterThan, translate_table_row),
    row(Op::OpSGreaterThan, translate_table_row),
    row(Op::OpUGreaterThanEqual, translate_table_row),
    row(Op::OpSGreaterThanEqual, translate_table_row),
    row(Op::OpULessThan, translate_table_row),
    row(Op::OpSLessThan, translate_table_row),
    row(Op::OpULessThanEqual, translate_table_row),
    row(Op::OpSLessThanEqual, translate_table_row),
    row(Op::OpFOrdEqual, translate_table_row),
    row(Op::OpFUnordEqual, translate_table_row),
    row(Op::OpFOrdNotEqual, translate_table_row),
    row(Op::OpFUnordNotEqual, translate_table_row),
    row(Op::OpFOrdLessThan, translate_table_row),
    row(Op::OpFUnordLessThan, translate_table_row),
    row(Op::OpFOrdGreaterThan, translate_table_row),
    row(Op::OpFUnordGreaterThan, translate_table_row),
    row(Op::OpFOrdLessThanEqual, translate_table_row),
    row(Op::OpFUnordLessThanEqual, translate_table_row),
    row(Op::OpFOrdGreaterThanEqual, translate_table_row),
    row(Op::OpFUnordGreaterThanEqual, translate_table_row),
    row(Op::OpShiftRightLogical, translate_binary),
    row(Op::OpShiftRightArithmetic, translate_binary),
    row(Op::OpShiftLeftLogical, translate_binary),
    row(Op::OpBitwiseOr, translate_table_row),
    row(Op::OpBitwiseXor, translate_table_row),
    row(Op::OpBitwiseAnd, translate_table_row),
    row(Op::OpNot, translate_table_row),
    row(Op::OpBitFieldInsert, translate_bit_field),
    row(Op::OpBitFieldSExtract, translate_bit_field),
    row(Op::OpBitFieldUExtract, translate_bit_field),
    row(Op::OpBitReverse, translate_unary),
    row(Op::OpBitCount, translate_unary),
    row(Op::OpDPdx, translate_unary),
    row(Op::OpDPdy, translate_unary),
    row(Op::OpFwidth, translate_unary),
    row(Op::OpDPdxFine, translate_unary),
    row(Op::OpDPdyFine, translate_unary),
    row(Op::OpFwidthFine, translate_unary),
    row(Op::OpDPdxCoarse, translate_unary),
    row(Op::OpDPdyCoarse, translate_unary),
    row(Op::OpFwidthCoarse, translate_unary),
};

}  // namespace

// The table has static storage, so a view of it stays valid for as long as the program runs.
spirv_dispatch_rows cmpbep_spirv_arithmetic_rows() { return kRows; }

}  // namespace quor
