// Reduces the tree to operations on scalars and vectors:
//
//   m * v      =>   m[0] * v.xx + m[1] * v.yy          a += b   =>   a = a + b
//   s == t     =>   s.a == t.a & all(equal(s.b, t.b))  v * 2.0  =>   v * (2.0).xxx
//   S f(args)  =>   void f(args, out S %retval)
//
// The new nodes share their operands, and the IR generator evaluates a shared node once.

#include <cstdio>
#include <unordered_map>

#include "compiler/shader/essl/rewrites/rewrites.h"

namespace quor::essl {
namespace {

// Names for the temporaries of a rewrite, one per key: the prefix and a number of at least three digits, counting
// from 1. They cannot clash with the shader's own names, which never hold "%".
struct essl_unique_names {
  essl_mempool* arena = nullptr;
  // A view, so the text of the prefix must outlive the generator.
  std::string_view prefix;
  uint32_t counter = 1;
  // Keys are compared by address, so a key must not be freed and its address reused while the
  // generator lives.
  std::unordered_map<const void*, std::string_view> names;
};

// Replaces the whole generator, so numbering starts again at 1 and earlier keys are forgotten.
void _essl_unique_names_init(essl_unique_names& generator, essl_mempool& arena, std::string_view prefix) {
  generator = {.arena = &arena, .prefix = prefix};
}

// The name made for `key` before, else a new one. Out of memory, it throws std::bad_alloc as the arena does.
std::string_view _essl_unique_name(essl_unique_names& generator, const void* key) {
  // One lookup both finds an old name and reserves the place for a new one, which is filled in at
  // the end.
  auto [entry, is_new] = generator.names.emplace(key, std::string_view());
  if (!is_new) return entry->second;
  constexpr size_t kNumberDigits = 16;
  std::string name(generator.prefix.size() + kNumberDigits, '\0');
  // The result of snprintf leaves out the terminator, so the resize trims the string to the text
  // itself. With the prefix "%temp" the first name is "%temp001" and the thousandth "%temp1000". A
  // 32-bit counter has at most ten digits, so the sixteen spare characters always suffice.
  name.resize(std::snprintf(name.data(), name.size(), "%.*s%03u", static_cast<int>(generator.prefix.size()),
                            generator.prefix.data(), generator.counter++));
  // `name` is a local string; the map and the caller need the copy in the arena.
  return entry->second = _essl_string_dup(*generator.arena, name);
}

// Lowers functions from the leaves of their trees upwards, replacing a node with an equivalent
// built from simpler ones. Since the operands are already lowered when a rule sees them, rules
// that create a new operation pass it to binary or _essl_rewrite_node themselves if it may need
// lowering too. A function that returns an aggregate also changes its signature, and its callers
// rely on that change having been made.
class TreeLowering {
 public:
  explicit TreeLowering(Compilation& compilation)
      : compilation_(compilation), arena_(compilation.arena), types_(compilation.types) {
    _essl_unique_names_init(temporaries_, compilation.arena, "%temp");
  }

  // Its callees must have been lowered.
  void lower_function(essl_symbol& function) {
    // The signature is changed first because the Return rule reads return_value_ during the walk.
    // Any other function resets it to null, so that the result of the function before it is not
    // used again.
    return_value_ = function.type->is_aggregate() ? _essl_rewrite_returns(function) : nullptr;
    function.body = _essl_rewrite_subtree(function.body);
  }

 private:
  essl_symbol* _essl_rewrite_returns(essl_symbol& function) {
    // The qualifiers of the return value, such as its precision, move to the new parameter, and
    // the function is left with default ones.
    essl_qualifier_set qualifiers = std::exchange(function.qualifiers, {});
    qualifiers.direction = Direction::Out;
    const essl_type* type = std::exchange(function.type, types_._essl_type_basic(TypeKind::Void));
    essl_symbol* result = _essl_symbol_new_qualified_variable(compilation_.arena, "%retval", type, qualifiers);
    result->scope_kind = ScopeKind::Parameter;
    std::vector<essl_member> parameters(function.parameters.begin(), function.parameters.end());
    // The result goes last, which is where call_with_temporary appends the matching argument.
    parameters.push_back({.type = type, .name = result->name, .qualifiers = qualifiers, .symbol = result});
    function.parameters = compilation_.arena.copy_array<essl_member>(parameters);
    return result;
  }

