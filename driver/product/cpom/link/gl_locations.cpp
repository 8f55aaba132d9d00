// Numbers the locations by which the application knows uniforms, inputs and outputs.

#include <algorithm>
#include <map>
#include <optional>
#include <span>

#include "cpom/link/link.h"

namespace quor {
namespace {

// Where each location of a variable lies among those that it was declared with.
void append_declared_positions(const gles_symbol& symbol, uint32_t position, std::vector<int32_t>& positions) {
  // Positions are counted from the start of the outermost variable and come out in declaration
  // order. The stride between elements is declared_locations, while a leaf pushes location_count
  // numbers, so gaps can remain. With position 4, three elements and declared_locations 2, the
  // elements start at 4, 6 and 8.
  if (symbol.is_array()) {
    for (uint32_t i = 0; i < symbol.array_size; ++i)
      append_declared_positions(*symbol.element, position + i * symbol.element->declared_locations, positions);
  } else if (symbol.has_members()) {
    // A member's declared_offset is relative to its own struct, so nesting adds one offset per
    // level.
    for (const gles_symbol* member : symbol.members)
      append_declared_positions(*member, position + member->declared_offset, positions);
  } else {
    for (uint32_t i = 0; i < symbol.location_count; ++i) positions.push_back(position + i);
  }
}

// Arrays are stripped first, so an array of blocks is answered by its block type. A variable
// without members gives false.
bool has_member_locations(const gles_symbol& variable) {
  return std::ranges::any_of(gles_symbol_strip_arrays(variable).members,
                             [](const gles_symbol* member) { return member->explicit_location != kNoLocation; });
}

// The locations claimed by the variables of some tables that share one set of numbers, and by whom.
class gles_explicit_table {
 public:
  explicit gles_explicit_table(const gles_link_input& link) : link_(link) {}

  // Gives the variables with explicit locations those.
  Result gles_link_fill_explicit_table(gles_interface_table& table) {
    // Activity is not tested here: an inactive variable that has locations still claims its
    // explicit numbers, and can therefore collide with another.
    for (const gles_symbol* variable : table.entries) {
      if (variable->is_builtin() || !variable->location_count) continue;
      // Stays empty for a variable without any explicit location, and record() then does nothing.
      std::vector<int32_t> locations;
      // Member locations are tested first because list_by_member() also takes the variable's own
      // location into account, as the starting number.
      if (has_member_locations(*variable))
        TRY(list_by_member(*variable, locations));
      else if (variable->explicit_location != kNoLocation)
        append_declared_positions(*variable, variable->explicit_location, locations);
      TRY(record(table, *variable, locations));
    }
    return Result::Ok;
  }

  // Gives the other active variables the lowest numbers that are left, each variable consecutive ones.
  void gles_link_assign_locations(gles_interface_table& table) {
    // Explicit claims of all tables that share the numbers must be in owners_ before this runs, or
    // a number given out here could be one that a later table claims.
    for (const gles_symbol* variable : table.entries) {
      if (!variable->active_stages || variable->is_builtin() || !variable->location_count) continue;
      std::span<gles_location_entry> entries =
          std::span(table.location_map).subspan(variable->location, variable->location_count);
      // Looking at the first entry is enough, because record() numbers a variable from its first
      // entry on. A number here means that the variable was placed explicitly.
      if (gles_location_entry_value(entries.front()) != kNoLocation) continue;
      int32_t first = find_free_run(entries.size());
      for (gles_location_entry& entry : entries) {
        // The owner is entered under the number before the next line increments it, so that later
        // searches see the number as taken.
        owners_[first] = variable;
        gles_location_entry_set_value(entry, first++);
      }
    }
  }

 private:
  // Members without a location continue after the one before them. With the block at 4, a first
  // member of two locations, a second at 10 and a third without its own, each of one location, the
  // list is 4, 5, 10, 11. If location_count is larger than the members' sum, the list is filled up
  // with the numbers that follow.
  Result list_by_member(const gles_symbol& variable, std::vector<int32_t>& locations) const {
    int32_t next = variable.explicit_location;
    for (const gles_symbol* member : gles_symbol_strip_arrays(variable).members) {
      // Without a location on the block there is no starting number, so a single unplaced member
      // is an error even if the one before it has a location.
      if (member->explicit_location == kNoLocation && variable.explicit_location == kNoLocation) {
        return link_.fail(
            link_code::kMismatch,
            "Interface block member %s is missing explicit location qualifier.\nWhen some members are declared "
            "with explicit location either the block must be declared with explicit location, or all members "
            "must be correctly declared with explicit locations.",
            member->name.c_str());
      }
      if (member->explicit_location != kNoLocation) next = member->explicit_location;
      for (uint32_t i = 0; i < member->location_count; ++i) locations.push_back(next++);
    }
    while (locations.size() < variable.location_count) locations.push_back(next++);
    return Result::Ok;
  }

