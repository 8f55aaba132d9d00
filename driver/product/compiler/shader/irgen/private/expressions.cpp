// Operators, constructors and calls.

#include <algorithm>

#include "compiler/shader/irgen/private/translator.h"
#include "cutils/assert.h"

namespace quor::irgen {
namespace {

using lir::Condition;

// By lir::DataClass.
struct BinaryOperator {
  // The first row whose op matches decides the instruction, and binary() indexes opcodes with the
  // data class of the left operand.
  Op op;
  std::array<lir::Opcode, 3> opcodes;
};

// Columns are float, signed, unsigned. The bit operators and shifts repeat an integer opcode in
// the float column, which GLSL gives no way to reach. A right shift differs by sign: -8 >> 1 is -4
// with ASR, while LSR would shift in a zero at the top.
constexpr BinaryOperator kBinaryOperators[] = {
    {Op::Add, {CMPBE_OP_FADD, CMPBE_OP_IADD, CMPBE_OP_IADD}},
    {Op::Subtract, {CMPBE_OP_FSUB, CMPBE_OP_ISUB, CMPBE_OP_ISUB}},
    {Op::Multiply, {CMPBE_OP_FMUL, CMPBE_OP_IMUL, CMPBE_OP_IMUL}},
    {Op::Divide, {CMPBE_OP_FDIV, CMPBE_OP_SDIV, CMPBE_OP_UDIV}},
    {Op::BitAnd, {CMPBE_OP_AND, CMPBE_OP_AND, CMPBE_OP_AND}},
    {Op::BitOr, {CMPBE_OP_OR, CMPBE_OP_OR, CMPBE_OP_OR}},
    {Op::BitXor, {CMPBE_OP_XOR, CMPBE_OP_XOR, CMPBE_OP_XOR}},
    {Op::ShiftLeft, {CMPBE_OP_SHL, CMPBE_OP_SHL, CMPBE_OP_SHL}},
    {Op::ShiftRight, {CMPBE_OP_ASR, CMPBE_OP_ASR, CMPBE_OP_LSR}},
};

struct Comparison {
  Op op;
  std::array<Condition, 3> conditions;
};

// Float equality needs conditions of its own because it is not equality of bits: 0.0 equals -0.0.
// Exclusive or of two booleans is the same as their being unequal, so it sits here and not among
// the operators.
constexpr Comparison kComparisons[] = {
    {Op::Less, {Condition::FloatLt, Condition::SignedLt, Condition::UnsignedLt}},
    {Op::LessEqual, {Condition::FloatLe, Condition::SignedLe, Condition::UnsignedLe}},
    {Op::Greater, {Condition::FloatGt, Condition::SignedGt, Condition::UnsignedGt}},
    {Op::GreaterEqual, {Condition::FloatGe, Condition::SignedGe, Condition::UnsignedGe}},
    {Op::Equal, {Condition::FloatEq, Condition::Equal, Condition::Equal}},
    {Op::NotEqual, {Condition::FloatNe, Condition::NotEqual, Condition::NotEqual}},
    {Op::LogicalXor, {Condition::NotEqual, Condition::NotEqual, Condition::NotEqual}},
};

lir::Type type_of(const essl_node* node) { return cmpbep_lir_type_from_essl_type(*node->type); }

}  // namespace

// An expression that has several parents is evaluated for the first of them.
Value essl_lir_translator::_essl_lir_expr(const essl_node* node) {
  if (const Value* known = values_.find(node)) return *known;
  essl_lir_check_size(context_);
  // The operation may yield another width than the type asks for, so the value is conformed before
  // it is recorded, and later parents get the conformed one.
  Value result = conform(_essl_lir_operation(node), *node->type);
  // If evaluating the operation has already recorded a value for this node, that entry stays.
  if (!values_.find(node)) values_[node] = result;
  return result;
}

// Evaluates the children from `first` onward, left to right. The result is empty if `first` is not
// below their number.
std::vector<Node*> essl_lir_translator::_essl_lir_operands(const essl_node* node, size_t first) {
  std::vector<Node*> operands;
  for (size_t index = first; index < node->children.size(); ++index) operands.push_back(operand(node, index));
  return operands;
}

Value essl_lir_translator::_essl_lir_operation(const essl_node* node) {
  if (node->is_access()) return access(node);
  switch (node->kind) {
    case NodeKind::Variable: return _essl_lir_load_variable(place_of(*node->symbol));
    case NodeKind::Conversion: return _essl_lir_expr(node->child(0));
    case NodeKind::Undefined: return cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, type_of(node));
    case NodeKind::Unary: return unary(node);
    case NodeKind::Select: return choose(node);
    case NodeKind::Call: return call(node);
    case NodeKind::BuiltinCall: return builtin(node);
    case NodeKind::Constructor: return construct(node);
    case NodeKind::Constant: {
      // constant() advances the span it is given, so it works on this local one and the node keeps
      // its full list.
      std::span<const essl_value> values = node->values;
      return constant(*node->type, values);
    }
    case NodeKind::Assign: {
      // The target is resolved before the right side is evaluated, so side effects on the left
      // come first. The result is the assigned value itself, not a fresh read of the target.
      LValue target = lvalue_of(node->child(0));
      Value assigned = _essl_lir_expr(node->child(1));
      store(target, assigned);
      return assigned;
    }
    default:
      // These two must not reach binary(), which would evaluate both operands unconditionally.
      if (node->op == Op::LogicalAnd || node->op == Op::LogicalOr) return choose(node);
      if (node->op != Op::Comma) return binary(node);
      // The left side of a comma is evaluated for its effects and its value is dropped.
      _essl_lir_expr(node->child(0));
      return _essl_lir_expr(node->child(1));
  }
}

