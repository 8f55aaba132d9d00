// Which nodes fold, and how their operands are paired.

#include "compiler/shader/essl/folder/folder.h"

#include <algorithm>

namespace quor::essl {
namespace {

using Values = std::span<const essl_value>;

// Takes the components of one value of the type off the front of both lists.
bool _essl_fold_aggregate_equal(const essl_type& type, Values& a, Values& b) {
  if (type.is_aggregate()) {
    for (uint32_t index = 0; index < type.part_count(); ++index) {
      // Stopping early leaves both lists partly consumed, which does no harm because every caller
      // passes the false result straight up or has no further use for the lists.
      if (!_essl_fold_aggregate_equal(*type.part(index), a, b)) return false;
    }
    return true;
  }
  bool equal =
      std::ranges::equal(a.first(type.vector_size), b.first(type.vector_size), [&](essl_value x, essl_value y) {
        // Floats are compared as numbers, so 0.0 equals -0.0 and a NaN differs from itself. Other
        // types compare their stored bits.
        return type.is(TypeKind::Float) ? x.as_double() == y.as_double() : x.bits == y.bits;
      });
  a = a.subspan(type.vector_size);
  b = b.subspan(type.vector_size);
  return equal;
}

bool is_matrix_product(const essl_node& node) {
  if (!node.is(NodeKind::Binary) || node.op != Op::Multiply) return false;
  const essl_type& left = *node.child(0)->type;
  const essl_type& right = *node.child(1)->type;
  // A scalar operand rules the product out: `mat2 * 2.0` scales each component, while `mat2 *
  // vec2` needs whole rows and columns.
  return (left.is_matrix() || right.is_matrix()) && !left.is_scalar() && !right.is_scalar();
}

// Folds one node whose children are all constants, a condition _essl_fold_node checks, so the
// methods read operand values freely. The outcome is a new constant, one of the operands, or the
// same node when it cannot be folded.
class essl_folder {
 public:
  essl_folder(Compilation& compilation, essl_node* node) : compilation_(compilation), node_(node) {}

  essl_node* fold() {
    Op op = node_->op;
    switch (node_->kind) {
      // The chosen operand is returned as it is, without a new constant.
      case NodeKind::Select: return node_->child(_essl_value_is_true(node_->child(0)->values[0]) ? 1 : 2);
      case NodeKind::Constructor: return construct();
      case NodeKind::Unary:
        if (op == Op::Member) return member();
        if (op == Op::Swizzle) return compute([&](size_t lane) { return node_->child(0)->values[node_->lanes[lane]]; });
        return component_wise();
      case NodeKind::Binary:
        // In ES 1.00 a comma of constants becomes its right operand; in later versions its result
        // is not a constant expression, so the node stays.
        if (op == Op::Comma) return compilation_.language.is_es100() ? node_->child(1) : node_;
        // Values lie flat, so the index is scaled by the element's size. `m[1]` on a mat3 starts
        // at value 3 and takes three. The index must be in range by this point.
        if (op == Op::Index) return slice(node_->child(1)->constant_int() * _essl_type_component_count(*node_->type));
        if (is_whole_comparison(op)) return compare();
        return _essl_constant_fold_binary();
      case NodeKind::BuiltinCall:
        if (is_component_wise_builtin(op)) return component_wise();
        return is_whole_vector_builtin(op) ? whole_vector() : node_;
      default: return node_;
    }
  }

 private:
  // A matrix times a vector or a matrix is worked out whole; anything else component by component.
  essl_node* _essl_constant_fold_binary() const {
    return is_matrix_product(*node_) ? whole_vector() : component_wise();
  }

  // A constant that comes from a highp variable must not lose that precision.
  essl_node* result(Values values) const {
    essl_node* constant = _essl_node_copy_type(_essl_node_new_constant(compilation_.arena, values), *node_);
    for (const essl_node* operand : node_->children) {
      essl_symbol* origin = operand->symbol;
      // The first operand with a symbol is the default origin, and a later highp one replaces it.
      if (origin && (!constant->symbol || origin->qualifiers.precision == Precision::High)) constant->symbol = origin;
      // For an index only the indexed operand matters; the precision of the index itself must not
      // carry over.
      if (node_->is_index()) break;
    }
    return constant;
  }

  std::span<essl_value> allocate() const {
    return compilation_.arena.make_array<essl_value>(_essl_type_component_count(*node_->type));
  }

  template <typename Component>
  essl_node* compute(Component component) const {
    std::span<essl_value> values = allocate();
    // The callback is called once per component in rising order, on a single copy. construct keeps
    // a running position in its callback and would break if this changed.
    for (size_t index = 0; index < values.size(); ++index) values[index] = component(index);
    return result(values);
  }

  essl_node* slice(size_t first) const {
    return result(node_->child(0)->values.subspan(first, _essl_type_component_count(*node_->type)));
  }

