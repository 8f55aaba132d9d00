// Variables, their members and swizzles, and constructors.

#include <algorithm>

#include "compiler/shader/essl/checker/checker.h"

namespace quor::essl {
namespace {

using enum ErrorCode;

constexpr const char* kWriteOnlyRead = "Cannot read from a writeonly variable";
constexpr const char* kTooFewArguments = "Too few arguments for constructor";
constexpr const char* kTooManyElements = "Too many elements in the array initializer";

// Three sets of four.
constexpr std::string_view kComponentNames = "xyzwrgbastpq";

bool needs_local_size(BuiltinId id) {
  return id == BuiltinId::WorkGroupSize || id == BuiltinId::GlobalInvocationId || id == BuiltinId::LocalInvocationIndex;
}

}  // namespace

// Gives back the node that stands for the reference, which may be a new one, so the caller must
// put the result in the tree. A variable that belongs to a block becomes a member access on that
// block, and the later checks here are left to select_member.
essl_node* essl_checker::check_variable(essl_node* node, Use use) {
  essl_symbol& variable = *node->symbol;
  bool per_sample = variable.builtin_id == BuiltinId::SampleId || variable.builtin_id == BuiltinId::SamplePosition ||
                    variable.qualifiers.auxiliary == Auxiliary::Sample;
  // Any single reference is enough to switch the whole fragment shader to per-sample shading,
  // hence the |= on the unit's flag.
  unit_.per_sample_shading |= per_sample && compilation_.is_stage(ShaderKind::Fragment);

  if (essl_symbol* block = variable.block) {
    essl_qualifier_set& member = block->type->members[variable.member_index].qualifiers;
    block->used = true;
    // The assignments run from right to left, so a qualifier on the variable reaches the member
    // first and then the block, which ends up with the union. Nothing is ever cleared.
    block->qualifiers.precise |= member.precise |= variable.qualifiers.precise;
    block->qualifiers.invariant |= member.invariant |= variable.qualifiers.invariant;
    essl_node* base = _essl_node_new_variable_ref(compilation_.arena, block);
    // The access starts with Op::None because select_member fills in the operation, member index
    // and type. The base takes over the source position so that errors point at the name the
    // shader wrote.
    essl_node* access =
        _essl_node_new_unary(compilation_.arena, Op::None, _essl_node_set_source_position(base, node->source_position));
    select_member(access, variable.member_index, use);
    return access;
  }
  // For an image, writeonly restricts what is loaded through it, not the naming of the variable,
  // so images pass this test whatever the use is.
  bool is_memory = !_essl_type_is_image(*variable.type);
  if (use != Use::Other && is_memory && variable.qualifiers.memory.has(TypeQualifier::WriteOnly))
    reject(S0027, node, kWriteOnlyRead);
  // These values depend on the local size, which is stored as the initializer of gl_WorkGroupSize.
  // That global must be present in every shader that names one of them, since the lookup result is
  // followed directly.
  if (needs_local_size(variable.builtin_id) && !compilation_.find_global("gl_WorkGroupSize")->initializer) {
    reject(L0001, node, "Variable '%s' is used before fixed local workgroup size is declared.", variable.name);
  }
  notice_type(node, variable);
  node->type = types_._essl_type_unqualified(variable.type);
  return node;
}

// Turns the node into an access to member number index of child 0, which must already be typed and
// have that many members. Shared by named fields from check_field and by block members that
// check_variable reached through their bare names.
void essl_checker::select_member(essl_node* node, uint32_t index, Use use) {
  essl_member& member = node->child(0)->type->members[index];
  bool is_memory = !_essl_type_is_image(*member.type);
  if (use != Use::Other && is_memory && member.qualifiers.memory.has(TypeQualifier::WriteOnly))
    reject(S0027, node, kWriteOnlyRead);
  unit_.per_sample_shading |=
      member.qualifiers.auxiliary == Auxiliary::Sample && compilation_.is_stage(ShaderKind::Fragment);
  // check_blocks applies its uniform limit to used components, so the mark is needed for plain
  // reads as well as writes.
  member.used = true;
  node->op = Op::Member;
  node->member = index;
  node->type = types_._essl_type_unqualified(member.type);
}

void essl_checker::check_field(essl_node* node, Use use) {
  const essl_type& owner = *node->child(0)->type;
  // An array is refused before its members are looked at, so a field needs an indexed element:
  // `a[0].x`, not `a.x`.
  if (owner.is_array()) reject(S0004, node, "Request for member \"%s\" of an array", node->field);
  if (owner.is(TypeKind::Block) && !owner.has_instance_name) {
    reject(S0026, node, "Cannot use field selector to access member of unnamed block");
  }
  if (!owner.has_members()) return check_swizzle(node);
  auto member = std::ranges::find(owner.members, node->field, &essl_member::name);
  if (member == owner.members.end()) {
    // The message prefers the name of the variable at the root of the expression. Without one, as
    // may happen with a computed value, it falls back to the type's name.
    const essl_symbol* root = _essl_node_find_root_symbol(*node->child(0));
    reject(S0026, node, "Struct \"%s\" has no member named \"%s\".", root ? root->name : owner.name, node->field);
  }
  // The iterator difference is a valid index only because reject does not come back from the
  // not-found case above.
  select_member(node, member - owner.members.begin(), use);
}

// Resolves each letter to a lane number stored in the node, which the folder later uses to pick
// values. The result has as many components as the field has letters, so repeated letters are
// fine: `v.xx` is a two-component vector.
void essl_checker::check_swizzle(essl_node* node) const {
  const essl_type* vector = node->child(0)->type;
  std::string_view field = node->field;
  if (!vector->is_vector())
    reject(S0004, node, "Member reference or swizzle attempted on non-structure and non-vector");
  // The length is tested before the loop so that no more than four lanes are ever written.
  if (field.size() > kMaxVectorSize) reject(S0026, node, "Vector swizzle \"%s\" is bigger than 4.", field);
  unsigned sets = 0;
  for (size_t lane = 0; lane < field.size(); ++lane) {
    size_t found = kComponentNames.find(field[lane]);
    if (found == std::string_view::npos) reject(S0026, node, "Swizzle field selector '%c' unknown", field[lane]);
    // The position in the name list holds both facts: the remainder is the lane and the quotient
    // is the set. For 'g', found is 5, giving lane 1 and set 1.
    node->lanes[lane] = found % kMaxVectorSize;
    // The limit is the operand's own size, so `.z` (lane 2) on a two-component vector is refused.
    if (node->lanes[lane] >= vector->vector_size) reject(S0026, node, "Swizzle field selector out of range");
    sets |= 1u << found / kMaxVectorSize;
  }
  // Each set seen has left one bit, so exactly one must be present. `xg` leaves bits 0 and 1, a
  // value of 3, and is refused.
  if (!std::has_single_bit(sets))
    reject(S0025, node, "Vector swizzle \"%s\" mixes components from different sets", field);
  node->op = Op::Swizzle;
  node->type = types_._essl_type_with_vector_size(vector, field.size());
}

essl_node* essl_checker::check_length(essl_node* node) const {
  const essl_node* array = node->child(0);
  if (node->children.size() > 1) reject(S0004, node, ".length() operator used with arguments");
  if (!array->type->is_array()) reject(S0004, node, ".length() operator can be used only on an array object.");
  if (array->is(NodeKind::Variable) && array->symbol->is_per_vertex_array(language_.stage)) {
    // Unsized per-vertex arrays get their length before the tree is walked, so the type alone
    // cannot show that the layout declaration comes later in the source. The seen flags enforce
    // that order.
    if (array->symbol->address_space == AddressSpace::PerVertexOutput && !seen_vertices_) {
      reject(S0004, node, ".length() operator cannot be used before a 'vertices' layout declaration");
    }
    if (compilation_.is_stage(ShaderKind::Geometry) && !seen_input_primitive_) {
      reject(S0004, node, ".length() operator cannot be used before input primitive mode layout declaration");
    }
  }
  node->type = types_.int_type();
  // The length of a runtime array is not known to the compiler, so the node stays in the tree,
  // typed as int.
  if (array->type->is_runtime_array()) return node;
  essl_node* length = new_int_constant(compilation_.arena, array->type->length, node->source_position);
  // The operand is evaluated for its side effects, as in `(a = b).length()`.
  bool has_effects = false;
  for_each_node(node->child(0), [&](const essl_node& part) {
    has_effects |= part.is(NodeKind::Assign) || part.is(NodeKind::Call) || is_step(part.op);
  });
  // With effects, `(a = b).length()` on three elements becomes `(a = b), 3`. Without them the
  // operand is dropped and only the constant remains.
  return has_effects
             ? with_type(_essl_node_new_binary(compilation_.arena, node->child(0), Op::Comma, length), length->type)
             : length;
}

void essl_checker::check_constructor(essl_node* node) {
  // This must come first, because the code below and both specialised checks read child 0.
  if (node->children.empty()) reject(S0009, node, kTooFewArguments);
  if (node->type->is_array()) return check_array_constructor(node);
  if (node->type->has_members()) return check_struct_constructor(node);

  const essl_type& type = *node->type;
  const essl_type& first = *node->child(0)->type;
  // One scalar fills a vector or a matrix diagonal, and a matrix can be built from a matrix of
  // another size, so component counts need not match in these cases.
  if (node->children.size() == 1 && (first.is_scalar() || (first.is_matrix() && type.is_matrix()))) return;
  uint64_t wanted = _essl_type_component_count(type);
  uint64_t given = 0;
  for (const essl_node* argument : node->children) {
    // Tested before the argument is added: the last argument may supply more than is needed, but
    // none may start after the target is full. For a vec3, two vec2 arguments pass (0, then 2,
    // then 4), while a third would be refused.
    if (given >= wanted) reject(S0008, node, "Argument unused in constructor");
    if (argument->type->is_matrix() && type.is_matrix())
      reject(S0010, node, "Cannot construct a matrix from more than one matrix");
    if (!argument->type->_essl_type_is_scalar_or_vector() && !argument->type->is_matrix()) {
      reject(S0001, node, "Cannot use arguments of type '%s' for built-in constructors", argument->type);
    }
    given += _essl_type_component_count(*argument->type);
  }
  if (given < wanted) reject(S0009, node, kTooFewArguments);
}

void essl_checker::check_array_constructor(essl_node* node) {
  // The model is an array of the first argument's type with one element per argument. It supplies
  // a size the source left out, so `float[](1.0, 2.0, 3.0)` gets length 3; the element checks
  // below run against the resolved type.
  const essl_type* model = types_._essl_type_new_array(node->child(0)->type, node->children.size());
  node->type = _essl_resolve_array_type(node->type, node->source_position, model);
  if (node->type->length < node->children.size()) reject(L0001, node, kTooManyElements);
  for (size_t index = 0; index < node->children.size(); ++index) {
    // Types must be equal, as no conversion is made for elements. The folder counts on this and
    // copies array elements unconverted.
    if (_essl_type_equal(*node->child(index)->type, *node->type->element)) continue;
    reject(S0001, node, "Array constructor argument (#%zu) type doesn't match the element type of the array (%s).",
           index + 1, node->type->element);
  }
  if (node->type->length > node->children.size()) reject(S0009, node, kTooFewArguments);
  check_whole_value(node);
}

void essl_checker::check_struct_constructor(essl_node* node) {
  node->type = _essl_resolve_array_type(node->type, node->source_position);
  size_t arguments = node->children.size();
  size_t members = _essl_type_member_count(*node->type);
  // Answers false for an argument or member out of range, so the look-ahead below may ask about
  // index + 1 and index + 2 without its own bounds checks.
  auto fits = [&](size_t argument, size_t member) {
    return argument < arguments && member < members &&
           _essl_type_equal(*node->child(argument)->type, *node->type->part(member));
  };
  for (size_t index = 0; index < std::min(arguments, members); ++index) {
    if (fits(index, index)) continue;
    // Picks the clearer message when two neighbours are swapped. For members (float, int) and
    // arguments (int, float), index 0 fails but both crossed pairs fit. The argument after the
    // pair, if there is one, must fit its own place too, or the plain mismatch is reported.
    if (fits(index, index + 1) && fits(index + 1, index) && (index + 2 >= arguments || fits(index + 2, index + 2))) {
      reject(S0011, node, "Arguments in wrong order for structure constructor");
    }
    reject(S0007, node, "Type mismatch, cannot convert argument #%zu from '%s' to '%s'", index + 1,
           node->child(index)->type, node->type->part(index));
  }
  // Counts are compared after the types, so a mismatch among the shared positions is reported in
  // preference to a wrong number of arguments.
  if (arguments > members) reject(S0008, node, "Too many arguments for struct constructor");
  if (arguments < members) reject(S0009, node, "Too few arguments for struct constructor");
  check_whole_value(node);
}

}  // namespace quor::essl
