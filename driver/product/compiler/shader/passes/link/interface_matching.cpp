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

// ---- Matching by location
//
// Vulkan pairs an output with an input by the components of the locations that they take, whatever holds them on
// either side: a block, a structure or a loose variable.
//
//   out Block { vec2 a; float b; } v;       (location 3)     a: components 12 and 13, b: 16
//   layout(location = 4) in float b;                          b: 16, fed by v.b

constexpr uint32_t kComponentsPerLocation = 4;

// A vector that a stage variable passes: its type, and the components [first, first + count) that it takes, where
// location L holds components 4L to 4L + 3.
struct LocatedVector {
  cmpbe_chunk_TPGE* type;
  uint32_t first;
  uint32_t count;

  bool overlaps(const LocatedVector& other) const {
    return first < other.first + other.count && other.first < first + count;
  }
};

uint32_t components_of(const cmpbe_chunk_TPGE& vector) {
  constexpr uint32_t kWide = 2;  // A 64-bit lane takes two components.
  return vector.vector_size * (vector.scalar_size == cmpbe_chunk_TPGE_scalar_size::Bits64 ? kWide : 1);
}

uint32_t locations_of_vector(const cmpbe_chunk_TPGE& vector) {
  return (vector.component + components_of(vector) + kComponentsPerLocation - 1) / kComponentsPerLocation;
}

uint32_t locations_of(const cmpbe_chunk_TYPE& type) {
  if (type.tpar) return type.tpar->array_size * locations_of(type.tpar->element_type);
  if (type.tpma) return type.tpma->nof_columns * locations_of_vector(type.tpma->column_type);
  if (type.tpge) return locations_of_vector(*type.tpge);
  uint32_t sum = 0;
  for (const cmpbe_chunk_TPSE& member : cmpbep_type_desc_members(type)) sum += locations_of(member.type);
  return sum;
}

// The vectors of a type that lies from `location`, in the order of its locations. A member takes the location after
// the member before it unless it declares its own; built-in members take none.
void collect_vectors(const cmpbe_chunk_TYPE& type, uint32_t location, std::vector<LocatedVector>& vectors) {
  const auto keep = [&](cmpbe_chunk_TPGE& vector, uint32_t at) {
    vectors.push_back({&vector, at * kComponentsPerLocation + vector.component, components_of(vector)});
  };
  if (type.tpar) {
    const uint32_t span = locations_of(type.tpar->element_type);
    for (uint32_t i = 0; i < type.tpar->array_size; ++i)
      collect_vectors(type.tpar->element_type, location + i * span, vectors);
  } else if (type.tpma) {
    const uint32_t span = locations_of_vector(type.tpma->column_type);
    for (uint32_t i = 0; i < type.tpma->nof_columns; ++i) keep(type.tpma->column_type, location + i * span);
  } else if (type.tpge) {
    keep(*type.tpge, location);
  } else {
    for (const cmpbe_chunk_TPSE& member : cmpbep_type_desc_members(type)) {
      if (member.semantics != 0) continue;
      if (member.location != kNoSymbolLocation) location = member.location;
      collect_vectors(member.type, location, vectors);
      location += locations_of(member.type);
    }
  }
}

// Empty for a variable without a location of its own or for its first member.
std::vector<LocatedVector> located_vectors(const Symbol* symbol) {
  std::vector<LocatedVector> vectors;
  if (!symbol->type || symbol->builtin != BuiltinId::None) return vectors;
  const uint64_t location = cmpbep_metadata_get_int(symbol->metadata, key::kLocation);
  const auto members = members_of(symbol);
  const bool located = location != key::kNoLocation || (!members.empty() && members[0].location != kNoSymbolLocation);
  if (!located) return vectors;
  // A view-dependent variable passes one element a view, each at the same locations.
  const cmpbe_chunk_TYPE& type = per_view_type(symbol);
  collect_vectors(type, location == key::kNoLocation ? 0 : uint32_t(location), vectors);
  return vectors;
}

bool any_overlap(std::span<const LocatedVector> a, std::span<const LocatedVector> b) {
  return std::ranges::any_of(a, [&](const LocatedVector& x) {
    return std::ranges::any_of(b, [&](const LocatedVector& y) { return x.overlaps(y); });
  });
}

void copy_interpolation(cmpbe_chunk_TPGE& to, const cmpbe_chunk_TPGE& from) {
  to.aux_qualifier = to.aux_qualifier.without(AuxQualifier::InterpolationMask) |
                     (from.aux_qualifier & AuxQualifier::InterpolationMask);
}

}  // namespace

bool cmpbep_interface_locations_overlap(const Symbol* input, const Symbol* output) {
  return any_overlap(located_vectors(input), located_vectors(output));
}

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

  // The fragment stage's interpolation holds, for each vector of the outputs that feed its inputs.
  std::vector<LocatedVector> outputs;
  for (const Symbol* output : producer.module->symbols(Space::Varying))
    std::ranges::copy(located_vectors(output), std::back_inserter(outputs));
  for (const Symbol* input : stages.fragment->module->symbols(Space::Varying)) {
    if (!cmpbep_metadata_get_bool(input->metadata, key::kIsUsed)) continue;
    for (const LocatedVector& read : located_vectors(input)) {
      for (const LocatedVector& written : outputs) {
        if (read.overlaps(written)) copy_interpolation(*written.type, *read.type);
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