// Brings every vector of a value to the width that the type gives it.
Value essl_lir_translator::conform(Value value, const essl_type& type) {
  if (type.is_aggregate()) {
    return aggregate(type, [&](uint32_t index) { return conform(value.parts[index], *type.part(index)); });
  }
  if (type.is(TypeKind::Void) || type.is_opaque()) return value;
  // Signed types are resized as signed, so that a negative number keeps its value when it is
  // widened.
  return b_.resize(value.node, cmpbep_lir_type_from_essl_type(type).size, !type.is_unsigned);
}

// Takes its components off the front of `values`.
Value essl_lir_translator::constant(const essl_type& type, std::span<const essl_value>& values) {
  // Parts share the one span, so they must be built in rising order. For a 2 x 2 matrix with
  // values 1, 0, 0, 1 the first column takes 1, 0 and leaves 0, 1 for the second.
  if (type.is_aggregate()) return aggregate(type, [&](uint32_t index) { return constant(*type.part(index), values); });
  lir::Type vector = cmpbep_lir_type_from_essl_type(type);
  // At least vector.lanes values must remain; std::span does not permit a longer prefix than it
  // holds.
  const std::span<const essl_value> components = values.first(vector.lanes);
  values = values.subspan(vector.lanes);
  if (vector.is_bool()) {
    uint8_t truths[kMaxVectorSize];
    std::ranges::transform(components, truths, [](const essl_value& component) { return component.bits != 0; });
    return cmpbep_const_bool(b_, std::span(truths, components.size()), vector.size);
  }
  uint64_t lanes[kMaxVectorSize];
  for (unsigned lane = 0; lane < vector.lanes; ++lane) {
    essl_value component = components[lane];
    // The value is read as a double and encoded again at the width of the lane. It is a copy that
    // changes, not the node's own value.
    if (vector.is_float()) component.bits = cmpbep_double_to_float_bits(component.as_double(), vector.size);
    lanes[lane] = component.bits & vector.lane_ones();
  }
  return cmpbep_const_from_lanes64(b_, vector, std::span(lanes, vector.lanes));
}

