/*
 * Turns a linked program into the executable that draws and glUniform work on. Creation first
 * fills the sampler table and the unit masks, then the map from uniform locations to slots and
 * values, whose size decides how many setters are made. The sampler table has the same order as
 * the interface's location map, so one index serves both. When a sampler's unit changes, its value
 * word, table entry and uniform key are all rewritten and the masks are derived afresh, so the
 * copies agree.
 */
#include "gles/program/executable.h"

#include "gles/context/context.h"

namespace quor {
namespace {

using Kind = gles_uniform_slot::Kind;

// The location's slot, made when it has none.
gles_uniform_slot& slot_for(gles_uniform_slot_map& map, size_t location) {
  // The gap is filled with kNoSlot: on an empty map, location 5 makes six entries, and 0 to 4 stay
  // invalid until something claims them.
  if (location >= map.slot_of_location.size())
    map.slot_of_location.resize(location + 1, gles_uniform_slot_map::kNoSlot);
  int32_t& slot = map.slot_of_location[location];
  if (slot == gles_uniform_slot_map::kNoSlot) {
    slot = static_cast<int32_t>(map.slots.size());
    map.slots.emplace_back();
  }
  // The reference holds only until the next slot is made, since growing `slots` may move them.
  return map.slots[slot];
}

// `located` are the entries of the table's location map that may have locations.
void add_slots(gles_uniform_slot_map& map, const gles_interface_table& table,
               std::span<const gles_location_entry> located, Kind kind) {
  // Setting a uniform that the shader has placed, but does not use, is no error. Such follow the active ones.
  for (const gles_symbol* variable : std::span(table.entries).subspan(table.active_entry_count)) {
    if (variable->active_stages || variable->explicit_location == kNoLocation || variable->is_builtin()) continue;
    // These slots keep their defaults, Kind::Inactive and a null entry, so the location is valid
    // but has no value to write.
    for (uint32_t i = 0; i < variable->declared_locations; ++i) slot_for(map, variable->explicit_location + i);
  }
  for (const gles_location_entry& entry : located) {
    const int32_t location = gles_location_entry_value(entry);
    if (location == kNoLocation) continue;
    // The value starts where `values` ends so far: after a three-component entry at word 0, the
    // next starts at word 3. The slot keeps the entry's address, so the location map must not be
    // reallocated later.
    slot_for(map, location) = {kind, &entry, static_cast<uint32_t>(map.values.size())};
    // Growing the vector zeroes the new words, the initial value GL gives uniforms. Samplers and
    // images start at their binding instead.
    if (kind == Kind::Value)
      map.values.resize(map.values.size() + gles_symbol_component_count(*gles_location_entry_symbol(entry)));
    else
      map.values.push_back(entry.binding);
  }
}

void gles_uniform_slot_map_build(gles_uniform_slot_map& map, const gles_program_interface& interface) {
  const gles_interface_table& uniforms = interface.default_uniforms;
  add_slots(map, uniforms, std::span(uniforms.location_map).first(interface.default_uniform_locations), Kind::Value);
  add_slots(map, interface.samplers, interface.samplers.location_map, Kind::Sampler);
  add_slots(map, interface.images, interface.images.location_map, Kind::Image);
}

void update_unit_masks(gles_program_executable& executable) {
  executable.unit_masks = {};
  for (const gles_executable_sampler& sampler : executable.samplers) {
    // A sampler that no stage uses claims no unit, so it cannot clash with another target.
    if (sampler.entry->stages) executable.unit_masks.of_target[to_underlying(sampler.type->target)].set(sampler.unit);
  }
  executable.samplers_consistent.store(gles_program_samplers_consistent(executable.unit_masks),
                                       std::memory_order_relaxed);
}

void gles_program_build_sampler_table(gles_program_executable& executable) {
  for (const gles_location_entry& entry : executable.interface().samplers.location_map) {
    // The unit becomes a bit position in the masks, so it has to stay below kProgramTextureUnits.
    uint32_t unit = std::min<uint32_t>(entry.binding, kProgramTextureUnits - 1);
    executable.samplers.push_back({&entry, gles_sampler_type_info(gles_location_entry_sampler_type(entry)), unit});
  }
  update_unit_masks(executable);
}

}  // namespace

gles_unit_masks& gles_unit_masks::operator|=(const gles_unit_masks& other) {
  for (size_t target = 0; target < of_target.size(); ++target) of_target[target] |= other.of_target[target];
  return *this;
}

// Samplers of one target may share a unit, as they set the same bit of one mask. Unit 3 in the
// masks of two targets makes the result false.
bool gles_program_samplers_consistent(const gles_unit_masks& masks) {
  std::bitset<kProgramTextureUnits> taken;
  for (const std::bitset<kProgramTextureUnits>& units : masks.of_target) {
    if ((taken & units).any()) return false;
    taken |= units;
  }
  return true;
}

RefPtr<gles_program_executable> gles_program_executable_create(gles_context& ctx, RefPtr<gles_linked_program> program) {
  auto executable = RefPtr<gles_program_executable>::adopt(cmem_new<gles_program_executable>(ctx.heap));
  // Read before the move below gives `program` away.
  ProgramStage first_stage = program->stage_mask.first();
  if (executable) executable->state = gles_program_state_for(ctx.device, std::move(program));
  if (!executable || !executable->state)
    return gles_refuse<RefPtr<gles_program_executable>>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  executable->instance = executable->state->instances[first_stage];
  gles_program_build_sampler_table(*executable);
  gles_uniform_slot_map_build(executable->uniform_slots, executable->interface());
  executable->uniform_setters =
      std::make_unique<gles_uniform_setter[]>(executable->uniform_slots.slot_of_location.size());
  gles_builtin_uniforms_locate(*executable);
  return executable;
}

void ref_release(gles_program_executable* executable) {
  if (executable->references.release()) cmem_delete(executable);
}

void gles_program_set_sampler_unit(gles_program_executable& executable, GLint location, uint32_t unit) {
  if (std::exchange(*gles_uniform_slot_value(executable.uniform_slots, location), unit) == unit) return;
  const gles_location_entry& entry = *gles_uniform_slot_entry(executable.uniform_slots, location);
  // The entry's distance from the start of the location map is also the sampler's index.
  gles_executable_sampler& sampler = executable.samplers[&entry - executable.interface().samplers.location_map.data()];
  sampler.unit = unit;
  gles_program_state_set_uniform_key(*executable.instance, entry, gles_sampler_key(sampler.type->target, unit));
  update_unit_masks(executable);
}

}  // namespace quor
