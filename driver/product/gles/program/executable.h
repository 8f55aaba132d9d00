// What one successful link or binary load of a program gives: the linked code with its uniform values and bindings.
#pragma once

#include <bitset>

#include "cpom/program_stages.h"
#include "cpom/program_state.h"
#include "gles/context/gl_api.h"
#include "gles/program/builtin_uniforms.h"

namespace quor {

// What a uniform location stands for.
struct gles_uniform_slot {
  enum class Kind : uint8_t { None, Value, Sampler, Image, Inactive };

  Kind kind = Kind::None;
  const gles_location_entry* entry = nullptr;
  uint32_t first_word = 0;  // In the executable's `uniform_values`.
};

// For each target, the texture units that are sampled as that.
struct gles_unit_masks {
  std::array<std::bitset<kProgramTextureUnits>, kProgramTextureTargets> of_target;

  gles_unit_masks& operator|=(const gles_unit_masks& other);
};

// No unit is sampled as two targets.
bool gles_program_samplers_consistent(const gles_unit_masks& masks);

struct gles_executable_sampler {
  const gles_location_entry* entry;
  const gles_sampler_type* type;
  uint32_t unit;
};

struct gles_program_executable {
  const gles_linked_program& program() const { return *instance->program; }
  const gles_program_interface& interface() const { return program().interface; }
  bool has_stage(ProgramStage stage) const { return program().stage_mask.has(stage); }

  RefCount references;
  RefPtr<gles_program_instance> instance;
  RefPtr<gles_program_state> state;
  bool separable = false;
  bool binary_retrievable_hint = false;
  std::vector<uint8_t> binary;

  std::vector<gles_uniform_slot> slots;  // By location.
  // As the application gave them, whatever their precision in the shaders. A boolean is 0 or 1.
  std::vector<uint32_t> uniform_values;

  std::vector<gles_executable_sampler> samplers;  // Like the sampler table's location map.
  gles_unit_masks unit_masks;
  bool samplers_consistent = true;

  gles_builtin_uniforms builtins;
};

// Null after raising an error.
RefPtr<gles_program_executable> gles_program_executable_create(gles_context& ctx, RefPtr<gles_linked_program> program);
inline void ref_retain(gles_program_executable* executable) { executable->references.retain(); }
void ref_release(gles_program_executable* executable);

// Null for a location that the program does not have.
inline const gles_uniform_slot* gles_uniform_slot_at(const gles_program_executable& executable, GLint location) {
  if (static_cast<size_t>(location) >= executable.slots.size()) return nullptr;
  const gles_uniform_slot& slot = executable.slots[location];
  return slot.kind == gles_uniform_slot::Kind::None ? nullptr : &slot;
}

// How many transform feedback buffers the program writes: one for interleaved capture of any varyings, one for each
// varying captured separately. 0 without an executable.
inline uint32_t gles_program_xfb_buffer_count(const gles_program_executable* executable) {
  return executable ? executable->interface().xfb_varyings.buffer_count : 0;
}

void gles_program_set_sampler_unit(gles_program_executable& executable, const gles_uniform_slot& slot, uint32_t unit);

}  // namespace quor
