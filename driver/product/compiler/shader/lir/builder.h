// Makes nodes at one place of a block.
//
//   Builder b(block);
//   Node* half = b.fmul(x, cmpbep_const_float(b, x->type, 0.5));
//   b.store(address, b.op(CMPBE_OP_FSIN, half), alignment);
//
// The makers of constants (`cmpbep_const_*`) and the creators of nodes that carry lane selectors, a symbol, a parameter
// index or a barrier's word (`cmpbep_node_new_*`) are functions below the class; they take the builder as the place to
// make them.
//
// Nodes are ordered as they are made: one with a side effect is pinned, with ordering edges from the side effects made
// before it in the block. Made at the end of the block it follows the block's last side effect; made in the middle, it
// comes between the pinned nodes around its place. `Builder::create` and the creators marked "not ordered" leave such a
// node free, for the caller to order or to keep free; the `cmpbe_build_*` entries make the same nodes and, but for
// `cmpbe_build1_with_imm`, order them.
// Equal nodes are not merged. Once the module is past Stage::AfterExpand new nodes without a side effect are
// simplified, so the result may be another node than was asked for.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "compiler/shader/lir/constant.h"
#include "compiler/shader/lir/context.h"
#include "compiler/shader/lir/symbol.h"

namespace quor::lir {

// A view of some nodes that can be written as a braced list.
struct Nodes : std::span<Node* const> {
  using span::span;
  Nodes(std::initializer_list<Node*> nodes) : span(nodes.begin(), nodes.size()) {}
};

class Builder {
 public:
  // Appends to the block.
  Builder(Block* block) : block_(block) {}
  // Inserts in front of the node, or behind the phis when it is one.
  static Builder before(Node* node);
  static Builder after(Node* node);
  static Builder at_start(Block* block);

  // The same place, for a builder that hands each new node without a side effect to `simplifier`.
  Builder simplifying(Node* (*simplifier)(Node*)) const;

  Block* block() const { return block_; }
  Function* function() const { return block_->function; }
  Context& context() const { return block_->context(); }
  Block* new_block() const { return cmpbep_block_new(function()); }

  // ---- Any operation

  // Ordered: a node with a side effect comes back pinned.
  Node* node(Opcode op, Type type, Nodes operands = {}, Payload payload = {}) const;
  // Not ordered: a node with a side effect comes back unpinned, for the caller to order or to keep free.
  Node* create(Opcode op, Type type, Nodes operands = {}, Payload payload = {}) const;
  // In the type of the first operand.
  Node* op(Opcode op, Node* a) const { return node(op, a->type, {a}); }
  Node* op(Opcode op, Node* a, Node* b) const { return node(op, a->type, {a, b}); }
  Node* op(Opcode op, Node* a, Node* b, Node* c) const { return node(op, a->type, {a, b, c}); }
  // Like `model`, with other operands.
  Node* clone(const Node* model, Nodes operands) const {
    return node(model->op, model->type, operands, model->payload);
  }

  // ---- Constants

  // One value a lane, each rounded to nearest.
  Node* floats(Type type, std::initializer_list<double> lanes) const;

  // ---- Arithmetic

  Node* iadd(Node* a, Node* b) const { return op(CMPBE_OP_IADD, a, b); }
  Node* isub(Node* a, Node* b) const { return op(CMPBE_OP_ISUB, a, b); }
  Node* imul(Node* a, Node* b) const { return op(CMPBE_OP_IMUL, a, b); }
  Node* fadd(Node* a, Node* b) const { return op(CMPBE_OP_FADD, a, b); }
  Node* fsub(Node* a, Node* b) const { return op(CMPBE_OP_FSUB, a, b); }
  Node* fmul(Node* a, Node* b) const { return op(CMPBE_OP_FMUL, a, b); }
  Node* fdiv(Node* a, Node* b) const { return op(CMPBE_OP_FDIV, a, b); }
  Node* fneg(Node* a) const { return op(CMPBE_OP_FNEG, a); }
  Node* fabs(Node* a) const { return op(CMPBE_OP_FABS, a); }
  Node* fmadd(Node* a, Node* b, Node* c) const { return op(CMPBE_OP_FMADD, a, b, c); }
  Node* dot(Node* a, Node* b) const { return node(CMPBE_OP_FDOT, cmpbep_type_with_lanes(a->type, 1), {a, b}); }
  Node* bit_and(Node* a, Node* b) const { return op(CMPBE_OP_AND, a, b); }
  Node* bit_or(Node* a, Node* b) const { return op(CMPBE_OP_OR, a, b); }
  Node* bit_not(Node* a) const { return op(CMPBE_OP_NOT, a); }
  // With a constant of the same type as the second operand.
  Node* int_op(Opcode op, Node* a, uint64_t b) const;
  Node* float_op(Opcode op, Node* a, double b) const;

