// The link steps for a vertex shader that feeds a fragment shader directly.
//
//   forwarding:   v = colour_uniform;  ...  use(v)      =>   use(colour_uniform)
//   packing:      v = a;               ...  use(v.xz)   =>   v = a.xz;  ...  use(v.xy)

#include <algorithm>
#include <bit>

#include "compiler/shader/lir/equivalence.h"
#include "compiler/shader/passes/link/link_steps.h"
#include "gpu/descriptors/shader_flags.h"

namespace quor {

using namespace lir;

namespace {

// A scalar or vector that is only ever stored and loaded whole.
struct Varying {
  // Belongs to the vertex shader's module, as do the stores; the input and the loads belong to the
  // fragment shader's.
  Symbol* output;
  Symbol* input;
  std::vector<Node*> stores;
  std::vector<Node*> loads;
};

// The users of the symbol's address, if they all are operations of that family on all its lanes.
std::vector<Node*> whole_accesses(std::span<Node* const> nodes, const Symbol* symbol, Opcode family) {
  std::vector<Node*> accesses;
  for (const Node* node : nodes) {
    if (node->op != CMPBE_OP_SYMBOL_REF || node->payload.symbol != symbol) continue;
    for (Node* user : node->users()) {
      // One user of another family or lane count empties the whole list, so the caller sees such a
      // symbol just as it sees one without accesses, and leaves it alone.
      if (family_of(user->op) != family || user->type.lanes != symbol->type->tpge->vector_size) return {};
      accesses.push_back(user);
    }
  }
  return accesses;
}

bool is_plain_variable(const Symbol* symbol) {
  return symbol->builtin == BuiltinId::None && symbol->type && symbol->type->tpge &&
         !cmpbep_metadata_get_bool(symbol->metadata, key::kIsViewDependent);
}

// Pairs each fragment input with its vertex output and keeps the pairs that both later steps can
// rewrite. The lists hold raw nodes, so they are stale once the loads have been replaced.
std::vector<Varying> plain_varyings(const cmpbep_link_stages& stages) {
  const std::vector<Node*> vertex_nodes = module_nodes(*stages.vertex);
  const std::vector<Node*> fragment_nodes = module_nodes(*stages.fragment);
  std::vector<Varying> varyings;
  for (Symbol* input : stages.fragment->module->symbols(Space::Varying)) {
    Symbol* output = feeding_output(input, stages.vertex->module->symbols(Space::Varying), stages.vertex->is_spirv());
    if (!output || !is_plain_variable(input) || !is_plain_variable(output)) continue;
    const cmpbe_chunk_TPGE& written = *output->type->tpge;
    const cmpbe_chunk_TPGE& read = *input->type->tpge;
    // Forwarding puts the stored value in place of the load, and packing gives both symbols one
    // new size, so the two sides must agree in lane count and scalar type.
    if (written.vector_size != read.vector_size || written.scalar_type != read.scalar_type) continue;
    Varying varying{output, input, whole_accesses(vertex_nodes, output, CMPBE_OP_OUTPUT_STORE_F),
                    whole_accesses(fragment_nodes, input, CMPBE_OP_VARYING_LOAD_F)};
    // Both lists have an element from here on; forward() reads the first of each without a check.
    if (!varying.stores.empty() && !varying.loads.empty()) varyings.push_back(std::move(varying));
  }
  return varyings;
}

// ---- Forwarding

// The fragment shader's own copy of the application's uniform that `value` reads whole; null when there can be none.
Symbol* twin_uniform(Context& fragment, const Node* value) {
  // The address must be the bare base and offset of a symbol. A load with anything added to
  // either, such as an array index, does not match.
  if (value->op != CMPBE_OP_UNIFORM_LOAD || cmpbep_node_get_operand(value, 0)->op != CMPBE_OP_SYMBOL_BASE ||
      cmpbep_node_get_operand(value, 1)->op != CMPBE_OP_SYMBOL_OFFSET) {
    return nullptr;
  }
  const Symbol* uniform = cmpbep_node_get_operand(value, 0)->payload.symbol;
  if (!is_plain_variable(uniform)) return nullptr;
  // A uniform that the fragment shader already has under this name serves only if it is plain,
  // used and of the same size. Otherwise the result is null and no second symbol of that name is
  // made, so the varying stays.
  if (Symbol* twin = cmpbep_symbol_find(fragment, uniform->name, Space::Uniform)) {
    return is_plain_variable(twin) && twin->size == uniform->size &&
                   cmpbep_metadata_get_bool(twin->metadata, key::kIsUsed)
               ? twin
               : nullptr;
  }
  Symbol* twin = cmpbep_symbol_create(fragment, uniform->name, Space::Uniform, uniform->size, uniform->alignment);
  // The type is built in the fragment shader's arena, with its own copy of the element
  // description, not shared with the vertex shader's symbol.
  twin->type = fragment.arena.make<cmpbe_chunk_TYPE>(
      cmpbe_chunk_TYPE{.tpge = fragment.arena.make<cmpbe_chunk_TPGE>(*uniform->type->tpge)});
  cmpbep_metadata_copy(twin->metadata, uniform->metadata);
  return twin;
}

void forward(Context& fragment, const Varying& varying) {
  constexpr unsigned kDepth = 2;
  const Node* value = cmpbep_node_get_operand(varying.stores[0], 1);
  const auto stores_same = [&](const Node* store) {
    return cmpbep_node_equivalent(cmpbep_node_get_operand(store, 1), value, kDepth);
  };
  // With several stores, say one in each arm of a branch, a load could see any of them, so all
  // must write an equivalent value. This is checked before twin_uniform(), which may add a symbol
  // to the fragment shader. The kinds must match because the resize below is only asked to change
  // the lane size.
  if (!std::ranges::all_of(varying.stores, stores_same) || value->type.kind != varying.loads[0]->type.kind) return;
  Symbol* uniform = twin_uniform(fragment, value);
  if (!uniform && !value->is_constant()) return;

  for (Node* load : varying.loads) {
    const Builder b = Builder::before(load);
    // Remakes the base or offset node in the fragment shader, with the twin as its symbol, since
    // the original refers to the vertex shader's.
    const auto refer = [&](const Node* model) { return b.node(model->op, model->type, {}, uniform); };
    Node* copy =
        uniform ? b.clone(value, {refer(cmpbep_node_get_operand(value, 0)), refer(cmpbep_node_get_operand(value, 1))})
                : cmpbep_node_new_constant(b, value->type, value->payload.data);
    cmpbep_node_replace(load, b.resize(copy, load->type.size, load->op == CMPBE_OP_VARYING_LOAD_S));
  }
}

// ---- Packing

uint32_t lanes_in_use(const Node* load) {
  uint32_t mask = 0;
  for (const Node* user : load->users()) {
    // A user that does not name its lanes is taken to read them all.
    if (info(user->op).payload != PayloadKind::Lanes) return load->type.all_lanes();
    for (unsigned i = 0; i < user->type.lanes; ++i) {
      if (!user->payload.lanes.defined(i)) continue;
      // A swizzle names the source lane: one that picks lanes 0 and 2 gives the mask 0b101.
      if (user->op == CMPBE_OP_SWIZZLE) mask |= 1u << user->payload.lanes[i];
      // A combine names the operand for each lane and takes the same lane of it, so the bit is
      // that of the result lane i.
      if (user->op == CMPBE_OP_COMBINE && cmpbep_node_get_operand(user, user->payload.lanes[i]) == load)
        mask |= 1u << i;
    }
  }
  return mask;
}

void pack(const Varying& varying) {
  uint32_t used = 0;
  // The union over all loads, since they share one stored layout: one load using x and another
  // using z give 0b101 and a count of 2.
  for (const Node* load : varying.loads) used |= lanes_in_use(load);
  const unsigned count = std::popcount(used);
  if (count == 0 || count >= varying.input->type->tpge->vector_size) return;

  Lanes gather;
  Lanes scatter;
  // For the mask 0b101, gather becomes {0, 2}, while scatter maps lane 0 to 0 and lane 2 to 1 and
  // leaves lane 1 unset. The loop ends at the last used lane.
  for (unsigned lane = 0, position = 0; position < count; ++lane) {
    if (!(used >> lane & 1)) continue;
    gather[position] = lane;
    scatter[lane] = position++;
  }
  for (Node* load : varying.loads) {
    const Builder b = Builder::before(load);
    // The narrow load is spread back to the old type, so the users keep their lane numbers: what
    // was z is now read from position 1 and still appears in lane 2.
    cmpbep_node_replace(
        load, cmpbep_node_new_swizzle(b, load->type, scatter,
                                      b.node(load->op, cmpbep_type_with_lanes(load->type, count), load->operands)));
  }
  for (Node* store : varying.stores) {
    Node* value = cmpbep_node_get_operand(store, 1);
    cmpbep_node_set_type(store, cmpbep_type_with_lanes(store->type, count));
    cmpbep_node_replace_operand(
        store, 1,
        cmpbep_node_new_swizzle(Builder::before(store), cmpbep_type_with_lanes(value->type, count), gather, value));
  }
  // Both symbols change together, so that the stages still agree on the size of the varying.
  varying.input->type->tpge->vector_size = varying.output->type->tpge->vector_size = count;
}

// ---- Variants

struct FunctionSize {
  size_t blocks = 0;
  size_t nodes = 0;
};

FunctionSize main_function_size(const Context& stage) {
  for (const Function* function : stage.module->functions) {
    // The size is that of the first function without this mark. If there is none, both counts are
    // zero, which passes for neither a tiny nor a huge shader.
    if (cmpbep_metadata_get_bool(function->metadata, key::kIsNoLod)) continue;
    FunctionSize size{function->blocks.size()};
    for (const Block* block : function->blocks) size.nodes += block->node_count;
    return size;
  }
  return {};
}

bool uses_few(Context& stage, Space space) {
  constexpr int kFew = 2;
  // Built-in variables count towards the limit among uniforms but not among varyings.
  return std::ranges::count_if(stage.module->symbols(space), [&](const Symbol* symbol) {
           return cmpbep_metadata_get_bool(symbol->metadata, key::kIsUsed) &&
                  (space == Space::Uniform || symbol->builtin == BuiltinId::None);
         }) <= kFew;
}

// A tiny program gains nothing from vertex variants, and a huge fragment shader takes too long to compile in several.
void choose_variant_kill_mask(Context& vertex, Context& fragment) {
  using gpu::ShaderVariant;
  constexpr size_t kTinyVertexNodes = 99;
  constexpr size_t kTinyFragmentNodes = 29;
  constexpr size_t kHugeFragmentNodes = 509;
  if (vertex.options.disable_lto_skip_variants || vertex.is_spirv()) return;
  if (vertex.options.optimization_level == 0 || fragment.options.optimization_level == 0) return;

  // A set bit drops a variant. The bits are widened to 64 before the inversion, so all_but({})
  // sets every bit of the mask.
  const auto all_but = [](Flags<ShaderVariant> kept) { return ~uint64_t{kept.bits()}; };
  const FunctionSize vertex_size = main_function_size(vertex);
  const FunctionSize fragment_size = main_function_size(fragment);
  if (vertex_size.blocks == 1 && fragment_size.blocks == 1 && vertex_size.nodes <= kTinyVertexNodes &&
      fragment_size.nodes <= kTinyFragmentNodes) {
    // Two used uniforms or two used varyings are enough to go on; with three or more of both, the
    // variants stay.
    if (!uses_few(vertex, Space::Uniform) && !uses_few(vertex, Space::Varying)) return;
    const bool must_split = vertex.has_feature(gpu::Feature::Family_kelmarr);
    cmpbep_metadata_set_int(
        vertex.metadata(), key::kVariantKillMask,
        must_split ? all_but(ShaderVariant::PositionShader | ShaderVariant::AttributeShader) : all_but({}));
  } else if (fragment_size.nodes > kHugeFragmentNodes) {
    cmpbep_metadata_set_int(fragment.metadata(), key::kVariantKillMask, all_but(ShaderVariant::Pilot));
  }
}

}  // namespace

void cmpbep_finalize_shaders(const cmpbep_link_stages& stages) {
  // The stores of a forwarded varying then go with those that were never read.
  for (const Varying& varying : plain_varyings(stages)) forward(*stages.fragment, varying);
  cmpbep_finalize_shader_pair(stages);
  // The varyings are collected anew because forwarding has replaced loads in the first list.
  // Packing changes the layout of the outputs, so it is skipped when they must be kept.
  if (!stages.keep_outputs) std::ranges::for_each(plain_varyings(stages), pack);
  // Comes last, so that the node counts are those left after forwarding and packing.
  choose_variant_kill_mask(*stages.vertex, *stages.fragment);
}

}  // namespace quor
