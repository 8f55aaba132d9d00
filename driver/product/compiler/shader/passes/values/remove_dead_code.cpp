// Removes, lane by lane, what no effect of the shader needs. An operation with dead lanes is done on fewer:
//
//   x = (a + b).z     =>     x = a.z + b.z

#include <algorithm>
#include <bit>
#include <optional>

#include "compiler/shader/lir/node_prefetch.h"
#include "compiler/shader/passes/memory/address_uses.h"
#include "compiler/shader/passes/passes.h"
#include "compiler/shader/passes/ptr_stack.h"
#include "compiler/shader/passes/rewrite/rewriter.h"
#include "compiler/shader/passes/simplify.h"

namespace quor {

using namespace lir;

namespace {

uint32_t full_mask(const Node* node) { return std::max(node->type.all_lanes(), 1u); }

bool cmpbep_dce_is_lanewise(const Node* node) {
  return node->is_phi() || node->op == CMPBE_OP_IS_NAN ||
         (cmpbep_opcode_is_lane_separable(node->op) && info(node->op).payload != PayloadKind::Lanes);
}

// The lanes of one operand that the `live` lanes of the node need.
uint32_t demanded_lanes(const Node* node, unsigned index, uint32_t live) {
  const Node* operand = cmpbep_node_get_operand(node, index);
  if (operand->type.lanes <= 1) return node->op != CMPBE_OP_COMBINE || node->payload.lanes[0] == index;
  switch (node->op) {
    case CMPBE_OP_COMBINE: return live & cmpbep_lanes_reading(node->payload.lanes, index);
    case CMPBE_OP_BITCAST: return cmpbep_lane_mask_convert(live, node->type.size, operand->type.size);
    case CMPBE_OP_SWIZZLE: {
      uint32_t sources = 0;
      for (unsigned i = 0; i < node->type.lanes; ++i) {
        if ((live >> i & 1) && node->payload.lanes.defined(i)) sources |= 1u << node->payload.lanes[i];
      }
      return sources;
    }
    default: return cmpbep_dce_is_lanewise(node) ? live : full_mask(operand);
  }
}

// The selectors that gather the live lanes at the front, and those that put them back.
struct Compaction {
  explicit Compaction(uint32_t live) {
    for (unsigned i = 0; i < kMaxLanes; ++i) {
      if (!(live >> i & 1)) continue;
      gather[count] = i;
      scatter[i] = count++;
    }
  }

  // Whether the GPU can carry out the swizzles: the one that gathers each vector operand, and but for a phi the one
  // that puts the lanes back.
  bool is_legal(const Node* node) const {
    for (const Node* operand : node->operands) {
      if (operand->type.lanes > 1 &&
          !cmpbep_swizzle_is_pairable(gather, cmpbep_type_with_lanes(operand->type, count), operand->type.lanes))
        return false;
    }
    return node->is_phi() || cmpbep_swizzle_is_pairable(scatter, node->type, count);
  }

  Node* narrow(const Builder& b, Node* value) const {
    return value->type.lanes == 1 ? value
                                  : cmpbep_node_new_swizzle(b.simplifying(cmpbep_node_simplify),
                                                            cmpbep_type_with_lanes(value->type, count), gather, value);
  }

