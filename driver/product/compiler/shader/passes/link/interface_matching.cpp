// Only identity is decided here. Whether the two declarations agree is for the program's linker to say.

#include <algorithm>

#include "compiler/shader/passes/link/link_steps.h"

namespace quor {

using namespace lir;

namespace {

std::span<cmpbe_chunk_TPSE> members_of(const Symbol* symbol) {
  return symbol->type ? cmpbep_type_desc_members(symbol->type->innermost()) : std::span<cmpbe_chunk_TPSE>();
}

// Blocks go by their block names, whatever their instances are called.
std::string_view interface_name(const Symbol* symbol) {
  const std::string_view block_name = cmpbep_metadata_get_string(symbol->metadata, key::kIsNamedName);
  return block_name.empty() ? symbol->name : block_name;
}

uint64_t first_location(const Symbol* symbol) {
  const auto members = members_of(symbol);
  return !members.empty() && members[0].location != kNoSymbolLocation
             ? members[0].location
             : cmpbep_metadata_get_int(symbol->metadata, key::kLocation);
}

bool cmpbep_interface_types_equal(const cmpbe_chunk_TYPE& a, const cmpbe_chunk_TYPE& b) {
  const cmpbe_chunk_TYPE& x = a.innermost();
  const cmpbe_chunk_TYPE& y = b.innermost();
  if (x.tpge && y.tpge) return x.tpge->scalar_type == y.tpge->scalar_type && x.tpge->component == y.tpge->component;
  return std::ranges::equal(cmpbep_type_desc_members(x), cmpbep_type_desc_members(y), cmpbep_interface_types_equal,
                            &cmpbe_chunk_TPSE::type, &cmpbe_chunk_TPSE::type);
}

void cmpbep_type_copy_interpolation(const cmpbe_chunk_TYPE& to, const cmpbe_chunk_TYPE& from) {
  const cmpbe_chunk_TYPE& x = to.innermost();
  const cmpbe_chunk_TYPE& y = from.innermost();
  if (x.tpge && y.tpge) {
    x.tpge->aux_qualifier = x.tpge->aux_qualifier.without(AuxQualifier::InterpolationMask) |
                            (y.tpge->aux_qualifier & AuxQualifier::InterpolationMask);
  }
  const auto targets = cmpbep_type_desc_members(x);
  const auto sources = cmpbep_type_desc_members(y);
  for (size_t i = 0; i < std::min(targets.size(), sources.size()); ++i)
    cmpbep_type_copy_interpolation(targets[i].type, sources[i].type);
}

}  // namespace

bool cmpbep_interface_symbols_match(const Symbol* input, const Symbol* output, bool is_spirv) {
  if (is_spirv) {
    return first_location(input) == first_location(output) && input->type && output->type &&
           cmpbep_interface_types_equal(*input->type, *output->type);
  }
  // A located variable is known by its location alone, and never pairs with one that has none.
  const uint64_t location = first_location(input);
  if (location != key::kNoLocation || first_location(output) != key::kNoLocation)
    return location == first_location(output);
  return interface_name(input) == interface_name(output);
}

Symbol* feeding_output(const Symbol* input, std::span<Symbol* const> outputs, bool is_spirv) {
  const auto matching = std::ranges::find_if(
      outputs, [&](const Symbol* output) { return cmpbep_interface_symbols_match(input, output, is_spirv); });
  return matching == outputs.end() ? nullptr : *matching;
}

void cmpbep_link_spirv_interpolation(const cmpbep_link_stages& stages) {
  if (!stages.fragment) return;
  Context& producer = last_vertex_stage(stages);
  const std::vector<Node*> nodes = module_nodes(producer);
  const auto position = std::ranges::find(nodes, CMPBE_OP_VIEWPORT_TRANSFORM, &Node::op);
  if (position == nodes.end()) return;

  for (const Symbol* input : stages.fragment->module->symbols(Space::Varying)) {
    for (const Symbol* output : producer.module->symbols(Space::Varying)) {
      if (cmpbep_metadata_get_bool(input->metadata, key::kIsUsed) &&
          cmpbep_interface_symbols_match(input, output, true)) {
        cmpbep_type_copy_interpolation(*output->type, *input->type);
      }
    }
  }
  for (Node* store : nodes) {
    const cmpbe_chunk_TPGE* type =
        stored_output(store) && store->type.is_float() ? cmpbep_node_addressed_type(store->operand(0)) : nullptr;
    if (!type || !type->aux_qualifier.has(AuxQualifier::NoPerspective) ||
        store->block->function != (*position)->block->function)
      continue;
    const Builder b = Builder::before(store);
    Node* value = store->operands.back();
    Node* w = b.resize(cmpbep_node_new_splat_lane(b, *position, 3, value->type.lanes), value->type.size);
    cmpbep_node_set_operand(store, store->operands.size() - 1, b.fmul(value, b.op(CMPBE_OP_FRCP, w)));
    cmpbep_metadata_set_bool(producer.metadata(), key::kUsesNoperspective);
  }
}

}  // namespace quor