Value essl_lir_translator::access(const essl_node* node) {
  const essl_node* whole = node->child(0);
  if (node->op == Op::Swizzle) {
    lir::Lanes lanes;
    // The selectors count lanes of the source: .zx gives {2, 0} and a result of two lanes.
    std::copy_n(node->lanes.begin(), node->type->vector_size, lanes.selectors);
    Node* vector = operand(node, 0);
    return cmpbe_build_swizzle(b_, cmpbep_type_with_lanes(vector->type, node->type->vector_size), lanes, vector);
  }
  const essl_node* index = node->is_index() ? node->child(1) : nullptr;
  // A whole that is no aggregate is a vector here, and this branch relies on the access being an
  // index, since `index` is null for a member.
  if (!whole->type->is_aggregate()) {
    Node* vector = operand(node, 0);
    // A constant index picks its lane directly. Otherwise the lane is extracted at run time, with
    // the index brought to the width of the vector's lanes.
    if (index->is_constant()) return b_.lane(vector, index->constant_int());
    return b_.node(CMPBE_OP_EXTRACT, cmpbep_type_with_lanes(vector->type, 1),
                   {vector, b_.resize(operand(node, 1), vector->type.size)});
  }
  // Of a variable only the part is read.
  if (_essl_node_find_root_symbol(*node)) return _essl_lir_load_variable(place_of(node));
  // No variable lies at the root, as with the result of a call, so the whole has to be evaluated
  // first.
  Value parts = _essl_lir_expr(whole);
  if (!index || index->is_constant()) return parts.parts[index ? index->constant_int() : node->member];
  // The parts of a value are separate nodes, which a run-time index cannot choose between. The
  // value is stored in a temporary, where the index becomes an address, and the one part is loaded
  // back.
  Place spilled = temporary(*whole->type);
  store(spilled, parts);
  return _essl_lir_load_variable(part(spilled, 0, index_operand(index)));
}

Node* essl_lir_translator::unary(const essl_node* node) {
  if (is_step(node->op)) return step(node);
  // The length needs the place of the array and not its contents, so this comes before the operand
  // is evaluated.
  if (node->op == Op::Length) return runtime_length(place_of(node->child(0)));
  Node* argument = operand(node, 0);
  if (node->op == Op::Plus) return argument;
  if (node->op != Op::Negate) return b_.bit_not(argument);
  return b_.op(argument->type.is_float() ? CMPBE_OP_FNEG : CMPBE_OP_INEG, argument);
}

Node* essl_lir_translator::step(const essl_node* node) {
  LValue target = lvalue_of(node->child(0));
  // The old value is read before the store. With i at 5, both i++ and ++i store 6, but the first
  // returns 5 and the second 6.
  Node* before = operand(node, 0);
  bool increments = node->op == Op::PreIncrement || node->op == Op::PostIncrement;
  Node* after = before->type.is_float() ? b_.float_op(increments ? CMPBE_OP_FADD : CMPBE_OP_FSUB, before, 1)
                                        : b_.int_op(increments ? CMPBE_OP_IADD : CMPBE_OP_ISUB, before, 1);
  store(target, after);
  return node->op == Op::PreIncrement || node->op == Op::PreDecrement ? after : before;
}

Node* essl_lir_translator::binary(const essl_node* node) {
  const essl_type& operands = *node->child(0)->type;
  lir::Size size = type_of(node).size;
  // Each operand is widened by its own signedness, since the two may differ in a shift such as int
  // << uint.
  Node* left = b_.resize(operand(node, 0), size, !operands.is_unsigned);
  Node* right = b_.resize(operand(node, 1), size, !node->child(1)->type->is_unsigned);
  // The left operand alone picks the column, so int >> uint stays an arithmetic shift. Booleans
  // use the unsigned column.
  auto column = static_cast<size_t>(operands.is(TypeKind::Bool) ? lir::DataClass::Unsigned : data_class_of(operands));
  for (const BinaryOperator& row : kBinaryOperators) {
    if (row.op == node->op) return b_.op(row.opcodes[column], left, right);
  }
  for (const Comparison& row : kComparisons) {
    if (row.op == node->op) return b_.compare(row.conditions[column], left, right);
  }
  QUOR_UNREACHABLE("an operator that the front-end should have lowered");
}