  Result record(gles_interface_table& table, const gles_symbol& variable, std::span<const int32_t> locations) {
    for (size_t i = 0; i < locations.size(); ++i) {
      // emplace() leaves an existing entry alone, so on a collision `owner` is the earlier
      // claimant, which the message names second.
      auto [owner, is_new] = owners_.emplace(locations[i], &variable);
      if (!is_new) {
        return link_.fail(link_code::kMismatch, "Explicit location for variables '%s' and '%s' overlap.",
                          variable.name.c_str(), owner->second->name.c_str());
      }
      // A variable without a place in location_map still reserves its numbers but has no entry to
      // write. Otherwise the i-th number belongs to the i-th entry.
      if (variable.location != kNoLocation)
        gles_location_entry_set_value(table.location_map[variable.location + i], locations[i]);
    }
    return Result::Ok;
  }

  // With 0 and 3 taken and count 3, the search starts at 1, finds 3 inside the range 1 to 3 and
  // moves on to 4. The gap at 1 is kept for a later, shorter variable, because only `first` moves
  // past it.
  int32_t find_free_run(int32_t count) {
    while (owners_.contains(lowest_free_)) ++lowest_free_;
    int32_t first = lowest_free_;
    // The map is sorted, so one pass over the taken numbers finds the first gap that is wide
    // enough.
    for (auto taken = owners_.lower_bound(first); taken != owners_.end() && taken->first < first + count; ++taken)
      first = taken->first + 1;
    return first;
  }

  const gles_link_input& link_;
  std::map<int32_t, const gles_symbol*> owners_;
  // Only ever grows, which is valid because numbers are never removed from owners_.
  int32_t lowest_free_ = 0;
};

// The table of a family of tables, each of which claims its explicit locations in turn.
Result gles_link_build_explicit_table(const gles_link_input& link, std::span<gles_interface_table* const> family,
                                      std::optional<gles_explicit_table>& table) {
  // On success the optional holds a table, so the caller may dereference it. On failure it is
  // emptied again.
  table.emplace(link);
  for (gles_interface_table* list : family) {
    if (Result result = table->gles_link_fill_explicit_table(*list); failed(result)) {
      table.reset();
      return result;
    }
  }
  return Result::Ok;
}

// The compiler has placed them, knowing the application's bindings.
void number_vertex_attributes(gles_interface_table& inputs) {
  for (gles_location_entry& entry : inputs.location_map) {
    // An entry that no stage uses keeps the value it had.
    if (entry.stages)
      gles_location_entry_set_value(entry, gles_location_entry_stage_word0(entry, ProgramStage::Vertex));
  }
}

// Calls `visit(entry, slot)` for each program input that the vertex stage reads from an attribute slot.
template <typename Visitor>
void for_each_attribute(const gles_interface_table& inputs, const Visitor& visit) {
  for (const gles_location_entry& entry : inputs.location_map) {
    // The cast turns a negative word into a huge number, which the limit test below then rejects
    // along with the slots past the end.
    const auto slot = static_cast<uint32_t>(gles_location_entry_stage_word0(entry, ProgramStage::Vertex));
    if (entry.stages && slot < kApplicationLinkLimits.vertex_attributes) visit(entry, slot);
  }
}

// The attribute slots that the vertex stage reads, a matrix one for each column.
uint32_t gles_link_vertex_input_mask(const gles_interface_table& inputs) {
  uint32_t mask = 0;
  for_each_attribute(inputs, [&mask](const gles_location_entry&, uint32_t slot) { mask |= 1u << slot; });
  return mask;
}

// Those of them that it takes as 16-bit floats.
uint32_t half_float_input_mask(const gles_interface_table& inputs) {
  uint32_t mask = 0;
  for_each_attribute(inputs, [&mask](const gles_location_entry& entry, uint32_t slot) {
    const gles_symbol& type = *gles_location_entry_symbol(entry);
    if (type.component_kind == VariableKind::Float && gles_symbol_component_shift(type) == kHalfSizeShift)
      mask |= 1u << slot;
  });
  return mask;
}

}  // namespace

Result gles_link_assign_gl_locations(gles_link_input& link) {
  gles_program_interface& interface = link.program.interface;
  std::optional<gles_explicit_table> uniforms;
  const std::array uniform_tables = {&interface.samplers, &interface.images, &interface.default_uniforms};
  // Samplers, images and plain uniforms share one set of numbers, so all three tables are claimed
  // together before the loop below fills in the rest.
  TRY(gles_link_build_explicit_table(link, uniform_tables, uniforms));
  for (gles_interface_table* table : uniform_tables) uniforms->gles_link_assign_locations(*table);

  std::optional<gles_explicit_table> inputs;
  if (link.mask().has(ProgramStage::Vertex)) {
    number_vertex_attributes(interface.program_inputs);
    link.program.attribute_mask = gles_link_vertex_input_mask(interface.program_inputs);
    link.program.half_attribute_mask = half_float_input_mask(interface.program_inputs);
  } else {
    TRY(gles_link_build_explicit_table(link, std::array{&interface.program_inputs}, inputs));
  }

  std::optional<gles_explicit_table> outputs;
  TRY(gles_link_build_explicit_table(link, std::array{&interface.program_outputs}, outputs));
  // Explicit output locations are checked for collisions whatever the last stage is, but only
  // fragment outputs are given numbers automatically.
  if (link.mask().has(ProgramStage::Fragment)) outputs->gles_link_assign_locations(interface.program_outputs);
  return Result::Ok;
}

}  // namespace quor
