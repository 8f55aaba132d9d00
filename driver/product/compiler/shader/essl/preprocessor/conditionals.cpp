// Conditional groups, and the constant expressions of #if, #elif and #line.

#include <algorithm>

#include "compiler/shader/essl/preprocessor/literals.h"
#include "compiler/shader/essl/preprocessor/preprocessor.h"

namespace quor::essl {
namespace {

using enum TokenKind;

// Keeps the shift count from 0 to 31: `1 << 33` shifts by 1 and gives 2, and a count of -1 becomes
// 31.
constexpr uint32_t kShiftMask = 31;

// From the weakest binding to the strongest.
constexpr std::array<TokenKind, 4> kOperatorLevels[] = {
    {OrOr},
    {AndAnd},
    {Bar},
    {Caret},
    {Ampersand},
    {EqualEqual, NotEqual},
    {Less, Greater, LessEqual, GreaterEqual},
    {ShiftLeft, ShiftRight},
    {Plus, Minus},
    {Star, Slash, Percent},
};

// 0 for a token that is no binary operator.
size_t precedence_of(const Token& token) {
  // Levels count from 1, so `||` gives 1 and `*` gives 10.
  for (size_t level = 0; level < std::size(kOperatorLevels) && !token.ends_line(); ++level) {
    if (std::ranges::count(kOperatorLevels[level], token.kind)) return level + 1;
  }
  return 0;
}

bool opens_group(std::string_view name) { return name == "if" || name == "ifdef" || name == "ifndef"; }

}  // namespace

// Works in 32 bits. An unknown name or a division by zero only makes a value undefined, which && and || may ignore.
class essl_preprocessor::Evaluator {
 public:
  // The last token ends the line.
  Evaluator(essl_preprocessor& owner, std::span<const essl_pp_token> tokens) : owner_(owner), next_(tokens.data()) {}

  // The values of the expressions that stand side by side; nothing if one is malformed or undefined.
  std::optional<std::vector<int32_t>> run() {
    // `10 2` gives two values, because no operator follows the 10. `10 -2` gives one, 8.
    std::vector<int32_t> values;
    while (!next_->ends_line()) {
      Value value = expression(1);
      // Parentheses that were opened are closed in operand, so one left over here has no partner.
      if (next_->is(RightParen) && !malformed_) fail("No matching left parenthesis found");
      if (malformed_ || !value.defined) return std::nullopt;
      values.push_back(static_cast<int32_t>(value.bits));
    }
    return values;
  }

 private:
  struct Value {
    uint32_t bits = 0;
    bool is_unsigned = false;
    bool defined = true;
  };

  // Without a message the failure is left for the caller to report. The flag stays set and stops
  // the loops in expression and run.
  Value fail(const char* message = nullptr) {
    if (message) owner_.error(message);
    malformed_ = true;
    return {};
  }

  // `weakest` must be at least 1, since 0 would let tokens that are no operators into the loop.
  Value expression(size_t weakest) {
    Value left = operand();
    for (size_t level; !malformed_ && (level = precedence_of(*next_)) >= weakest;) {
      TokenKind op = next_++->kind;
      // Asking for a stronger level on the right makes operators group to the left. In `8 - 4 - 2`
      // the right side stops at the second minus, so the result is 4 - 2 = 2. The right side is
      // parsed even where its value can't matter, so its syntax must be correct.
      left = combine(op, left, expression(level + 1));
    }
    return left;
  }

  Value operand() {
    // Parentheses and unary operators recurse through here, so the depth is guarded.
    NestingGuard nesting(owner_.depth_, owner_.report_, next_->position);
    if (next_->ends_line()) return fail();
    const Token& token = *next_++;
    // Macros are already expanded, so a name that is left has no value. That is not a syntax error
    // and parsing goes on.
    if (token.is(Identifier)) return {.defined = false};
    if (token.is_integer()) {
      std::optional<uint32_t> bits = _essl_parse_int_literal(owner_.compilation_, ErrorCode::P0001, token);
      return bits ? Value{*bits, token.is(UintLiteral)} : fail();
    }
    if (token.is(LeftParen)) {
      Value value = expression(1);
      if (malformed_) return value;
      if (!next_->is(RightParen)) return fail(next_->ends_line() ? "No matching right parenthesis found" : nullptr);
      ++next_;
      return value;
    }
    if (!token.is(Plus) && !token.is(Minus) && !token.is(Bang) && !token.is(Tilde)) return fail();
    // Takes an operand, not an expression, so unary operators bind tighter than binary ones: `-1 +
    // 2` is 1. An undefined value stays undefined.
    Value value = operand();
    // Unsigned arithmetic wraps, so negating the smallest 32-bit number gives the same bits and no
    // overflow.
    if (token.is(Minus)) value.bits = -value.bits;
    if (token.is(Bang)) value.bits = !value.bits;
    if (token.is(Tilde)) value.bits = ~value.bits;
    return value;
  }