  // The tree shares no nodes yet, and no rule visits the operands of what it builds.
  essl_node* _essl_rewrite_subtree(essl_node* node) {
    if (!node) return nullptr;
    // The reference lets a rewritten child take the place of the old one in its parent.
    for (essl_node*& child : node->children) child = _essl_rewrite_subtree(child);
    return _essl_rewrite_node(node);
  }

  essl_node* _essl_rewrite_node(essl_node* node) {
    switch (node->kind) {
      case NodeKind::Unary:
        // Negating a matrix becomes mat(-m[0], -m[1], ...).
        return node->type->is_matrix() && !node->is_access() ? _essl_rewrite_per_column(node, node->op) : node;
      case NodeKind::Binary: return rewrite_binary(node);
      case NodeKind::Assign:
        if (node->op == Op::None) return node;
        // The target node is both the left operand and the place assigned to. As a shared node is
        // evaluated once, a[i++] += b still increments i once.
        return assign(node->child(0), binary(node->op, node->type, node->child(0), node->child(1)));
      case NodeKind::BuiltinCall: return _essl_rewrite_matrix_builtin(node);
      case NodeKind::Call: return node->type->is_aggregate() ? call_with_temporary(node) : node;
      case NodeKind::Return:
        if (!return_value_) return node;
        // `return s;` becomes `%retval = s; return;`. The exchange takes the value out of the
        // return node, which is then reused without one.
        return _essl_node_set_source_position(_essl_node_new(arena_, NodeKind::List,
                                                             {assign(_essl_node_new_variable_ref(arena_, return_value_),
                                                                     std::exchange(node->children[0], nullptr)),
                                                              node}),
                                              node->source_position);
      default: return node;
    }
  }

  essl_node* assign(essl_node* target, essl_node* value) {
    return with_type(_essl_node_new_assign(arena_, target, Op::None, value), target->type);
  }

  // Builds an operation and lowers it at once, since the walk does not come back to new nodes.
  essl_node* binary(Op op, const essl_type* type, essl_node* left, essl_node* right) {
    return rewrite_binary(with_type(_essl_node_new_binary(arena_, left, op, right), type));
  }

  template <typename Part>
  essl_node* construct(const essl_type* type, Part part) {
    essl_node* result = with_type(_essl_node_new_constructor(arena_), type);
    // A matrix is built from its columns, a vector from its components.
    uint32_t count = type->is_matrix() ? type->length : type->vector_size;
    for (uint32_t index = 0; index < count; ++index) _essl_node_append_child(arena_, result, part(index));
    return result;
  }

  // f(x) becomes (f(x, %temp001), %temp001). The call node is the key of the name, so every call
  // gets a temporary of its own.
  essl_node* call_with_temporary(essl_node* call) {
    essl_symbol* temporary =
        _essl_symbol_new_variable(compilation_.arena, _essl_unique_name(temporaries_, call), call->type,
                                  ScopeKind::Local, AddressSpace::Private, BuiltinId::None);
    // Lowering the callee has already changed its type to void, which is why callees must come
    // first.
    call->type = call->symbol->type;
    _essl_node_append_child(arena_, call, _essl_node_new_variable_ref(arena_, temporary));
    return with_type(_essl_node_new_binary(arena_, call, Op::Comma, _essl_node_new_variable_ref(arena_, temporary)),
                     temporary->type);
  }

  essl_node* _essl_rewrite_per_column(const essl_node* node, Op op) {
    return construct(node->type, [&](uint32_t column) {
      auto column_of = [&](essl_node* operand) {
        // A scalar operand goes to every column as it is, and the _essl_rewrite_node call below
        // widens it: m + 2.0 has the columns m[0] + 2.0, m[1] + 2.0, each with the 2.0 splatted.
        return operand->type->is_matrix() ? new_part(arena_, operand, column) : operand;
      };
      essl_node* first = column_of(node->child(0));
      essl_node* result = node->children.size() == 1
                              ? _essl_node_new_unary(arena_, op, first)
                              : _essl_node_new_binary(arena_, first, op, column_of(node->child(1)));
      return _essl_rewrite_node(with_type(result, node->type->element));
    });
  }