  // Lane by lane, by the comparison that suits the operands' kind.
  Node* compare(Condition condition, Node* a, Node* b) const;
  // The condition is brought to the size and the lanes of the values.
  Node* select(Node* condition, Node* if_true, Node* if_false) const;

  // ---- Conversions. Those that would change nothing return their operand.

  // A conversion that takes a rounding mode gets `rounding`.
  Node* convert(Opcode op, Type type, Node* value, Rounding rounding = Rounding::Nearest) const;
  Node* bitcast(Type type, Node* value) const;
  // To another lane width of the same kind. `is_signed` says how an integer is widened.
  Node* resize(Node* value, Size size, bool is_signed = false) const;

  // ---- Lanes

  Node* lane(Node* value, unsigned lane) const;
  // The value itself when it has `count` lanes, else its lane 0 in all of them.
  Node* resize_lanes(Node* value, unsigned count) const;
  // The first `count` lanes, or all of them and then lane 0 again.
  Node* take_lanes(Node* value, unsigned count) const;
  // The lanes of all the parts, one after the other.
  Node* vector(Nodes parts) const;

  // ---- Memory

  Node* load(Type type, Node* address, uint32_t alignment) const;
  // A store to a buffer is guarded against helper invocations where the GPU needs that.
  Node* store(Node* address, Node* value, uint32_t alignment, bool non_temporal = false) const;

  // ---- Functions and control flow

  Node* call(Function* callee, Nodes arguments = {}) const;
  Node* phi(Type type) const { return cmpbep_node_alloc(block_, nullptr, CMPBE_OP_PHI, type); }

  // These end the block.
  void jump(Block* target) const { cmpbep_block_set_terminator(block_, CMPBE_TERM_KIND_JUMP, nullptr, target); }
  void branch(Node* condition, Block* if_true, Block* if_false) const {
    cmpbep_block_set_terminator(block_, CMPBE_TERM_KIND_JUMP, condition, if_true, if_false);
  }

 private:
  enum class Ordering { Free, Ordered };

  Builder(Block* block, Node* before) : block_(block), before_(before) {}
  Node* make(Opcode op, Type type, Nodes operands, Payload payload, Ordering ordering) const;

