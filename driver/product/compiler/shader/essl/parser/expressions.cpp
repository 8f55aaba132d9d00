// Parses expressions, the binary operators by precedence from one table.
#include <algorithm>

#include "compiler/shader/essl/parser/parser.h"
#include "compiler/shader/essl/preprocessor/literals.h"
#include "cutils/scoped_value.h"

namespace quor::essl {
namespace {

using enum TokenKind;

// A chain such as a + b + c ... costs the parser no recursion, but all later phases do.
constexpr uint32_t kMaxExpressionHeight = 4 * kMaxNesting;

// Precedence is read only from the binary table, where a higher number binds tighter; the other
// tables leave it at 0.
struct Operator {
  TokenKind token;
  Op op;
  int precedence = 0;
};

// The weakest level must stay at 1, where parse_conditional() enters; a row with 0 would end the
// loop in parse_binary() instead of being taken.
constexpr Operator kBinaryOperators[] = {
    {Star, Op::Multiply, 11},
    {Slash, Op::Divide, 11},
    {Percent, Op::Remainder, 11},
    {Plus, Op::Add, 10},
    {Minus, Op::Subtract, 10},
    {ShiftLeft, Op::ShiftLeft, 9},
    {ShiftRight, Op::ShiftRight, 9},
    {Less, Op::Less, 8},
    {Greater, Op::Greater, 8},
    {LessEqual, Op::LessEqual, 8},
    {GreaterEqual, Op::GreaterEqual, 8},
    {EqualEqual, Op::AllEqual, 7},
    {NotEqual, Op::AnyNotEqual, 7},
    {Ampersand, Op::BitAnd, 6},
    {Caret, Op::BitXor, 5},
    {Bar, Op::BitOr, 4},
    {AndAnd, Op::LogicalAnd, 3},
    {XorXor, Op::LogicalXor, 2},
    {OrOr, Op::LogicalOr, 1},
};

constexpr Operator kAssignmentOperators[] = {
    {Assign, Op::None},
    {PlusAssign, Op::Add},
    {MinusAssign, Op::Subtract},
    {StarAssign, Op::Multiply},
    {SlashAssign, Op::Divide},
    {PercentAssign, Op::Remainder},
    {ShiftLeftAssign, Op::ShiftLeft},
    {ShiftRightAssign, Op::ShiftRight},
    {AndAssign, Op::BitAnd},
    {OrAssign, Op::BitOr},
    {XorAssign, Op::BitXor},
};

constexpr Operator kPrefixOperators[] = {{Minus, Op::Negate},
                                         {Plus, Op::Plus},
                                         {Bang, Op::Not},
                                         {Tilde, Op::Complement},
                                         {PlusPlus, Op::PreIncrement},
                                         {MinusMinus, Op::PreDecrement}};

const Operator* find_operator(std::span<const Operator> table, const Token& token) {
  auto found = std::ranges::find(table, token.kind, &Operator::token);
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

// Looks one level down, so the children must be attached and have their final heights. In a + b +
// c the node for a + b is one higher than its taller operand and the outer node one higher again,
// although the parser looped rather than recursed.
void essl_parser::check_height(essl_node* node) const {
  for (const essl_node* child : node->children) node->height = std::max(node->height, child->height + 1);
  NestingGuard::check(node->height, report_, position(), kMaxExpressionHeight);
}

// Places a new expression at the token that made it.
essl_node* essl_parser::expression(essl_node* node, int32_t position) const {
  _essl_node_set_source_position(node, position);
  check_height(node);
  return node;
}

// Groups to the left: a, b, c becomes ((a, b), c). The commas between arguments do not come
// through here, since parse_arguments() calls parse_assignment() directly.
essl_node* essl_parser::_essl_parse_expression() {
  essl_node* left = parse_assignment();
  while (at(Comma)) {
    int32_t comma = advance().position;
    left = expression(_essl_node_new_binary(arena_, left, Op::Comma, parse_assignment()), comma);
  }
  return left;
}

// Groups to the right by calling itself for the value: a = b += c becomes a = (b += c). Whether
// the target can be assigned to is not examined here. Brackets, parentheses, arguments and the
// branches of ?: lead back through this method, so its guard bounds their recursion too.
essl_node* essl_parser::parse_assignment() {
  NestingGuard nesting(depth_, report_, position());
  essl_node* target = parse_conditional();
  const Operator* assignment = find_operator(kAssignmentOperators, _essl_peek_token());
  if (!assignment) return target;
  int32_t sign = advance().position;
  return expression(_essl_node_new_assign(arena_, target, assignment->op, parse_assignment()), sign);
}

essl_node* essl_parser::parse_conditional() {
  essl_node* condition = parse_binary(1);
  if (!at(Question)) return condition;
  int32_t question = advance().position;
  // Set after the condition is parsed, so that check_patch_barrier() objects to a barrier() in
  // either branch but not, on this account, to one in the condition.
  ScopedValue in_selection(context_.in_selection, true);
  essl_node* when_true = _essl_parse_expression();
  if (!accept(Colon)) report_.reject(ErrorCode::L0001, question, "No matching '%s'", ":");
  return expression(_essl_node_new_select(arena_, condition, when_true, parse_assignment()), question);
}

// Takes operators of level weakest or tighter and leaves the rest to the caller. For 1 - 2 - 3 * 4
// the right side of the first minus is parsed at level 11, which stops at the second minus (10)
// and yields 2. The loop then takes the second minus, whose right side accepts * (11), giving (1 -
// 2) - (3 * 4).
essl_node* essl_parser::parse_binary(int weakest) {
  essl_node* left = parse_unary();
  for (;;) {
    const Operator* binary = find_operator(kBinaryOperators, _essl_peek_token());
    if (!binary || binary->precedence < weakest) return left;
    int32_t sign = advance().position;
    // One level above its own makes equal operators group to the left; the same level would turn a
    // - b - c into a - (b - c).
    left = expression(_essl_node_new_binary(arena_, left, binary->op, parse_binary(binary->precedence + 1)), sign);
  }
}

// Prefix signs bind tighter than binary operators but looser than postfix ones: -a[0] negates the
// element, and -a * b multiplies the negated a. A run of signs recurses without passing through
// parse_assignment(), hence the guard of its own.
essl_node* essl_parser::parse_unary() {
  const Operator* prefix = find_operator(kPrefixOperators, _essl_peek_token());
  if (!prefix) return parse_postfix(parse_primary());
  NestingGuard nesting(depth_, report_, position());
  int32_t sign = advance().position;
  return expression(_essl_node_new_unary(arena_, prefix->op, parse_unary()), sign);
}

essl_node* essl_parser::parse_postfix(essl_node* operand) {
  for (;;) {
    int32_t start = position();
    if (accept(LeftBracket)) {
      operand = expression(_essl_node_new_binary(arena_, operand, Op::Index, _essl_parse_expression()), start);
      if (!accept(RightBracket)) reject(ErrorCode::L0001, "No matching '%s'", "]");
    } else if (accept(Dot)) {
      std::string_view field = expect(Identifier).text;
      // Without a following '(' the word length is an ordinary field name, which lets a structure
      // have a member called that.
      bool is_method = field == "length" && at(LeftParen);
      operand = expression(_essl_node_new_unary(arena_, is_method ? Op::Length : Op::Field, operand), start);
      operand->field = field;
      if (is_method) parse_arguments(operand);
    } else if (at(PlusPlus) || at(MinusMinus)) {
      Op step = advance().is(PlusPlus) ? Op::PostIncrement : Op::PostDecrement;
      operand = expression(_essl_node_new_unary(arena_, step, operand), start);
    } else if (at(Reserved)) {
      // This branch consumes nothing, so the loop relies on the call not returning.
      reject_reserved();
    } else {
      return operand;
    }
  }
}

essl_node* essl_parser::parse_primary() {
  const TokenKind kind = _essl_peek_token().kind;
  if (_essl_token_is_literal(kind)) return parse_literal();
  // Comes before the test for a call, because a constructor also looks like a name followed by
  // '('.
  if (at_type_name()) return parse_constructor();
  if (_essl_token_pair_is_call(kind, _essl_peek_token(1).kind)) return parse_call();
  if (at(Identifier)) return parse_name();
  if (at(LeftBrace)) reject_expected(";");
  if (!accept(LeftParen))
    reject(ErrorCode::L0001, "Expected literal or '(', got '%s'", _essl_token_name(_essl_peek_token()));
  essl_node* inner = _essl_parse_expression();
  if (!accept(RightParen)) reject(ErrorCode::L0001, "No matching '%s'", ")");
  return inner;
}

essl_node* essl_parser::parse_literal() {
  const Token& token = advance();
  if (token.is(True) || token.is(False)) {
    return new_scalar_constant(arena_, types_.bool_type(), {token.is(True)}, token.position);
  }
  if (token.is(FloatLiteral)) {
    std::optional<float> value = _essl_parse_float_literal(compilation_, ErrorCode::L0001, token);
    if (!value) throw Rejected{};
    return new_scalar_constant(arena_, types_.float_type(), essl_value::from_double(*value), token.position);
  }
  std::optional<uint32_t> bits = _essl_parse_int_literal(compilation_, ErrorCode::L0001, token);
  if (!bits) throw Rejected{};
  if (token.is(UintLiteral)) return new_scalar_constant(arena_, types_.uint_type(), {*bits}, token.position);
  // The literal is read as 32 unsigned bits and then reinterpreted, so 0xFFFFFFFF becomes -1. A
  // minus sign is not part of the literal: it arrives as a prefix operator.
  return new_int_constant(arena_, static_cast<int32_t>(*bits), token.position);
}

essl_node* essl_parser::parse_name() {
  constexpr const char* kReferred = "Extension '%s' used, variable '%s' referred";
  const Token& name = advance();
  essl_symbol* symbol = lookup(name.text);
  // A declared symbol wins over a built-in constant of the same name. The constant is consulted
  // only when the lookup fails, and then becomes a plain constant node without a symbol.
  if (const auto* constant = symbol ? nullptr : compilation_.builtin_constants.find(name.text)) {
    report_._essl_extension_warn_used(constant->extension, name.position, kReferred, name.text);
    return new_scalar_constant(arena_, constant->type, essl_value::from_int(constant->value), name.position);
  }
  if (!symbol) report_.reject(ErrorCode::L0002, name.position, "Undeclared variable '%s'", name.text);
  if (!symbol->is_variable()) {
    report_.reject(ErrorCode::L0001, name.position, "Symbol '%s' can't be referenced as a variable", name.text);
  }
  report_._essl_extension_warn_used(symbol->extension, name.position, kReferred, name.text);
  // Read when gl_PerVertex is redeclared: a built-in that has been referred to may no longer
  // change.
  symbol->used = true;
  return _essl_node_set_source_position(_essl_node_new_variable_ref(arena_, symbol), name.position);
}

void essl_parser::check_patch_barrier() const {
  if (!function_ || function_->name != "main")
    reject(ErrorCode::S0001, "barrier() call from a function that is not 'main'");
  if (returned_in_main_) reject(ErrorCode::S0001, "barrier() call after a return statement");
  if (context_.in_selection) reject(ErrorCode::S0001, "barrier() used as operand in a selection operation");
  if (context_.in_control_flow) reject(ErrorCode::S0001, "barrier() call within control flow");
}

essl_node* essl_parser::parse_call() {
  const Token& name = advance();
  essl_symbol* function = lookup(name.text);
  if (!function) reject(ErrorCode::L0002, "No matching function for call to '%s'", name.text);
  if (!function->is_function()) reject(ErrorCode::S0001, "'%s' is not a function", name.text);
  if (function->operation == Op::Barrier && compilation_.is_stage(ShaderKind::TessControl)) check_patch_barrier();
  // Positioned without expression(), since the height means nothing until parse_arguments() has
  // attached the arguments and checks it there.
  essl_node* call = _essl_node_set_source_position(_essl_node_new_call(arena_, function), name.position);
  return parse_arguments(call);
}

essl_node* essl_parser::parse_constructor() {
  const Token& name = _essl_peek_token();
  essl_node* constructor = _essl_node_set_source_position(_essl_node_new_constructor(arena_), name.position);
  const essl_type* type = parse_type_name();
  if (name.is(Identifier) && !at(LeftParen) && !at(LeftBracket)) {
    reject(ErrorCode::S0001, "Type '%s' referred to as a variable", name.text);
  }
  if (type->is_opaque() || type->is(TypeKind::Void) || type->is(TypeKind::AtomicUint)) {
    reject(ErrorCode::L0001, "Expected literal or '(', got '%s'", name.text);
  }
  // In ES 1.00 the bracket is left unread, and the test for '(' below rejects it.
  constructor->type = at(LeftBracket) && !language_.is_es100() ? _essl_parse_array_dimensions(type) : type;
  if (!at(LeftParen))
    reject(ErrorCode::L0001, "Expected token '%s', or '%s' found '%s'", "(", "[", _essl_token_name(_essl_peek_token()));
  return parse_arguments(constructor);
}

essl_node* essl_parser::parse_arguments(essl_node* call) {
  expect(LeftParen);
  // f(void) is the same as f(): the word is skipped and must stand alone, so f(void, 1) is
  // rejected.
  if (_essl_peek_token().text == "void") {
    advance();
    if (!at(RightParen)) reject_expected(")");
  }
  if (!at(RightParen)) {
    do _essl_node_append_child(arena_, call, parse_assignment());
    while (accept(Comma));
  }
  if (!accept(RightParen)) reject(ErrorCode::L0001, "No matching '%s'", ")");
  check_height(call);
  return call;
}

}  // namespace quor::essl
