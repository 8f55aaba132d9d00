// Makes one invocation of a vertex shader serve all views. Outputs that differ between the views become arrays:
//
//   position = f(view); colour = c;   =>   for (view = 0; view < V; ++view) position[view] = f(view);
//                                          colour = c;

#include <algorithm>
#include <bit>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

bool reads_view_index(const Node* node) {
  return node->op == CMPBE_OP_UNIFORM_LOAD && cmpbep_node_get_operand(node, 0)->op == CMPBE_OP_SYMBOL_BASE &&
         cmpbep_node_get_operand(node, 0)->payload.symbol->builtin == BuiltinId::ViewIdUniform;
}

bool is_output_store(const Node* node) {
  return family_of(node->op) == CMPBE_OP_OUTPUT_STORE_F &&
         cmpbep_node_get_operand(node, 0)->type.space == Space::Varying;
}

bool writes_memory(const Node* node) {
  return node->op == CMPBE_OP_MEMCPY || (cmpbep_node_in_write_set(node) && !is_output_store(node));
}

// Finds the nodes whose values, or whose running at all, depend on the view.
class ViewDependence {
 public:
  ViewDependence(Function* function, std::span<Node* const> nodes) : nodes_(nodes), tainted_(function->node_stamps) {
    cmpbep_function_compute_dominance(function, true);
    for (Node* node : nodes_) {
      if (reads_view_index(node)) taint(node);
    }
    while (!pending_.empty()) {
      Node* node = pending_.back();
      pending_.pop_back();
      if (writes_memory(node)) cmpbep_multiview_taint_store(node);
      for (Node* user : node->users())
        user->op == CMPBE_OP_TERMINATOR ? cmpbep_multiview_taint_region(user->block) : taint(user);
    }
  }

  bool contains(const Node* node) const { return cmpbep_stamp_carries(node, tainted_); }

 private:
  void taint(Node* node) {
    if (cmpbep_stamp_carries(node, tainted_)) return;
    cmpbep_stamp_mark(node, tainted_);
    pending_.push_back(node);
  }

  // Whatever reads that memory may see the value. Buffers and images can overlap, so they count as one.
  void cmpbep_multiview_taint_store(const Node* store) {
    Node* base = cmpbep_node_get_operand(store, 0);
    while (base->op == CMPBE_OP_IADD) base = cmpbep_node_get_operand(base, 0);
    if (base->op == CMPBE_OP_ALLOCA) return taint(base);
    for (Node* node : nodes_) {
      if (!cmpbep_node_in_read_set(node) && node->op != CMPBE_OP_MEMCPY) continue;
      const Space space = cmpbep_node_get_operand(node, node->op == CMPBE_OP_MEMCPY)->type.space;
      if (space == Space::Global || space == Space::Image || space == base->type.space) taint(node);
    }
  }

  // Everything between a branch and the block where its arms meet again.
  void cmpbep_multiview_taint_region(Block* branch) {
    const Block* join = cmpbep_block_get_ipdom(branch);
    std::vector<Block*> region(branch->successors().begin(), branch->successors().end());
    for (size_t i = 0; i < region.size(); ++i) {
      for (Node* node : region[i]->nodes()) {
        if (node->is_phi() || (region[i] != join && (writes_memory(node) || is_output_store(node)))) taint(node);
      }
      if (region[i] == join) continue;
      for (Block* successor : region[i]->successors()) {
        if (std::ranges::find(region, successor) == region.end()) region.push_back(successor);
      }
    }
  }

  const std::span<Node* const> nodes_;
  const ScopedStamp tainted_;
  std::vector<Node*> pending_;
};

struct ViewLoop {
  Node* view;
  Node* element;  // The number of enabled views before this one.
};

ViewLoop wrap_in_view_loop(Function* function, uint32_t views, uint32_t disabled) {
  const Builder body(function->entry);
  const Builder body_end(function->exit);
  const Builder entry(body.new_block());
  const Builder header(body.new_block());
  const Builder latch(body.new_block());
  const Builder exit(body.new_block());
  for (Node* node : body.block()->nodes()) {
    if (node->op == CMPBE_OP_ALLOCA) cmpbep_node_move_to_block_end(node, entry.block());
  }
  function->entry = entry.block();
  entry.jump(header.block());
  Node* old_return = cmpbep_block_get_terminator_node(body_end.block());
  body_end.jump(latch.block());
  if (old_return) cmpbep_node_delete(old_return);
  cmpbep_node_new_return(exit);

  Node* view = header.phi(kI16);
  Node* next = latch.int_op(CMPBE_OP_IADD, view, 1);
  latch.branch(latch.compare(Condition::UnsignedLt, next, cmpbep_const_splat(latch, kI16, views)), header.block(),
               exit.block());
  cmpbep_phi_add_incoming(view, cmpbep_const_zero(entry, kI16), entry.block());
  cmpbep_phi_add_incoming(view, next, latch.block());
  if (!disabled) {
    header.jump(body.block());
    return {view, view};
  }

  Node* bit = header.op(CMPBE_OP_SHL, cmpbep_const_splat(header, kI16, 1), view);
  header.branch(header.convert(CMPBE_OP_I2B, kBool16, header.int_op(CMPBE_OP_AND, bit, disabled)), latch.block(),
                body.block());
  Node* element = header.phi(kI16);
  Node* next_element = latch.phi(kI16);
  cmpbep_phi_add_incoming(element, cmpbep_const_zero(entry, kI16), entry.block());
  cmpbep_phi_add_incoming(element, next_element, latch.block());
  cmpbep_phi_add_incoming(next_element, element, header.block());
  cmpbep_phi_add_incoming(next_element, body_end.int_op(CMPBE_OP_IADD, element, 1), body_end.block());
  return {view, element};
}