  Value combine(TokenKind op, Value left, Value right) {
    // The left side alone can decide. `1 || X` is true for an unknown X, but `X || 1` stays
    // undefined.
    if (left.defined && op == OrOr && left.bits) return {true};
    if (left.defined && op == AndAnd && !left.bits) return {false};
    if (!left.defined || !right.defined || ((op == Slash || op == Percent) && !right.bits)) return {.defined = false};
    // With 64 bits no operation in apply can overflow. 2147483647 + 1 is computed exactly and then
    // cut to 32 bits, and the smallest number divided by -1 does not trap.
    int64_t a = static_cast<int32_t>(left.bits);
    int64_t b = static_cast<int32_t>(right.bits);
    if ((op == ShiftLeft || op == ShiftRight) && b < 0 && !left.is_unsigned) {
      owner_.report_.warning(ErrorCode::P0001, next_->position, "Right operand of shift has negative value");
    }
    // An unsigned left side must be filled with zeros: `0xFFFFFFFFu >> 1` gives 0x7FFFFFFF, where
    // the sign-extended value would give all ones.
    if (op == ShiftRight && left.is_unsigned) a = left.bits;
    return {static_cast<uint32_t>(apply(op, a, b)), left.is_unsigned};
  }

  static int64_t apply(TokenKind op, int64_t a, int64_t b) {
    switch (op) {
      case OrOr: return a || b;
      case AndAnd: return a && b;
      case Bar: return a | b;
      case Caret: return a ^ b;
      case Ampersand: return a & b;
      case EqualEqual: return a == b;
      case NotEqual: return a != b;
      case Less: return a < b;
      case Greater: return a > b;
      case LessEqual: return a <= b;
      case GreaterEqual: return a >= b;
      case ShiftLeft: return a << (b & kShiftMask);
      case ShiftRight: return a >> (b & kShiftMask);
      case Plus: return a + b;
      case Minus: return a - b;
      case Star: return a * b;
      case Slash: return a / b;
      // Percent is the one operator left. One added to kOperatorLevels needs a case above, or it
      // would be computed as a remainder. combine has already ruled out a zero divisor.
      default: return a % b;
    }
  }

