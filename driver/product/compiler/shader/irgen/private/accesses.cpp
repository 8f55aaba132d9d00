// Loads and stores, with the operations that each address space needs.

#include "compiler/shader/irgen/private/translator.h"
#include "compiler/shader/lowering/geometry.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/side_effects.h"
#include "compiler/shader/lowering/stage_outputs.h"

namespace quor::irgen {
namespace {

using enum AddressSpace;
using lir::Size;

// Other invocations see these, so a store must touch only the components that the shader names.
bool is_shared_memory(const Place& place) { return place.rules.space == Shared || place.rules.space == Buffer; }

// In a buffer only the alignment of one component is assumed; elsewhere the lanes are rounded up
// to a power of two. Three lanes of 4 bytes give 4 in a buffer and 4 * 4 = 16 in private or shared
// memory.
uint32_t alignment_of(const Place& place, lir::Type type) {
  return type.lane_bytes() * (place.rules.space == Buffer ? 1 : std::bit_ceil(type.lanes));
}

lir::Type handle_type(const essl_type& opaque) {
  return cmpbe_make_pointer_type(Size::B16, _essl_kind_is_image(opaque.kind) ? lir::Space::Image : lir::Space::Sampler);
}

// Smaller values are copied without a loop, which lets them live in registers.
bool is_large(const essl_type& type) {
  // A matrix counts one vector per column, so mat4[16] has 64 and is still unrolled, while
  // mat4[17] has 68 and is large.
  constexpr uint64_t kMaxUnrolledVectors = 64;
  return type.is_aggregate() && _essl_type_vector_count(type) > kMaxUnrolledVectors;
}

// Whether any of its parts can be reached by a computed address.
bool is_plain_memory(const Place& place) {
  // Relies on the order of AddressSpace. Samplers and images are ruled out because load_handle
  // finds them through offsets of their own, not through the byte offset.
  return place.rules.space <= Buffer && !place.type->contains_sampler() && !place.type->contains_image();
}

}  // namespace

Value essl_lir_translator::_essl_lir_load_variable(const Place& place) {
  if (!place.type->is_aggregate()) return _essl_lir_load(place);
  return aggregate(*place.type, [&](uint32_t index) { return _essl_lir_load_variable(part(place, index)); });
}

// Walks the parts of the value, not those of the type, so the value must have the shape of the
// place.
void essl_lir_translator::store(const Place& place, Value value) {
  if (!place.type->is_aggregate()) return _essl_lir_store(place, conform(value, *place.type).node);
  for (uint32_t index = 0; index < value.parts.size(); ++index) store(part(place, index), value.parts[index]);
}

void essl_lir_translator::store(const LValue& target, Value value) {
  const Place& vector = target.place;
  if (target.components.empty() && !target.dynamic_component) return store(vector, value);
  Node* written = conform(value, *vector.type).node;
  // Writing a whole vector back would also rewrite the lanes not named, and could undo what
  // another invocation stored there since the load.
  if (is_shared_memory(vector)) {
    if (target.dynamic_component) _essl_lir_store(component(vector, 0, target.dynamic_component), written);
    for (size_t lane = 0; lane < target.components.size(); ++lane) {
      _essl_lir_store(component(vector, target.components[lane]), b_.lane(written, lane));
    }
    return;
  }
  lir::Type type = cmpbep_lir_type_from_essl_type(*vector.type);
  if (target.dynamic_component) {
    return _essl_lir_store(vector,
                           b_.node(CMPBE_OP_INSERT, type,
                                   {b_.resize(target.dynamic_component, type.size), written, _essl_lir_load(vector)}));
  }
  // For v.zx = w on a vec4, spread sends lane 0 of w to z and lane 1 to x, and sources becomes
  // written, current, written, current. What spread holds for y and w does not matter, as the
  // combine takes those from the current value.
  constexpr unsigned kFromWritten = 0, kFromCurrent = 1;
  lir::Lanes spread;
  lir::Lanes sources = cmpbep_lanes_splat(kFromCurrent, type.lanes);
  for (size_t lane = 0; lane < target.components.size(); ++lane) {
    spread[target.components[lane]] = lane;
    sources[target.components[lane]] = kFromWritten;
  }
  written = cmpbe_build_swizzle(b_, type, spread, written);
  // When all lanes are named the old value is not needed, so no load is made. Comparing counts is
  // enough because a target names no component twice.
  _essl_lir_store(vector, target.components.size() == type.lanes
                              ? written
                              : cmpbe_build_combine(b_, type, sources, {written, _essl_lir_load(vector)}));
}

// An assignment whose value nothing uses.
void essl_lir_translator::_essl_lir_assign(const LValue& target, const essl_node* source) {
  // Looking through the conversion lets a large variable be copied from memory to memory; conform
  // then adapts each leaf to the target.
  const essl_node* origin = source->is(NodeKind::Conversion) ? source->child(0) : source;
  if (is_large(*origin->type) && _essl_node_find_root_symbol(*origin)) return copy(target, place_of(origin));
  store(target, _essl_lir_expr(source));
}

// Splits a large copy until the pieces are small or arrays. In a struct of a vec4 and a vec4[100],
// the vec4 is loaded and stored directly and the array gets a loop. Without plain memory on both
// sides everything is unrolled, whatever its size.
void essl_lir_translator::copy(const LValue& target, const Place& source) {
  if (!is_large(*source.type) || !is_plain_memory(source) || !is_plain_memory(target.place))
    return store(target, _essl_lir_load_variable(source));
  if (source.type->is_array()) return copy_in_loop(target.place, source);
  for (uint32_t index = 0; index < source.type->part_count(); ++index)
    copy({part(target.place, index)}, part(source, index));
}

// The body runs before the first test, so the array must have at least one element.
void essl_lir_translator::copy_in_loop(const Place& target, const Place& source) {
  // The counter is kept in memory, so the loop needs no phi even when the inner copy ends in
  // another block than it began in.
  const Place counter = temporary(*essl_type_store::int_type());
  _essl_lir_store(counter, cmpbep_const_int(b_, 0));
  lir::Block* body = b_.new_block();
  enter(body);
  Node* index = _essl_lir_load(counter);
  Place element = part(target, 0, index);
  copy({element}, part(source, 0, index));
  Node* next = b_.int_op(CMPBE_OP_IADD, index, 1);
  _essl_lir_store(counter, next);
  lir::Block* done = b_.new_block();
  // Tests the index already raised: with length 100, the pass for 99 computes 100 and leaves.
  b_.branch(b_.compare(lir::Condition::SignedLt, next, cmpbep_const_int(b_, source.type->length)), body, done);
  b_ = done;
}

// Runs an access unless the place lies in an array without elements. A load then gives zero.
Node* essl_lir_translator::if_exists(const Place& place, lir::Type type, const std::function<Node*()>& access) {
  if (!place.exists) return access();
  // Made before the branch, so that it is available on the edge that skips the access. Stores pass
  // kNoValue and need no fallback.
  Node* fallback = type.is_none() ? nullptr : cmpbep_const_zero(b_, type);
  lir::Block* before = b_.block();
  lir::Block* guarded = b_.new_block();
  lir::Block* join = b_.new_block();
  b_.branch(place.exists, guarded, join);
  b_ = guarded;
  Node* accessed = access();
  enter(join);
  if (!fallback) return nullptr;
  Node* result = b_.phi(type);
  cmpbe_build_phi_operand(result, fallback, before);
  // The phi names guarded as the origin of this value, so the access must not move the builder to
  // another block.
  cmpbe_build_phi_operand(result, accessed, guarded);
  return result;
}

// In private, shared or buffer memory.
Node* essl_lir_translator::_essl_lir_address(const Place& place) {
  Node* address = place.slot;
  // A slot is already the base address. Otherwise a buffer's base is looked up through its index,
  // and other variables are addressed by their symbol.
  if (!address) {
    lir::Symbol* symbol = symbols_.at(place.root);
    address = place.rules.space == Buffer
                  ? cmpbep_ssbo_info_load_at(b_, buffer_index(place), symbol, true)
                  : cmpbe_build_symbol_ref(b_, cmpbe_make_pointer_type(Size::B64, symbol->space), symbol);
  }
  if (place.offset.dynamic) address = b_.iadd(address, b_.resize(place.offset.dynamic, Size::B64, true));
  return place.offset.constant ? b_.iadd(address, cmpbep_const_splat(b_, lir::kI64, place.offset.constant)) : address;
}

// Of a uniform sampler or image.
Node* essl_lir_translator::load_handle(const Place& place) {
  // The images and the samplers of a variable lie under separate symbols, each with its own
  // offset.
  bool is_image = _essl_kind_is_image(place.type->kind);
  const Offset& offset = is_image ? place.images : place.samplers;
  Node* first = cmpbe_build_symbol_ref(b_, handle_type(*place.type),
                                       symbols_.at(is_image ? place.root->image_part : place.root->sampler_part));
  return offset.constant || offset.dynamic ? b_.iadd(first, b_.resize(total(offset), Size::B16)) : first;
}

Node* essl_lir_translator::load_uniform(const Place& place, lir::Type type) {
  const essl_symbol& variable = *place.root;
  lir::Symbol* symbol = symbols_.at(variable.plain_part ? variable.plain_part : &variable);
  // A block needs an offset node even for zero, since it is an operand of the load below. For
  // other variables null stands for zero.
  Node* offset = place.offset.constant || place.offset.dynamic || variable.is_block() ? total(place.offset) : nullptr;
  if (!variable.is_block()) return cmpbep_uniform_load(b_, symbol, offset, type);
  Node* buffer = cmpbe_build_opcode59(b_, lir::pointer32(lir::Space::Uniform), symbol);
  if (place.outer_index && !cmpbep_const_is_zero(place.outer_index)) buffer = b_.iadd(buffer, place.outer_index);
  return b_.node(CMPBE_OP_UNIFORM_LOAD, type, {buffer, offset});
}

Node* essl_lir_translator::_essl_lir_load(const Place& place) {
  AddressSpace space = place.rules.space;
  // The order of these tests matters: the special cases are taken out first, and the comparison
  // with PerVertexInput relies on the order of AddressSpace.
  if (space == Special || space == FragmentOutput) return load_special(place);
  if (space == FragmentInput) return load_fragment_input(place);
  if (space >= PerVertexInput) return load_stage_variable(place, vertex_row(place));
  if (space == Uniform && place.type->is_opaque()) return load_handle(place);
  if (place.type->is(TypeKind::AtomicUint) && !place.slot) return counter_handle(place);

  lir::Type type = cmpbep_lir_type_from_essl_type(*place.type);
  // The components lie apart, so each is loaded alone. The place that component returns must have
  // no stride, or this recursion would not end.
  if (place.component_stride) {
    std::vector<Node*> components;
    for (unsigned lane = 0; lane < type.lanes; ++lane) components.push_back(_essl_lir_load(component(place, lane)));
    return b_.vector(components);
  }
  // Booleans are held in memory as integers of the same shape; _essl_lir_store makes the opposite
  // conversion.
  lir::Type stored = type.is_bool() ? cmpbep_type_with_kind(type, lir::Kind::Int) : type;
  Node* loaded = space == Uniform ? load_uniform(place, stored) : if_exists(place, stored, [&] {
    lir::Opcode op =
        place.qualifiers.memory.has(TypeQualifier::Volatile) && !place.slot ? CMPBE_OP_VOLATILE_LOAD : CMPBE_OP_LOAD;
    return cmpbe_build1_with_imm_ordered(b_, op, stored, alignment_of(place, type), _essl_lir_address(place));
  });
  if (place.type->is_opaque()) return b_.bitcast(handle_type(*place.type), loaded);
  return type.is_bool() ? b_.convert(CMPBE_OP_I2B, type, loaded) : loaded;
}

void essl_lir_translator::_essl_lir_store(const Place& place, Node* value) {
  if (place.rules.space == Special) return store_color_output(place, value);
  if (place.rules.space >= PerVertexInput) return store_stage_variable(place, value, vertex_row(place));
  if (place.component_stride) {
    for (unsigned lane = 0; lane < value->type.lanes; ++lane)
      _essl_lir_store(component(place, lane), b_.lane(value, lane));
    return;
  }
  // Handles and booleans become integers before the alignment is computed, so that it is that of
  // the stored form.
  if (value->type.is_pointer()) value = b_.bitcast(cmpbep_type_with_kind(value->type, lir::Kind::Int), value);
  if (value->type.is_bool())
    value = b_.convert(CMPBE_OP_B2I, cmpbep_type_with_kind(value->type, lir::Kind::Int), value);
  if_exists(place, lir::kNoValue, [&] {
    uint32_t alignment = alignment_of(place, value->type);
    if (!place.qualifiers.memory.has(TypeQualifier::Volatile))
      return b_.store(_essl_lir_address(place), value, alignment);
    return cmpbep_side_effect_guard(b_.node(CMPBE_OP_VOLATILE_STORE, value->type, {_essl_lir_address(place), value},
                                            lir::Payload::of_access(alignment)));
  });
}

// The path holds one index per level rather than a byte offset; the element address combines them
// with the symbol.
Node* essl_lir_translator::stage_address(const Place& place) {
  std::vector<Node*> operands = {cmpbe_build_symbol_ref(b_, symbols_.at(place.root))};
  if (place.path.empty()) return operands[0];
  operands.insert(operands.end(), place.path.begin(), place.path.end());
  return b_.node(CMPBE_OP_ELEMENT_ADDRESS, operands[0]->type, operands);
}

// The tessellation and geometry stages name the vertex of each access. Null in the other stages.
Node* essl_lir_translator::vertex_row(const Place& place) {
  AddressSpace space = place.rules.space;
  if (space >= VertexInput) return nullptr;
  // The flags tell inputs from outputs and patch data from vertex data: PatchInput passes true and
  // true, PerVertexInput true and false, PatchOutput false and true.
  return cmpbep_lower_tess_index_buffer(b_, place.outer_index, space == PerVertexInput || space == PatchInput,
                                        space == PatchInput || space == PatchOutput);
}

// Integers travel in 32 bits.
Node* essl_lir_translator::load_stage_variable(const Place& place, Node* row) {
  lir::Type type = cmpbep_lir_type_from_essl_type(*place.type);
  // A 16-bit integer is loaded in 32 bits and narrowed again on return; a float keeps its own
  // width throughout.
  lir::Type loaded = type.is_int() ? cmpbep_type_with_size_class(type, Size::B32) : type;
  lir::Opcode op =
      lir::in_family(row ? CMPBE_OP_INPUT_LOAD_INDEXED_F : CMPBE_OP_INPUT_LOAD_F, data_class_of(*place.type));
  Node* address = stage_address(place);
  return b_.resize(row ? b_.node(op, loaded, {address, row}) : b_.node(op, loaded, {address}), type.size);
}

void essl_lir_translator::store_stage_variable(const Place& place, Node* value, Node* row) {
  if (!unit_.language.pragmas.disable_vertex_shader_output_rewrites) {
    if (place.builtin == BuiltinId::PointSize) value = cmpbep_xfb_write_point_size(b_, value, row);
    if (place.builtin == BuiltinId::Position) {
      // This call must come before the viewport transform, as it takes the position the shader
      // wrote, while the output gets the transformed one.
      cmpbep_xfb_write_position(b_, value, row);
      value = b_.op(CMPBE_OP_VIEWPORT_TRANSFORM, value);
    }
  }
  // Widening follows the sign of the shader type: the 16 bits 0xFFFF become 0xFFFFFFFF for an int,
  // which stays -1, but 0x0000FFFF for a uint, which stays 65535.
  if (value->type.is_int()) value = b_.resize(value, Size::B32, !place.type->is_unsigned);
  lir::Opcode op =
      lir::in_family(row ? CMPBE_OP_OUTPUT_STORE_INDEXED_F : CMPBE_OP_OUTPUT_STORE_F, data_class_of(*place.type));
  Node* address = stage_address(place);
  row ? b_.node(op, value->type, {address, row, value}) : b_.node(op, value->type, {address, value});
}

}  // namespace quor::irgen