  Lanes gather;
  Lanes scatter;
  unsigned count = 0;
};

Node* compact(Node* node, const Compaction& lanes) {
  const Builder b = Builder::before(node);
  const Type type = cmpbep_type_with_lanes(node->type, lanes.count);
  Node* narrow;
  if (node->is_phi()) {
    narrow = b.phi(type);
    for (unsigned i = 0; i < node->operands.size(); ++i) {
      cmpbep_phi_add_incoming(narrow, lanes.narrow(node->incoming[i], cmpbep_node_get_operand(node, i)),
                              node->incoming[i]);
    }
  } else {
    std::vector<Node*> operands;
    for (Node* operand : node->operands) operands.push_back(lanes.narrow(b, operand));
    narrow = b.node(node->op, type, operands, node->payload);
  }
  return cmpbep_node_new_swizzle(b, node->type, lanes.scatter, narrow);
}

// A varying is read in whole 32-bit words from its start.
Node* shorten_varying_load(Node* load, uint32_t live) {
  const unsigned per_word = std::max(cmpbep_type_size_bytes(kI32) / load->type.lane_bytes(), 1u);
  const unsigned count = (std::bit_width(live) + per_word - 1) / per_word * per_word;
  const Symbol* symbol = cmpbep_node_root_symbol(cmpbep_node_get_operand(load, 0));
  if (count >= load->type.lanes || !symbol || symbol->builtin != BuiltinId::None) return load;
  const Builder b = Builder::before(load);
  return cmpbep_node_new_swizzle(b, load->type, cmpbep_lanes_identity(count),
                                 b.node(load->op, cmpbep_type_with_lanes(load->type, count), load->operands));
}

// Once swizzles are legalised, a combine that cannot lose its unread operands reads a zero in the lanes that nothing
// needs instead, so that what only those lanes read can go:
//
//   combine(a, b, c).xz     =>     combine(a, 0, c).xz
//
// `operands` gives each operand's number in the narrowed combine, undefined for one that no live lane reads. A lane
// of 8-bit elements stays with its live partner, so that pairs still come from one operand.
void cmpbep_dce_combine_zero_dead_lanes(Node* combine, const Lanes& operands) {
  const auto count = static_cast<unsigned>(combine->operands.size());
  unsigned unread = count;
  for (unsigned i = 0; i < count; ++i) {
    if (operands.defined(i)) continue;
    unread = i;
    break;
  }
  constexpr uint32_t kEvenLanes = 0x5555;
  uint32_t surviving = combine->live_lanes;
  if (combine->type.size == Size::B8) surviving |= (surviving & kEvenLanes) << 1 | (surviving >> 1 & kEvenLanes);
  surviving &= full_mask(combine);
  Lanes selectors = combine->payload.lanes;
  // Done once every lane that nothing needs reads a zero, and every operand that nothing reads is one.
  bool done = true;
  for (unsigned i = 0; i < combine->type.lanes; ++i) {
    if (!(surviving >> i & 1) &&
        (operands.defined(selectors[i]) || !cmpbep_const_is_zero(cmpbep_node_get_operand(combine, selectors[i]))))
      done = false;
  }
  for (unsigned i = 0; i < count; ++i) {
    if (!operands.defined(i) && !cmpbep_const_is_zero(cmpbep_node_get_operand(combine, i))) done = false;
  }
  if (done) return;

  Node* zero = cmpbep_const_zero(Builder::before(combine), combine->type);
  for (unsigned i = 0; i < combine->type.lanes; ++i) {
    if (!(surviving >> i & 1)) selectors[i] = unread;
  }
  cmpbep_node_set_payload(combine, selectors);
  combine->live_lanes = surviving;
  zero->live_lanes = full_mask(combine) & ~surviving;
  if (unread == count) {
    cmpbep_node_set_operand(combine, count, zero);
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    if (!operands.defined(i)) cmpbep_node_replace_operand(combine, i, zero);
  }
}

Node* cmpbep_dce_trim_swizzle_combine(Node* node, uint32_t live) {
  const bool legalised = cmpbep_context_stage_flag_test(node->context(), Stage::AfterLegalizeSwizzle);
  const Lanes& selectors = node->payload.lanes;
  if (node->op == CMPBE_OP_SWIZZLE) {
    // A legalised swizzle keeps the selectors that make it legal, but may still fold into what it reads.
    if (!legalised) {
      const Lanes trimmed = cmpbep_lanes_compose(cmpbep_lanes_from_mask(live), selectors);
      if (trimmed != selectors) cmpbep_node_set_payload(node, trimmed);
      return node;
    }
    Node* rewritten = cmpbep_rewrite_swizzle(Rewrite(node));
    return rewritten ? rewritten : node;
  }
  std::vector<Node*> operands;
  Lanes sources;
  Lanes numbers;  // Of the operands, in `operands`.
  for (unsigned i = 0; i < node->type.lanes; ++i) {
    if (!(live >> i & 1)) continue;
    Node* operand = cmpbep_node_get_operand(node, selectors[i]);
    sources[i] = std::ranges::find(operands, operand) - operands.begin();
    numbers[selectors[i]] = sources[i];
    if (sources[i] == operands.size()) operands.push_back(operand);
  }
  if (operands.size() == node->operands.size()) return node;
  if (operands.size() == 1) return operands[0];
  Node* narrow = cmpbep_node_new_combine(Builder::before(node), node->type, sources, operands);
  if (!legalised || cmpbep_combine_is_legal(narrow)) return narrow;
  cmpbep_node_delete(narrow);
  cmpbep_dce_combine_zero_dead_lanes(node, numbers);
  return node;
}

Node* cmpbep_dce_rebuild(Node* node, uint32_t live) {
  if (info(node->op).payload == PayloadKind::Lanes) return cmpbep_dce_trim_swizzle_combine(node, live);
  if (live == full_mask(node)) return node;
  if (!cmpbep_dce_is_lanewise(node))
    return family_of(node->op) == CMPBE_OP_VARYING_LOAD_F ? shorten_varying_load(node, live) : node;
  // Swizzles that the GPU cannot carry out are worth making only while legalisation can still mend them, and only
  // where they halve the work at least.
  const Compaction lanes(live);
  const bool legalised = cmpbep_context_stage_flag_test(node->context(), Stage::AfterLegalizeSwizzle);
  if (!lanes.is_legal(node) && (legalised || lanes.count > node->type.lanes / 2)) return node;
  return compact(node, lanes);
}

// The pass's state, for all of its steps.
class DeadCode {
 public:
  explicit DeadCode(Function* function) : function_(function) {}

