// The nodes of LIR: operations in static single assignment form, listed in their blocks in the order of execution.
//
// A node with a side effect is pinned, and linked by ordering edges to the side effects that must come before and after
// it. Every node lies behind its operands and its ordering predecessors in the same block; within that, any node may
// move. The moves below keep the rule: moving a node also moves what must stay on either side of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "compiler/shader/lir/graph.h"
#include "compiler/shader/lir/lanes.h"
#include "compiler/shader/lir/opcode.h"
#include "compiler/shader/lir/stamp.h"
#include "compiler/shader/lir/type.h"
#include "compiler/shader/support/arena_array.h"
#include "compiler/shader/support/mempool.h"

namespace quor {

struct cmpbep_block;
struct cmpbep_context;
struct cmpbep_function;
struct cmpbep_node;
struct cmpbep_symbol;

namespace lir {

using Block = cmpbep_block;
using Context = cmpbep_context;
using Function = cmpbep_function;
using Node = cmpbep_node;
using Symbol = cmpbep_symbol;

enum class Condition : uint32_t {
  Equal,
  NotEqual,
  SignedGe,
  SignedGt,
  SignedLe,
  SignedLt,
  UnsignedGe,
  UnsignedGt,
  UnsignedLe,
  UnsignedLt,
  FloatEq,
  FloatNe,
  FloatGe,
  FloatGt,
  FloatLe,
  FloatLt,  // Only FloatNe holds for a NaN.
};

enum class Rounding : uint32_t { Up, Down, TowardZero, Nearest };

// The constant operand of an interpolated load.
namespace interpolation {
enum : uint32_t { Flat = 1 << 3, Perspective = 1 << 4, Centroid = 1 << 5, Sample = 1 << 6 };
}

enum class SampleMode : uint8_t {
  Plain = 0,
  Compare = 2,
  GatherCompare = 3,
  GatherRed,
  GatherGreen,
  GatherBlue,
  GatherAlpha
};

// What the texture unit does with the coordinate, on GPUs that leave this to it.
enum class CoordMode : uint8_t { Plain, ProjectY, ProjectZ, ProjectW, Cube };

// Of the texture operations and the derivative.
struct TexturePayload {
  bool needs_quad;  // Uses the neighbours' values, so it is pinned. Also called `tex_mode`.
  DataClass result_class;
  uint8_t tex_dims_override;  // 2 overrides the dimensions of the sampler type.
  SampleMode sample_mode;
  CoordMode coord_mode;
  bool is_y;              // Derivative: the axis.
  bool is_fine;           // Derivative.
  bool clamps;            // Level queries: whether the sampler's bias and bounds apply. Also called `tex_aux`.
  uint32_t sampler_type;  // The type kind of the shading language.
};

struct AllocationPayload {
  uint64_t size;
  uint32_t alignment;
};

struct AccessPayload {
  uint32_t alignment;
  bool non_temporal;
};

struct BarrierPayload {
  uint32_t spaces;  // A bit for each Space.
  bool reads;
  bool writes;
};

struct SubgroupPayload {
  uint32_t cluster;   // 1 to 3, or the whole warp.
  uint32_t identity;  // Shuffle: what an inactive lane gives.
  uint32_t lane_operation;
};

// What a node holds besides its operands; opcodes.def names the member. Bytes that the member does not use are zero.
union Payload {
  uint64_t words[2] = {};
  Condition condition;
  Rounding rounding;
  uint32_t index;
  Symbol* symbol;
  Function* callee;
  const uint8_t* data;  // A constant's lanes, packed.
  Lanes lanes;
  AllocationPayload allocation;
  AccessPayload access;
  BarrierPayload barrier;
  TexturePayload texture;
  SubgroupPayload subgroup;

