// Barriers, atomics, images, and the explicit accesses of the driver's own shaders.

#include "compiler/shader/irgen/private/translator.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/lowering/side_effects.h"
#include "cutils/bits.h"
#include "cutils/scoped_value.h"

namespace quor::irgen {
namespace {

using lir::kGlobalPointer;
using lir::Size;
using lir::Space;

// One bit for each space, at the position of its enumerator: values 1 and 3 give 2 | 8 = 10. At
// least one space is required, as a fold over | does not compile for an empty pack.
template <typename... Spaces>
constexpr uint32_t space_set(Spaces... spaces) {
  return ((1u << to_underlying(spaces)) | ...);
}
constexpr uint32_t kAllWritableSpaces =
    space_set(Space::Attribute, Space::Varying, Space::Image, Space::Shared, Space::Global);

// Atomic counters are reached through global addresses, so their barrier orders the same space as
// the buffer one. Barriers not named here order every space in kAllWritableSpaces.
uint32_t spaces_ordered_by(Op barrier) {
  switch (barrier) {
    case Op::MemoryBarrierAtomicCounter:
    case Op::MemoryBarrierBuffer: return space_set(Space::Global);
    case Op::MemoryBarrierImage: return space_set(Space::Image);
    case Op::MemoryBarrierShared: return space_set(Space::Shared);
    default: return kAllWritableSpaces;
  }
}

// An image atomic is first moved to the plain atomic at the same distance from the start of its
// run, so both runs of Op must keep the same order. The default yields exclusive or, so callers
// must pass atomics and nothing else.
lir::Opcode atomic_opcode(Op op, bool is_unsigned) {
  if (is_image_atomic(op))
    op = static_cast<Op>(to_underlying(op) - to_underlying(Op::ImageAtomicAdd) + to_underlying(Op::AtomicAdd));
  switch (op) {
    case Op::AtomicAdd: return CMPBE_OP_ATOMIC_ADD;
    case Op::AtomicAnd: return CMPBE_OP_ATOMIC_AND;
    case Op::AtomicCompSwap: return CMPBE_OP_ATOMIC_CMPXCHG;
    case Op::AtomicMax: return is_unsigned ? CMPBE_OP_ATOMIC_UMAX : CMPBE_OP_ATOMIC_SMAX;
    case Op::AtomicMin: return is_unsigned ? CMPBE_OP_ATOMIC_UMIN : CMPBE_OP_ATOMIC_SMIN;
    case Op::AtomicOr: return CMPBE_OP_ATOMIC_OR;
    case Op::AtomicExchange: return CMPBE_OP_ATOMIC_XCHG;
    default: return CMPBE_OP_ATOMIC_XOR;
  }
}

// An atomic counter is passed around as its binding and, in the low bits, its byte offset.
constexpr unsigned kCounterOffsetBits = 16;

}  // namespace

// Dispatch goes by ranges of Op, so the order of the enumerators matters, and so does the order of
// these tests: the last one can treat everything up to ImageStore as an image operation because
// barriers, atomics and counters have already left.
Node* essl_lir_translator::memory_builtin(const essl_node* node) {
  Op op = node->op;
  if (op <= Op::GroupMemoryBarrier) {
    const auto build = op == Op::Barrier ? lir::cmpbe_build_control_barrier : lir::cmpbe_build_memory_barrier;
    return build(b_, lir::BarrierScope::ReadsAndWrites, spaces_ordered_by(op));
  }
  if (is_memory_atomic(op)) return memory_atomic(node);
  if (is_between(op, Op::AtomicCounter, Op::AtomicCounterIncrement)) return atomic_counter(node);
  return op <= Op::ImageStore ? image_builtin(node) : explicit_access(node);
}

Node* essl_lir_translator::memory_atomic(const essl_node* node) {
  LValue target = lvalue_of(node->child(0));
  // The target may be one component of a vector, chosen by a constant or at run time. Without a
  // component the first word is used.
  Place word = component(target.place, target.components.empty() ? 0 : target.components[0], target.dynamic_component);
  Node* address = _essl_lir_address(word);
  const lir::Opcode op = atomic_opcode(node->op, node->type->is_unsigned);
  // Operands are evaluated outside the lambda, so their side effects do not depend on the check
  // that if_exists makes.
  Node* value = operand(node, 1);
  // The compare-and-swap takes the comparand first.
  Node* exchanged = node->children.size() > 2 ? operand(node, 2) : nullptr;
  return if_exists(word, lir::kI32, [&] {
    if (exchanged) return cmpbep_build3_guarded(b_, lir::kI32, op, address, value, exchanged);
    return cmpbep_build2_guarded(b_, lir::kI32, op, address, value);
  });
}

Node* essl_lir_translator::counter_handle(const Place& place) {
  Offset handle = place.offset;
  // Binding 2 with offset 8 gives 0x20008. The place's own offset is added on top, so the next
  // 4-byte counter of an array is 0x2000C. The byte offset must stay below 65536, or it would
  // carry into the binding. Both qualifiers must be set.
  handle.constant += *place.qualifiers.binding << kCounterOffsetBits | *place.qualifiers.offset;
  return total(handle);
}

Node* essl_lir_translator::atomic_counter(const essl_node* node) {
  Node* handle = operand(node, 0);
  // The upper bits give the binding and the lower 16 the byte offset: 0x2000C splits into 2 and
  // 12. The offset is widened to 64 bits to be added to the address.
  Node* address = cmpbep_atomic_counter_buffer(b_, b_.int_op(CMPBE_OP_LSR, handle, kCounterOffsetBits));
  address = b_.iadd(address, b_.resize(b_.int_op(CMPBE_OP_AND, handle, low_mask(kCounterOffsetBits)), Size::B64));
  // Or with 0 leaves the counter as it is and returns its value, which makes it an atomic read.
  if (node->op == Op::AtomicCounter) return b_.node(CMPBE_OP_ATOMIC_OR, lir::kI32, {address, cmpbep_const_int(b_, 0)});
  if (node->op == Op::AtomicCounterIncrement) return cmpbep_build1_guarded(b_, lir::kI32, CMPBE_OP_ATOMIC_INC, address);
  // Unlike the increment, the decrement returns the new value.
  return b_.int_op(CMPBE_OP_ISUB, cmpbep_build1_guarded(b_, lir::kI32, CMPBE_OP_ATOMIC_DEC, address), 1);
}

Node* essl_lir_translator::image_builtin(const essl_node* node) {
  const essl_type& image_type = *node->child(0)->type;
  lir::Type type = cmpbep_lir_type_from_essl_type(*node->type);
  bool is_array = _essl_kind_is_array_image(image_type.kind);
  // A cube has faces to address but no layer count to report, so coordinates use this flag and the
  // size query uses is_array.
  bool is_layered = _essl_kind_is_array_or_cube_image(image_type.kind);
  // Float images count as signed here.
  bool is_signed = image_type.opaque().scalar != TexelScalar::Uint;
  Node* image = operand(node, 0);
  // For an array the last lane of the result is the layer count, so an ivec3 has 3 - 1 = 2
  // dimensions. The query has no coordinate and returns before one is read.
  if (node->op == Op::ImageSize) return cmpbep_image_size(b_, type, image, nullptr, type.lanes - is_array, is_array);

  Node* coordinate = operand(node, 1);
  if (node->op == Op::ImageLoad) return cmpbep_image_load(b_, type, is_signed, is_layered, image, coordinate);
  if (node->op == Op::ImageStore)
    return cmpbep_image_store(b_, is_signed, is_layered, image, coordinate, operand(node, 2));
  Node* texel =
      b_.node(CMPBE_OP_TEXEL_ADDRESS, kGlobalPointer, {image, cmpbep_image_coord_pack(b_, coordinate, is_layered)});
  const lir::Opcode op = atomic_opcode(node->op, !is_signed);
  // The atomic works on 32-bit integers. A float operand goes in as its bits, 1.0 as 0x3F800000,
  // and the result is cast back the same way.
  Node* value = b_.bitcast(lir::kI32, operand(node, 2));
  // The compare-and-swap takes the comparand first.
  if (node->children.size() > 3) {
    Node* exchanged = b_.bitcast(lir::kI32, operand(node, 3));
    return b_.bitcast(type, cmpbep_build3_guarded(b_, lir::kI32, op, texel, value, exchanged));
  }
  return b_.bitcast(type, cmpbep_build2_guarded(b_, lir::kI32, op, texel, value));
}

Node* essl_lir_translator::explicit_access(const essl_node* node) {
  if (node->op == Op::LoadExplicit || node->op == Op::StoreExplicit) {
    Place variable = place_of(node->child(0));
    Node* row = index_operand(node->child(1));
    if (node->op == Op::LoadExplicit) return load_stage_variable(variable, row);
    store_stage_variable(variable, operand(node, 2), row);
    return nullptr;
  }
  bool is_store = node->op == Op::StoreMemory;
  Node* address = b_.bitcast(kGlobalPointer, operand(node, 0));
  // The stored value is not counted, so what exceeds one is an offset: a store with three children
  // has one (3 - 1 = 2), a store with two has none. The offset is signed and may be negative.
  if (node->children.size() - is_store > 1) address = b_.iadd(address, b_.resize(operand(node, 1), Size::B64, true));
  if (!is_store) return b_.load(cmpbep_lir_type_from_essl_type(*node->type), address, 1);
  // The value comes last, whether or not an offset precedes it.
  Node* stored = operand(node, node->children.size() - 1);
  // Set after the operands are evaluated, so it applies to the store itself and not to code
  // generated for them. The old setting returns at the end of the scope.
  ScopedValue unguarded(context_.suppress_guards, true);
  return b_.store(address, stored, 1);
}

}  // namespace quor::irgen