  essl_preprocessor& owner_;
  const essl_pp_token* next_;
  bool malformed_ = false;
};

essl_preprocessor::essl_pp_token essl_preprocessor::_essl_preprocessor_defined_operator() {
  // The name is read without expansion, as the question is whether the macro exists, not what it
  // stands for.
  Token operand = _essl_preprocessor_get_token();
  if (operand.is(LeftParen)) {
    operand = _essl_preprocessor_get_token();
    // The end of the line is tested first, so no token is read beyond it.
    if (operand.ends_line() || !_essl_preprocessor_get_token().is(RightParen))
      reject("Illegal use of 'defined' operator");
  }
  if (!operand.is(Identifier)) reject("Identifier required after 'defined' operator");
  return number_token(macros_.contains(operand.text));
}

std::optional<std::vector<int32_t>> essl_preprocessor::_essl_preprocessor_evaluate_expression(bool is_condition) {
  Tokens tokens;
  bool may_short_circuit = false;
  while (!peek().ends_line()) {
    essl_pp_token token = _essl_preprocessor_get_token();
    // Must come before the expansion, which would replace the name that `defined` asks about.
    if (is_condition && token.text == "defined") token = _essl_preprocessor_defined_operator();
    // After an expansion the loop starts over and reads on from the replacement.
    if (_essl_preprocessor_expand_macro(token, Mode::Directive)) continue;
    if (is_condition && (token.text == "true" || token.text == "false")) token = number_token(token.text == "true");
    // Before any `&&` or `||` an unknown name can't be skipped, so `#if X && 1` fails at once. In
    // `#if 0 && X` the name is kept and the Evaluator ignores it, while `#if 1 && X` comes out
    // undefined.
    if (is_condition && token.is(Identifier) && !may_short_circuit) {
      report_.error(language_.is_es100() ? ErrorCode::P0001 : ErrorCode::P0008, stream_->_essl_token_stream_offset(),
                    "Error parsing constant expression, unknown identifier '%s'", token.text);
      return std::nullopt;
    }
    may_short_circuit |= token.is(AndAnd) || token.is(OrOr);
    tokens.push_back(token);
  }
  // The Evaluator has no other bound than this token, and it points into `tokens`, which must
  // outlive it.
  tokens.push_back(peek());
  return Evaluator(*this, tokens).run();
}

// After an error the group is processed.
bool essl_preprocessor::evaluate_condition() {
  std::optional<std::vector<int32_t>> values = _essl_preprocessor_evaluate_expression(true);
  // An empty condition or two values side by side, as in `#if 1 2`, is an error too.
  if (values && values->size() == 1) return values->front() != 0;
  error("Error parsing constant expression");
  return true;
}

bool essl_preprocessor::evaluate_defined(std::string_view directive) {
  std::optional<std::string_view> name = read_macro_name();
  if (!name) return true;
  expect_line_end(ErrorCode::P0001, directive);
  // With the macro undefined, `#ifndef` compares false with false and takes the group.
  return macros_.contains(*name) == (directive == "ifdef");
}

// Runs a conditional directive that stands in processed text. False if the name is that of none.
bool essl_preprocessor::conditional_directive(std::string_view name) {
  if (opens_group(name)) {
    // The group must be on the stack before any skipping, since starts_branch works on its last
    // entry.
    conditionals_.push_back({.taken = name == "if" ? evaluate_condition() : evaluate_defined(name)});
    if (!conditionals_.back().taken) _essl_preprocessor_skip_group();
    return true;
  }
  if (name != "elif" && name != "else" && name != "endif") return false;
  if (conditionals_.empty()) {
    error("#%s directive found outside if-section", name);
  } else if (!starts_branch(name)) {
    _essl_preprocessor_skip_group();
  }
  return true;
}

// Runs an #elif, #else or #endif of the innermost group, and tells whether the text after it is processed.
bool essl_preprocessor::starts_branch(std::string_view name) {
  // An #elif is followed by its condition, so the line can't end there.
  if (name != "elif") expect_line_end(ErrorCode::P0001, name);
  if (name == "endif") {
    conditionals_.pop_back();
    return true;
  }
  Conditional& group = conditionals_.back();
  if (group.seen_else) {
    error("Illegal use of %s", name);
    return true;
  }
  // Set even if an earlier branch was taken, so that a second #else is still noticed.
  group.seen_else = name == "else";
  // The condition of an #elif after a taken branch is not evaluated, so errors in it go
  // unreported.
  if (group.taken) return false;
  group.taken = group.seen_else || evaluate_condition();
  return group.taken;
}

// Skips lines until the innermost group has a branch to process or ends.
void essl_preprocessor::_essl_preprocessor_skip_group() {
  // Reads through `pending_` so that the token comes out of the usual path. One that ends the line
  // stays there for skip_line to find.
  auto next_leniently = [&] {
    pending_.push_back({stream_->read_leniently()});
    return pending_.back().ends_line() ? std::string_view() : _essl_preprocessor_get_token().text;
  };
  // Groups opened inside the skipped text. Their conditions are not evaluated; they are tracked so
  // that their #else and #endif are not taken for those of the outer group.
  std::vector<Conditional> nested;
  for (;;) {
    skip_line();
    // The group stays on the stack here, as no #endif has closed it.
    if (peek().is(EndOfFile)) return;
    // Steps over the end of the line, so that the next token is the first of a new one.
    _essl_preprocessor_get_token();
    if (next_leniently() != "#") continue;
    std::string_view name = next_leniently();
    if (opens_group(name)) nested.push_back({.taken = true});
    if (name != "elif" && name != "else" && name != "endif") continue;

    if (nested.empty()) {
      // An #endif has removed the group by now, and an #elif has had its condition evaluated. In
      // both cases processing resumes on this line.
      if (starts_branch(name)) return;
    } else if (name == "endif") {
      nested.pop_back();
    } else if (std::exchange(nested.back().seen_else, name == "else")) {
      error("Illegal use of %s", name);
    }
  }
}

}  // namespace quor::essl
