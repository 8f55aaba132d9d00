// The types of operators, and what may be assigned to. There are no implicit conversions.

#include "compiler/shader/essl/checker/checker.h"
#include "compiler/shader/essl/folder/folder.h"

namespace quor::essl {
namespace {

using enum ErrorCode;

// Decides whether the operands of each operator fit together, gives the expression its type, and
// rejects the shader with a message where they do not. Binary operators are sorted by kind and
// handed to the arithmetic, integer or comparison check. A compound assignment goes through the
// same checks after its target has passed the l-value check, with the added rule that the result
// must fit the target. The l-value check also leaves marks on the written variable and on the unit
// that later steps read. Rejecting is expected not to return, so the code after a rejection relies
// on the tested condition.
constexpr const char* kArithmeticMismatch = "Type mismatch in arithmetic operation between '%s' and '%s'";
constexpr const char* kIndexByInvocation = "Per-vertex output used as L-value should be indexed by gl_InvocationID.";

// Signed and unsigned integers share the kind Int, so the sign has to be compared as well.
bool same_scalar(const essl_type& a, const essl_type& b) {
  return _essl_type_get_base(a) == _essl_type_get_base(b) && a.is_unsigned == b.is_unsigned;
}

// The result when equal types meet, or a scalar meets a larger type; null for any other pair.
const essl_type* component_wise_result(const essl_type* left, const essl_type* right, bool is_compound) {
  if (!same_scalar(*left, *right)) return nullptr;
  // Covers two scalars, a vector or matrix with a scalar on its right, and equal types.
  if (right->is_scalar() || _essl_type_equal(*left, *right)) return left;
  // A float times a vec3 is a vec3, but a compound assignment would have to store that vec3 back
  // into the float.
  return left->is_scalar() && !is_compound ? right : nullptr;
}

// Matches only the bare variable, so an expression that has already been indexed is not caught.
bool is_per_vertex_output(const essl_node& node, const essl_language_context& language) {
  return node.is(NodeKind::Variable) && node.symbol->address_space == AddressSpace::PerVertexOutput &&
         node.symbol->is_per_vertex_array(language.stage);
}

// The message for a type that has no value to compare or select, from those given for each kind; null for all others.
const char* valueless_message(const essl_type& type, const char* sampler, const char* counter, const char* standard,
                              const char* image) {
  // A struct may contain several of these kinds; the first test that matches picks the message.
  if (type.contains_sampler()) return sampler;
  if (type.contains_kind(TypeKind::AtomicUint)) return counter;
  if (type.is(TypeKind::YuvStandard)) return standard;
  return type.contains_image() ? image : nullptr;
}

}  // namespace

void essl_checker::check_unary(essl_node* node) {
  const essl_type* operand = node->child(0)->type;
  // Increments and decrements write their operand, so it must be assignable and gets marked as
  // written.
  if (is_step(node->op)) _essl_check_lvalue(node->child(0));
  if (node->op == Op::Not) {
    if (!operand->is_scalar(TypeKind::Bool)) reject(S0004, node, "Operand to ! must have boolean type.");
  } else if (node->op == Op::Complement) {
    // Unlike !, which takes a single bool, this accepts integer vectors too.
    if (!operand->is(TypeKind::Int)) {
      reject(S0004, node, "The one's complement operator operands must be of signed/unsigned integer types.");
    }
  } else if (!operand->is_numeric()) {
    reject(S0004, node, "Arithmetic unary operations only work with integer and floating-point values.");
  }
  node->type = types_._essl_type_unqualified(operand);
}

const essl_type* essl_checker::_essl_check_binary_op(const essl_node* node, bool is_compound) {
  Op op = node->op;
  if (op == Op::Comma) {
    bool has_array = node->child(0)->type->contains_array() || node->child(1)->type->contains_array();
    if (has_array && language_.is_es100()) reject(S0004, node, "Cannot use arrays in a sequence");
    // The value of a sequence is its right operand, so its type is passed on unchanged.
    return node->child(1)->type;
  }
  // The tests from here on rely on the order of the Op enumerators: arithmetic up to Divide, then
  // integer operators up to ShiftRight, then the logical ones up to LogicalXor, then comparisons.
  // An operator added in the wrong place gets the wrong check.
  if (op <= Op::Divide) return types_._essl_type_unqualified(check_arithmetic(node, is_compound));
  if (op <= Op::ShiftRight) return types_._essl_type_unqualified(check_integer_op(node, is_compound));
  if (op > Op::LogicalXor) {
    check_comparison(node);
  } else if (!node->child(0)->type->is_scalar(TypeKind::Bool) || !node->child(1)->type->is_scalar(TypeKind::Bool)) {
    reject(S0004, node, "Operands to &&, || and ^^ must have boolean type.");
  }
  return types_.bool_type();
}

const essl_type* essl_checker::check_arithmetic(const essl_node* node, bool is_compound) {
  const essl_type* left = node->child(0)->type;
  const essl_type* right = node->child(1)->type;
  if (!left->is_numeric() || !right->is_numeric())
    reject(S0004, node, "Arithmetic operations not allowed on this type");
  // Only a matrix with another matrix or a vector is a linear algebra product. A matrix with a
  // scalar is left to the component-wise rule.
  bool is_product = node->op == Op::Multiply && (left->is_matrix() || right->is_matrix()) && !left->is_scalar() &&
                    !right->is_scalar() && same_scalar(*left, *right);
  const essl_type* result = is_product ? nullptr : component_wise_result(left, right, is_compound);
  // A matrix is an array of column vectors: length counts its columns and the innermost vector
  // size its rows. The columns of the left side, or the size of a left vector, must equal the rows
  // of the right side.
  if (is_product &&
      (left->is_matrix() ? left->length : left->vector_size) == right->_essl_type_get_innermost().vector_size) {
    if (!left->is_matrix()) {
      // A row vector times a matrix has one component per column: vec3 * mat2x3 compares 3 with 3
      // and gives a vec2.
      result = types_._essl_type_with_vector_size(left, right->length);
    } else {
      // The result has the rows of the left and the columns of the right. For mat2x3 * mat4x2, 2
      // meets 2, and four columns of vec3 make a mat4x3; with a vec2 on the right, the result is a
      // single vec3.
      result = right->is_matrix() ? types_._essl_type_new_matrix(left->element, right->length) : left->element;
    }
  }
  // A valid product may still have another shape than its target: vec3 *= mat2x3 would yield a
  // vec2 and is rejected here.
  if (result && (!is_compound || _essl_type_equal(*result, *left))) return result;
  // Equal types can still fail as a product: mat2x3 * mat2x3 has two columns on the left against
  // three rows on the right.
  reject(S0001, node,
         is_product && _essl_type_equal(*left, *right) ? "Type mismatch in multiplication between '%s' and '%s'"
                                                       : kArithmeticMismatch,
         left, right);
}

const essl_type* essl_checker::check_integer_op(const essl_node* node, bool is_compound) const {
  const essl_type* left = node->child(0)->type;
  const essl_type* right = node->child(1)->type;
  bool is_shift = node->op == Op::ShiftLeft || node->op == Op::ShiftRight;
  bool is_remainder = node->op == Op::Remainder;
  if (!left->is(TypeKind::Int) || !right->is(TypeKind::Int)) {
    reject(S0004, node,
           is_shift       ? "Shift operands must be of signed/unsigned integer types."
           : is_remainder ? "Remainder operands must be of signed/unsigned integer types."
                          : "Bitwise operations operands must be of signed/unsigned integer types.");
  }
  // Shifts are exempt, since the shift count may differ in sign from the value being shifted.
  if (!is_shift && !same_scalar(*left, *right)) {
    reject(S0001, node,
           is_remainder ? "Remainder operands signs must match." : "Bitwise operations operands signs must match.");
  }
  if (is_shift && left->is_scalar() && right->is_vector()) {
    reject(S0001, node, "The first operand of the shift operation is scalar, the second must be scalar as well.");
  }
  if (left->is_vector() && right->is_vector() && left->vector_size != right->vector_size) {
    if (is_remainder) reject(S0001, node, "Remainder operands cannot be vectors of differing size.");
    reject(S0001, node,
           is_shift ? "Shift operation operands cannot be vectors of different sizes."
                    : "Bitwise operation operands cannot be vectors of different sizes.");
  }
  // A shift always has the type of its left operand, so an ivec3 shifted by an int stays an ivec3.
  const essl_type* result = is_shift ? left : component_wise_result(left, right, is_compound);
  // After the tests above, what is left to fail is a compound assignment of a vector to a scalar,
  // such as an int &= ivec3.
  if (!result) reject(S0001, node, kArithmeticMismatch, left, right);
  return result;
}

void essl_checker::check_comparison(const essl_node* node) const {
  const essl_type* left = node->child(0)->type;
  const essl_type* right = node->child(1)->type;
  bool is_equality = is_whole_comparison(node->op);
  // Tested before the type comparison so that arrays without a static size get their own message.
  if (left->is_runtime_array() || right->is_runtime_array()) {
    reject(S0001, node,
           is_equality ? "Equality operator on SSBO arrays is allowed only between two statically-sized arrays of "
                         "same type and size."
                       : "Inequality operator on SSBO arrays is allowed only between two statically-sized arrays of "
                         "same type and size.");
  }
  // Void and blocks need their own tests, because two operands of the same such type would pass as
  // equal.
  if (!_essl_type_equal(*left, *right) || left->is(TypeKind::Void) || left->contains_kind(TypeKind::Block)) {
    reject(S0001, node, "Cannot compare '%s' with '%s'", left, right);
  }
  // The ordering operators take a single int or float. Only equality goes on to whole vectors,
  // matrices, structs and arrays.
  if (!is_equality) {
    if (!left->is(TypeKind::Float) && !left->is(TypeKind::Int)) reject(S0004, node, "Cannot compare non-scalar types");
    if (!left->is_scalar()) reject(S0004, node, "Cannot compare vectors or matrices");
    return;
  }
  if (language_.is_es100() && left->contains_array()) reject(S0004, node, "Cannot compare arrays");
  const char* refusal = valueless_message(*left, "Cannot compare samplers", "Cannot compare atomic_uint variables",
                                          "Cannot compare yuvCscStandardEXT variables", "Cannot compare images");
  if (refusal) reject(S0004, node, refusal);
}

const essl_type* essl_checker::check_index(essl_node* node) {
  const essl_type* base = node->child(0)->type;
  const essl_node* index = node->child(1);
  if (!index->type->is_scalar(TypeKind::Int))
    reject(S0002, node, "Only integer expression allowed as array subscripts");
  if (!base->element && !base->is_vector()) reject(S0001, node, "Only arrays, vectors and matrices can be indexed.");

  if (index->is_constant()) {
    uint32_t length = base->element ? base->length : base->vector_size;
    if (index->constant_int() < 0) {
      reject(S0021, node, "Negative %s subscript",
             base->is_array()    ? "array"
             : base->is_matrix() ? "matrix"
                                 : "vector");
    }
    // A length of 0 means that no size is known here, so no upper bound is applied. With length 4,
    // index 3 passes and 4 is rejected; negative values have already been dealt with above.
    if (length > 0 && index->constant_int() >= length) {
      reject(S0020, node, "%s subscript too big", base->is_array() ? "Array" : base->is_matrix() ? "Matrix" : "Vector");
    }
  } else if (base->is_array()) {
    check_dynamic_array_index(node);
  }
  // A reference to the child slot, so that a folded operand replaces the original in the tree.
  essl_node*& indexed = node->children[0];
  // An array indexed by a value known only at run time is left unfolded, since no single element
  // can be picked from it. If the operand is still a variable afterwards, the next line records
  // that it needs storage.
  if (index->is_constant() || !base->is_array()) indexed = fold_variable(compilation_, indexed);
  if (indexed->is(NodeKind::Variable)) indexed->symbol->needs_storage = true;
  // Arrays and matrices yield their element, which for a matrix is a column; a vector has no
  // element type and yields a scalar.
  return base->element ? types_._essl_type_unqualified(base->element) : types_._essl_type_with_vector_size(base, 1);
}

void essl_checker::check_dynamic_array_index(const essl_node* node) const {
  // Looks through all array levels, so an array of arrays is judged by what it finally holds.
  const essl_type& element = node->child(0)->type->without_arrays();
  const essl_symbol* root = _essl_node_find_root_symbol(*node);
  auto require_constant = [&](const char* message) { reject(S0015, node, message); };
  // Lets the index through with a notice if the extension is on, and otherwise demands a constant.
  // External samplers demand one even with the extension.
  auto require_shader5 = [&](const char* refusal, const char* notice) {
    if (!language_._essl_extension_enabled(Extension::GpuShader5) || element.contains_kind(TypeKind::SamplerExternal))
      require_constant(refusal);
    report_._essl_extension_warn_used(Extension::GpuShader5, node->source_position, notice);
  };
  // Comes before the test for fragment outputs, so that a dynamic index into this built-in draws a
  // warning instead of a rejection. The root may be null, hence the guards.
  if (root && root->builtin_id == BuiltinId::FragData) {
    report_.warning(Warning, node->source_position, "gl_FragData index is ignored, 0 is used instead.");
  } else if (root && compilation_.is_stage(ShaderKind::Fragment) && root->has_storage(Storage::Out | Storage::InOut)) {
    require_constant("Outputs declared as arrays may only be indexed by a constant integral expression.");
  }
  if (element.is(TypeKind::Block) && element.block_kind == BlockKind::Buffer)
    require_constant("Arrays of shader storage blocks may only be indexed by a constant integral expression.");
  if (element.is(TypeKind::Block) && element.block_kind == BlockKind::Uniform) {
    require_shader5("Arrays of uniform blocks may only be indexed by a constant integral expression.",
                    "Extension '%s' used, dynamic indexing of uniform block");
  }
  if (!language_.is_es100() && element.contains_sampler()) {
    require_shader5("Arrays of samplers may only be indexed by a constant integral expression.",
                    "Extension '%s' used, dynamic indexing of array of samplers");
  }
}

void essl_checker::check_assignment(essl_node* node) {
  const essl_node* target = node->child(0);
  const essl_type* type = target->type;
  const essl_type* value = node->child(1)->type;
  // Runs first and walks down to the variable underneath; the tests after it look at the type of
  // the whole target.
  _essl_check_lvalue(target);
  if (language_.is_es100() && type->contains_array())
    reject(S0027, node, "Cannot assign to arrays or structs with arrays");
  if (type->contains_sampler()) reject(S0027, node, "Cannot modify sampler variable");
  if (type->contains_image()) reject(S0027, node, "Cannot modify image variable");
  if (type->contains_kind(TypeKind::AtomicUint)) reject(S0027, node, "Type atomic_uint can't be an l-value.");
  // The l-value check tests the index of a per-vertex output; this catches an assignment to the
  // whole array with no index at all.
  if (is_per_vertex_output(*target, language_)) reject(S0027, node, kIndexByInvocation);
  if (type->without_arrays().block_kind == BlockKind::Buffer)
    reject(S0027, node, "Cannot assign to a storage block variable");

  node->type = types_._essl_type_unqualified(type);
  if (node->op != Op::None) {
    // The returned type can be dropped: with is_compound set, a result that differs from the
    // target's type has already been rejected.
    _essl_check_binary_op(node, true);
  } else if (type->is_runtime_array() || value->is_runtime_array()) {
    reject(S0001, node,
           "Assignment of SSBO arrays is allowed only between two statically-sized arrays of same type and size.");
  } else if (!_essl_type_equal(*type, *value)) {
    // With no implicit conversions, assigning the int 1 to a float ends here.
    reject(S0001, node, "Type mismatch, cannot convert from '%s' to '%s'", value, type);
  }
}

void essl_checker::check_selection(essl_node* node) const {
  const essl_type* condition = node->child(0)->type;
  const essl_type* type = node->child(1)->type;
  // Split from the scalar test so that a bvec condition gets the message about its shape, not its
  // type.
  if (!condition->is(TypeKind::Bool)) reject(S0005, node, "?: parameter must be of boolean type.");
  if (!condition->is_scalar()) reject(S0005, node, "?: parameter must be of scalar type.");
  if (!_essl_type_equal(*type, *node->child(2)->type))
    reject(S0006, node, "2nd and 3rd parameters of ?: must have the same type.");
  const char* refusal =
      valueless_message(*type, "Sampler can't be an l-value.", "Type atomic_uint can't be an l-value.",
                        "Type yuvCscStandardEXT can't be an l-value.", "Image can't be an l-value.");
  if (refusal) reject(S0027, node, refusal);
  if ((language_.is_es100() && type->contains_array()) || type->is_runtime_array() ||
      type->contains_kind(TypeKind::Block)) {
    reject(S0004, node, "Cannot select between values of type '%s'", type);
  }
  node->type = types_._essl_type_unqualified(type);
}

// Also notes that the variable is written.
void essl_checker::_essl_check_lvalue(const essl_node* node) {
  // Applied to the variable and to each member on the way to it, since either can carry the
  // qualifiers. The flag it sets makes the precision pass trace which values flow into precise or
  // invariant variables.
  auto check_qualifiers = [&](const essl_qualifier_set& qualifiers) {
    if (qualifiers.memory.has(TypeQualifier::ReadOnly)) reject(S0027, node, "Cannot modify a readonly variable");
    unit_.writes_precise |= qualifiers.precise || qualifiers.invariant;
  };
  // Peels off one access at a time: for s.a[i].xy it visits the swizzle, the index and the member,
  // and stops at s.
  for (; node->is_access(); node = node->child(0)) {
    const essl_node* base = node->child(0);
    if (node->op == Op::Member) check_qualifiers(base->type->members[node->member].qualifiers);
    if (node->op == Op::Swizzle) {
      unsigned components = 0;
      // Sets one bit per lane, so a repeated lane leaves fewer bits than components: xx gives 0b1,
      // one bit for two components, while zx gives 0b101 and passes.
      for (uint8_t lane : std::span(node->lanes).first(node->type->vector_size)) components |= 1u << lane;
      if (std::popcount(components) != node->type->vector_size)
        reject(S0037, node, "L-value swizzle contains duplicate components.");
    }
    if (node->is_index() && is_per_vertex_output(*base, language_)) {
      const essl_node* index = node->child(1);
      // The index must be the built-in itself; even an expression with the same value is refused.
      if (!index->is(NodeKind::Variable) || index->symbol->builtin_id != BuiltinId::InvocationId)
        reject(S0027, node, kIndexByInvocation);
    }
  }
  if (node->is_constant()) reject(S0027, node, "L-value is constant.");
  if (!node->is(NodeKind::Variable)) reject(S0027, node, "Operand is not an lvalue.");

  essl_symbol& variable = *node->symbol;
  if (variable.has_storage(Storage::Const) || variable.type->qualifiers.has(TypeQualifier::Const)) {
    reject(S0027, node, "L-value is constant.");
  }
  check_qualifiers(variable.qualifiers);
  if (variable.has_storage(Storage::Uniform)) reject(S0027, node, "Cannot modify a uniform variable");
  switch (variable.address_space) {
    case AddressSpace::PerVertexInput:
    case AddressSpace::PatchInput:
    case AddressSpace::VertexInput:
    case AddressSpace::FragmentInput: reject(S0027, node, "Cannot modify an input variable");
    default: break;
  }
  if (variable.has_storage(Storage::PixelLocalIn)) reject(S0027, node, "Cannot modify a local input variable");
  // Reached only once every test has passed, and set for partial writes too. The fragment output
  // check reads it to tell whether a local storage block and regular outputs are both written.
  variable.written = true;
}

}  // namespace quor::essl
