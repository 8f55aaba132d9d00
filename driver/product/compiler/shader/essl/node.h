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
  Undefined,    // A scalar whose value does not matter.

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

struct essl_node;

// The children of a node. They start in the slots that follow the node in its own allocation; a list that outgrows
// them moves to a new array in the arena, twice as large (at least kMinGrownCapacity). A copy of the list shares its
// slots. Out of memory, or beyond 2^32 - 1 children, growing throws std::bad_alloc as the arena does.
class NodeChildren {
 public:
  static constexpr uint32_t kMinGrownCapacity = 4;

  NodeChildren(essl_node** slots, uint32_t capacity) : slots_(slots), capacity_(capacity) {}

  essl_node** begin() const { return slots_; }
  essl_node** end() const { return slots_ + count_; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  essl_node*& operator[](size_t index) const { return slots_[index]; }
  essl_node*& back() const { return slots_[count_ - 1]; }

  void push_back(essl_mempool& arena, essl_node* child);
  void assign(essl_mempool& arena, std::span<essl_node* const> children);
  void assign(essl_mempool& arena, std::initializer_list<essl_node*> children) {
    assign(arena, std::span(children.begin(), children.size()));
  }

 private:
  void reserve(essl_mempool& arena, size_t capacity);

  essl_node** slots_;
  uint32_t count_ = 0;
  uint32_t capacity_;
};

struct essl_node {
  essl_node(NodeKind kind, int32_t position, essl_node** slots, uint32_t capacity)
      : kind(kind), source_position(position), children(slots, capacity) {}

