// Syntax tree nodes: making each kind, and copying them.
#include "compiler/shader/essl/node.h"

#include <algorithm>
#include <new>

namespace quor::essl {

// Builds syntax tree nodes in an arena, and copies them. The makers go through _essl_node_new,
// which lays a node and its child slots in one piece of memory, fills the slots and leaves the
// thin wrappers to add an operator, symbol, layout, values or type. Children sit at fixed places
// for each kind, and a null child stands for a part that is absent. Many makers set no type, so
// their callers must do that. The lookup here follows child 0 through access nodes down to the
// variable they start from, and gives null when they start from something else.
essl_symbol* _essl_node_find_root_symbol(const essl_node& node) {
  const essl_node* root = &node;
  while (root->is_access()) root = root->child(0);
  return root->is(NodeKind::Variable) ? root->symbol : nullptr;
}

// Growing moves the children to a new slot array and leaves the old one to the arena. It never
// shrinks, and slots past count_ hold nothing meaningful.
void NodeChildren::reserve(essl_mempool& arena, size_t capacity) {
  if (capacity <= capacity_) return;
  // The capacity is kept in 32 bits, so a larger one would be cut short by the cast below.
  if (capacity > UINT32_MAX) throw std::bad_alloc();
  auto* slots = static_cast<essl_node**>(arena.allocate(capacity * sizeof(essl_node*)));
  std::copy_n(slots_, count_, slots);
  slots_ = slots;
  capacity_ = static_cast<uint32_t>(capacity);
}

void NodeChildren::push_back(essl_mempool& arena, essl_node* child) {
  // Doubling keeps repeated appends cheap, and the minimum gets a list of capacity zero started.
  // The product is taken as size_t because 2^31 doubled would wrap to 0 in 32 bits.
  if (count_ == capacity_) reserve(arena, std::max<size_t>(kMinGrownCapacity, size_t{capacity_} * 2));
  slots_[count_++] = child;
}

// Replaces all the children. Slots are reused when the new children fit, and null entries are
// copied like the rest.
void NodeChildren::assign(essl_mempool& arena, std::span<essl_node* const> children) {
  reserve(arena, children.size());
  std::ranges::copy(children, slots_);
  count_ = static_cast<uint32_t>(children.size());
}

namespace {

// A node with room for `capacity` children after it, at least one.
essl_node* allocate_node(essl_mempool& arena, NodeKind kind, int32_t position, size_t capacity) {
  // The spare slot lets a node made without children take its first one without a second
  // allocation.
  capacity = std::max<size_t>(capacity, 1);
  if (capacity > UINT32_MAX) throw std::bad_alloc();
  void* memory = arena.allocate(sizeof(essl_node) + capacity * sizeof(essl_node*));
  // The slots start right behind the node, so adding 1 steps over one whole essl_node.
  auto* slots = reinterpret_cast<essl_node**>(static_cast<essl_node*>(memory) + 1);
  return new (memory) essl_node(kind, position, slots, static_cast<uint32_t>(capacity));
}

}  // namespace

essl_node* _essl_node_new(essl_mempool& arena, NodeKind kind, std::initializer_list<essl_node*> children) {
  // A new node takes the position of its first child, so a binary operation is placed at its left
  // operand. With no first child, or a null one as in a for loop without an initializer, the
  // position is 0 until the caller sets it.
  int32_t position = children.size() && *children.begin() ? (*children.begin())->source_position : 0;
  essl_node* result = allocate_node(arena, kind, position, children.size());
  result->children.assign(arena, children);
  return result;
}

namespace {

essl_node* new_operation(essl_mempool& arena, NodeKind kind, Op op, std::initializer_list<essl_node*> operands) {
  essl_node* result = _essl_node_new(arena, kind, operands);
  result->op = op;
  return result;
}

essl_node* new_with_symbol(essl_mempool& arena, NodeKind kind, essl_symbol* symbol,
                           std::initializer_list<essl_node*> children = {}) {
  essl_node* result = _essl_node_new(arena, kind, children);
  result->symbol = symbol;
  return result;
}

essl_node* new_with_layout(essl_mempool& arena, NodeKind kind, const essl_stage_layout* layout) {
  essl_node* result = _essl_node_new(arena, kind);
  result->layout = layout;
  return result;
}

}  // namespace

essl_node* _essl_node_new_translation_unit(essl_mempool& arena) { return _essl_node_new(arena, NodeKind::Unit); }

essl_node* _essl_node_new_unary(essl_mempool& arena, Op op, essl_node* operand) {
  return new_operation(arena, NodeKind::Unary, op, {operand});
}

essl_node* _essl_node_new_binary(essl_mempool& arena, essl_node* left, Op op, essl_node* right) {
  return new_operation(arena, NodeKind::Binary, op, {left, right});
}

essl_node* _essl_node_new_assign(essl_mempool& arena, essl_node* target, Op op, essl_node* value) {
  return new_operation(arena, NodeKind::Assign, op, {target, value});
}

essl_node* _essl_node_new_select(essl_mempool& arena, essl_node* condition, essl_node* when_true,
                                 essl_node* when_false) {
  return _essl_node_new(arena, NodeKind::Select, {condition, when_true, when_false});
}

essl_node* _essl_node_new_constant(essl_mempool& arena, std::span<const essl_value> values) {
  essl_node* result = _essl_node_new(arena, NodeKind::Constant);
  result->values = values;
  return result;
}

essl_node* _essl_node_new_variable_ref(essl_mempool& arena, essl_symbol* symbol) {
  // The type is read from the symbol now, so the symbol must be non-null and have its type
  // already.
  return with_type(new_with_symbol(arena, NodeKind::Variable, symbol), symbol->type);
}

essl_node* _essl_node_new_constructor(essl_mempool& arena, std::initializer_list<essl_node*> arguments) {
  return _essl_node_new(arena, NodeKind::Constructor, arguments);
}

// The callee is held as the symbol, not as a child. The call starts without arguments, which the
// caller appends.
essl_node* _essl_node_new_call(essl_mempool& arena, essl_symbol* function) {
  return new_with_symbol(arena, NodeKind::Call, function);
}

essl_node* _essl_node_new_builtin_call(essl_mempool& arena, Op op, std::initializer_list<essl_node*> arguments) {
  return new_operation(arena, NodeKind::BuiltinCall, op, arguments);
}

essl_node* _essl_node_new_index(essl_mempool& arena, essl_node* base, essl_node* index, const essl_type* type) {
  // Indexing is a Binary node with the base as child 0 and the index as child 1. The caller works
  // out the type of the selected part.
  return with_type(_essl_node_new_binary(arena, base, Op::Index, index), type);
}

essl_node* _essl_node_new_conversion(essl_mempool& arena, essl_node* operand) {
  return _essl_node_new(arena, NodeKind::Conversion, {operand});
}

essl_node* _essl_node_new_undefined(essl_mempool& arena, const essl_type* type) {
  return with_type(_essl_node_new(arena, NodeKind::Undefined), type);
}

essl_node* _essl_node_new_jump(essl_mempool& arena, NodeKind kind, essl_node* value) {
  // A return has one child even without a value, and then it is null. The other jumps ignore the
  // value and have no children.
  if (kind == NodeKind::Return) return _essl_node_new(arena, kind, {value});
  return _essl_node_new(arena, kind);
}

essl_node* _essl_node_new_if(essl_mempool& arena, essl_node* condition, essl_node* then_part, essl_node* else_part) {
  // The else part is stored even when null, so child 2 can be read on every If node.
  return _essl_node_new(arena, NodeKind::If, {condition, then_part, else_part});
}

essl_node* _essl_node_new_while(essl_mempool& arena, essl_node* condition, essl_node* body) {
  return _essl_node_new(arena, NodeKind::While, {condition, body});
}

essl_node* _essl_node_new_do(essl_mempool& arena, essl_node* body, essl_node* condition) {
  // The body is child 0 and the condition child 1, the reverse of a while loop.
  return _essl_node_new(arena, NodeKind::Do, {body, condition});
}

essl_node* _essl_node_new_for(essl_mempool& arena, essl_node* init, essl_node* condition, essl_node* increment,
                              essl_node* body) {
  return _essl_node_new(arena, NodeKind::For, {init, condition, increment, body});
}

essl_node* _essl_node_new_switch(essl_mempool& arena, essl_node* selector, essl_node* body) {
  return _essl_node_new(arena, NodeKind::Switch, {selector, body});
}

essl_node* _essl_node_new_case(essl_mempool& arena, essl_node* label) {
  return _essl_node_new(arena, NodeKind::Case, {label});
}

essl_node* _essl_node_new_default(essl_mempool& arena) { return _essl_node_new(arena, NodeKind::Default); }

essl_node* _essl_node_new_block(essl_mempool& arena) { return _essl_node_new(arena, NodeKind::Block); }

essl_node* _essl_node_new_declaration(essl_mempool& arena, essl_symbol* symbol, essl_node* initializer) {
  return new_with_symbol(arena, NodeKind::Declaration, symbol, {initializer});
}

essl_node* _essl_node_new_function(essl_mempool& arena, essl_symbol* symbol) {
  // The null child makes child 0 exist from the start, so it can be set in place later.
  return new_with_symbol(arena, NodeKind::Function, symbol, {nullptr});
}

essl_node* _essl_node_new_precision(essl_mempool& arena, Precision precision) {
  essl_node* result = _essl_node_new(arena, NodeKind::DefaultPrecision);
  result->precision = precision;
  return result;
}

essl_node* _essl_node_new_in_layout(essl_mempool& arena, const essl_stage_layout* layout) {
  return new_with_layout(arena, NodeKind::InputLayout, layout);
}

essl_node* _essl_node_new_out_layout(essl_mempool& arena, const essl_stage_layout* layout) {
  return new_with_layout(arena, NodeKind::OutputLayout, layout);
}

// Copies one node only: the copy has its own slot array, but the slots point to the same children
// as the original's.
essl_node* _essl_node_clone(essl_mempool& arena, const essl_node* node) {
  if (!node) return nullptr;
  essl_node* result = allocate_node(arena, node->kind, node->source_position, node->children.size());
  // The assignment below overwrites the children field too. Without saving and restoring it, both
  // nodes would use one slot array, and changing a child of one would change the other.
  NodeChildren own = result->children;
  *result = *node;
  result->children = own;
  // The restored list is empty but has room for all the children, so this allocates nothing.
  result->children.assign(arena, std::span(node->children.begin(), node->children.end()));
  return result;
}

essl_node* _essl_node_clone_tree(essl_mempool& arena, const essl_node* node) {
  essl_node* result = _essl_node_clone(arena, node);
  if (result) {
    // The slots still point to the original's children here, and each is replaced by its own deep
    // copy. Null children stay null. Symbols, types and constant values remain shared with the
    // original.
    for (essl_node*& child : result->children) child = _essl_node_clone_tree(arena, child);
  }
  return result;
}

essl_node* new_scalar_constant(essl_mempool& arena, const essl_type* type, essl_value value, int32_t position) {
  // The node keeps only a span over its values, so the value must be put in the arena to outlive
  // this call.
  essl_node* result = _essl_node_new_constant(arena, {arena.make<essl_value>(value), 1});
  return _essl_node_set_source_position(with_type(result, type), position);
}

essl_node* new_int_constant(essl_mempool& arena, int64_t value, int32_t position) {
  return new_scalar_constant(arena, essl_type_store::int_type(), essl_value::from_int(value), position);
}

essl_node* new_part(essl_mempool& arena, essl_node* aggregate, uint32_t index) {
  const essl_type* type = aggregate->type->part(index);
  // Arrays and matrices have an element type and are indexed by a constant; the rest are selected
  // by member number. The aggregate becomes a child without being copied, so parts made from one
  // aggregate share it.
  if (aggregate->type->element) return _essl_node_new_index(arena, aggregate, new_int_constant(arena, index), type);
  essl_node* result = with_type(_essl_node_new_unary(arena, Op::Member, aggregate), type);
  result->member = index;
  return result;
}

bool _essl_node_is_constant_expression(const essl_node* node) {
  if (node->is_constant()) return true;
  // Only array and struct constructors are looked into; a vector or matrix still in constructor
  // form does not count. The type must be set by now, and the arguments must not be null.
  if (!node->is(NodeKind::Constructor) || (!node->type->is_array() && !node->type->is(TypeKind::Struct))) return false;
  return std::ranges::all_of(node->children, _essl_node_is_constant_expression);
}

essl_node* new_splat(essl_mempool& arena, essl_node* vector, uint8_t component, unsigned count) {
  const essl_type* type = essl_type_store::_essl_type_with_vector_size(vector->type, count);
  essl_node* result = with_type(_essl_node_new_unary(arena, Op::Swizzle, vector), type);
  // All the lanes get the component, and the type says how many of them count: component 1 with
  // count 3 reads as v.yyy.
  result->lanes.fill(component);
  return result;
}

}  // namespace quor::essl
