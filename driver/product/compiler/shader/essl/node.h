// The syntax tree. After lowering an expression may have several parents; it is then evaluated once.
#pragma once

#include <bit>
#include <initializer_list>

#include "compiler/shader/essl/symbol.h"

namespace quor::essl {

// One component of a constant: a float as a double that its type can hold, an integer extended to 64 bits as its
// signedness says, a bool as 0 or 1.
struct essl_value {
  uint64_t bits = 0;

  static essl_value from_double(double value) { return {std::bit_cast<uint64_t>(value)}; }
  static essl_value from_int(int64_t value) { return {static_cast<uint64_t>(value)}; }
  double as_double() const { return std::bit_cast<double>(bits); }
  int64_t as_int() const { return static_cast<int64_t>(bits); }
};

// Of a bool component.
inline bool _essl_value_is_true(essl_value value) { return value.bits != 0; }

// The children of each kind are in the comments; those in brackets may be null.
enum class NodeKind : uint8_t {
  Unary,   // operand
  Binary,  // left, right
  Assign,  // target, value
  Select,  // condition, then, else
  Variable,
  Constant,     // Of any type: its values are the components in order.
  Call,         // arguments
  BuiltinCall,  // arguments
  Constructor,  // arguments
  Conversion,   // operand, of another precision class

  Continue,
  Break,
  Discard,
  Return,       // [value]
  If,           // condition, then, [else]
  While,        // condition, body
  Do,           // body, condition
  For,          // [init], condition, [increment], body
  GuardedLoop,  // [init], condition on entry, body, [increment], condition at the bottom
  Switch,       // selector, body
  Case,         // label, statements
  Default,      // statements
  Block,        // statements
  List,         // The declarations of one statement: a block without a scope.

  Declaration,       // [initializer]
  Function,          // [body]
  StructDefinition,  // Without a variable.
  DefaultPrecision,
  InputLayout,
  OutputLayout,
  Unit,  // external declarations
};

inline constexpr unsigned kMaxVectorSize = 4;
using SwizzleLanes = std::array<uint8_t, kMaxVectorSize>;

struct essl_node {
  essl_node(essl_mempool& arena, NodeKind kind, int32_t position)
      : kind(kind), source_position(position), children(arena) {}

  NodeKind kind;
  Op op = Op::None;
  Precision precision = Precision::None;
  SwizzleLanes lanes{};  // The component that each lane of a swizzle takes.
  uint32_t member = 0;   // The index of the selected member.
  uint32_t height = 1;   // Of the expression as it was parsed.
  int32_t source_position;
  const essl_type* type = nullptr;
  essl_symbol* symbol = nullptr;  // Also of a constant that stands for a const variable.
  std::string_view field;
  std::span<const essl_value> values;
  const essl_stage_layout* layout = nullptr;
  ArenaVector<essl_node*> children;

  essl_node* child(size_t index) const { return children[index]; }
  bool is(NodeKind other) const { return kind == other; }
  bool is_expression() const { return kind < NodeKind::Continue; }
  bool is_constant() const { return is(NodeKind::Constant); }
  bool is_unary(Op other) const { return is(NodeKind::Unary) && op == other; }
  bool is_index() const { return is(NodeKind::Binary) && op == Op::Index; }
  // It names a part of its first child.
  bool is_access() const { return is_index() || is_unary(Op::Member) || is_unary(Op::Swizzle); }
  int64_t constant_int() const { return values[0].as_int(); }
};

// The variable that a chain of member selections, indices and swizzles starts from, or null.
essl_symbol* _essl_node_root_symbol(const essl_node& node);

// Calls `visit` on a node and then on everything beneath it.
template <typename Visitor>
void for_each_node(essl_node* node, Visitor&& visit) {
  if (!node) return;
  visit(*node);
  for (essl_node* child : node->children) for_each_node(child, visit);
}

// Makes nodes in an arena. All but `node` give typed expressions at the position of their first operand.
class NodeBuilder {
 public:
  explicit NodeBuilder(essl_mempool& arena) : arena_(arena) {}

  essl_node* node(NodeKind kind, int32_t position, std::initializer_list<essl_node*> children = {});
  essl_node* operation(NodeKind kind, Op op, const essl_type* type, std::initializer_list<essl_node*> operands);
  essl_node* binary(Op op, const essl_type* type, essl_node* left, essl_node* right) {
    return operation(NodeKind::Binary, op, type, {left, right});
  }
  essl_node* builtin(Op op, const essl_type* type, std::initializer_list<essl_node*> arguments) {
    return operation(NodeKind::BuiltinCall, op, type, arguments);
  }
  essl_node* assign(essl_node* target, essl_node* value) {
    return operation(NodeKind::Assign, Op::None, target->type, {target, value});
  }
  essl_node* variable(essl_symbol* symbol, int32_t position = 0);
  essl_node* constant(const essl_type* type, std::span<const essl_value> values, int32_t position);
  essl_node* scalar_constant(const essl_type* type, essl_value value, int32_t position = 0);
  essl_node* int_constant(int64_t value, int32_t position = 0);
  // An element, column or member.
  essl_node* part(essl_node* aggregate, uint32_t index);
  // One component of a scalar or vector, `count` times.
  essl_node* splat(essl_node* vector, uint8_t component, unsigned count);

  essl_node* clone_tree(const essl_node* node);

 private:
  essl_mempool& arena_;
};

}  // namespace quor::essl