// ?:, && and ||. Each way stores its value in a temporary.
Value essl_lir_translator::choose(const essl_node* node) {
  bool is_select = node->is(NodeKind::Select);
  std::optional<Place> result;
  // The ways meet through memory: both store to this place and the join loads it. A void ?: has
  // nothing to store and gets no temporary.
  if (!node->type->is(TypeKind::Void)) result = temporary(*node->type);
  lir::Block* ways[] = {b_.new_block(), b_.new_block()};
  lir::Block* join = b_.new_block();
  // ways[0] is taken when the condition holds. That order matches child(1) for ?: and the constant
  // true for && and ||, where the node itself is the condition.
  _essl_lir_condition(is_select ? node->child(0) : node, ways[0], ways[1]);
  for (size_t way = 0; way < std::size(ways); ++way) {
    b_ = ways[way];
    Value chosen =
        is_select ? _essl_lir_expr(node->child(1 + way)) : cmpbep_const_bool_splat(b_, type_of(node), way == 0);
    if (result) store(*result, chosen);
    // Evaluating the way may have moved b_ to another block, as a nested ?: does, so the jump
    // leaves from where b_ stands now and not from ways[way].
    b_.jump(join);
  }
  b_ = join;
  return result ? _essl_lir_load_variable(*result) : Value();
}

// Arguments are copied in from left to right, and out again after the call.
Value essl_lir_translator::call(const essl_node* node) {
  const essl_symbol& callee = *node->symbol;
  std::vector<Node*> addresses;
  std::vector<std::pair<LValue, Place>> results;
  // The callee receives an address for each parameter, in order, and works on temporaries rather
  // than on the caller's variables.
  for (size_t index = 0; index < node->children.size(); ++index) {
    const essl_member& parameter = callee.parameters[index];
    Place slot = temporary(*parameter.type);
    // The target of an out parameter is resolved at its argument's turn, so an index in it is not
    // affected by later arguments or by the callee. An inout parameter passes both tests; a plain
    // out slot is left unwritten.
    if (parameter.qualifiers.direction.has(Direction::Out)) results.emplace_back(lvalue_of(node->child(index)), slot);
    if (parameter.qualifiers.direction.has(Direction::In)) _essl_lir_assign({slot}, node->child(index));
    addresses.push_back(slot.slot);
  }
  Node* invocation = b_.call(functions_.at(&callee), addresses);
  Node* returned = callee.type->is(TypeKind::Void) ? nullptr : cmpbe_build_opcode63(b_, invocation);
  // Results are copied in parameter order, so if one variable is passed to two out parameters the
  // later one wins.
  for (const auto& [target, slot] : results) copy(target, slot);
  return returned;
}

// To the scalar type of `to`, lane by lane. A float result is rounded to nearest, an integer one toward zero.
Node* essl_lir_translator::convert(Node* value, const essl_type& from, const essl_type& to) {
  lir::Type source = value->type;
  // The lane count comes from the value, so callers may pass a vector type or its scalar as `to`.
  lir::Type target = cmpbep_type_with_lanes(cmpbep_lir_type_from_essl_type(to), source.lanes);
  // Between int and uint the kind is the same and the bits are kept; at most the width changes.
  if (source.kind == target.kind) return b_.resize(value, target.size, !from.is_unsigned);
  lir::Opcode from_float = target.is_bool() ? CMPBE_OP_F2B : to.is_unsigned ? CMPBE_OP_F2U : CMPBE_OP_F2S;
  // Reached with differing kinds and no float on either side, so one of the two is a boolean.
  lir::Opcode from_other = target.is_bool() ? CMPBE_OP_I2B : CMPBE_OP_B2I;
  lir::Opcode to_float = source.is_bool() ? CMPBE_OP_B2F : from.is_unsigned ? CMPBE_OP_U2F : CMPBE_OP_S2F;
  lir::Opcode op = target.is_float() ? to_float : source.is_float() ? from_float : from_other;
  lir::Rounding rounding = target.is_float() ? lir::Rounding::Nearest : lir::Rounding::TowardZero;
  return cmpbe_build1_with_imm(b_, op, target, cmpbe_conversion_immediate(op, rounding), value);
}