  essl_node* member() const {
    // Members are stored one after another without padding. With members float, vec3 and mat2, the
    // third starts at 1 + 3 = 4.
    size_t first = 0;
    for (const essl_member& earlier : node_->child(0)->type->members.first(node_->member)) {
      first += _essl_type_component_count(*earlier.type);
    }
    return slice(first);
  }

  essl_node* compare() const {
    Values left = node_->child(0)->values;
    Values right = node_->child(1)->values;
    bool equal = _essl_fold_aggregate_equal(*node_->child(0)->type, left, right);
    // The type passed to the comparison is the operands', as the node's own is a single bool. For
    // the not-equal operator the right side is false, which inverts the answer.
    return compute([&](size_t) { return essl_value{equal == (node_->op == Op::AllEqual)}; });
  }

  // A scalar operand stands for every component.
  essl_node* component_wise() const {
    const gpu::GpuAluModel model = gpu::gpualu_model_create(compilation_.language.options->features);
    return compute([&](size_t component) {
      ScalarOperands operands{};
      for (size_t index = 0; index < node_->children.size(); ++index) {
        const essl_node& operand = *node_->child(index);
        // A one-value operand is clamped to index 0 for every component, while a full-sized one is
        // read at the component's own index.
        operands.values[index] = operand.values[std::min(component, operand.values.size() - 1)];
        operands.types[index] = &operand.type->_essl_type_get_innermost();
      }
      return _essl_fold_round_to_type(_essl_fold_scalar_op(node_->op, operands, model), *node_->type);
    });
  }

  essl_node* whole_vector() const {
    std::span<essl_value> values = allocate();
    _essl_fold_vector_op(*node_, values);
    // Rounding to the node's type happens after the whole operation, on the finished components
    // only.
    for (essl_value& value : values) value = _essl_fold_round_to_type(value, *node_->type);
    return result(values);
  }

  essl_node* construct() const {
    const essl_type& type = *node_->type;
    const essl_node& first = *node_->child(0);
    // Arguments for arrays and structures already have exactly the element or member type, so only
    // scalars, vectors and matrices convert.
    bool converts = !type.is_array() && !type.has_members();
    auto component = [&](const essl_node& argument, size_t index) {
      essl_value value = argument.values[index];
      return converts ? _essl_convert_value(value, argument.type->_essl_type_get_innermost(),
                                            type._essl_type_get_innermost())
                      : value;
    };
    // A vector argument is excluded because `mat2(vec4)` simply lists the components and belongs
    // to the general case at the end.
    if (type.is_matrix() && node_->children.size() == 1 && !first.type->is_vector()) {
      return compute([&](size_t index) {
        // Matrices are stored column by column: in a mat3, index 5 is column 1, row 2.
        size_t column = index / type._essl_type_get_matrix_rows();
        size_t row = index % type._essl_type_get_matrix_rows();
        if (first.type->is_scalar()) return column == row ? component(first, 0) : essl_value::from_double(0);
        // Cells the source matrix lacks come from the identity matrix. For `mat3(mat2)`, index 4
        // (column 1, row 1) reads source value 1 * 2 + 1 = 3, index 2 becomes 0 and index 8
        // becomes 1.
        bool inside = column < first.type->length && row < first.type->_essl_type_get_matrix_rows();
        return inside ? first.values[column * first.type->_essl_type_get_matrix_rows() + row]
                      : essl_value::from_double(column == row);
      });
    }
    if (node_->children.size() == 1 && first.values.size() == 1)
      return compute([&](size_t) { return component(first, 0); });
    // Reads the arguments as one long list and moves on only when another component is wanted, so
    // surplus values are ignored: `vec3(vec2(1, 2), vec2(3, 4))` gives 1, 2, 3. check_constructor
    // has ensured that there are enough.
    return compute([&, argument = node_->children.begin(), next = size_t{0}](size_t) mutable {
      if (next == (*argument)->values.size()) {
        ++argument;
        next = 0;
      }
      return component(**argument, next++);
    });
  }

  Compilation& compilation_;
  essl_node* node_;
};

}  // namespace

essl_node* fold_variable(Compilation& compilation, essl_node* node) {
  if (!node->is(NodeKind::Variable) || !node->symbol->has_storage(Storage::Const)) return node;
  // A const variable whose initializer was refused stays a variable.
  const essl_node* initializer = node->symbol->initializer;
  if (!initializer || !initializer->is_constant()) return node;
  essl_node* constant = _essl_node_copy_type(_essl_node_new_constant(compilation.arena, initializer->values), *node);
  // Keeping the symbol lets a later fold see the variable's precision, which result() uses to
  // choose the origin.
  constant->symbol = node->symbol;
  return constant;
}

essl_node* _essl_fold_node(Compilation& compilation, essl_node* node) {
  // The empty test is needed because all_of is true for no children, and the folder would then
  // read a missing operand. A select therefore folds only if both branches are constant, including
  // the one not taken.
  if (node->children.empty() || !std::ranges::all_of(node->children, &essl_node::is_constant)) return node;
  return essl_folder(compilation, node).fold();
}

}  // namespace quor::essl
