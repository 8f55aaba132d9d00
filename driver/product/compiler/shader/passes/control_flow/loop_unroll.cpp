// Unrolls the innermost loops whose trip count is known: completely if they are cheap, else by two if they are short.
//
// Exit tests whose outcome is known get constant conditions, for constant_fold_blocks to remove.

#include <algorithm>
#include <unordered_set>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/clone.h"
#include "compiler/shader/lir/loops.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

constexpr uint32_t kBudget = 165;
constexpr uint32_t kAggressiveBudget = 565;
constexpr uint32_t kMaxNodesToDouble = 39;

bool is_free(const Node* node) {
  switch (node->op) {
    case CMPBE_OP_FNEG:
    case CMPBE_OP_BITCAST:
    case CMPBE_OP_FWIDEN:
    case CMPBE_OP_BWIDEN:
    case CMPBE_OP_BNARROW:
    case CMPBE_OP_FNARROW:
    case CMPBE_OP_TRUNC:
    case CMPBE_OP_SEXT:
    case CMPBE_OP_ZEXT:
    case CMPBE_OP_SYMBOL_REF:
    case CMPBE_OP_SYMBOL_BASE:
    case CMPBE_OP_SYMBOL_OFFSET:
    case CMPBE_OP_CONSTANT:
    case CMPBE_OP_PHI:
    case CMPBE_OP_SWIZZLE:
    case CMPBE_OP_COMBINE:
    case CMPBE_OP_LOCAL_ID:
    case CMPBE_OP_GLOBAL_ID:
    case CMPBE_OP_TABLE_BASE: return true;
    case CMPBE_OP_UNIFORM_LOAD:
      return cmpbep_node_get_operand(node, 1)->op == CMPBE_OP_SYMBOL_OFFSET ||
             cmpbep_node_get_operand(node, 1)->is_constant();
    default: return false;
  }
}

// What one run of a loop costs.
class RunCost {
 public:
  RunCost(const cmpbep_loop& loop, const Node* counter) : known_{counter} {
    for (const Block* block : loop.blocks) {
      for (const Node* node : block->nodes()) {
        if (follows_from_counter(node)) known_.insert(node);
        if (is_free(node)) continue;
        ++nodes;
        unrolled += !is_known(node);
      }
    }
  }

  uint32_t nodes = 0;
  uint32_t unrolled = 0;  // Without the nodes that fold once the counter is a constant.

 private:
  bool is_known(const Node* node) const {
    switch (node->op) {
      case CMPBE_OP_CONSTANT:
      case CMPBE_OP_SYMBOL_REF:
      case CMPBE_OP_SYMBOL_BASE:
      case CMPBE_OP_SYMBOL_OFFSET:
      case CMPBE_OP_ALLOCA:
      case CMPBE_OP_TABLE_BASE: return true;
      default: return known_.contains(node);
    }
  }

  bool follows_from_counter(const Node* node) const {
    if (cmpbep_node_num_operands(node) == 0) return false;
    if (!std::ranges::all_of(node->operands, [&](const Node* operand) { return is_known(operand); })) return false;
    const Node* address = cmpbep_node_get_operand(node, 0);
    if (node->op == CMPBE_OP_LOAD) return address->type.space == Space::Constant;
    if (node->op != CMPBE_OP_UNIFORM_LOAD) return !has_trait(node->op, trait::Memory);
    return address->op == CMPBE_OP_TABLE_BASE ||
           (address->op == CMPBE_OP_SYMBOL_BASE &&
            !cmpbep_metadata_get_bool(address->payload.symbol->metadata, key::kDisallowRmu));
  }

  std::unordered_set<const Node*> known_;
};

