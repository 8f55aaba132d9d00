// Turns local allocations that are only accessed at constant offsets into values. Each interval of an allocation
// becomes a variable, with phis on the iterated dominance frontier of its stores wherever it is live.
//
//   store a + 4, y               v1 = combine .0100 v0, y.~0~~
//   x = load f32x2 a      =>     x = v1.01

#include <deque>

#include "compiler/shader/lir/constant_fold.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/node_prefetch.h"
#include "compiler/shader/lir/pointer_map.h"
#include "compiler/shader/passes/memory/intervals.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

struct Variable {
  Interval interval;
  std::vector<Node*> accesses;
  std::vector<Node*> values;  // During renaming: the current one is the last.
};

class Promotion {
 public:
  explicit Promotion(Function* function)
      : function_(function), summaries_(function->blocks.size()), places_(function->context->module->node_counter + 1) {
    cmpbep_function_compute_dominance(function, false);
  }

  // Gives each load and store of the allocation to the variable of the interval that it falls in.
  void mem2reg_collect_accesses(const SplitAllocation& allocation) {
    lir::PointerMap<Interval, Variable*> variables;
    for (const auto* accesses : {&allocation.uses.loads, &allocation.uses.stores}) {
      for (const auto& [node, operand, offset] : *accesses) {
        const Interval& interval = allocation.covering(*offset);
        Variable*& variable = variables[&interval];
        if (!variable) variable = &variables_.emplace_back(Variable{interval});
        variable->accesses.push_back(node);
        place_at(node) = {variable, static_cast<unsigned>(*offset - interval.begin)};
      }
    }
  }

  void run() {
    const Builder start = Builder::at_start(function_->entry);
    for (Variable& variable : variables_)
      variable.values.push_back(cmpbep_node_new0(start, CMPBE_OP_UNDEFINED, variable.interval.type));
    for (Variable& variable : variables_) mem2reg_place_phis(variable);
    rename_all();
  }

 private:
  // Where in its variable an access or a phi lies.
  struct Place {
    Variable* variable = nullptr;  // Null for a node that is neither.
    unsigned offset = 0;
  };

  // Of a node, by its number. The renaming looks up every node of a block and every phi of its successors, which in a
  // map would wait on memory at most of them; the module's nodes are bounded, and so is this.
  Place& place_at(const Node* node) {
    if (node->number >= places_.size()) places_.resize(node->number + 1);
    return places_[node->number];
  }
  const Place* find_place(const Node* node) const {
    return node->number < places_.size() && places_[node->number].variable ? &places_[node->number] : nullptr;
  }

  // What is known of a block about one variable; stale for any other.
  struct BlockSummary {
    const Variable* variable = nullptr;
    const Node* first_access = nullptr;
    bool overwrites = false;
    bool live_in = false;
    bool in_frontier = false;
  };

  BlockSummary& mem2reg_block_summary(const Block* block, const Variable& variable) {
    BlockSummary& summary = summaries_[block->postorder];
    if (summary.variable != &variable) summary = {&variable};
    return summary;
  }

  static bool overwrites(const Node* access, const Variable& variable) {
    return access->op == CMPBE_OP_STORE && cmpbep_type_size_bytes(cmpbep_node_get_operand(access, 1)->type) ==
                                               cmpbep_type_size_bytes(variable.interval.type);
  }

  void mark_live_blocks(const Variable& variable) {
    for (const Node* access : variable.accesses) {
      BlockSummary& own = mem2reg_block_summary(access->block, variable);
      own.overwrites |= overwrites(access, variable);
      if (!own.first_access || access->order < own.first_access->order) own.first_access = access;
    }
    std::vector<const Block*>& pending = pending_blocks_;
    pending.clear();
    for (const Node* access : variable.accesses) {
      if (mem2reg_block_summary(access->block, variable).first_access == access && !overwrites(access, variable))
        pending.push_back(access->block);
    }
    while (!pending.empty()) {
      const Block* block = pending.back();
      pending.pop_back();
      if (std::exchange(mem2reg_block_summary(block, variable).live_in, true)) continue;
      for (const Block* predecessor : block->predecessors()) {
        if (!mem2reg_block_summary(predecessor, variable).overwrites) pending.push_back(predecessor);
      }
    }
  }

  void mem2reg_place_phis(Variable& variable) {
    mark_live_blocks(variable);
    std::vector<const Block*>& pending = pending_blocks_;
    pending.clear();
    for (const Node* access : variable.accesses) {
      if (access->op == CMPBE_OP_STORE && (pending.empty() || pending.back() != access->block))
        pending.push_back(access->block);
    }
    while (!pending.empty()) {
      const Block* block = pending.back();
      pending.pop_back();
      for (Block* join : cmpbep_block_get_frontier(block)) {
        if (std::exchange(mem2reg_block_summary(join, variable).in_frontier, true)) continue;
        if (mem2reg_block_summary(join, variable).live_in)
          place_at(Builder(join).phi(variable.interval.type)) = {&variable, 0};
        pending.push_back(join);
      }
    }
  }

