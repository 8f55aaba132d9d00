// Which stage lists make each merged list, and which of their symbols belong to it.

#include <algorithm>
#include <iterator>

#include "cpom/link/link.h"

namespace quor {
namespace {

using Filter = bool (*)(const gles_symbol&);

// One row ties a kind to the stage list it reads, the symbols it takes from there and the program
// table they merge into. Three kinds share the `uniforms` list and are told apart by their filters
// alone.
struct ListKindRow {
  gles_symbol_table gles_link_stage::*list;  // Null for the inputs and outputs, which the stage records hold.
  Filter filter;                             // Null when every symbol of the list belongs to the kind.
  gles_interface_table gles_program_interface::*merged;
};

// By LinkListKind.
constexpr ListKindRow kListKinds[] = {
    {&gles_link_stage::uniforms, gles_link_filter_default_uniform, &gles_program_interface::default_uniforms},
    {&gles_link_stage::uniforms, gles_link_filter_block, &gles_program_interface::uniform_blocks},
    {&gles_link_stage::uniforms, gles_link_filter_atomic_counter, &gles_program_interface::atomic_counters},
    {&gles_link_stage::images, gles_link_filter_image, &gles_program_interface::images},
    {&gles_link_stage::samplers, nullptr, &gles_program_interface::samplers},
    {&gles_link_stage::storage_blocks, nullptr, &gles_program_interface::storage_blocks},
    {nullptr, nullptr, &gles_program_interface::program_inputs},
    {nullptr, nullptr, &gles_program_interface::program_outputs},
};
// Rows are found by position, so a new kind needs a row at the same place as its enumerator. This
// catches a missing row but not two that are swapped, and it relies on ProgramOutputs staying
// last.
static_assert(std::size(kListKinds) == to_underlying(LinkListKind::ProgramOutputs) + 1);

const ListKindRow& row_of(LinkListKind kind) { return kListKinds[to_underlying(kind)]; }

// The inputs are those of the first stage only, the outputs those of the last.
uint32_t stages_of(LinkListKind kind, StageMask mask) {
  // For a vertex and a fragment stage, the inputs visit the vertex stage alone, the outputs the
  // fragment stage alone, and any other kind both.
  switch (kind) {
    case LinkListKind::ProgramInputs: return gles_stage_list(mask.first());
    case LinkListKind::ProgramOutputs: return gles_stage_list(mask.last());
    default: return gles_stage_list(mask);
  }
}

}  // namespace

bool gles_link_filter_block(const gles_symbol& symbol) { return gles_symbol_is_block(symbol); }

bool gles_link_filter_atomic_counter(const gles_symbol& symbol) {
  return symbol.kind == VariableKind::AtomicCounter || gles_symbol_is_atomic_counter_array(symbol);
}

// Defined as what the other two filters leave over, so that no symbol of the uniform list is lost
// between the kinds.
bool gles_link_filter_default_uniform(const gles_symbol& symbol) {
  return !gles_link_filter_block(symbol) && !gles_link_filter_atomic_counter(symbol);
}

// A structure comes with the images among its members, and belongs with them.
bool gles_link_filter_image(const gles_symbol& symbol) {
  // Arrays are stripped at every level, so an array of structures that hold arrays of images is
  // still recognised. One image at any depth is enough to take the whole variable.
  const gles_symbol& type = gles_symbol_strip_arrays(symbol);
  if (type.kind == VariableKind::Structure)
    return std::ranges::any_of(type.members, [](const gles_symbol* member) { return gles_link_filter_image(*member); });
  const gles_sampler_type* info =
      type.kind == VariableKind::Sampler ? gles_sampler_type_info(type.sampler_type) : nullptr;
  return info && info->is_image;
}

// The mask is kept beside the stage list because gles_link_iter_next uses the list up, and a
// restart has to rebuild it.
gles_link_iter gles_link_iter_init(const gles_link_input& link, LinkListKind kind, StageMask mask) {
  return {&link, kind, mask, stages_of(kind, mask)};
}

void gles_link_iter_restart(gles_link_iter& lists) { lists.stages = stages_of(lists.kind, lists.mask); }

bool gles_link_iter_valid(const gles_link_iter& lists) {
  return gles_stage_list_first(lists.stages) != ProgramStage::None;
}

const gles_symbol_table& gles_link_iter_next(gles_link_iter& lists, ProgramStage& stage) {
  stage = gles_stage_list_first(lists.stages);
  lists.stages = gles_stage_list_rest(lists.stages);
  // Inputs and outputs need cases of their own: their rows have a null list pointer, which must
  // not be applied to a stage.
  switch (lists.kind) {
    case LinkListKind::ProgramInputs: return lists.link->record(stage).inputs;
    case LinkListKind::ProgramOutputs: return lists.link->record(stage).outputs;
    default: return lists.link->stages[stage].*row_of(lists.kind).list;
  }
}

// The table can be written although the iterator holds a const link, because the link's `program`
// is a reference.
gles_interface_table& gles_link_iter_merged(const gles_link_iter& lists) {
  return lists.link->program.interface.*row_of(lists.kind).merged;
}

bool gles_link_iter_accept(const gles_link_iter& lists, const gles_symbol& symbol) {
  Filter filter = row_of(lists.kind).filter;
  return !filter || filter(symbol);
}

// Gives the first match when several entries fit. What counts as the same variable depends on the
// program's language, so that must be set before the first search.
std::optional<size_t> gles_link_iter_find(const gles_link_iter& lists, const gles_symbol_table& merged,
                                          const gles_symbol& symbol) {
  const ShadingLanguage language = lists.link->program.language;
  auto found = std::ranges::find_if(
      merged, [&](const gles_symbol* entry) { return gles_link_same_variable(language, lists.kind, *entry, symbol); });
  if (found == merged.end()) return std::nullopt;
  return found - merged.begin();
}

}  // namespace quor