  // A mat2x3 times a vec2 becomes m[0] * v.xxx + m[1] * v.yyy: one term per column, with the splat
  // as wide as a column.
  essl_node* matrix_times_vector(essl_node* matrix, essl_node* vector) {
    const essl_type* type = matrix->type->element;
    essl_node* sum = nullptr;
    for (uint32_t column = 0; column < matrix->type->length; ++column) {
      essl_node* term = with_type(_essl_node_new_binary(arena_, new_part(arena_, matrix, column), Op::Multiply,
                                                        new_splat(arena_, vector, column, type->vector_size)),
                                  type);
      sum = sum ? with_type(_essl_node_new_binary(arena_, sum, Op::Add, term), type) : term;
    }
    return sum;
  }

  essl_node* matrix_product(const essl_node* node) {
    essl_node* left = node->child(0);
    essl_node* right = node->child(1);
    if (!right->type->is_matrix()) return matrix_times_vector(left, right);
    return construct(node->type, [&](uint32_t column) {
      // Column c of a * b is a * b[c]. With a vector on the left, component c of the result is
      // dot(v, m[c]).
      if (left->type->is_matrix()) return matrix_times_vector(left, new_part(arena_, right, column));
      return with_type(_essl_node_new_builtin_call(arena_, Op::Dot, {left, new_part(arena_, right, column)}),
                       types_._essl_type_with_vector_size(node->type, 1));
    });
  }

  essl_node* rewrite_binary(essl_node* node) {
    essl_node* left = node->child(0);
    essl_node* right = node->child(1);
    // The operands of these two need not match in shape, so nothing may be widened.
    if (node->op == Op::Index || node->op == Op::Comma) return node;
    // Must come before the matrix test, or == on matrices would be applied column by column and
    // give no single bool.
    if (is_whole_comparison(node->op)) return compare(*node, left, right);
    if (left->type->is_matrix() || right->type->is_matrix()) {
      // Multiplying by a scalar is not a matrix product and goes column by column.
      bool is_product = node->op == Op::Multiply && !left->type->is_scalar() && !right->type->is_scalar();
      return is_product ? matrix_product(node) : _essl_rewrite_per_column(node, node->op);
    }
    if (node->op != Op::Remainder) return widen_operands(node);
    // a % b becomes a - a / b * b: for 7 % 3 the quotient is 2, the multiple 6 and the result 1.
    // Each step goes through binary, which also widens a scalar operand.
    essl_node* multiple = binary(Op::Multiply, node->type, binary(Op::Divide, node->type, left, right), right);
    return binary(Op::Subtract, node->type, left, multiple);
  }

  essl_node* to_width(essl_node* value, PrecisionClass width) {
    const essl_type* type = types_._essl_type_with_precision_class(value->type, width);
    return type == value->type ? value : with_type(_essl_node_new_conversion(arena_, value), type);
  }

  essl_node* compare(const essl_node& comparison, essl_node* left, essl_node* right) {
    if (left->type->is_aggregate()) return compare_parts(comparison, left, right, 0, left->type->part_count());
    bool wants_equal = comparison.op == Op::AllEqual;
    // Both sides are compared at the wider of their two widths, so neither loses bits.
    PrecisionClass width = std::max(left->type->precision, right->type->precision);
    essl_node* result = with_type(_essl_node_new_binary(arena_, to_width(left, width),
                                                        wants_equal ? Op::Equal : Op::NotEqual, to_width(right, width)),
                                  types_._essl_type_store_get_signed(TypeKind::Bool, left->type->vector_size, width));
    // A vector comparison gives one bool per component. Equality needs all of them to hold,
    // inequality any one.
    if (result->type->is_vector())
      result = with_type(_essl_node_new_builtin_call(arena_, wants_equal ? Op::All : Op::Any, {result}),
                         types_._essl_type_with_vector_size(result->type, 1));
    return to_width(result, comparison.type->precision);
  }