// Copies the loop's blocks into its function, each node through `map`, whose entries for the header's phis give the
// values that the copy starts from. Edges that leave the loop keep their targets, whose phis take the copied values
// along the new edges; the copy's own edges stay inside the copy.
void cmpbep_unroll_copy_blocks(cmpbep_clone_map& map, const cmpbep_loop& loop) {
  Block* header = loop.header;
  cmpbep_block_clone_region(map, loop.blocks, header->function);
  for (Block* block : loop.blocks) {
    for (const Block* target : block->successors()) {
      if (loop.contains(target)) continue;
      for (Node* phi : target->phis())
        cmpbep_phi_add_incoming(phi, map(cmpbep_phi_incoming_value(phi, block)), map(block));
    }
  }
}

// Copies the loop's blocks between `from` and the header, and puts the copy on that edge: `from` now enters the copy,
// whose latch goes on to the loop's own header. Returns the copy of the exiting block.
Block* cmpbep_unroll_copy_loop(const cmpbep_loop& loop, Block* latch, Block* exiting, Block* from) {
  Block* header = loop.header;
  cmpbep_clone_map map;
  for (Node* phi : header->phis()) map.nodes[phi] = cmpbep_phi_incoming_value(phi, from);
  cmpbep_unroll_copy_blocks(map, loop);
  cmpbep_block_replace_successor(map(latch), map(header), header);
  cmpbep_block_replace_successor(from, header, map(header));
  for (Node* phi : header->phis()) {
    cmpbep_phi_add_incoming(phi, map(cmpbep_phi_incoming_value(phi, latch)), map(latch));
    cmpbep_phi_remove_incoming(phi, from);
  }
  return map(exiting);
}

class Unroller {
 public:
  // The loop's exit values must have been repaired (cmpbep_loop_repair_exit_values).
  Unroller(const cmpbep_loop& loop, cmpbep_loop_exit exit, Block* latch) : loop_(loop), exit_(exit), latch_(latch) {}

  // Puts a run that passes the exit in front of the loop.
  void peel() {
    const auto& predecessors = loop_.header->predecessors();
    decide_exit(cmpbep_unroll_copy_loop(loop_, latch_, exit_.block, predecessors[predecessors[0] == latch_ ? 1 : 0]),
                false);
  }

  void leave_in_first_run() { decide_exit(exit_.block, true); }

  // Puts a second run behind the first. Only one of them can take the exit.
  void double_body(bool leaves_in_second) {
    Block* second_exit = cmpbep_unroll_copy_loop(loop_, latch_, exit_.block, latch_);
    decide_exit(leaves_in_second ? exit_.block : second_exit, false);
  }

 private:
  void decide_exit(Block* block, bool is_taken) const {
    cmpbep_block_set_terminator_node(
        block, cmpbep_const_bool_splat(Builder(block), cmpbep_block_get_terminator_node(block)->type,
                                       is_taken == exit_.taken_if));
  }

  const cmpbep_loop& loop_;
  const cmpbep_loop_exit exit_;
  Block* const latch_;
};

// The counter tested in the header, then one tested in the latch, and only then the exit tests run one by one.
std::optional<cmpbep_trip_count> find_trip_count(const cmpbep_loop& loop) {
  Block* latch = cmpbep_loop_latch(loop);
  if (!latch) return std::nullopt;
  if (const std::optional<cmpbep_header_count> counted = cmpbep_loop_match_header_count(loop))
    return cmpbep_trip_count{counted->header_runs, counted->counter, {loop.header, true}};
  if (const std::optional<cmpbep_loop_exit> exit = cmpbep_loop_single_exit(loop); exit && exit->block == latch) {
    if (const std::optional<cmpbep_counted_loop> counted = cmpbep_loop_match_counted(loop, latch))
      return cmpbep_trip_count{counted->header_runs, counted->counter, *exit};
  }
  return cmpbep_loop_simulate_trip_count(loop);
}

// How one loop is unrolled.
struct UnrollPlan {
  const cmpbep_loop* loop;
  Block* latch;
  cmpbep_loop_exit exit;
  uint32_t header_runs;
  bool completely;  // Else its body is doubled.
  bool tests_last;
  bool is_odd;