  NodeKind kind;
  Op op = Op::None;
  Precision precision = Precision::None;
  SwizzleLanes lanes{};  // The component that each lane of a swizzle takes.
  uint32_t member = 0;   // The index of the selected member.
  uint32_t height = 1;   // Of the expression as it was parsed.
  int32_t source_position;
  const essl_type* type = nullptr;
  essl_symbol* symbol = nullptr;  // Also of a constant that stands for a const variable.
  // Each kind has at most one of these, so they share their place: the tree is walked often enough that its size shows.
  union {
    std::span<const essl_value> values{};  // Of a constant.
    std::string_view field;                // Of a field selection, as parsed.
    const essl_stage_layout* layout;       // Of an input or output layout declaration.
  };
  NodeChildren children;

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

// Whether the value is known while the shader is compiled: a constant, or an array or struct built from such values.
// Constructors of other types from constants are folded to constants; one that is left was not built from them.
bool _essl_node_is_constant_expression(const essl_node* node);

inline bool _essl_node_is_texture_call(const essl_node& node) {
  return node.is(NodeKind::BuiltinCall) && is_texture(node.op);
}

// The variable that a chain of member selections, indices and swizzles starts from, or null.
essl_symbol* _essl_node_find_root_symbol(const essl_node& node);

// Calls `visit` on a node and then on everything beneath it.
template <typename Visitor>
void for_each_node(essl_node* node, Visitor&& visit) {
  if (!node) return;
  visit(*node);
  for (essl_node* child : node->children) for_each_node(child, visit);
}

// The node creators. Each makes a node in `arena` and fills what its arguments name; an expression takes the position
// of its first operand (0 without one). The type is left to the caller but where a creator says otherwise, and so is a
// position that differs. Out of memory, they throw std::bad_alloc as the arena does.
essl_node* _essl_node_new(essl_mempool& arena, NodeKind kind, std::initializer_list<essl_node*> children = {});
essl_node* _essl_node_new_translation_unit(essl_mempool& arena);
essl_node* _essl_node_new_unary(essl_mempool& arena, Op op, essl_node* operand);
essl_node* _essl_node_new_binary(essl_mempool& arena, essl_node* left, Op op, essl_node* right);
// `op` is that of a compound assignment, or None.
essl_node* _essl_node_new_assign(essl_mempool& arena, essl_node* target, Op op, essl_node* value);
essl_node* _essl_node_new_select(essl_mempool& arena, essl_node* condition, essl_node* when_true,
                                 essl_node* when_false);
// Of the constant's type, which the caller sets: one value a component.
essl_node* _essl_node_new_constant(essl_mempool& arena, std::span<const essl_value> values);
// Typed as the symbol.
essl_node* _essl_node_new_variable_ref(essl_mempool& arena, essl_symbol* symbol);
essl_node* _essl_node_new_constructor(essl_mempool& arena, std::initializer_list<essl_node*> arguments = {});
// `function` is the first overload of the name until the checker picks one.
essl_node* _essl_node_new_call(essl_mempool& arena, essl_symbol* function);
essl_node* _essl_node_new_builtin_call(essl_mempool& arena, Op op, std::initializer_list<essl_node*> arguments);
essl_node* _essl_node_new_index(essl_mempool& arena, essl_node* base, essl_node* index, const essl_type* type);
// A change of precision class; `operand` keeps its own type.
essl_node* _essl_node_new_conversion(essl_mempool& arena, essl_node* operand);
// Typed as given.
essl_node* _essl_node_new_undefined(essl_mempool& arena, const essl_type* type);
// `continue`, `break`, `discard`, or `return` with a value or null.
essl_node* _essl_node_new_jump(essl_mempool& arena, NodeKind kind, essl_node* value = nullptr);
essl_node* _essl_node_new_if(essl_mempool& arena, essl_node* condition, essl_node* then_part, essl_node* else_part);
essl_node* _essl_node_new_while(essl_mempool& arena, essl_node* condition, essl_node* body);
essl_node* _essl_node_new_do(essl_mempool& arena, essl_node* body, essl_node* condition);
essl_node* _essl_node_new_for(essl_mempool& arena, essl_node* init, essl_node* condition, essl_node* increment,
                              essl_node* body);
essl_node* _essl_node_new_switch(essl_mempool& arena, essl_node* selector, essl_node* body);
essl_node* _essl_node_new_case(essl_mempool& arena, essl_node* label);
essl_node* _essl_node_new_default(essl_mempool& arena);
essl_node* _essl_node_new_block(essl_mempool& arena);
essl_node* _essl_node_new_declaration(essl_mempool& arena, essl_symbol* symbol, essl_node* initializer);
// Of a prototype, until a body is attached.
essl_node* _essl_node_new_function(essl_mempool& arena, essl_symbol* symbol);
// The caller sets the type whose default it is.
essl_node* _essl_node_new_precision(essl_mempool& arena, Precision precision);
essl_node* _essl_node_new_in_layout(essl_mempool& arena, const essl_stage_layout* layout);
essl_node* _essl_node_new_out_layout(essl_mempool& arena, const essl_stage_layout* layout);

// Returns the node.
inline essl_node* _essl_node_set_source_position(essl_node* node, int32_t position) {
  node->source_position = position;
  return node;
}
// Gives a node that replaces `from` its type and position. Returns the node.
inline essl_node* _essl_node_copy_type(essl_node* node, const essl_node& from) {
  node->type = from.type;
  node->source_position = from.source_position;
  return node;
}
inline essl_node* with_type(essl_node* node, const essl_type* type) {
  node->type = type;
  return node;
}
inline void _essl_node_append_child(essl_mempool& arena, essl_node* node, essl_node* child) {
  node->children.push_back(arena, child);
}

// A copy of one node that shares its children, and of the whole sub-tree beneath it. Either takes null.
essl_node* _essl_node_clone(essl_mempool& arena, const essl_node* node);
essl_node* _essl_node_clone_tree(essl_mempool& arena, const essl_node* node);

// Built from the creators above.
essl_node* new_scalar_constant(essl_mempool& arena, const essl_type* type, essl_value value, int32_t position = 0);
essl_node* new_int_constant(essl_mempool& arena, int64_t value, int32_t position = 0);
// An element, column or member.
essl_node* new_part(essl_mempool& arena, essl_node* aggregate, uint32_t index);
// One component of a scalar or vector, `count` times.
essl_node* new_splat(essl_mempool& arena, essl_node* vector, uint8_t component, unsigned count);

}  // namespace quor::essl