  Payload() {}
  Payload(Condition value) { condition = value; }
  Payload(Rounding value) { rounding = value; }
  Payload(Symbol* value) { symbol = value; }
  Payload(const Lanes& value) : lanes(value) {}
  Payload(const TexturePayload& value) { texture = value; }
  static Payload of_index(uint32_t value) {
    Payload payload;
    payload.index = value;
    return payload;
  }
  static Payload of_access(uint32_t alignment, bool non_temporal = false) {
    Payload payload;
    payload.access.alignment = alignment;
    payload.access.non_temporal = non_temporal;
    return payload;
  }
  bool operator==(const Payload& other) const { return words[0] == other.words[0] && words[1] == other.words[1]; }
};

// The payload read as 32-bit immediate words, word 0 in the low half of the first 64-bit word. The members that hold
// one word (a condition, a rounding mode, an index, an alignment) hold word 0.
inline constexpr unsigned kImmediateWordBits = 32;
// The low byte of immediate word 1: the non-temporal flag of an access.
inline constexpr uint64_t kImmediate2ByteMask = uint64_t{0xFF} << kImmediateWordBits;
static_assert(offsetof(AccessPayload, non_temporal) * 8 == kImmediateWordBits);

}  // namespace lir

namespace lir {

// The data flow of a function: its nodes are the members of a graph whose edges are use records, each from a value to
// a node that uses it. A node's incoming list holds a record for each of its operands, its outgoing list one for each
// use, newest first. Ordering edges, a kind of their own, go from a pinned node to one that must come after it. The
// graph numbers the nodes uniquely in the module; the block lists the nodes, not the graph.
inline constexpr unsigned kNodeEdgeKinds = 2;
inline constexpr unsigned kUseKind = 0;
inline constexpr unsigned kOrderKind = 1;
// A use record holds the index of the operand that it stands for.
using UseSlot = uint64_t;
inline constexpr uint32_t kUseRecordSize = sizeof(cmpbep_edge) + sizeof(UseSlot);

// Of a phi: the predecessor that each operand comes from. Few nodes are phis, so the list lies out of the node, which
// holds only a pointer to it; every other node reads as an empty list. The first entry makes the list.
class PhiIncoming {
 public:
  using List = ArenaArray<cmpbep_block*>;

  cmpbep_block** begin() { return list_ ? list_->begin() : nullptr; }
  cmpbep_block** end() { return list_ ? list_->end() : nullptr; }
  cmpbep_block* const* begin() const { return list_ ? list_->begin() : nullptr; }
  cmpbep_block* const* end() const { return list_ ? list_->end() : nullptr; }
  size_t size() const { return list_ ? list_->size() : 0; }
  bool empty() const { return size() == 0; }
  cmpbep_block*& operator[](size_t index) { return (*list_)[index]; }
  cmpbep_block* operator[](size_t index) const { return (*list_)[index]; }
  cmpbep_block*& front() { return (*this)[0]; }
  cmpbep_block* front() const { return (*this)[0]; }

  void push_back(essl_mempool& arena, cmpbep_block* predecessor) {
    if (!list_) list_ = arena.make<List>();
    list_->push_back(arena, predecessor);
  }
  void erase(cmpbep_block* const* entry) { list_->erase(entry); }
  void truncate(size_t count) {
    if (list_) list_->truncate(count);
  }
  // Keeps the list for the next entries.
  void clear() {
    if (list_) list_->clear();
  }

 private:
  List* list_ = nullptr;
};

// Where a node stands with its function's orphan list: the nodes that nothing uses, which dead-node removal visits.
enum class OrphanState : uint8_t {
  Anchor = 0,  // A block's terminator anchor, in no list.
  Listed = 2,  // Unused and droppable: on the list.
  Kept = 3,    // Used, or pinned and not droppable: off the list.
};

}  // namespace lir

// Only the functions below change the lists and links, and the opcode of a node in a list (its function counts its
// nodes by opcode); a pass may change the type and the payload.
//
// What a walk along a block reads of each node comes first, behind the edge heads of the graph's record: the opcode,
// the block and the list links. In a function of hundreds of thousands of nodes each line of a node that a walk reads
// waits on memory, and most passes walk every node.
struct cmpbep_node : cmpbep_graph_node {
  cmpbep_opcode op = CMPBE_OP_UNDEFINED;
  bool pinned = false;
  uint16_t live_lanes = 0;  // Bit n: lane n is needed. Only dead-code removal reads and writes it.
  cmpbep_type type;
  cmpbep_block* block = nullptr;  // Null once the node is deleted.
  // In the block's list.
  cmpbep_node* previous = nullptr;
  cmpbep_node* next = nullptr;
  uint64_t order = 0;  // Grows along the block; 0 for phis, which come first.
  lir::Payload payload;
  // By index; the use records say the same, unordered. It grows through cmpbep_node_set_operand, from the arena.
  ArenaArray<cmpbep_node*> operands;
  lir::StampWords stamps{};
  // In the room that the stamps leave before the next pointer.
  lir::OrphanState orphan_state = lir::OrphanState::Kept;
  // What a walk that stamps the nodes it visits found for this one; only that walk, while the node carries its stamp,
  // may read it.
  cmpbep_node* walk_result = nullptr;
  lir::PhiIncoming incoming;
  cmpbep_node* orphan_previous = nullptr;
  cmpbep_node* orphan_next = nullptr;