  // The copies of the loop that `unroll` makes.
  uint32_t copies() const { return completely ? header_runs - 1 : 1 + (tests_last && is_odd); }
};

// The nodes of one copy of the loop, each block's terminator among them.
uint64_t count_copied_nodes(const cmpbep_loop& loop) {
  uint64_t nodes = 0;
  for (const Block* block : loop.blocks) {
    for ([[maybe_unused]] const Node* node : block->nodes()) ++nodes;
    ++nodes;
  }
  return nodes;
}

// Whether the copies stay within the nodes that unrolling may add to a function and leave the module within the nodes
// that it may have, counting the copies of the loops planned before; a function of many loops that each may unroll
// stops unrolling there, and keeps the rest as they are.
bool fits_node_budget(const cmpbep_context& context, const UnrollPlan& plan, uint64_t& planned_nodes) {
  const uint64_t nodes = count_copied_nodes(*plan.loop) * plan.copies();
  if (planned_nodes + nodes > kMaxUnrolledNodes ||
      context.module->node_counter + planned_nodes + nodes > kMaxTranslatedNodes)
    return false;
  planned_nodes += nodes;
  return true;
}

std::optional<UnrollPlan> plan_unroll(const cmpbep_loop& loop, uint32_t budget) {
  const std::optional<cmpbep_trip_count> count = find_trip_count(loop);
  if (!count || count->header_runs == 1) return std::nullopt;
  const RunCost cost(loop, count->counter);
  UnrollPlan plan{&loop, cmpbep_loop_latch(loop), count->exit, count->header_runs,
                  // A count read off the counter can come near 2^32, so the product is taken wide.
                  uint64_t{count->header_runs} * std::max(cost.unrolled, 1u) < budget,
                  count->exit.block == cmpbep_loop_latch(loop), count->header_runs % 2 != 0};
  if (plan.completely) return plan;
  if (cost.nodes > kMaxNodesToDouble || !cmpbep_loop_single_exit(loop) || (!plan.tests_last && !plan.is_odd))
    return std::nullopt;
  return plan;
}

void unroll(const UnrollPlan& plan) {
  Unroller unroller(*plan.loop, plan.exit, plan.latch);
  if (plan.completely) {
    for (uint32_t run = 1; run < plan.header_runs; ++run) unroller.peel();
    unroller.leave_in_first_run();
    return;
  }
  if (plan.tests_last && plan.is_odd) unroller.peel();
  unroller.double_body(plan.tests_last);
}

}  // namespace

bool loop_unroll(cmpbep_pass_context& pass) {
  if (cmpbep_pass_function_is_single_block(pass) || !cmpbep_function_may_have_reducible_loop(pass.function))
    return true;
  const bool is_aggressive =
      pass.context.options.aggressive_unrolling && !pass.context.has_feature(gpu::Feature::Family_vestrel);
  const cmpbep_loop_forest forest = cmpbep_function_find_loops(pass.function);
  // Every loop is weighed, and its exit values repaired, before any is unrolled: that adds nodes but changes no edge,
  // so that the function's dominators, which both read, are found once and not again after each unrolled loop. A loop
  // that another's copies now enter from elsewhere too has lost its latch, and stays.
  std::vector<UnrollPlan> plans;
  uint64_t planned_nodes = 0;
  for (const cmpbep_loop* loop : cmpbep_loop_collect_innermost(forest)) {
    const std::optional<UnrollPlan> plan = plan_unroll(*loop, is_aggressive ? kAggressiveBudget : kBudget);
    if (!plan || !fits_node_budget(pass.context, *plan, planned_nodes)) continue;
    cmpbep_loop_repair_exit_values(*loop);
    plans.push_back(*plan);
  }
  for (const UnrollPlan& plan : plans) {
    if (cmpbep_loop_latch(*plan.loop) == plan.latch) unroll(plan);
  }
  return true;
}

}  // namespace quor
