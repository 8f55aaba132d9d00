// The link steps that every graphics program gets.

#include <algorithm>
#include <unordered_set>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/passes/link/link_steps.h"

namespace quor {

using namespace lir;

namespace {

// Erasing the absent stages makes neighbours in the result producer and consumer, whichever stages
// the program has. The vertex stage is always there, so the list is never empty.
std::vector<Context*> in_pipeline_order(const cmpbep_link_stages& stages) {
  std::vector<Context*> present{stages.vertex, stages.tess_control, stages.tess_evaluation, stages.geometry,
                                stages.fragment};
  std::erase(present, nullptr);
  return present;
}

void cmpbep_link_cleanup(const cmpbep_link_stages& stages) {
  for (Context* stage : in_pipeline_order(stages)) {
    for (Function* function : stage->module->functions) cmpbep_function_remove_dead_nodes(function);
  }
}

template <typename Predicate>
void remove_output_stores(Context& stage, Predicate is_useless) {
  // The loop walks a list copied beforehand, so deleting a store does not disturb the iteration.
  for (Node* node : module_nodes(stage)) {
    if (const Symbol* output = stored_output(node); output && is_useless(node, output)) cmpbep_node_delete(node);
  }
}

void cmpbep_drop_viewport_transform_stores(Context& stage) {
  // The stored value is the last operand, behind the address and, for an indexed store, whatever
  // else comes between.
  remove_output_stores(stage, [](const Node* store, const Symbol*) {
    return store->operands.back()->op == CMPBE_OP_VIEWPORT_TRANSFORM;
  });
}

// Only the last stage's position goes to the screen, and nothing but transform feedback reads its untransformed one.
void cmpbep_link_trim_builtin_outputs(const cmpbep_link_stages& stages) {
  if (stages.tess_control || stages.geometry) cmpbep_drop_viewport_transform_stores(*stages.vertex);
  if (stages.tess_evaluation && stages.geometry) cmpbep_drop_viewport_transform_stores(*stages.tess_evaluation);
  if (stages.keep_outputs) return;
  remove_output_stores(last_vertex_stage(stages), [](const Node*, const Symbol* output) {
    return output->builtin == BuiltinId::XfbPosition || output->builtin == BuiltinId::XfbPointSize;
  });
}

// With `gfx_hal` both readers get the same mask, which tells by its byte what follows
// tessellation. Otherwise the value is all ones or zero for each reader: with tessellation and
// geometry, the geometry stage gets all ones and the fragment stage 0.
uint64_t tess_is_previous_bits(const cmpbep_link_stages& stages, const Context& reader) {
  constexpr uint64_t kBeforeGeometry = 0x00FF;
  constexpr uint64_t kBeforeFragment = 0xFF00;
  if (!stages.tess_evaluation) return 0;
  if (reader.options.gfx_hal) return stages.geometry ? kBeforeGeometry : kBeforeFragment;
  return &reader == stages.geometry || !stages.geometry ? ~uint64_t{0} : 0;
}

void cmpbep_link_fold_stage_builtins(const cmpbep_link_stages& stages) {
  for (Context* stage : {stages.fragment, stages.geometry}) {
    if (!stage) continue;
    for (Node* node : module_nodes(*stage)) {
      if (node->op != CMPBE_OP_UNIFORM_LOAD || cmpbep_node_get_operand(node, 0)->op != CMPBE_OP_SYMBOL_BASE) continue;
      const BuiltinId builtin = cmpbep_node_get_operand(node, 0)->payload.symbol->builtin;
      const Builder b = Builder::before(node);
      if (builtin == BuiltinId::TessIsPrevious) {
        // The load itself stays, now without users, until the cleanup that follows.
        cmpbep_node_replace_uses(node, cmpbep_const_splat(b, node->type, tess_is_previous_bits(stages, *stage)));
      } else if (builtin == BuiltinId::VertexIsPreviousFragment) {
        cmpbep_node_replace_uses(node,
                                 cmpbep_const_bool_splat(b, node->type, &last_vertex_stage(stages) == stages.vertex));
      }
    }
  }
}

// Follows the address through the nodes that derive further addresses from it, down to those that
// access memory. An address that is only written through, or not used at all, counts as unread.
bool cmpbep_address_is_read(const Node* address) {
  return std::ranges::any_of(address->users(), [](const Node* user) {
    return cmpbep_opcode_accesses_memory(user->op) ? !cmpbep_node_in_write_set(user) : cmpbep_address_is_read(user);
  });
}

// The stage variables of one space that a stage reads.
std::unordered_set<const Symbol*> read_variables(Context& stage, Space space) {
  std::unordered_set<const Symbol*> symbols;
  for (const Node* node : module_nodes(stage)) {
    if (node->op == CMPBE_OP_SYMBOL_REF && node->payload.symbol->space == space && cmpbep_address_is_read(node))
      symbols.insert(node->payload.symbol);
  }
  return symbols;
}

void cmpbep_link_remove_unread_outputs(Context& producer, Context& consumer) {
  const auto inputs =
      read_variables(consumer, consumer.kind() == ShaderKind::Fragment ? Space::Varying : Space::Attribute);
  // A producer may load its own outputs, and those stores must stay even if the next stage ignores
  // them.
  const auto read_back = read_variables(producer, Space::Varying);
  remove_output_stores(producer, [&](const Node*, const Symbol* output) {
    const auto is_fed = [&](const Symbol* input) {
      return cmpbep_interface_symbols_match(input, output, producer.is_spirv()) ||
             (producer.is_spirv() && cmpbep_interface_locations_overlap(input, output));
    };
    // For SPIR-V a shared component is enough to keep a store. A vec4 output at location 3 takes
    // components 12 to 15; a float input at location 3, component 1 reads 13. The symbols do not
    // match, as their components differ, but the ranges overlap.
    return !cmpbep_symbol_is_or_has_builtin(output) && !read_back.contains(output) &&
           std::ranges::none_of(inputs, is_fed);
  });
}

}  // namespace

std::vector<Node*> module_nodes(Context& context) {
  std::vector<Node*> nodes;
  for (Function* function : context.module->functions)
    std::ranges::copy(cmpbep_function_node_array(function), std::back_inserter(nodes));
  return nodes;
}

// Gives the whole variable even when the store addresses one element or member, so an output is
// kept or dropped as a unit. Null for any other node.
Symbol* stored_output(const Node* node) {
  const Opcode op = family_of(node->op);
  return op == CMPBE_OP_OUTPUT_STORE_F || op == CMPBE_OP_OUTPUT_STORE_INDEXED_F
             ? cmpbep_node_root_symbol(cmpbep_node_get_operand(node, 0))
             : nullptr;
}

void cmpbep_finalize_shader_pair(const cmpbep_link_stages& stages) {
  if (stages.vertex->is_spirv()) cmpbep_link_spirv_interpolation(stages);
  cmpbep_link_trim_builtin_outputs(stages);
  cmpbep_link_fold_stage_builtins(stages);
  // Loads left without users must go before the loop below, where read_variables would count them
  // as reads.
  cmpbep_link_cleanup(stages);
  if (stages.keep_outputs) return;
  // Backwards, since a stage that loses an output may stop reading an input.
  const std::vector<Context*> pipeline = in_pipeline_order(stages);
  // With vertex, geometry and fragment stages, geometry is trimmed against fragment first, then
  // vertex against the trimmed geometry.
  for (size_t consumer = pipeline.size() - 1; consumer > 0; --consumer) {
    cmpbep_link_remove_unread_outputs(*pipeline[consumer - 1], *pipeline[consumer]);
    // Deleting a store leaves its value's computation behind; unless that goes now, its input
    // loads still count as reads in the next round.
    cmpbep_link_cleanup(stages);
  }
}

}  // namespace quor