  // Halving keeps the result shallow however long an array is.
  essl_node* compare_parts(const essl_node& comparison, essl_node* left, essl_node* right, uint32_t first,
                           uint32_t end) {
    // The range must hold at least one part, or the halving would never end. Five parts split into
    // 2 and 3, and a thousand parts are joined in a tree about ten levels deep.
    if (end - first == 1) return compare(comparison, new_part(arena_, left, first), new_part(arena_, right, first));
    uint32_t middle = first + (end - first) / 2;
    return with_type(_essl_node_new_binary(arena_, compare_parts(comparison, left, right, first, middle),
                                           comparison.op == Op::AllEqual ? Op::BitAnd : Op::BitOr,
                                           compare_parts(comparison, left, right, middle, end)),
                     comparison.type);
  }

  essl_node* _essl_rewrite_matrix_builtin(essl_node* node) {
    const essl_type* type = node->type;
    // Some built-ins, such as the barrier, take no arguments.
    essl_node* first = node->children.empty() ? nullptr : node->child(0);
    auto apply = [&](Op op, essl_node* argument) {
      return with_type(_essl_node_new_builtin_call(arena_, op, {argument}), type);
    };
    switch (node->op) {
      case Op::MatrixCompMult: return _essl_rewrite_per_column(node, Op::Multiply);
      case Op::Modf: {
        // modf(x, i) becomes (i = trunc(x), x - trunc(x)), so 2.75 stores 2.0 and gives 0.75. The
        // truncated value is one shared node.
        essl_node* whole = apply(Op::Trunc, first);
        return with_type(
            _essl_node_new_binary(arena_, assign(node->child(1), whole), Op::Comma,
                                  with_type(_essl_node_new_binary(arena_, first, Op::Subtract, whole), type)),
            type);
      }
      case Op::OuterProduct:
        // Column c is the whole first vector times component c of the second.
        return construct(type, [&](uint32_t column) {
          return with_type(
              _essl_node_new_binary(arena_, first, Op::Multiply,
                                    new_splat(arena_, node->child(1), column, type->_essl_type_get_matrix_rows())),
              type->element);
        });
      case Op::Transpose:
        return construct(type, [&](uint32_t column) {
          // Component r of the new column c is m[r][c]; a splat of width 1 picks out that single
          // component.
          return construct(type->element,
                           [&](uint32_t row) { return new_splat(arena_, new_part(arena_, first, row), column, 1); });
        });
      case Op::Fwidth:
        return with_type(_essl_node_new_binary(arena_, apply(Op::Abs, apply(Op::DFdx, first)), Op::Add,
                                               apply(Op::Abs, apply(Op::DFdy, first))),
                         type);
      // The test depends on the order of Op: the built-ins from Mod to SmoothStep must be those
      // that may take a scalar beside vectors.
      default: return is_between(node->op, Op::Mod, Op::SmoothStep) ? widen_operands(node) : node;
    }
  }

  essl_node* widen_operands(essl_node* node) {
    for (essl_node*& operand : node->children) {
      // The type of the result decides the width: max(v, 0.0) on a vec3 gets (0.0).xxx, while an
      // operation with a scalar result is left as it is.
      if (node->type->is_vector() && operand->type->is_scalar())
        operand = new_splat(arena_, operand, 0, node->type->vector_size);
    }
    return node;
  }

  Compilation& compilation_;
  essl_mempool& arena_;
  essl_type_store& types_;
  // Null unless the function being lowered returns an aggregate.
  essl_symbol* return_value_ = nullptr;
  // Shared by all functions of the unit, so the numbers of temporaries do not start again in each
  // one.
  essl_unique_names temporaries_;
};

}  // namespace

void _essl_lower_tree(Compilation& compilation) {
  TreeLowering lowering(compilation);
  // The list must already be in the order that _essl_find_static_recursion gives it, with callees
  // before their callers.
  for (essl_symbol* function : compilation.unit.functions) lowering.lower_function(*function);
}

}  // namespace quor::essl