  // The lanes of the variable's type that make up so many bytes.
  static Type part_of(Type whole, unsigned bytes) { return cmpbep_type_with_lanes(whole, bytes / whole.lane_bytes()); }

  static Node* read(const Builder& b, Node* whole, unsigned offset, Type type) {
    if (cmpbep_type_size_bytes(type) == cmpbep_type_size_bytes(whole->type)) return b.bitcast(type, whole);
    const Type part = part_of(whole->type, cmpbep_type_size_bytes(type));
    return b.bitcast(
        type, cmpbep_node_new_swizzle(b, part, cmpbep_lanes_sequence(offset / part.lane_bytes(), part.lanes), whole));
  }

  static Node* write(const Builder& b, Node* whole, unsigned offset, Node* value) {
    const Type type = whole->type;
    const Type part = part_of(type, cmpbep_type_size_bytes(value->type));
    value = b.bitcast(part, value);
    if (part == type) return value;
    Lanes placed;
    Lanes sources = cmpbep_lanes_splat(1, type.lanes);
    for (unsigned i = 0, lane = offset / type.lane_bytes(); i < part.lanes; ++i, ++lane) {
      placed[lane] = i;
      sources[lane] = 0;
    }
    return cmpbep_node_new_combine(b, type, sources, {cmpbep_node_new_swizzle(b, type, placed, value), whole});
  }

  void rename(Block* block) {
    for (Node* node : block->nodes()) {
      const Place* place = node->pinned || node->is_phi() ? find_place(node) : nullptr;
      if (!place) continue;
      const auto [variable, offset] = *place;
      const Builder b = Builder::before(node);
      if (node->op == CMPBE_OP_LOAD) {
        cmpbep_node_replace(node, read(b, variable->values.back(), offset, node->type));
        continue;
      }
      variable->values.push_back(
          node->is_phi() ? node : write(b, variable->values.back(), offset, cmpbep_node_get_operand(node, 1)));
      pushed_.push_back(variable);
      if (!node->is_phi()) cmpbep_node_delete(node);
    }
    for (const Block* successor : block->successors()) {
      for (Node* phi : successor->phis()) {
        if (const Place* place = find_place(phi)) cmpbep_phi_add_incoming(phi, place->variable->values.back(), block);
      }
    }
  }

  void rename_all() {
    // Each block comes with the number of values that were pushed when its dominator was done.
    std::vector<std::pair<Block*, size_t>> pending{{function_->entry, 0}};
    while (!pending.empty()) {
      const auto [block, depth] = pending.back();
      pending.pop_back();
      for (; pushed_.size() > depth; pushed_.pop_back()) pushed_.back()->values.pop_back();
      rename(block);
      for (Block* child : cmpbep_block_get_dominator_children(block)) pending.emplace_back(child, pushed_.size());
    }
  }

  Function* function_;
  std::vector<BlockSummary> summaries_;
  std::deque<Variable> variables_;
  std::vector<Place> places_;  // By node number.
  std::vector<Variable*> pushed_;
  std::vector<const Block*> pending_blocks_;  // The blocks still to see, in one walk at a time.
};

// An index that an earlier round made constant leaves a constant offset.
void fold_constants(Function* function) {
  for (Node* node : prefetched(cmpbep_function_node_array(function))) {
    if (!node->type.is_float()) cmpbep_node_replace_uses(node, cmpbep_fold_constant_node(node));
  }
  cmpbep_function_remove_dead_nodes(function);
}

// False when there was nothing to do.
bool promote_once(Function* function) {
  const std::vector<Node*> nodes = local_allocations(function);
  // Made in place: moving one moves its map of intervals and its lists of uses.
  std::vector<SplitAllocation> allocations;
  allocations.reserve(nodes.size());
  for (Node* node : nodes) allocations.emplace_back(node);
  if (mem2reg_split_copies(allocations)) return true;
  std::erase_if(allocations, [](const SplitAllocation& allocation) { return !allocation.promotable; });
  if (allocations.empty()) return false;

  Promotion promotion(function);
  for (const SplitAllocation& allocation : allocations) promotion.mem2reg_collect_accesses(allocation);
  promotion.run();
  return true;
}

}  // namespace

bool mem2reg(cmpbep_pass_context& pass) {
  do {
    fold_constants(pass.function);
  } while (promote_once(pass.function));
  return true;
}

}  // namespace quor
