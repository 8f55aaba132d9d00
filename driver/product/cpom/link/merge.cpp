// Makes one entry of the program's interface out of the declarations that the stages have of a variable.

#include <algorithm>
#include <tuple>

#include "cpom/link/link.h"

namespace quor {
namespace {

gles_symbol* clone(gles_linked_program& program, const gles_symbol& original) {
  gles_symbol& copy = program.symbols.emplace_back(original);
  if (copy.element) copy.element = clone(program, *copy.element);
  for (gles_symbol*& member : copy.members) member = clone(program, *member);
  return &copy;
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
void gles_link_order_resources(SymbolList& entries) {
  std::ranges::stable_sort(
      entries, {}, [](const gles_symbol* entry) { return std::pair(!entry->active_stages, entry->is_internal()); });
}

// Those with a location by location, then the application's others by name, then the built-in ones.
void gles_link_order_interface(SymbolList& entries) {
  std::ranges::stable_sort(entries, {}, [](const gles_symbol* entry) {
    bool by_name = !entry->is_builtin() && entry->explicit_location == kNoLocation;
    return std::tuple(entry->is_builtin(), static_cast<uint32_t>(entry->explicit_location),
                      by_name ? std::string_view(entry->name) : std::string_view());
  });
}

void gles_link_merge_list(gles_link_input& link, const gles_resource_kind& kind) {
  SymbolList& entries = (link.program.interface.*kind.table).entries;
  for (ProgramStage stage : link.mask()) {
    for (const gles_symbol* symbol : link.stages[stage].*kind.list) {
      auto found = std::ranges::find(entries, symbol->name, &gles_symbol::name);
      if (found == entries.end()) {
        entries.push_back(clone(link.program, *symbol));
      } else if (!(*found)->is_live() && symbol->is_live()) {
        const gles_symbol& dead = *std::exchange(*found, clone(link.program, *symbol));
        merge_into(**found, dead);
      } else {
        merge_into(**found, *symbol);
      }
    }
  }
  gles_link_order_resources(entries);
}

// Where another program may follow or precede, nobody can tell which variables it needs: all are active.
void take_open_interface(gles_link_input& link, ProgramStage stage, const SymbolList& variables, bool is_open,
                         gles_interface_table& table) {
  for (const gles_symbol* variable : variables) {
    gles_symbol* entry = table.entries.emplace_back(clone(link.program, *variable));
    if (is_open && !entry->is_builtin())
      gles_symbol_visit(*entry, [stage](gles_symbol& part) { part.active_stages |= stage; });
  }
  if (is_open) gles_link_order_interface(table.entries);
}

}  // namespace

void gles_link_merge_lists(gles_link_input& link) {
  for (const gles_resource_kind& kind : kResourceKinds) gles_link_merge_list(link, kind);
  gles_program_interface& interface = link.program.interface;
  ProgramStage first = link.mask().first();
  ProgramStage last = link.mask().last();
  take_open_interface(link, first, link.record(first).inputs, first != ProgramStage::Vertex, interface.program_inputs);
  take_open_interface(link, last, link.record(last).outputs, last != ProgramStage::Fragment, interface.program_outputs);
}

}  // namespace quor
