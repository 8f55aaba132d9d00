// Makes one entry of the program's interface out of the declarations that the stages have of a variable.

#include <algorithm>
#include <tuple>
#include <utility>

#include "cpom/link/link.h"

namespace quor {
namespace {

gles_symbol* clone(gles_linked_program& program, const gles_symbol& original) {
  gles_symbol& copy = program.symbols.emplace_back(original);
  if (copy.element) copy.element = clone(program, *copy.element);
  for (gles_symbol*& member : copy.members) member = clone(program, *member);
  return &copy;
}

// Where the entry's stage does not use it and another stage does, the entry takes that stage's storage: its precision
// and the sizes and strides that follow from it.
void gles_link_copy_representation(gles_symbol& target, const gles_symbol& source) {
  target.precision = source.precision;
  target.element_size = source.element_size;
  if (target.kind == VariableKind::Float) target.size_shift = source.size_shift;
  if (target.kind == VariableKind::Matrix) {
    target.component_size_shift = source.component_size_shift;
    target.matrix_stride = source.matrix_stride;
  }
  if (target.is_array() && source.is_array()) {
    target.array_stride = source.array_stride;
    gles_link_copy_representation(*target.element, *source.element);
  }
  for (size_t i = 0; i < std::min(target.members.size(), source.members.size()); ++i)
    gles_link_copy_representation(*target.members[i], *source.members[i]);
}

// The entry is declared in `stage` at its own `offset`, and so are the members of a block with a position.
void gles_link_set_stage_address(gles_symbol& entry, ProgramStage stage) {
  entry.stage_address[stage] = entry.offset;
  if (!gles_symbol_find_position_member(entry)) return;
  for (gles_symbol* member : entry.members) gles_link_set_stage_address(*member, stage);
}

// The entry takes the addresses of the stages that declare `source`. The members of a block with a position are
// matched by their built-in variables, since the stages may declare them in different orders.
void gles_link_merge_stage_addresses(gles_symbol& target, const gles_symbol& source) {
  for (size_t i = 0; i < source.stage_address.values.size(); ++i) {
    if (source.stage_address.values[i] != kNoLocation) target.stage_address.values[i] = source.stage_address.values[i];
  }
  if (!gles_symbol_find_position_member(source)) return;
  for (gles_symbol* member : target.members) {
    if (const gles_symbol* theirs = gles_symbol_find_member_by_builtin(source, member->builtin_id))
      gles_link_merge_stage_addresses(*member, *theirs);
  }
}

// Two declarations may differ in shape when one of them is dead.
void merge_into(gles_symbol& entry, const gles_symbol& other) {
  entry.active_stages |= other.active_stages;
  entry.used_stages |= other.used_stages;
  entry.flag_stages |= other.flag_stages;
  entry.declared_stages |= other.declared_stages;
  if (entry.explicit_location == kNoLocation) entry.explicit_location = other.explicit_location;
  if (entry.binding == kNoLocation) entry.binding = other.binding;
  if (entry.element && other.element) merge_into(*entry.element, *other.element);
  for (size_t i = 0; i < std::min(entry.members.size(), other.members.size()); ++i)
    merge_into(*entry.members[i], *other.members[i]);
}

// The active ones, then the application's others, then the driver's own.
void gles_link_order_resources(gles_symbol_table& entries) {
  std::ranges::stable_sort(
      entries, {}, [](const gles_symbol* entry) { return std::pair(!entry->active_stages, entry->is_internal()); });
}

// Those with a location by location, then the application's others by name, then the built-in ones.
void gles_link_order_interface(gles_symbol_table& entries) {
  std::ranges::stable_sort(entries, {}, [](const gles_symbol* entry) {
    bool by_name = !entry->is_builtin() && entry->explicit_location == kNoLocation;
    return std::tuple(entry->is_builtin(), static_cast<uint32_t>(entry->explicit_location),
                      by_name ? std::string_view(entry->name) : std::string_view());
  });
}

// A stage that declares two symbols of one name gets two entries: the second does not stand for the first.
void gles_link_merge_list(gles_link_input& link, LinkListKind kind) {
  gles_link_iter lists = gles_link_iter_init(link, kind, link.mask());
  gles_symbol_table& entries = gles_link_iter_merged(lists).entries;
  ProgramStage stage;
  size_t count = 0;
  while (gles_link_iter_valid(lists)) count += gles_link_iter_next(lists, stage).size();
  entries.reserve(count);

  for (gles_link_iter_restart(lists); gles_link_iter_valid(lists);) {
    for (gles_symbol* symbol : gles_link_iter_next(lists, stage)) {
      if (!gles_link_iter_accept(lists, *symbol)) continue;
      gles_link_set_stage_address(*symbol, stage);
      std::optional<size_t> found = gles_link_iter_find(lists, entries, *symbol);
      gles_symbol** entry = found ? &entries[*found] : nullptr;
      if (!entry || (*entry)->declared_stages.has(stage)) {
        entries.push_back(clone(link.program, *symbol));
        continue;
      }
      if (!(*entry)->used_stages && symbol->used_stages && !gles_link_same_type(**entry, *symbol)) {
        // GLSL ES 1.00 lets a declaration that no code reads have another type; the one that is read stands.
        const gles_symbol& unread = *std::exchange(*entry, clone(link.program, *symbol));
        merge_into(**entry, unread);
        gles_link_merge_stage_addresses(**entry, unread);
        continue;
      }
      if (!(*entry)->used_stages && symbol->used_stages) gles_link_copy_representation(**entry, *symbol);
      merge_into(**entry, *symbol);
      gles_link_merge_stage_addresses(**entry, *symbol);
    }
  }
  gles_link_order_resources(entries);
}

// Where another program may follow or precede, nobody can tell which variables it needs: all are active.
void take_open_interface(gles_link_input& link, LinkListKind kind, ProgramStage open_unless) {
  gles_link_iter lists = gles_link_iter_init(link, kind, link.mask());
  gles_interface_table& table = gles_link_iter_merged(lists);
  ProgramStage stage;
  const gles_symbol_table& variables = gles_link_iter_next(lists, stage);
  const bool is_open = stage != open_unless;
  for (gles_symbol* variable : variables) {
    gles_link_set_stage_address(*variable, stage);
    gles_symbol* entry = table.entries.emplace_back(clone(link.program, *variable));
    if (is_open && !entry->is_builtin())
      gles_symbol_visit(*entry, [stage](gles_symbol& part) { part.active_stages |= stage; });
  }
  if (is_open) gles_link_order_interface(table.entries);
}

}  // namespace

void gles_link_merge_lists(gles_link_input& link) {
  for (LinkListKind kind : kResourceListKinds) gles_link_merge_list(link, kind);
  take_open_interface(link, LinkListKind::ProgramInputs, ProgramStage::Vertex);
  take_open_interface(link, LinkListKind::ProgramOutputs, ProgramStage::Fragment);
}

}  // namespace quor