void store_to_element(Node* store, Node* element) {
  const Builder b = Builder::before(store);
  Node* address = cmpbep_node_get_operand(store, 0);
  cmpbep_node_replace_operand(
      store, 0,
      address->op == CMPBE_OP_ELEMENT_ADDRESS
          ? cmpbep_copy_node_with_operand_at_1(b, address, element)
          : b.node(CMPBE_OP_ELEMENT_ADDRESS, address->type, {address, b.resize(element, Size::B32)}));
}

// The stores of outputs that the view leaves alone and that can wait until the last view is done: those at the end
// of the body, kept in their order, and any other that runs in every round, since its block lies on every path to the
// end of the body, and is the only store of its output, so that nothing can come after it.
std::unordered_set<const Node*> stores_for_all_views(std::span<Node* const> nodes, const Block* body_end) {
  std::unordered_map<const Symbol*, unsigned> stores_per_output;
  for (const Node* node : nodes) {
    if (is_output_store(node)) ++stores_per_output[cmpbep_node_root_symbol(cmpbep_node_get_operand(node, 0))];
  }
  std::unordered_set<const Node*> stores;
  for (const Node* node : nodes) {
    if (!is_output_store(node) || !cmpbep_block_dominates(node->block, body_end)) continue;
    const Symbol* output = cmpbep_node_root_symbol(cmpbep_node_get_operand(node, 0));
    if (cmpbep_metadata_get_bool(output->metadata, key::kIsViewDependent)) continue;
    if (node->block == body_end || stores_per_output[output] == 1) stores.insert(node);
  }
  return stores;
}

void make_view_dependent(Context& context, Symbol* output, uint32_t elements) {
  if (cmpbep_metadata_get_bool(output->metadata, key::kIsViewDependent)) return;
  cmpbep_metadata_set_bool(output->metadata, key::kIsViewDependent);
  output->type = context.arena.make<cmpbe_chunk_TYPE>(cmpbep_type_desc_array(context.arena, *output->type, elements));
  output->size *= elements;
}

}  // namespace

bool transform_for_multiview(cmpbep_pass_context& pass) {
  Context& context = pass.context;
  const uint32_t views = cmpbep_metadata_get_int(context.metadata(), key::kNumViews);
  const uint32_t disabled = cmpbep_metadata_get_int(context.metadata(), key::kDisabledViewsMask) & ((1u << views) - 1);
  const bool gpu_selects_view = cmpbep_target_has_multiview_idvs(context.options.features);
  cmpbep_metadata_set_bool(context.metadata(), key::kMultiviewDisablesIdvs, !gpu_selects_view);

  cmpbep_block_iter blocks;
  cmpbep_block_iter_init(pass.function, blocks);
  const std::vector<Node*> nodes = cmpbep_block_iter_node_array(blocks);
  const ViewDependence dependence(pass.function, nodes);
  for (Node* node : nodes) {
    if (is_output_store(node) && (gpu_selects_view || dependence.contains(node))) {
      make_view_dependent(context, cmpbep_node_root_symbol(cmpbep_node_get_operand(node, 0)),
                          views - std::popcount(disabled));
    }
  }

  const Block* body_end = pass.function->exit;
  // With views left out, the last round may end before the body does.
  const std::unordered_set<const Node*> deferred =
      disabled ? std::unordered_set<const Node*>{} : stores_for_all_views(nodes, body_end);
  const ViewLoop loop = wrap_in_view_loop(pass.function, views, disabled);
  for (Node* node : nodes) {
    if (!node->block) continue;
    if (reads_view_index(node)) {
      cmpbep_node_replace(node, Builder::before(node).resize(loop.view, node->type.size));
    } else if (!is_output_store(node)) {
      continue;
    } else if (cmpbep_metadata_get_bool(cmpbep_node_root_symbol(cmpbep_node_get_operand(node, 0))->metadata,
                                        key::kIsViewDependent)) {
      store_to_element(node, loop.element);
    } else if (deferred.contains(node)) {
      // Any other store is repeated in every round, which does no harm.
      cmpbep_node_move_to_block_end(node, pass.function->exit);
    }
  }
  return true;
}

}  // namespace quor