  // Each iteration finds the live lanes anew and rebuilds what has dead ones. The rebuilt nodes are narrower, and can
  // make lanes of their operands dead in turn.
  [[nodiscard]] bool run() {
    constexpr uint32_t kFirstCapacity = 32;
    if (!cmpbep_ptr_stack_init(work_, function_->context->arena, kFirstCapacity)) return false;
    if (!remove_unread_slot_stores()) return false;
    do {
      changed_ = false;
      if (!cmpbep_dce_reset_live_lanes() || !mark_roots(std::nullopt)) return false;
      rebuild_and_remove();
    } while (changed_);
    return true;
  }

 private:
  // Deletes the stores into local allocations that no live load reads back. An allocation whose address goes anywhere
  // but into loads, stores and pointer additions keeps its stores.
  [[nodiscard]] bool remove_unread_slot_stores() {
    std::vector<cmpbep_address_uses> slots;
    for (Node* allocation : local_allocations(function_)) {
      cmpbep_address_uses uses = cmpbep_alloca_collect_uses(allocation);
      if (!uses.escapes && uses.copies.empty() && !uses.stores.empty()) slots.push_back(std::move(uses));
    }
    if (slots.empty()) return true;
    const ScopedStamp deferred(function_->node_stamps);
    for (const cmpbep_address_uses& slot : slots) {
      for (const auto& store : slot.stores) cmpbep_stamp_mark(store.node, deferred);
    }
    if (!cmpbep_dce_reset_live_lanes() || !mark_roots(deferred)) return false;
    // A store counts once a load from its allocation does, which may bring loads of other allocations to life.
    for (bool more = true; more;) {
      more = false;
      for (auto slot = slots.begin(); slot != slots.end();) {
        if (!is_read(*slot)) {
          ++slot;
          continue;
        }
        for (const auto& store : slot->stores) {
          if (!mark_root(store.node)) return false;
        }
        slot = slots.erase(slot);
        more = true;
      }
    }
    for (const cmpbep_address_uses& slot : slots) {
      for (const auto& store : slot.stores) cmpbep_node_delete(store.node);
    }
    return true;
  }

  // Clears the live lanes of everything that the blocks reached from the entry block hold or use.
  [[nodiscard]] bool cmpbep_dce_reset_live_lanes() {
    cmpbep_block_iter walk;
    cmpbep_block_iter_init_rpo(function_, walk);
    nodes_ = cmpbep_block_iter_node_array(walk);
    blocks_ = std::move(walk.blocks);
    const ScopedStamp reset(function_->node_stamps);
    size_t start = 0;
    for (Block* block : blocks_) {
      if (Node* value = cmpbep_block_get_terminator_node(block)) {
        if (!cmpbep_dce_reset_from(value, reset)) return false;
      }
      for (Node* node : prefetched(nodes_of(block, start))) {
        if (!cmpbep_dce_reset_from(node, reset)) return false;
      }
    }
    return true;
  }

  // The nodes of the block, which begin at `start` in `nodes_`, and the start of the next block's.
  std::span<Node* const> nodes_of(const Block* block, size_t& start) const {
    const std::span<Node* const> nodes = std::span(nodes_).subspan(start, block->node_count);
    start += block->node_count;
    return nodes;
  }

  // Clears the live lanes of the root and of what it uses, unless the stamp says that they are done.
  [[nodiscard]] bool cmpbep_dce_reset_from(Node* root, cmpbep_stamp stamp) {
    const uint32_t level = work_.count;
    if (!cmpbep_ptr_stack_push(work_, root)) return false;
    while (Node* node = cmpbep_ptr_stack_pop_above(work_, level)) {
      if (cmpbep_stamp_carries(node, stamp)) continue;
      cmpbep_stamp_mark(node, stamp);
      node->live_lanes = 0;
      for (Node* operand : node->operands) {
        if (!cmpbep_ptr_stack_push(work_, operand)) return false;
      }
    }
    return true;
  }