  bool is_constant() const { return op == CMPBE_OP_CONSTANT; }
  bool is_phi() const { return op == CMPBE_OP_PHI; }
  cmpbep_edge* first_use() const { return first_edge(lir::kUseKind, lir::GraphDirection::Outgoing); }
  // A node for each use, the newest first.
  lir::EdgeEnds<cmpbep_node> users() const { return {first_use(), lir::GraphDirection::Outgoing}; }
  bool has_one_use() const { return first_use() && !first_use()->next_outgoing; }
  // The nodes that must come before this one, and those that must come after it, the newest edge first.
  lir::EdgeEnds<cmpbep_node> order_predecessors() const {
    return {first_edge(lir::kOrderKind, lir::GraphDirection::Incoming), lir::GraphDirection::Incoming};
  }
  lir::EdgeEnds<cmpbep_node> order_successors() const {
    return {first_edge(lir::kOrderKind, lir::GraphDirection::Outgoing), lir::GraphDirection::Outgoing};
  }
  cmpbep_context& context() const;
};

// Operand `index`, which the node must have.
inline cmpbep_node* cmpbep_node_get_operand(const cmpbep_node* node, unsigned index) { return node->operands[index]; }

// A node without operands in front of `before`, or at the end of the block when that is null. A phi goes first.
cmpbep_node* cmpbep_node_alloc(cmpbep_block* block, cmpbep_node* before, cmpbep_opcode op, cmpbep_type type);

// A node without operands at the end of `block` with the operation, type, payload and pinning of `original`: the
// records that cmpbep_node_alloc and setting those fields would make, for a copy that appends its nodes in the order
// of their block, a phi only behind other phis, into a block that does not end in a return. A pinned copy is in no
// ordering chain yet.
cmpbep_node* cmpbep_node_append_copy(cmpbep_block* block, const cmpbep_node* original);

// Gives a node of a block's list another operation, which its function's counts by opcode follow.
void cmpbep_node_set_opcode(cmpbep_node* node, cmpbep_opcode op);
// Give a node another type or payload. Every change of a node goes through the node functions, which count it in the
// function's edits; a pass that wrote the fields itself would leave a later simplification believing nothing changed.
void cmpbep_node_set_type(cmpbep_node* node, cmpbep_type type);
void cmpbep_node_set_payload(cmpbep_node* node, const lir::Payload& payload);

// The operand that a use record stands for.
inline lir::UseSlot& cmpbep_use_operand_index(cmpbep_edge* use) { return cmpbep_edge_data<lir::UseSlot>(use); }

// Adds the user's next operand: `index` is the count of its operands so far. A user that lies in front of the value in
// its block moves behind it, with its own users and the side effects that follow it; a side effect not ordered yet
// keeps its place, and the value moves in front of it.
void cmpbep_node_set_operand(cmpbep_node* user, unsigned index, cmpbep_node* value);
// The same for a value known to lie in front of the user already, in another block or earlier in the user's, as in a
// copy made in dominance order: the same records, without the walk over the user's operands that would move it.
void cmpbep_node_append_operand(cmpbep_node* user, cmpbep_node* value);
// Makes operand `index`, which the user has, `value`, as cmpbep_use_set_operand does for its use record.
void cmpbep_node_replace_operand(cmpbep_node* user, unsigned index, cmpbep_node* value);
// Makes the operand that one use record stands for `value`: the record goes to the value's list, and the value moves
// in front of the user if it must.
void cmpbep_use_set_operand(cmpbep_edge* use, cmpbep_node* value);
// Takes one use record out of both lists, leaving the user's operand array to the caller; the former operand goes on
// the orphan list when that was its last use.
void cmpbep_use_remove(cmpbep_edge* use);
void cmpbep_node_clear_operands(cmpbep_node* node);
// Exchanges operands 0 and 1, which lie in front of the node either way.
void cmpbep_node_swap_operands(cmpbep_node* node);

// Every user of `old_node` gets `replacement`, which moves in front of the first of them in its block if it must.
void cmpbep_node_replace_uses(cmpbep_node* old_node, cmpbep_node* replacement);

// Puts a node that nothing uses at the end of its function's orphan list, unless it is pinned and not droppable.
void cmpbep_node_list_orphan(cmpbep_node* node);
// Brings the node's place on the orphan list in line with its users and its pinning, after a change of either.
cmpbep_node* cmpbep_node_update_orphan(cmpbep_node* node);

// Takes a node that has no users out of its block. A node in an ordering chain is bypassed first, so that what came
// before it still comes before what came after it.
void cmpbep_node_delete(cmpbep_node* node);

// Deletes the node if it is droppable and unused, and likewise its operands.
void cmpbep_node_delete_if_dead(cmpbep_node* node);

// Replaces the uses of a node, pinned or not, and deletes it.
void cmpbep_node_replace(cmpbep_node* old_node, cmpbep_node* replacement);

// These move one node, also to another block. The caller sees to it that its operands still come first.
void cmpbep_node_move_before(cmpbep_node* anchor, cmpbep_node* node);
// Moves a node of the anchor's block right behind the anchor, and behind it in turn each of its users and ordering
// successors there that would otherwise lie in front of it. Neither may be a phi.
void cmpbep_node_move_after(cmpbep_node* anchor, cmpbep_node* node);
// A pinned node that goes to the end of a block follows that block's last side effect; when a node there must come
// after it, it stays in front of that one and joins the chain at its place.
void cmpbep_node_move_to_block_end(cmpbep_node* node, cmpbep_block* block);
// Moves `first` and every node after it in its block, in their order, to a new block of the same function that has no
// nodes yet, leaving what moving each in turn to the block's end would: the pinned ones there follow one another, and
// the last is the block's last side effect. Costs a step a node rather than a move; falls back to the moves where a
// node's place is not simply kept, as that of a phi, of a return that is not the last, or of a pinned node that a node
// in front of it depends on.
void cmpbep_nodes_move_to_new_block(cmpbep_node* first, cmpbep_block* block);

// ---- Ordering edges

// `later` must stay behind `earlier`; `earlier` moves in front of it, with what it needs, when it lies behind it in the
// same block.
cmpbep_edge* cmpbep_node_add_order_edge(cmpbep_node* earlier, cmpbep_node* later);
bool cmpbep_node_has_order_edge(const cmpbep_node* earlier, const cmpbep_node* later);
// Takes one ordering edge off both its nodes.
void cmpbep_node_remove_order_edge(cmpbep_edge* edge);
// Links every ordering predecessor of the node to every ordering successor that it lacks, so that the node can leave
// the chain without loosening it.
void cmpbep_node_bypass_ordering(cmpbep_node* node);
// Takes every ordering edge off the node, both ways, for an order that is drawn anew.
void cmpbep_node_clear_order_edges(cmpbep_node* node);
// Pins the node at the end of `block`, unless one of its users there must come after it, and takes it off the orphan
// list unless it is droppable.
void cmpbep_node_pin_at_end(cmpbep_node* node, cmpbep_block* block);
// Pins the node where it stands, behind the side effects before it and in front of those after it.
cmpbep_node* cmpbep_node_pin_in_place(cmpbep_node* node);
// Takes the node out of the ordering chain, bypassing it, and makes it free to move.
void cmpbep_node_unpin(cmpbep_node* node);
// Records that a pass has drawn the ordering edges of the block's side effects anew, so that they need no longer form
// one chain. A side effect that joins the block later then follows every earlier one that nothing before it follows,
// and precedes every later one that nothing after it precedes, which takes a walk over the block.
void cmpbep_block_unchain_side_effects(cmpbep_block* block);
// Whether each ordering predecessor of one, other than the two themselves, is one of the other's, both ways.
bool cmpbep_node_same_order_preds(const cmpbep_node* a, const cmpbep_node* b);

// Whether the node must keep its place among the side effects of its block.
bool cmpbep_node_has_side_effect(const cmpbep_node* node);

// The accesses that read memory, and those that write it; an atomic does both.
inline bool cmpbep_node_in_read_set(const cmpbep_node* node) { return lir::has_trait(node->op, lir::trait::Reads); }
inline bool cmpbep_node_in_write_set(const cmpbep_node* node) { return lir::has_trait(node->op, lir::trait::Writes); }
// The stores to an image.
inline bool cmpbep_node_in_access_set_c(const cmpbep_node* node) {
  return lir::family_of(node->op) == CMPBE_OP_IMAGE_STORE_F;
}
// The loads from an image and the stores to one, which reach it through a slot of its variable.
inline bool cmpbep_node_in_access_set_b(const cmpbep_node* node) {
  return lir::family_of(node->op) == CMPBE_OP_IMAGE_LOAD_F || cmpbep_node_in_access_set_c(node);
}
// The read of a tile buffer (236) and the write to one (243), which are ordered by target and sample.
inline bool cmpbep_node_is_op236(const cmpbep_node* node) { return node->op == CMPBE_OP_LD_TILE; }
inline bool cmpbep_node_is_op243(const cmpbep_node* node) { return node->op == CMPBE_OP_ST_TILE; }
// Whether the node acts on nothing but the memory that it addresses, if any: no call, barrier, discard, blend,
// fragment test or tile write.
inline bool cmpbep_node_is_free_of_side_effects(const cmpbep_node* node) {
  return !lir::has_trait(node->op, lir::trait::Effect);
}

// The derivative and the texture operations, whose payload says whether they use their neighbours' values.
inline bool cmpbep_node_is_op157_to_162(const cmpbep_node* node) {
  return lir::info(node->op).payload == lir::PayloadKind::Texture;
}

// The operands that a node reads by their index: none for a phi, whose values are told apart by their predecessors.
inline unsigned cmpbep_node_num_operands(const cmpbep_node* node) {
  return node->is_phi() ? 0 : static_cast<unsigned>(node->operands.size());
}

// An atomic or a volatile access: each one touches memory anew, so it is never the same as another node, pinned or not.
inline bool cmpbep_node_is_atomic_like(const cmpbep_node* node) {
  return cmpbep_opcode_is_atomic(node->op) || node->op == CMPBE_OP_VOLATILE_LOAD || node->op == CMPBE_OP_VOLATILE_STORE;
}

// Whether the node may go when nothing uses it.
inline bool cmpbep_node_is_droppable(const cmpbep_node* node) {
  return !node->pinned || lir::has_trait(node->op, lir::trait::Droppable);
}

// The symbol at the root of an address, found along the first operands; null when there is none.
cmpbep_symbol* cmpbep_node_root_symbol(const cmpbep_node* address);

void cmpbep_phi_add_incoming(cmpbep_node* phi, cmpbep_node* value, cmpbep_block* predecessor);
void cmpbep_phi_remove_incoming(cmpbep_node* phi, const cmpbep_block* predecessor);
// Does what a call of cmpbep_phi_remove_incoming for each of the predecessors in turn would, in one walk over the
// entries: a block named twice loses its first two entries, and the entries that stay keep their order. At the join
// of a switch of thousands of cases, removing dead cases one at a time would walk and shift the whole list for each.
void cmpbep_phi_remove_incoming_blocks(cmpbep_node* phi, std::span<const cmpbep_block* const> predecessors);
// Names another predecessor for the phi's entry, whose value stays.
void cmpbep_phi_set_incoming_block(cmpbep_node* phi, size_t entry, cmpbep_block* predecessor);
// Null when the phi has no value for that block.
cmpbep_node* cmpbep_phi_incoming_value(const cmpbep_node* phi, const cmpbep_block* predecessor);

}  // namespace quor