// The first `count` components of the arguments, converted, in pieces that end wherever a vector of the result does.
std::vector<Node*> essl_lir_translator::gather_components(const essl_node* constructor, size_t count) {
  const essl_type& result = constructor->type->_essl_type_get_innermost();
  std::vector<Node*> pieces;
  size_t gathered = 0;
  for (const essl_node* argument : constructor->children) {
    // Evaluated before the count is checked, so an argument whose components are no longer needed
    // still has its side effects.
    Value given = _essl_lir_expr(argument);
    // A matrix has no node of its own; its columns are walked in order.
    for (const Value& vector : given.node ? std::span(&given, 1) : given.parts) {
      for (unsigned first = 0; first < vector.node->type.lanes && gathered < count;) {
        // A piece ends with its source vector or with the result's, whichever is first. For
        // vec4(vec2, vec3) the pieces are min(2, 4 - 0) = 2 and min(3, 4 - 2) = 2 lanes, and the
        // last component of the vec3 is unused.
        unsigned lanes =
            std::min<unsigned>(vector.node->type.lanes - first, result.vector_size - gathered % result.vector_size);
        Node* piece = vector.node;
        if (lanes < piece->type.lanes)
          piece = cmpbe_build_swizzle(b_, cmpbep_type_with_lanes(piece->type, lanes),
                                      cmpbep_lanes_sequence(first, lanes), piece);
        pieces.push_back(convert(piece, argument->type->_essl_type_get_innermost(), result));
        first += lanes;
        gathered += lanes;
      }
    }
  }
  return pieces;
}

Value essl_lir_translator::construct(const essl_node* node) {
  const essl_type& type = *node->type;
  // A matrix is an aggregate as well, so it has to be caught before the next test, which expects
  // one argument per part.
  if (type.is_matrix()) return construct_matrix(node);
  if (type.is_aggregate()) return aggregate(type, [&](uint32_t index) { return _essl_lir_expr(node->child(index)); });
  std::vector<Node*> pieces = gather_components(node, type.vector_size);
  // A single piece is either a scalar, which vec3(1.0) spreads over three lanes, or a vector that
  // already has the full width.
  return pieces.size() == 1 ? b_.resize_lanes(pieces[0], type.vector_size) : b_.vector(pieces);
}

Value essl_lir_translator::construct_matrix(const essl_node* node) {
  const essl_type& type = *node->type;
  const essl_type& first = *node->child(0)->type;
  lir::Type scalar = cmpbep_type_with_lanes(cmpbep_lir_type_from_essl_type(*type.element), 1);
  // One scalar or one matrix fills by position. A lone vector, as in mat2(vec4), supplies
  // components in sequence and goes to the general case below.
  if (node->children.size() == 1 && !first.is_vector()) {
    Value source = _essl_lir_expr(node->child(0));
    // With a scalar source this value goes on the diagonal. With a matrix source it fills the
    // diagonal outside the copied part, as in an identity matrix.
    Node* diagonal = first.is_matrix() ? cmpbep_const_float(b_, scalar, 1) : convert(source.node, first, *type.element);
    return aggregate(type, [&](uint32_t column) {
      std::vector<Node*> pieces;
      // The number of rows copied from the source. A scalar has no parts, so it copies none:
      // mat2(5.0) becomes (5, 0), (0, 5). For mat3 of a mat2, columns 0 and 1 copy two rows and
      // add a 0, and column 2 is (0, 0, 1).
      unsigned row = column < source.parts.size()
                         ? std::min(first._essl_type_get_matrix_rows(), type._essl_type_get_matrix_rows())
                         : 0;
      if (row) pieces.push_back(b_.resize(b_.take_lanes(source.parts[column].node, row), scalar.size));
      for (; row < type._essl_type_get_matrix_rows(); ++row)
        pieces.push_back(row == column ? diagonal : cmpbep_const_zero(b_, scalar));
      return b_.vector(pieces);
    });
  }
  std::vector<Node*> pieces = gather_components(node, _essl_type_component_count(type));
  // `next` carries over from one column to the next, so the columns must be built once each and in
  // order.
  return aggregate(type, [&, next = pieces.begin()](uint32_t) mutable {
    auto start = next;
    // Pieces are taken until the column is full. They add up exactly because gather_components
    // cuts at column ends: mat2(vec3, float) gives pieces of 2, 1 and 1 lanes, the first for
    // column 0 and the other two for column 1.
    for (unsigned rows = 0; rows < type._essl_type_get_matrix_rows(); ++next) rows += (*next)->type.lanes;
    return b_.vector({start, next});
  });
}

}  // namespace quor::irgen
