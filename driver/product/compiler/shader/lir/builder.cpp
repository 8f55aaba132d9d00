// Makes nodes at one place of a block.
#include "compiler/shader/lir/builder.h"

#include <array>
#include <cstring>
#include <vector>

#include "cutils/assert.h"
#include "gpu/arith/soft_float.h"

namespace quor::lir {

namespace {

// Gives the first node at or after `node` that is not a phi, or null when the list runs out. A
// null place makes the builder append, so a block that is empty or holds only phis needs no
// special case.
Node* skip_phis(Node* node) {
  while (node && node->is_phi()) node = node->next;
  return node;
}

// The context's hook runs only in a window of stages: from AfterExpand until AfterLegalizeSwizzle
// is set. Outside it, with `no_simplify` set or without a hook, new nodes stay as they were asked
// for.
bool simplifies_new_nodes(const Context& context) {
  return cmpbep_context_stage_flag_test(context, Stage::AfterExpand) &&
         !cmpbep_context_stage_flag_test(context, Stage::AfterLegalizeSwizzle) && !context.no_simplify &&
         context.hooks.simplify;
}

// The ordering step, on a node that a creator has just made: one with a side effect is pinned and follows the side
// effects made before it. At the end of a block it follows the block's last side effect; in the middle, the pinned
// nodes around its place. Creators never simplify such a node, so it is the one they made.
Node* order(Node* node) {
  // A node that is already pinned keeps its place in the order, so it does no harm to order a node
  // twice.
  if (node->pinned || !cmpbep_node_has_side_effect(node)) return node;
  // A node directly in front of the return still counts as being at the end of the block, so it
  // takes the second path and follows the last side effect.
  if (node->next && node->next->op != CMPBE_OP_RETURN) return cmpbep_node_pin_in_place(node);
  cmpbep_node_pin_at_end(node, node->block);
  return node;
}

}  // namespace

// In front of a terminator means the end of the block, which is the null place. A phi moves the
// place behind the phis, since phis must stay together at the head of the block.
Builder Builder::before(Node* node) {
  return {node->block, node->op == CMPBE_OP_TERMINATOR ? nullptr : skip_phis(node)};
}
// After the last node the place is null, so the builder appends. After a phi, the remaining phis
// are skipped as well.
Builder Builder::after(Node* node) { return {node->block, skip_phis(node->next)}; }
Builder Builder::at_start(Block* block) { return {block, skip_phis(block->first)}; }

// Works on a copy, so the builder it is called on keeps its own behaviour. The simplifier given
// here takes precedence over the context's hook and runs at any stage, even when `no_simplify` is
// set.
Builder Builder::simplifying(Node* (*simplifier)(Node*)) const {
  Builder builder = *this;
  builder.simplifier_ = simplifier;
  return builder;
}

Node* Builder::node(Opcode op, Type type, Nodes operands, Payload payload) const {
  return make(op, type, operands, payload, Ordering::Ordered);
}

// For nodes whose payload or position the caller still has to settle. A side effect made here has
// no ordering edges until `order` or the caller adds them.
Node* Builder::create(Opcode op, Type type, Nodes operands, Payload payload) const {
  return make(op, type, operands, payload, Ordering::Free);
}

// A node with a side effect is not simplified, which could drop it or move its effect.
Node* Builder::make(Opcode op, Type type, Nodes operands, Payload payload, Ordering ordering) const {
  Node* node = cmpbep_node_alloc(block_, before_, op, type);
  // Payload and operands are filled in before the node is ordered or simplified, so both steps see
  // it complete.
  node->payload = payload;
  node->operands.reserve(node->context().arena, operands.size());
  // The operand count serves as the index of the next free slot: three operands go to slots 0, 1
  // and 2.
  for (Node* operand : operands) cmpbep_node_set_operand(node, node->operands.size(), operand);
  const bool has_side_effect = cmpbep_node_has_side_effect(node);
  cmpbep_node_update_orphan(node);
  if (ordering == Ordering::Ordered) order(node);
  // The builder's own simplifier comes first, then the context's hook if the stage allows it, else
  // none.
  const auto simplifier = simplifier_                       ? simplifier_
                          : simplifies_new_nodes(context()) ? context().hooks.simplify
                                                            : nullptr;
  // Nodes without operands, such as constants and parameters, are never simplified. A simplifier
  // can therefore make constants through a builder without being called again for them.
  if (!simplifier || operands.empty() || has_side_effect) return node;
  Node* simpler = simplifier(node);
  // The simplifier may answer with an operand or some other existing node. The new node is then
  // deleted, so callers must go on with the returned pointer and not assume that it has the opcode
  // or payload they asked for.
  if (simpler != node) cmpbep_node_delete(node);
  return simpler;
}

// The lanes are copied into the context's arena, so the caller's buffer may be a local array, as
// in cmpbep_const_from_lanes64. It must hold as many bytes as the type's size.
Node* cmpbep_node_new_constant(const Builder& b, Type type, const void* packed_lanes) {
  Payload payload;
  payload.data =
      b.context()
          .arena.copy_array(std::span(static_cast<const uint8_t*>(packed_lanes), cmpbep_type_size_bytes(type)))
          .data();
  return b.node(CMPBE_OP_CONSTANT, type, {}, payload);
}

Node* cmpbep_const_from_lanes64(const Builder& b, Type type, std::span<const uint64_t> lanes) {
  uint8_t bytes[kMaxLanes * sizeof(uint64_t)];
  // Packs the lanes tightly, keeping the low bytes of each value (the first in memory on a
  // little-endian host). With two 16-bit lanes, 0x10001 and 5 become the bytes 01 00 05 00.
  // `lanes` needs at least `type.lanes` entries.
  for (unsigned i = 0; i < type.lanes; ++i) std::memcpy(bytes + i * type.lane_bytes(), &lanes[i], type.lane_bytes());
  return cmpbep_node_new_constant(b, type, bytes);
}

Node* cmpbep_const_splat(const Builder& b, Type type, uint64_t bits) {
  std::array<uint64_t, kMaxLanes> lanes;
  // Fills every possible lane, so the span is long enough for any type; the packing reads only the
  // first `type.lanes`.
  lanes.fill(bits);
  return cmpbep_const_from_lanes64(b, type, lanes);
}

Node* cmpbep_const_int(const Builder& b, uint64_t value, unsigned lanes, Size size) {
  return cmpbep_const_splat(b, cmpbep_type_make(Kind::Int, size, lanes), value);
}

Node* cmpbep_const_float(const Builder& b, Type type, double value) {
  // The value is converted to the format of the lane size before it is splatted, as the splat
  // copies raw bits: 0.5 in 32-bit lanes is 0x3F000000.
  return cmpbep_const_splat(b, type, cmpbep_double_to_float_bits(value, type.size));
}

Node* cmpbep_const_float_inf(const Builder& b, Type type) {
  return cmpbep_const_splat(b, type, gpu::float_format(type.lane_bits()).infinity());
}

Node* cmpbep_const_bool_splat(const Builder& b, Type type, bool value) {
  // The 64 ones are cut to the lane size by the packing, so an 8-bit true is 0xFF.
  return cmpbep_const_splat(b, type, value ? ~uint64_t{0} : 0);
}

Node* cmpbep_const_bool(const Builder& b, std::span<const uint8_t> bytes, Size size) {
  std::array<uint64_t, kMaxLanes> lanes;
  // Negating 1 as an unsigned number gives all ones, and 0 stays 0. Any other byte would give a
  // mask with some bits clear, so the bytes must be 0 or 1, and there may be no more than
  // kMaxLanes of them.
  for (size_t i = 0; i < bytes.size(); ++i) lanes[i] = -uint64_t{bytes[i]};
  return cmpbep_const_from_lanes64(b, cmpbep_type_make(Kind::Bool, size, bytes.size()), lanes);
}

Node* cmpbep_const_zero(const Builder& b, Type type) { return cmpbep_const_splat(b, type, 0); }

Node* cmpbep_const_zero_like(const Builder& b, const Node* node) { return cmpbep_const_zero(b, node->type); }

Node* cmpbep_context_int_constant_by_input(const Builder& b, uint32_t value, Node* node) {
  // `value` matters only when the input is not SPIR-V. `node` is returned only for SPIR-V that did
  // not come from the shading language, and no constant is made then.
  if (!b.context().is_spirv()) return cmpbep_const_int(b, value);
  return b.context().options.essl_on_spirv ? cmpbep_const_int(b, kEsslOnSpirvTable) : node;
}

Node* Builder::floats(Type type, std::initializer_list<double> lanes) const {
  // Starts from zero, so lanes that are not listed become zero: 1.0 and 2.0 for a four-lane type
  // give 1, 2, 0, 0. The list may not be longer than kMaxLanes.
  std::array<uint64_t, kMaxLanes> bits{};
  unsigned count = 0;
  for (double value : lanes) bits[count++] = cmpbep_double_to_float_bits(value, type.size);
  return cmpbep_const_from_lanes64(*this, type, bits);
}

Node* cmpbep_node_new0(const Builder& b, Opcode op, Type type) {
  // A node without a value type has nothing to be zero, so it is excluded here and keeps its
  // opcode.
  if (op == CMPBE_OP_UNDEFINED && !type.is_none() &&
      cmpbep_context_stage_flag_test(b.context(), Stage::AfterLateExpand))
    return cmpbep_const_zero(b, type);
  return b.node(op, type);
}

Node* cmpbep_build_fmax_zero(const Builder& b, Node* value) {
  // The NUM form of the maximum prefers a number to a NaN, which is what turns NaN lanes into
  // zero: -3, NaN and 2 give 0, 0 and 2.
  return b.op(CMPBE_OP_FMAX_NUM, value, cmpbep_const_zero_like(b, value));
}

namespace {

// The creators of the texture family, which do not order.

Node* cmpbep_node_new_derivative(const Builder& b, Type type, Node* value, const TexturePayload& payload) {
  return b.create(CMPBE_OP_DERIVATIVE, type, {value}, payload);
}

Node* cmpbep_node_new_op158(const Builder& b, Type type, Node* texture, Node* sampler, Node* coordinate, Node* bias,
                            const TexturePayload& payload) {
  return b.create(CMPBE_OP_TEX_LOD_QUERY, type, {texture, sampler, coordinate, bias}, payload);
}

Node* cmpbep_node_new_op159(const Builder& b, Type type, Node* texture, Node* sampler, Node* dx, Node* dy, Node* zero,
                            const TexturePayload& payload) {
  // The two gradients stand where the other lookups have their coordinate, and the zero is the
  // last operand.
  return b.create(CMPBE_OP_TEX_GRAD_DESC, type, {texture, sampler, dx, dy, zero}, payload);
}

Node* cmpbep_node_new_op160(const Builder& b, Type type, Node* texture, Node* sampler, Node* coordinate, Node* level,
                            Node* offset, Node* reference, const TexturePayload& payload) {
  return b.create(CMPBE_OP_TEX_SAMPLE, type, {texture, sampler, coordinate, level, offset, reference}, payload);
}

Node* cmpbep_node_new_op161(const Builder& b, Type type, Node* texture, Node* sampler, Node* coordinate, Node* level,
                            Node* offset, Node* reference, const TexturePayload& payload) {
  return b.create(CMPBE_OP_TEX_SAMPLE_EXPLICIT, type, {texture, sampler, coordinate, level, offset, reference},
                  payload);
}

Node* cmpbep_node_new_op162(const Builder& b, Type type, Node* texture, Node* sampler, Node* coordinate, Node* level,
                            Node* offset, const TexturePayload& payload) {
  // A fetch compares no depth, so it has five operands and ends with the offset, where the two
  // sampling forms have a sixth.
  return b.create(CMPBE_OP_TEX_FETCH, type, {texture, sampler, coordinate, level, offset}, payload);
}

}  // namespace

Node* cmpbe_build_derivative(const Builder& b, Type type, Node* value, const TexturePayload& payload) {
  // The creator leaves the node free and `order` then pins it if it has a side effect. The five
  // texture builders below work the same way.
  return order(cmpbep_node_new_derivative(b, type, value, payload));
}

Node* cmpbe_build_op158(const Builder& b, Type type, Node* texture, Node* sampler, Node* coordinate, Node* bias,
                        const TexturePayload& payload) {
  return order(cmpbep_node_new_op158(b, type, texture, sampler, coordinate, bias, payload));
}

Node* cmpbe_build_op159(const Builder& b, Type type, Node* texture, Node* sampler, Node* dx, Node* dy, Node* zero,
                        const TexturePayload& payload) {
  return order(cmpbep_node_new_op159(b, type, texture, sampler, dx, dy, zero, payload));
}

Node* cmpbe_build_op160(const Builder& b, Type type, Node* texture, Node* sampler, Node* coordinate, Node* level,
                        Node* offset, Node* reference, const TexturePayload& payload) {
  return order(cmpbep_node_new_op160(b, type, texture, sampler, coordinate, level, offset, reference, payload));
}

Node* cmpbe_build_op161(const Builder& b, Type type, Node* texture, Node* sampler, Node* coordinate, Node* level,
                        Node* offset, Node* reference, const TexturePayload& payload) {
  return order(cmpbep_node_new_op161(b, type, texture, sampler, coordinate, level, offset, reference, payload));
}

Node* cmpbe_build_op162(const Builder& b, Type type, Node* texture, Node* sampler, Node* coordinate, Node* level,
                        Node* offset, const TexturePayload& payload) {
  return order(cmpbep_node_new_op162(b, type, texture, sampler, coordinate, level, offset, payload));
}

Node* cmpbep_node_new_op192(const Builder& b, uint32_t alignment, Node* to, Node* from, Node* bytes, Node* volatile_to,
                            Node* volatile_from) {
  return b.create(CMPBE_OP_MEMCPY, kNoValue, {to, from, bytes, volatile_to, volatile_from},
                  Payload::of_access(alignment));
}

Node* cmpbe_build_op192(const Builder& b, uint32_t alignment, Node* to, Node* from, Node* bytes, bool volatile_to,
                        bool volatile_from) {
  // The flags are one-lane 8-bit constants. As arguments they are made before the copy, so they
  // stand in front of it in the block and the copy can use them.
  return order(cmpbep_node_new_op192(b, alignment, to, from, bytes, cmpbep_const_bool_splat(b, kBool8, volatile_to),
                                     cmpbep_const_bool_splat(b, kBool8, volatile_from)));
}

// The immediate is word 0 of the payload, where an index lies.
Node* cmpbep_node_new1_with_imm(const Builder& b, Opcode op, Type type, uint32_t immediate, Node* operand) {
  return b.create(op, type, {operand}, Payload::of_index(immediate));
}

Node* cmpbep_node_new2_with_imm(const Builder& b, Opcode op, Type type, uint32_t immediate, Node* a, Node* x) {
  return b.create(op, type, {a, x}, Payload::of_index(immediate));
}

void cmpbep_node_set_imm2_byte(Node* node, uint8_t value) {
  Payload payload = node->payload;
  // One 64-bit payload word holds both 32-bit immediates. Only the low byte of the upper one is
  // replaced, so the alignment in the lower one survives: alignment 16 with flag 1 becomes
  // 0x100000010.
  payload.words[0] = (payload.words[0] & ~kImmediate2ByteMask) | uint64_t{value} << kImmediateWordBits;
  cmpbep_node_set_payload(node, payload);
}

Node* cmpbe_build1_with_imm_ordered(const Builder& b, Opcode op, Type type, uint32_t immediate, Node* operand) {
  // The immediate is taken to be an alignment here, so 16 becomes 1. An opcode whose immediate
  // means something else must not come this way with a uniform address.
  if (b.context().is_spirv() && operand->type.space == Space::Uniform) immediate = 1;
  return order(cmpbep_node_new1_with_imm(b, op, type, immediate, operand));
}

Node* cmpbe_build_memory_access(const Builder& b, Opcode op, Type type, uint32_t alignment, uint8_t flag, Node* address,
                                Node* value) {
  Node* access = cmpbep_node_new2_with_imm(b, op, type, alignment, address, value);
  // The flag is set before the access is ordered and guarded, so the guard hook receives a
  // finished access.
  cmpbep_node_set_imm2_byte(access, flag);
  access = order(access);
  const Space space = address->type.space;
  const bool is_visible = space == Space::Global || space == Space::Buffer;
  const Context& context = b.context();
  // The hook's result replaces the access, so a caller may get back a node that is not the store
  // itself. Addresses in other spaces, such as private memory, are never guarded.
  return is_visible && !context.suppress_guards && context.hooks.guard ? context.hooks.guard(access) : access;
}

Node* Builder::int_op(Opcode op, Node* a, uint64_t b) const {
  // The parameter `op` hides the method of that name, hence `this->`. The constant takes the type
  // of `a` and is cut to its lane size, so an all-ones `b` works as a mask at any width.
  return this->op(op, a, cmpbep_const_splat(*this, a->type, b));
}

Node* Builder::float_op(Opcode op, Node* a, double b) const {
  return this->op(op, a, cmpbep_const_float(*this, a->type, b));
}

Node* cmpbep_build_fclamp_consts(const Builder& b, Node* value, double low, double high) {
  return b.node(CMPBE_OP_FCLAMP, value->type,
                {value, cmpbep_const_float(b, value->type, low), cmpbep_const_float(b, value->type, high)});
}

Node* Builder::compare(Condition condition, Node* a, Node* b) const {
  // Booleans are compared by IEQ, with the condition still passed as the immediate. The result has
  // a boolean for each lane, as wide as the operands' lanes: four 16-bit floats give four 16-bit
  // booleans.
  const Opcode op = a->type.is_float() ? CMPBE_OP_FCMP : a->type.is_bool() ? CMPBE_OP_IEQ : CMPBE_OP_ICMP;
  return cmpbep_node_new2_with_imm(*this, op, cmpbep_type_with_kind(a->type, lir::Kind::Bool),
                                   static_cast<uint32_t>(condition), a, b);
}

Node* Builder::select(Node* condition, Node* if_true, Node* if_false) const {
  const Type type = if_true->type;
  // The select works bit by bit, with the mask as its last operand. The condition must therefore
  // be all ones or all zeros over the full width of each lane, which the conversion provides.
  return node(CMPBE_OP_BITSELECT, type, {if_true, if_false, cmpbep_convert_bool(*this, condition, type)});
}

Node* cmpbep_convert_bool(const Builder& b, Node* value, Type target) {
  // Widens or narrows first and spreads second: a one-lane 8-bit condition for four 32-bit lanes
  // becomes one 32-bit lane, then four. When the counts differ only lane 0 survives. The value
  // must be boolean, as an integer would be zero-extended rather than widened as a mask.
  return b.resize_lanes(b.resize(value, target.size), target.lanes);
}

Node* Builder::convert(Opcode op, Type type, Node* value, Rounding rounding) const {
  // Returns the operand for any opcode when the types match, so an operation that changes the
  // value but keeps the type must not be made through here.
  if (value->type == type) return value;
  return cmpbep_node_new1_with_imm(*this, op, type, cmpbe_conversion_immediate(op, rounding), value);
}

Node* Builder::bitcast(Type type, Node* value) const { return convert(CMPBE_OP_BITCAST, type, value); }

Node* Builder::resize(Node* value, Size size, bool is_signed) const {
  const Type from = value->type;
  if (from.size == size) return value;
  const bool widens = size > from.size;
  // The integer choice is made first and replaced below for floats and booleans, for which
  // `is_signed` has no effect.
  Opcode op = !widens ? CMPBE_OP_TRUNC : is_signed ? CMPBE_OP_SEXT : CMPBE_OP_ZEXT;
  if (from.is_float()) op = widens ? CMPBE_OP_FWIDEN : CMPBE_OP_FNARROW;
  if (from.is_bool()) op = widens ? CMPBE_OP_BWIDEN : CMPBE_OP_BNARROW;
  // A pointer is first bitcast to an integer of its own size, so the truncation or extension works
  // on an integer.
  return convert(op, cmpbep_type_with_size_class(from, size),
                 from.is_pointer() ? bitcast(cmpbep_type_with_kind(from, lir::Kind::Int), value) : value);
}

Node* cmpbep_node_new_swizzle(const Builder& b, Type type, const Lanes& lanes, Node* value) {
  Lanes own;
  // Copies only the selectors that the type uses, so leftovers from a wider selector list do not
  // reach the payload.
  for (unsigned i = 0; i < type.lanes; ++i) own[i] = lanes[i];
  return b.node(CMPBE_OP_SWIZZLE, type, {value}, own);
}

Node* cmpbep_node_new_swizzle(const Builder& b, Node* value, std::initializer_list<unsigned> lanes) {
  return cmpbep_node_new_swizzle(b, cmpbep_type_with_lanes(value->type, lanes.size()), Lanes(lanes), value);
}

Node* cmpbep_node_new_splat_lane(const Builder& b, Node* value, unsigned lane, unsigned count) {
  // Taking the lane of a one-lane value makes no node. In all other cases a swizzle is made, even
  // if the lane count stays the same.
  if (value->type.lanes == 1 && count == 1) return value;
  return cmpbep_node_new_swizzle(b, cmpbep_type_with_lanes(value->type, count), cmpbep_lanes_splat(lane, count), value);
}

Node* cmpbep_node_new_combine(const Builder& b, Type type, const Lanes& lanes, Nodes operands) {
  Lanes own;
  // Reads back from `own`, so an odd lane sees the selector already filled in for the even lane
  // before it: undefined, undefined, 1, undefined becomes 0, 0, 1, 1.
  for (unsigned i = 0; i < type.lanes; ++i) own[i] = lanes.defined(i) ? lanes[i] : i % 2 ? own[i - 1] : 0;
  return b.node(CMPBE_OP_COMBINE, type, operands, own);
}

Node* Builder::lane(Node* value, unsigned lane) const { return cmpbep_node_new_splat_lane(*this, value, lane, 1); }

Node* Builder::resize_lanes(Node* value, unsigned count) const {
  // Unlike `take_lanes`, this drops all lanes but the first when the count changes: a, b brought
  // to four lanes gives a, a, a, a, where `take_lanes` gives a, b, a, a.
  return value->type.lanes == count ? value : cmpbep_node_new_splat_lane(*this, value, 0, count);
}

Node* Builder::take_lanes(Node* value, unsigned count) const {
  if (value->type.lanes == count) return value;
  return cmpbep_node_new_swizzle(*this, cmpbep_type_with_lanes(value->type, count),
                                 cmpbep_lanes_fill_identity(value->type.lanes, count), value);
}

Node* Builder::vector(Nodes parts) const {
  // At least one part is needed, as the first one gives the lane kind and size for the whole
  // result. The other parts should agree with it.
  if (parts.size() == 1) return parts[0];
  unsigned count = 0;
  for (const Node* part : parts) count += part->type.lanes;
  QUOR_ASSERT(count <= kMaxLanes);
  const Type type = cmpbep_type_with_lanes(parts[0]->type, count);

  std::vector<Node*> placed;
  Lanes sources;
  unsigned position = 0;
  for (Node* part : parts) {
    Lanes lanes;
    for (unsigned i = 0; i < part->type.lanes; ++i, ++position) {
      // Moves each part to its final position in a swizzle as wide as the result, leaving the
      // other positions unset. For a two-lane part and a one-lane part, the first swizzle sets
      // positions 0 and 1, and the second puts its lane 0 at position 2.
      lanes[position] = i;
      // The part's swizzle is pushed only after this loop, so the size of `placed` is the index it
      // will get. In the same example the combine's selectors are 0, 0, 1.
      sources[position] = placed.size();
    }
    placed.push_back(cmpbep_node_new_swizzle(*this, type, lanes, part));
  }
  return cmpbep_node_new_combine(*this, type, sources, placed);
}

Node* cmpbep_node_new_immediate(const Builder& b, uint64_t size, uint32_t alignment, Type type) {
  Payload payload;
  payload.allocation.size = size;
  payload.allocation.alignment = alignment;
  // Uses only the function of `b`, not its place or simplifier. At the start of the entry block
  // the memory is available to every use in the function, even when the builder stands inside a
  // loop. A later allocation lands in front of earlier ones.
  return Builder::at_start(b.function()->entry).node(CMPBE_OP_ALLOCA, type, {}, payload);
}

Node* Builder::load(Type type, Node* address, uint32_t alignment) const {
  // The alignment passed here is replaced by 1 for uniform addresses in SPIR-V shaders. Loads do
  // not go through the guard hook.
  return cmpbe_build1_with_imm_ordered(*this, CMPBE_OP_LOAD, type, alignment, address);
}

Node* Builder::store(Node* address, Node* value, uint32_t alignment, bool non_temporal) const {
  // The node carries the type of the stored value, and `non_temporal` becomes a flag byte of 0 or
  // 1. The result may be the guard instead of the store.
  return cmpbe_build_memory_access(*this, CMPBE_OP_STORE, value->type, alignment, non_temporal, address, value);
}

Node* cmpbep_node_new_typeless(const Builder& b, Opcode op, uint32_t spaces, bool reads, bool writes) {
  Payload payload;
  payload.barrier.spaces = spaces;
  payload.barrier.reads = reads;
  payload.barrier.writes = writes;
  return b.create(op, kNoValue, {}, payload);
}

Node* cmpbep_node_new_ivec3_query(const Builder& b, Opcode op, Type type) {
  // The query is made as three 32-bit lanes, then cut or filled to the lanes of `type`, then
  // resized. One lane gives x; four give x, y, z, x. The kind of `type` is not used.
  return b.resize(b.take_lanes(cmpbep_node_new0(b, op, cmpbep_type_with_lanes(kI32, 3)), type.lanes), type.size);
}

Node* cmpbep_node_new_symbol_ref(const Builder& b, Type type, Symbol* symbol) {
  return b.node(CMPBE_OP_SYMBOL_REF, type, {}, symbol);
}

Node* cmpbep_node_new_opcode59(const Builder& b, Type type, Symbol* symbol) {
  return b.node(CMPBE_OP_SYMBOL_BASE, type, {}, symbol);
}

Node* cmpbep_node_new_opcode64(const Builder& b, Type type, Symbol* symbol) {
  return b.node(CMPBE_OP_SYMBOL_OFFSET, type, {}, symbol);
}

Node* cmpbep_node_new_symbol_ref(const Builder& b, Symbol* symbol) {
  return cmpbep_node_new_symbol_ref(b, pointer32(symbol->space), symbol);
}

Node* cmpbep_node_new_parameter(const Builder& b, unsigned index) {
  // The type comes from the function's parameter list, so the index must lie within it.
  return b.node(CMPBE_OP_PARAMETER, b.function()->parameter_types[index], {}, Payload::of_index(index));
}

Node* Builder::call(Function* callee, Nodes arguments) const {
  Payload payload;
  payload.callee = callee;
  // The call itself has no value; each result is read by a separate node made by
  // cmpbep_node_new_call_result.
  return node(CMPBE_OP_CALL, kNoValue, arguments, payload);
}

Node* cmpbep_node_new_call_result(const Builder& b, Node* call, unsigned index) {
  // Looks up the type through the callee in the payload, so `call` must be the call node itself
  // and the index one of the callee's results.
  return cmpbep_node_new1_with_imm(b, CMPBE_OP_CALL_RESULT, call->payload.callee->result_types[index], index, call);
}

void cmpbep_node_new_return(const Builder& b, Nodes values) {
  // Made with a fresh builder, so the return goes to the end of the block wherever `b` stands. Its
  // type is four 32-bit integer lanes whatever the values are. Without values there is no return
  // node and the block just gets the exit terminator.
  Node* result =
      values.empty() ? nullptr : Builder(b.block()).node(CMPBE_OP_RETURN, cmpbep_type_with_lanes(kI32, 4), values);
  cmpbep_block_set_terminator(b.block(), CMPBE_TERM_KIND_EXIT, result, nullptr);
}

Node* cmpbe_build_constant(const Builder& b, Type type, const void* packed_lanes) {
  return cmpbep_node_new_constant(b, type, packed_lanes);
}

Node* cmpbe_build1_with_imm(const Builder& b, Opcode op, Type type, uint32_t immediate, Node* operand) {
  return cmpbep_node_new1_with_imm(b, op, type, immediate, operand);
}

uint32_t cmpbe_conversion_immediate(Opcode op, Rounding rounding) {
  // An opcode without a rounding mode gets 0, whatever rounding the caller passed, so a sign
  // extension carries the same payload in every case.
  return cmpbe_opcode_is_float_conversion(op) ? static_cast<uint32_t>(rounding) : 0;
}

Node* cmpbe_build_swizzle(const Builder& b, Type type, const Lanes& lanes, Node* value) {
  return cmpbep_node_new_swizzle(b, type, lanes, value);
}

Node* cmpbe_build_swizzle(const Builder& b, Node* value, std::initializer_list<unsigned> lanes) {
  return cmpbep_node_new_swizzle(b, value, lanes);
}

Node* cmpbe_build_combine(const Builder& b, Type type, const Lanes& lanes, Nodes operands) {
  return cmpbep_node_new_combine(b, type, lanes, operands);
}

Node* cmpbe_build_symbol_ref(const Builder& b, Type type, Symbol* symbol) {
  return cmpbep_node_new_symbol_ref(b, type, symbol);
}

Node* cmpbe_build_symbol_ref(const Builder& b, Symbol* symbol) { return cmpbep_node_new_symbol_ref(b, symbol); }

Node* cmpbe_build_alloca(const Builder& b, uint64_t size, uint32_t alignment, Type type) {
  return cmpbep_node_new_immediate(b, size, alignment, type);
}

void cmpbe_build_return(const Builder& b, Nodes values) { cmpbep_node_new_return(b, values); }

Node* cmpbe_build_parameter(const Builder& b, unsigned index) { return cmpbep_node_new_parameter(b, index); }

Node* cmpbe_build_opcode63(const Builder& b, Node* call, unsigned index) {
  return cmpbep_node_new_call_result(b, call, index);
}

Node* cmpbe_build_opcode59(const Builder& b, Type type, Symbol* symbol) {
  return cmpbep_node_new_opcode59(b, type, symbol);
}

Node* cmpbe_build_opcode64(const Builder& b, Type type, Symbol* symbol) {
  return cmpbep_node_new_opcode64(b, type, symbol);
}

Node* cmpbe_build_ivec3_query(const Builder& b, Opcode op, Type type) {
  // The query underneath is already ordered by `Builder::node`; the outer node may instead be a
  // swizzle or a resize of it.
  return order(cmpbep_node_new_ivec3_query(b, op, type));
}

namespace {

Node* barrier(const Builder& b, Opcode op, BarrierScope scope, uint32_t spaces) {
  // Neither sets both bits to false, which leaves a control barrier with just its wait.
  const bool reads = scope == BarrierScope::Reads || scope == BarrierScope::ReadsAndWrites;
  const bool writes = scope == BarrierScope::Writes || scope == BarrierScope::ReadsAndWrites;
  return order(cmpbep_node_new_typeless(b, op, spaces, reads, writes));
}

}  // namespace

Node* cmpbe_build_control_barrier(const Builder& b, BarrierScope scope, uint32_t spaces) {
  return barrier(b, CMPBE_OP_CONTROL_BARRIER, scope, spaces);
}

Node* cmpbe_build_memory_barrier(const Builder& b, BarrierScope scope, uint32_t spaces) {
  return barrier(b, CMPBE_OP_MEMORY_BARRIER, scope, spaces);
}

}  // namespace quor::lir

namespace quor {

cmpbep_block* cmpbe_block_create(cmpbep_function* function) { return cmpbep_block_new(function); }

// Decides whether cmpbe_conversion_immediate keeps the rounding, and through it what
// `Builder::convert` writes into the payload.
bool cmpbe_opcode_is_float_conversion(cmpbep_opcode op) { return cmpbep_opcode_takes_float_mode(op); }

// `Builder::phi` makes a phi without operands and its values are added here one edge at a time, so
// a loop's phi can exist before the value from its back edge is made.
void cmpbe_build_phi_operand(cmpbep_node* phi, cmpbep_node* value, cmpbep_block* predecessor) {
  cmpbep_phi_add_incoming(phi, value, predecessor);
}

cmpbep_symbol* cmpbe_symbol_new(cmpbep_context& context, std::string_view name, lir::Space space, uint64_t size,
                                uint32_t alignment) {
  return cmpbep_symbol_create(context, name, space, size, alignment);
}

}  // namespace quor
