// From a chain of member selections and indices to the place that it names.

#include <algorithm>

#include "compiler/shader/irgen/private/translator.h"
#include "compiler/shader/lowering/resources.h"

namespace quor::irgen {
namespace {

// True if data that is neither aggregate nor opaque lies anywhere in the member's type.
// select_member counts such members to turn a declared index into an index of the plain part, so
// the two must agree on which members the plain part keeps.
bool holds_plain_data(const essl_member& member) {
  return member.type->contains([](const essl_type& type) { return !type.is_aggregate() && !type.is_opaque(); });
}

// The offsets of inputs and outputs are resolved later, from their indices.
bool is_stage_variable(const Place& place) {
  return place.rules.space >= AddressSpace::PerVertexInput && place.rules.space <= AddressSpace::FragmentInput;
}

// A temporary has no root, hence the null test, and never counts as split.
bool is_split(const Place& place) { return place.root && (place.root->sampler_part || place.root->image_part); }

}  // namespace

// The result has a slot but no root, so code that asks about the variable behind a place must
// allow for null.
Place essl_lir_translator::temporary(const essl_type& type) {
  LayoutRules rules;
  return {.type = &type,
          .slot = cmpbe_build_alloca(b_, _essl_type_padded_size(type, rules), _essl_type_alignment(type, rules)),
          .plain_type = &type};
}

// The start of each chain: offsets are zero and the type is the whole variable's. plain_type runs
// beside type and describes only the data without samplers and images. It is null when a split
// variable has no such data, and the selections below then leave the byte offset alone.
Place essl_lir_translator::place_of(const essl_symbol& variable) {
  Place place = {.type = variable.type,
                 .root = &variable,
                 .rules = LayoutRules::of(variable),
                 .qualifiers = variable.qualifiers,
                 .builtin = variable.builtin_id,
                 .plain_type = variable.type};
  if (is_split(place)) place.plain_type = variable.plain_part ? variable.plain_part->type : nullptr;
  if (!variable.is_global()) {
    // The first mention of a local variable allocates its slot and later mentions find the same
    // one. The reference into slots_ stays good across the call because temporary() adds nothing
    // to the map.
    Node*& slot = slots_[&variable];
    place.slot = slot = slot ? slot : temporary(*variable.type).slot;
  }
  return place;
}

// Recurses to the variable first and applies the selections on the way back, so a[2].b takes
// element 2 of a and then member b. Code for inner dynamic indices therefore comes before that for
// outer ones.
Place essl_lir_translator::place_of(const essl_node* node) {
  if (node->is(NodeKind::Variable)) return place_of(*node->symbol);
  Place whole = place_of(node->child(0));
  if (!node->is_index()) return part(std::move(whole), node->member);
  const essl_node* index = node->child(1);
  if (index->is_constant()) return part(std::move(whole), index->constant_int());
  Node* dynamic_index = index_operand(index);
  // A dynamic index into FragData names element 0. The index was still translated above, so its
  // side effects are kept.
  return part(whole, 0, whole.builtin == BuiltinId::FragData ? nullptr : dynamic_index);
}

// Widens by the signedness of the index type. A 16-bit -1 becomes 0xFFFFFFFF, which the unsigned
// minimum in clamp_index then takes to the last element instead of to element 65535.
Node* essl_lir_translator::index_operand(const essl_node* node) {
  return b_.resize(_essl_lir_expr(node).node, lir::Size::B32, !node->type->is_unsigned);
}

// Known and computed parts of an offset stay apart, so constant selections emit no code. With
// stride 16, index 3 adds 48 to the constant; a dynamic i, passed with index 0, adds i * 16 to the
// dynamic part.
void essl_lir_translator::advance(Offset& offset, uint64_t stride, uint32_t index, Node* dynamic_index) {
  offset.constant += stride * index;
  // The stride is 0 when, for example, the element holds no samplers; a dynamic index then moves
  // nothing.
  if (!dynamic_index || stride == 0) return;
  Node* scaled = stride == 1 ? dynamic_index : b_.int_op(CMPBE_OP_IMUL, dynamic_index, stride);
  offset.dynamic = offset.dynamic ? b_.iadd(offset.dynamic, scaled) : scaled;
}

// Emits an addition only when both parts are present; without a dynamic part the result is a
// constant node, even for 0.
Node* essl_lir_translator::total(const Offset& offset) {
  if (!offset.dynamic) return cmpbep_const_int(b_, offset.constant);
  return offset.constant ? b_.int_op(CMPBE_OP_IADD, offset.dynamic, offset.constant) : offset.dynamic;
}

// `index` is 0 when there is a dynamic one.
Place essl_lir_translator::part(Place whole, uint32_t index, Node* dynamic_index) {
  whole.type->has_members() ? select_member(whole, index) : select_element(whole, index, dynamic_index);
  return whole;
}

// Keeps two indices for a split variable. In a struct of vec4 a, sampler2D s, vec4 b, member b has
// index 2 but plain index 1, and one sampler is skipped on the way to it.
void essl_lir_translator::select_member(Place& place, uint32_t index) {
  const essl_type& owner = *place.type;
  const essl_member& member = owner.members[index];
  uint32_t plain_index = index;
  if (is_split(place)) {
    std::span<const essl_member> earlier = owner.members.first(index);
    plain_index = std::ranges::count_if(earlier, holds_plain_data);
    for (const essl_member& skipped : earlier) {
      place.samplers.constant += _essl_type_sampler_count(*skipped.type);
      place.images.constant += _essl_type_image_count(*skipped.type);
    }
    // With no plain type the byte offset stays as it is, and only the sampler and image counts
    // locate the member.
    if (!holds_plain_data(member)) place.plain_type = nullptr;
  }
  if (is_stage_variable(place)) place.path.push_back(cmpbep_const_int(b_, index));
  if (place.plain_type) {
    // Uses the owner's layout rules, so it must come before place.rules is replaced by the
    // member's.
    place.offset.constant += _essl_type_member_offset(*place.plain_type, plain_index, place.rules);
    place.plain_type = place.plain_type->part(plain_index);
  }
  place.type = member.type;
  place.rules = place.rules.for_member(owner, index);

  essl_qualifier_set& qualifiers = place.qualifiers;
  // Memory qualifiers add up along the chain and the pixel local format is replaced each time.
  // Interpolation, auxiliary and builtin below change only if the member states its own, so a
  // member without one inherits from what encloses it.
  qualifiers.memory |= member.qualifiers.memory;
  qualifiers.pixel_local_format = member.qualifiers.pixel_local_format;
  if (member.qualifiers.interpolation != Interpolation::None)
    qualifiers.interpolation = member.qualifiers.interpolation;
  if (member.qualifiers.auxiliary != Auxiliary::None) qualifiers.auxiliary = member.qualifiers.auxiliary;
  if (member.builtin_id != BuiltinId::None) place.builtin = member.builtin_id;
}

void essl_lir_translator::select_element(Place& place, uint32_t index, Node* dynamic_index) {
  const essl_type& whole = *place.type;
  const essl_type& element = *whole.element;
  // Must be worked out before place.type moves on to the element.
  bool is_outermost = place.root && place.type == place.root->type;
  // Each element of an array of blocks is a resource of its own, so its index goes to outer_index
  // and not into a byte offset.
  bool selects_block = element.is(TypeKind::Block) &&
                       (place.rules.space == AddressSpace::Uniform || place.rules.space == AddressSpace::Buffer);
  // A constant index is clamped only in a runtime array, whose length is unknown until the shader
  // runs. It becomes a node there, and the exchange sets index to 0 so that it is not added a
  // second time. The clamp needs place.type to be the array still.
  if (context_.options.enable_robustness && (dynamic_index || whole.is_runtime_array())) {
    dynamic_index =
        clamp_index(place, dynamic_index ? dynamic_index : cmpbep_const_int(b_, std::exchange(index, 0)), whole.length);
  }
  place.type = &element;
  if (place.plain_type) place.plain_type = place.plain_type->element;

  // For a per-vertex array the index chooses the vertex. declare_global gives such a variable the
  // type of one vertex, so no stride over vertices applies.
  if (selects_block || (is_outermost && place.root->is_per_vertex_array(context_.kind()))) {
    place.outer_index = dynamic_index ? dynamic_index : cmpbep_const_int(b_, index);
  } else if (is_stage_variable(place)) {
    place.path.push_back(dynamic_index ? dynamic_index : cmpbep_const_int(b_, index));
  } else if (whole.is_matrix()) {
    // Columns of a row-major matrix interleave: the next column is one component away and the next
    // component a whole stride. With 4-byte components and stride 16, column 2 starts at 8, and
    // component() finds its component 3 at 8 + 48 = 56.
    uint64_t stride = matrix_stride(whole, place.rules);
    if (place.rules.row_major)
      place.component_stride = std::exchange(stride, _essl_component_size_bytes(element.precision));
    advance(place.offset, stride, index, dynamic_index);
  } else {
    if (place.plain_type)
      advance(place.offset, _essl_type_padded_size(*place.plain_type, place.rules), index, dynamic_index);
    if (!is_split(place)) return;
    // In an array of structs with two samplers each, element 3 starts at sampler 6.
    advance(place.samplers, _essl_type_sampler_count(element), index, dynamic_index);
    advance(place.images, _essl_type_image_count(element), index, dynamic_index);
  }
}

// An index outside the array selects the last element. A length of 0 is that of the buffer, which may have none.
Node* essl_lir_translator::clamp_index(Place& place, Node* index, uint32_t length) {
  if (length) return b_.int_op(CMPBE_OP_UMIN, index, length - 1);
  // With a count of 0 the bound below wraps to 0xFFFFFFFF and limits nothing, so the place carries
  // exists as the condition under which there is an element at all.
  Node* count = runtime_length(place);
  place.exists = b_.compare(lir::Condition::SignedGt, count, cmpbep_const_int(b_, 0));
  return b_.op(CMPBE_OP_UMIN, index, b_.int_op(CMPBE_OP_ISUB, count, 1));
}

// Of a vector in memory.
Place essl_lir_translator::component(Place vector, uint32_t index, Node* dynamic_index) {
  // A stride of 0 means that the components are adjacent. It is cleared because the result is a
  // scalar, with no components left to step over.
  uint32_t stride = std::exchange(vector.component_stride, 0);
  if (dynamic_index && context_.options.enable_robustness)
    dynamic_index = clamp_index(vector, dynamic_index, vector.type->vector_size);
  advance(vector.offset, stride ? stride : _essl_component_size_bytes(vector.type->precision), index, dynamic_index);
  vector.type = essl_type_store::_essl_type_with_vector_size(vector.type, 1);
  return vector;
}

// Separates the place in memory from the components written there. Selections from a vector are
// peeled off recursively; everything below them is an ordinary place.
LValue essl_lir_translator::lvalue_of(const essl_node* node) {
  if (!node->is_access() || node->child(0)->type->is_aggregate()) return {place_of(node)};
  LValue target = lvalue_of(node->child(0));
  std::vector<uint8_t> visible = std::move(target.components);
  // Maps a lane of the selected value to a lane of the stored vector. For v.wzyx.xy the inner
  // swizzle leaves {3, 2, 1, 0}, and the outer lanes 0 and 1 become 3 and 2.
  auto actual = [&](size_t index) { return visible.empty() ? index : visible[index]; };
  target.components.clear();
  if (node->op == Op::Swizzle) {
    for (uint8_t lane : std::span(node->lanes).first(node->type->vector_size))
      target.components.push_back(actual(lane));
  } else if (node->child(1)->is_constant()) {
    target.components.push_back(actual(node->child(1)->constant_int()));
  } else {
    target.dynamic_component = index_operand(node->child(1));
    if (visible.empty()) return target;
    // A dynamic index into a swizzle is looked up in a constant vector of the visible lanes: for
    // v.zyx[i] that is {2, 1, 0}, so i = 0 writes component 2.
    Node* table = cmpbep_const_from_lanes64(b_, cmpbep_type_with_lanes(lir::kI32, visible.size()),
                                            std::vector<uint64_t>(visible.begin(), visible.end()));
    target.dynamic_component = b_.node(CMPBE_OP_EXTRACT, lir::kI32, {table, target.dynamic_component});
  }
  return target;
}

// The number of a storage buffer among those of the shader.
Node* essl_lir_translator::buffer_index(const Place& place) {
  // The symbol reference, read as an integer, is the number of the first block; outer_index counts
  // on from it in an array of blocks. The symbol must have been entered by declare_global.
  Node* first =
      b_.bitcast(lir::kI32, cmpbe_build_symbol_ref(b_, lir::pointer32(lir::Space::Buffer), symbols_.at(place.root)));
  return place.outer_index && !cmpbep_const_is_zero(place.outer_index) ? b_.iadd(first, place.outer_index) : first;
}

// The array must still be the place's type, so clamp_index runs before select_element moves on.
// The constant offset is enough: an unsized array is the last member of its block, and the choice
// of block is in outer_index.
Node* essl_lir_translator::runtime_length(const Place& array) {
  uint64_t stride = _essl_type_padded_size(*array.type->element, array.rules);
  return cmpbep_ssbo_array_length(b_, buffer_index(array), stride, array.offset.constant, symbols_.at(array.root));
}

}  // namespace quor::irgen