  Block* block_;
  Node* before_ = nullptr;
  Node* (*simplifier_)(Node*) = nullptr;
};

// ---- Constants

// A copy of the packed lanes, of the type's size.
Node* cmpbep_node_new_constant(const Builder& b, Type type, const void* packed_lanes);
// The low bits of each value, one a lane.
Node* cmpbep_const_from_lanes64(const Builder& b, Type type, std::span<const uint64_t> lanes);
// The same bits in every lane, for a type of any kind.
Node* cmpbep_const_splat(const Builder& b, Type type, uint64_t bits);
// An integer of the lane size and count whose every lane is the value cut to that size.
Node* cmpbep_const_int(const Builder& b, uint64_t value, unsigned lanes = 1, Size size = Size::B32);
// The value rounded to nearest in every lane.
Node* cmpbep_const_float(const Builder& b, Type type, double value);
// +infinity in every lane.
Node* cmpbep_const_float_inf(const Builder& b, Type type);
// All ones or zero in every lane.
Node* cmpbep_const_bool_splat(const Builder& b, Type type, bool value);
// Booleans of the size, a lane for each byte: a byte of 1 is true and one of 0 false.
Node* cmpbep_const_bool(const Builder& b, std::span<const uint8_t> bytes, Size size);
Node* cmpbep_const_zero(const Builder& b, Type type);
Node* cmpbep_const_zero_like(const Builder& b, const Node* node);

// The resource table that SPIR-V made from the shading language reads descriptor set 0 from.
inline constexpr uint32_t kEsslOnSpirvTable = 2;
// What stands for a value that the input language fixes: for the shading language `value` as a one-lane 32-bit
// integer, for SPIR-V made from it kEsslOnSpirvTable likewise, and for other SPIR-V `node` as it is.
Node* cmpbep_context_int_constant_by_input(const Builder& b, uint32_t value, Node* node);

// ---- Creators of nodes of a given opcode

// A node without operands. An undefined value is zero once late expansion is done, for a type that has a value.
Node* cmpbep_node_new0(const Builder& b, Opcode op, Type type);

// The larger of the value and zero, lane by lane; a NaN lane gives zero.
Node* cmpbep_build_fmax_zero(const Builder& b, Node* value);

// The texture operations and the derivative, each with its operands in order and the payload as given. Those that use
// their neighbours' values are pinned.
//
// The slope of the value between neighbouring pixels, along the payload's axis.
Node* cmpbe_build_derivative(const Builder& b, Type type, Node* value, const TexturePayload& payload);
// The level of detail that the GPU computes from the coordinates of the quad, as the descriptor of op159.
Node* cmpbe_build_op158(const Builder& b, Type type, Node* texture, Node* sampler, Node* coordinate, Node* bias,
                        const TexturePayload& payload);
// The level of detail that the gradients give, as a descriptor for a later lookup.
Node* cmpbe_build_op159(const Builder& b, Type type, Node* texture, Node* sampler, Node* dx, Node* dy, Node* zero,
                        const TexturePayload& payload);
// A lookup at the level the GPU computes (160) or at the level given (161): `level` is a bias or the level itself, in
// the fixed point of cmpbep_lod_to_fixed; `reference` is the depth compared.
Node* cmpbe_build_op160(const Builder& b, Type type, Node* texture, Node* sampler, Node* coordinate, Node* level,
                        Node* offset, Node* reference, const TexturePayload& payload);
Node* cmpbe_build_op161(const Builder& b, Type type, Node* texture, Node* sampler, Node* coordinate, Node* level,
                        Node* offset, Node* reference, const TexturePayload& payload);
// A texel fetch at an integer coordinate.
Node* cmpbe_build_op162(const Builder& b, Type type, Node* texture, Node* sampler, Node* coordinate, Node* level,
                        Node* offset, const TexturePayload& payload);

// A copy of `bytes` bytes. The flags are one-lane booleans that make the copy volatile at its destination and at its
// source. Not ordered.
Node* cmpbep_node_new_op192(const Builder& b, uint32_t alignment, Node* to, Node* from, Node* bytes, Node* volatile_to,
                            Node* volatile_from);
// The same, ordered, with the flags made as constants.
Node* cmpbe_build_op192(const Builder& b, uint32_t alignment, Node* to, Node* from, Node* bytes,
                        bool volatile_to = false, bool volatile_from = false);

// ---- Creators and builders of nodes with an immediate word

// The immediate is the first 32-bit word of the payload (a condition, a rounding mode, an index, an alignment); the
// rest of the payload is zero. Not ordered.
Node* cmpbep_node_new1_with_imm(const Builder& b, Opcode op, Type type, uint32_t immediate, Node* operand);
Node* cmpbep_node_new2_with_imm(const Builder& b, Opcode op, Type type, uint32_t immediate, Node* a, Node* x);
// Stores `value` in the low byte of the payload's second 32-bit word (a memory access's non-temporal flag).
void cmpbep_node_set_imm2_byte(Node* node, uint8_t value);

// Ordered. A shader from SPIR-V reads a uniform block at the alignment of single bytes, whatever the immediate says:
// its blocks are laid out by the application.
Node* cmpbe_build1_with_imm_ordered(const Builder& b, Opcode op, Type type, uint32_t immediate, Node* operand);
// An ordered access with its alignment as the immediate and `flag` as the second word's byte. One whose address lies in
// global memory or a storage buffer is guarded against helper invocations where the GPU needs that, unless the
// context suppresses guards; then the guard comes back in its place.
Node* cmpbe_build_memory_access(const Builder& b, Opcode op, Type type, uint32_t alignment, uint8_t flag, Node* address,
                                Node* value);

// ---- Creators of nodes with a payload of their own

// The selectors name a lane of `value` for each lane of `type`.
Node* cmpbep_node_new_swizzle(const Builder& b, Type type, const Lanes& lanes, Node* value);
// As many lanes as are listed.
Node* cmpbep_node_new_swizzle(const Builder& b, Node* value, std::initializer_list<unsigned> lanes);
// Lane `lane` of the value, in `count` lanes.
Node* cmpbep_node_new_splat_lane(const Builder& b, Node* value, unsigned lane, unsigned count);
// Result lane i is lane i of operand lanes[i]. An undefined selector becomes that of the even lane before it, or 0.
Node* cmpbep_node_new_combine(const Builder& b, Type type, const Lanes& lanes, Nodes operands);

Node* cmpbep_node_new_symbol_ref(const Builder& b, Type type, Symbol* symbol);
// A 32-bit pointer into the symbol's space.
Node* cmpbep_node_new_symbol_ref(const Builder& b, Symbol* symbol);
// The buffer that holds a uniform, and the uniform's byte offset in it.
Node* cmpbep_node_new_opcode59(const Builder& b, Type type, Symbol* symbol);
Node* cmpbep_node_new_opcode64(const Builder& b, Type type, Symbol* symbol);
// Parameter `index` of the builder's function.
Node* cmpbep_node_new_parameter(const Builder& b, unsigned index);
// Result `index` of a call.
Node* cmpbep_node_new_call_result(const Builder& b, Node* call, unsigned index = 0);
// One of the three-lane invocation ids, brought to the lanes and the lane size of `type`.
Node* cmpbep_node_new_ivec3_query(const Builder& b, Opcode op, Type type);
// A node without a value whose word is `spaces` (a bit for each Space) and whose two bits say whether it orders reads
// and writes: the control and memory barriers. Not ordered.
Node* cmpbep_node_new_typeless(const Builder& b, Opcode op, uint32_t spaces, bool reads = true, bool writes = true);

// ---- Memory and returns

// Private memory: an immediate node whose value is the size. The node goes to the start of the function.
Node* cmpbep_node_new_immediate(const Builder& b, uint64_t size, uint32_t alignment, Type type = kPrivatePointer);
// Ends the builder's block with a return of the values, which makes it the function's exit block.
void cmpbep_node_new_return(const Builder& b, Nodes values = {});

// A boolean brought to the size and the lane count of `target`: a boolean widen or narrow, then the first lane spread
// over the others when the counts differ.
Node* cmpbep_convert_bool(const Builder& b, Node* value, Type target);

// The value, a float of any shape, clamped between two constants of its type.
Node* cmpbep_build_fclamp_consts(const Builder& b, Node* value, double low, double high);

// ---- Entries of the front-ends
//
// The shading-language translator, the fixed-function and blend generators and the built-in expansion make these nodes
// and symbols through the entries below, which hand them to the creators above; the passes call the creators. Ordered
// entries order what they make, as `Builder::node` does.

Node* cmpbe_build_constant(const Builder& b, Type type, const void* packed_lanes);
// Not ordered, as its creator.
Node* cmpbe_build1_with_imm(const Builder& b, Opcode op, Type type, uint32_t immediate, Node* operand);
// The immediate of a conversion by `op`: `rounding` where the opcode takes a rounding mode, else 0. `Builder::convert`
// gives its conversions the same.
uint32_t cmpbe_conversion_immediate(Opcode op, Rounding rounding);
Node* cmpbe_build_swizzle(const Builder& b, Type type, const Lanes& lanes, Node* value);
Node* cmpbe_build_swizzle(const Builder& b, Node* value, std::initializer_list<unsigned> lanes);
Node* cmpbe_build_combine(const Builder& b, Type type, const Lanes& lanes, Nodes operands);
Node* cmpbe_build_symbol_ref(const Builder& b, Type type, Symbol* symbol);
Node* cmpbe_build_symbol_ref(const Builder& b, Symbol* symbol);
Node* cmpbe_build_alloca(const Builder& b, uint64_t size, uint32_t alignment, Type type = kPrivatePointer);
void cmpbe_build_return(const Builder& b, Nodes values = {});
Node* cmpbe_build_parameter(const Builder& b, unsigned index);
Node* cmpbe_build_opcode63(const Builder& b, Node* call, unsigned index = 0);
Node* cmpbe_build_opcode59(const Builder& b, Type type, Symbol* symbol);
Node* cmpbe_build_opcode64(const Builder& b, Type type, Symbol* symbol);
// Ordered.
Node* cmpbe_build_ivec3_query(const Builder& b, Opcode op, Type type);

// What a barrier orders in the spaces of its word, besides the wait of a control barrier.
enum class BarrierScope : uint8_t { Reads, Writes, ReadsAndWrites, Neither };
// Ordered. `spaces` has a bit for each Space.
Node* cmpbe_build_control_barrier(const Builder& b, BarrierScope scope, uint32_t spaces);
Node* cmpbe_build_memory_barrier(const Builder& b, BarrierScope scope, uint32_t spaces);

}  // namespace quor::lir

namespace quor {

constexpr cmpbep_type cmpbe_make_type(lir::Kind kind, lir::Size size, unsigned lanes = 1) {
  return cmpbep_type_make(kind, size, lanes);
}
constexpr cmpbep_type cmpbe_make_pointer_type(lir::Size size, lir::Space space) {
  return cmpbep_type_make_pointer(size, space);
}
cmpbep_block* cmpbe_block_create(cmpbep_function* function);
// Whether the conversion's immediate is a rounding mode.
bool cmpbe_opcode_is_float_conversion(cmpbep_opcode op);
// The value that the phi takes when control comes from `predecessor`.
void cmpbe_build_phi_operand(cmpbep_node* phi, cmpbep_node* value, cmpbep_block* predecessor);
cmpbep_symbol* cmpbe_symbol_new(cmpbep_context& context, std::string_view name, lir::Space space, uint64_t size,
                                uint32_t alignment);

}  // namespace quor
