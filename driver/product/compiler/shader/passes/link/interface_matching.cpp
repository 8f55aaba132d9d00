// Decides which output of a stage feeds which input of the next: the same variable by name, location or block, with
// types that agree in shape and in the kind of their lanes. The program's linker reports what disagrees further.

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

// Signed and unsigned integers pass between stages alike.
bool basic_kinds_match(const cmpbe_chunk_TPGE& a, const cmpbe_chunk_TPGE& b) {
  using Kind = cmpbe_chunk_TPGE_scalar_type;
  const auto merged = [](Kind kind) { return kind == Kind::Uint ? Kind::Int : kind; };
  return merged(a.scalar_type) == merged(b.scalar_type);
}

bool cmpbep_interface_types_compatible(const cmpbe_chunk_TYPE& a, const cmpbe_chunk_TYPE& b);

bool cmpbep_interface_element_types_compatible(const cmpbe_chunk_TYPE& a, const cmpbe_chunk_TYPE& b) {
  if (a.tpge) return b.tpge && basic_kinds_match(*a.tpge, *b.tpge);
  if (a.tpar) {
    return b.tpar && a.tpar->array_size == b.tpar->array_size &&
           cmpbep_interface_element_types_compatible(a.tpar->element_type, b.tpar->element_type);
  }
  return cmpbep_interface_types_compatible(a, b);
}

bool members_compatible(std::span<const cmpbe_chunk_TPSE> a, std::span<const cmpbe_chunk_TPSE> b) {
  return std::ranges::equal(a, b, [](const cmpbe_chunk_TPSE& x, const cmpbe_chunk_TPSE& y) {
    return x.name.view() == y.name.view() && x.location == y.location && x.semantics == y.semantics &&
           cmpbep_interface_element_types_compatible(x.type, y.type);
  });
}

bool cmpbep_interface_types_compatible(const cmpbe_chunk_TYPE& a, const cmpbe_chunk_TYPE& b) {
  if (a.tpma) {
    return b.tpma && a.tpma->nof_columns == b.tpma->nof_columns &&
           a.tpma->column_type.vector_size == b.tpma->column_type.vector_size &&
           basic_kinds_match(a.tpma->column_type, b.tpma->column_type);
  }
  if (a.tpst) {
    return b.tpst && a.tpst->type_name.view() == b.tpst->type_name.view() &&
           members_compatible(a.tpst->members(), b.tpst->members());
  }
  if (a.tpib)
    return b.tpib && a.tpib->layout == b.tpib->layout && members_compatible(a.tpib->members(), b.tpib->members());
  return false;
}

bool is_aggregate(const cmpbe_chunk_TYPE& type) { return type.tpst || type.tpib; }

// A view-dependent variable holds one element for each view.
const cmpbe_chunk_TYPE& per_view_type(const Symbol* symbol) {
  const cmpbe_chunk_TYPE& type = *symbol->type;
  return type.tpar && cmpbep_metadata_get_bool(symbol->metadata, key::kIsViewDependent) ? type.tpar->element_type
                                                                                        : type;
}

bool same_variable(const Symbol* input, const Symbol* output, bool is_spirv) {
  const bool input_is_aggregate = input->type && is_aggregate(input->type->innermost());
  const bool output_is_aggregate = output->type && is_aggregate(output->type->innermost());
  if (input_is_aggregate != output_is_aggregate) return false;
  if (input_is_aggregate && is_spirv) return first_location(input) == first_location(output);
  // A block goes by its block name; a structure, like any other variable, by its location when it has one.
  if (input_is_aggregate && input->type->innermost().tpib) return interface_name(input) == interface_name(output);
  const uint64_t location = cmpbep_metadata_get_int(input->metadata, key::kLocation);
  const uint64_t output_location = cmpbep_metadata_get_int(output->metadata, key::kLocation);
  if (location == key::kNoLocation && output_location == key::kNoLocation) return input->name == output->name;
  return location == output_location;
}

bool types_match(const Symbol* input, const Symbol* output) {
  // Variables without a type descriptor are matched by identity alone.
  if (!input->type || !output->type) return true;
  return cmpbep_interface_element_types_compatible(per_view_type(input), per_view_type(output));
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
  if (is_spirv && !(input->type && output->type && cmpbep_interface_types_equal(*input->type, *output->type)))
    return false;
  return same_variable(input, output, is_spirv) && types_match(input, output);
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
    const cmpbe_chunk_TPGE* type = stored_output(store) && store->type.is_float()
                                       ? cmpbep_node_addressed_type(cmpbep_node_get_operand(store, 0))
                                       : nullptr;
    if (!type || !type->aux_qualifier.has(AuxQualifier::NoPerspective) ||
        store->block->function != (*position)->block->function)
      continue;
    const Builder b = Builder::before(store);
    Node* value = store->operands.back();
    Node* w = b.resize(cmpbep_node_new_splat_lane(b, *position, 3, value->type.lanes), value->type.size);
    cmpbep_node_replace_operand(store, store->operands.size() - 1, b.fmul(value, b.op(CMPBE_OP_FRCP, w)));
    cmpbep_metadata_set_bool(producer.metadata(), key::kUsesNoperspective);
  }
}

}  // namespace quor