  // Needs every lane of the shader's effects, but for the stores that carry the `deferred` stamp.
  [[nodiscard]] bool mark_roots(std::optional<cmpbep_stamp> deferred) {
    size_t start = 0;
    for (Block* block : blocks_) {
      if (Node* value = cmpbep_block_get_terminator_node(block)) {
        if (!mark_root(value)) return false;
      }
      for (Node* node : prefetched(nodes_of(block, start))) {
        if (cmpbep_node_is_droppable(node) || (deferred && cmpbep_stamp_carries(node, *deferred))) continue;
        if (!mark_root(node)) return false;
      }
    }
    return true;
  }

  [[nodiscard]] bool mark_root(Node* node) { return cmpbep_dce_propagate(node, full_mask(node)); }

  // Adds lanes to the node's mask, and queues the node when it gained one.
  [[nodiscard]] bool need(Node* node, uint32_t lanes) {
    const bool gains = lanes & ~node->live_lanes;
    node->live_lanes |= lanes;
    return !gains || cmpbep_ptr_stack_push(work_, node);
  }

  // Needs these lanes of the node, and what they need in turn.
  [[nodiscard]] bool cmpbep_dce_propagate(Node* root, uint32_t lanes) {
    const uint32_t level = work_.count;
    if (!need(root, lanes)) return false;
    while (const Node* node = cmpbep_ptr_stack_pop_above(work_, level)) {
      for (unsigned i = 0; i < node->operands.size(); ++i) {
        if (!need(cmpbep_node_get_operand(node, i), demanded_lanes(node, i, node->live_lanes))) return false;
      }
    }
    return true;
  }

  static bool is_read(const cmpbep_address_uses& slot) {
    return std::ranges::any_of(slot.loads, [](const auto& load) { return load.node->live_lanes != 0; });
  }

  // Deletes the nodes without a live lane, and narrows those with dead ones.
  void rebuild_and_remove() {
    remove_dead_nodes(nodes_);
    for (Node* node : nodes_) {
      if (!node->block || node->pinned) continue;
      Node* rebuilt = cmpbep_dce_rebuild(node, node->live_lanes);
      if (rebuilt == node) continue;
      cmpbep_node_replace(node, rebuilt);
      changed_ = true;
    }
  }

  static void remove_dead_nodes(std::span<Node* const> nodes) {
    std::vector<Node*> dead;
    std::ranges::copy_if(nodes, std::back_inserter(dead), [](const Node* node) { return !node->live_lanes; });
    for (Node* node : dead) cmpbep_node_clear_operands(node);
    for (Node* node : dead) {
      // What still uses it needs none of its lanes.
      if (!node->users().empty())
        cmpbep_node_replace_uses(node, cmpbep_node_new0(Builder::before(node), CMPBE_OP_UNDEFINED, node->type));
      cmpbep_node_delete(node);
    }
  }

  Function* function_;
  cmpbep_ptr_stack<Node> work_;
  std::vector<Block*> blocks_;  // Those that the entry block reaches, in reverse post-order.
  // Their nodes, block after block, as they were when the live lanes were last reset; the lists change only after that.
  std::vector<Node*> nodes_;
  bool changed_ = false;
};

}  // namespace

bool remove_dead_code(cmpbep_pass_context& pass) { return DeadCode(pass.function).run(); }

namespace {

bool stores_output(Opcode op) {
  const Opcode family = family_of(op);
  return family == CMPBE_OP_OUTPUT_STORE_F || family == CMPBE_OP_OUTPUT_STORE_INDEXED_F;
}

bool blends(Opcode op) { return op == CMPBE_OP_BLEND || op == CMPBE_OP_BLEND_STORE || op == CMPBE_OP_BLEND_UNSIGNED; }

}  // namespace

bool remove_undefs(cmpbep_pass_context& pass) {
  if (!cmpbep_function_holds(pass.function, CMPBE_OP_UNDEFINED) ||
      !cmpbep_function_holds_any(pass.function, [](Opcode op) { return stores_output(op) || blends(op); }))
    return true;
  for (Node* node : prefetched(cmpbep_function_node_array(pass.function))) {
    const Node* value = nullptr;
    if (stores_output(node->op)) value = node->operands.back();
    if (blends(node->op)) value = cmpbep_node_get_operand(node, 0);
    if (value && value->op == CMPBE_OP_UNDEFINED && node->users().empty()) cmpbep_node_delete(node);
  }
  return true;
}

}  // namespace quor
