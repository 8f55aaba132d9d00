// What one successful link or binary load of a program gives: the linked code with its uniform values and bindings.
#pragma once

#include <atomic>
#include <bitset>

#include "cpom/program_stages.h"
#include "cpom/program_state.h"
#include "cutils/mutex.h"
#include "gles/context/gl_api.h"
#include "gles/program/builtin_uniforms.h"
#include "gles/texture/draw_textures.h"

namespace quor {

// What a uniform location stands for.
struct gles_uniform_slot {
  enum class Kind : uint8_t { Value, Sampler, Image, Inactive };

  Kind kind = Kind::Inactive;
  const gles_location_entry* entry = nullptr;
  uint32_t first_word = 0;  // In the map's `values`.
};

// Leads a uniform location to what it stands for and to its value, without a name lookup.
struct gles_uniform_slot_map {
  static constexpr int32_t kNoSlot = -1;

  std::vector<int32_t> slot_of_location;  // kNoSlot where the program has no such location.
  // An array's elements have consecutive locations and so consecutive slots.
  std::vector<gles_uniform_slot> slots;
  // As the application gave them, whatever their precision in the shaders. A boolean is 0 or 1; a sampler or image
  // location holds its unit.
  std::vector<uint32_t> values;
};

// Whether the program has the location; the other accessors need it to have.
inline bool gles_uniform_slot_valid(const gles_uniform_slot_map& map, GLint location) {
  return static_cast<size_t>(location) < map.slot_of_location.size() &&
         map.slot_of_location[location] != gles_uniform_slot_map::kNoSlot;
}
inline const gles_uniform_slot& gles_uniform_slot_at(const gles_uniform_slot_map& map, GLint location) {
  return map.slots[map.slot_of_location[location]];
}
inline gles_uniform_slot::Kind gles_uniform_slot_kind(const gles_uniform_slot_map& map, GLint location) {
  return gles_uniform_slot_at(map, location).kind;
}
// Null for the location of an inactive uniform.
inline const gles_location_entry* gles_uniform_slot_entry(const gles_uniform_slot_map& map, GLint location) {
  return gles_uniform_slot_at(map, location).entry;
}
// The first word of the location's value: its components, or its unit.
inline uint32_t* gles_uniform_slot_value(gles_uniform_slot_map& map, GLint location) {
  return &map.values[gles_uniform_slot_at(map, location).first_word];
}
inline const uint32_t* gles_uniform_slot_value(const gles_uniform_slot_map& map, GLint location) {
  return &map.values[gles_uniform_slot_at(map, location).first_word];
}

// The setter cache of one uniform location: the last call shape that passed the checks there, so that the next call of
// that shape writes at once. The checks depend on nothing but the location and the shape.
struct gles_uniform_setter {
  std::atomic<uint64_t> key{0};  // The call's count and shape; 0 while none passed.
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
  // External samplers: the kind of image at the unit when last looked at, and the one whose coefficients are written.
  YuvKind external_kind = YuvKind::None;
  std::optional<YuvKind> uploaded_kind;
};

struct gles_program_executable {
  const gles_linked_program& program() const { return *instance->program; }
  const gles_program_interface& interface() const { return program().interface; }
  bool has_stage(ProgramStage stage) const { return program().stage_mask.has(stage); }

  RefCount references;
  RefPtr<gles_program_instance> instance;
  RefPtr<gles_program_state> state;
  bool separable = false;
  std::vector<uint8_t> binary;

  gles_uniform_slot_map uniform_slots;
  std::unique_ptr<gles_uniform_setter[]> uniform_setters;  // One for each entry of `uniform_slots.slot_of_location`.

  std::vector<gles_executable_sampler> samplers;  // Like the sampler table's location map.
  gles_unit_masks unit_masks;
  // Draws read it before they take the draw lock, under which glUniform sets it.
  std::atomic<bool> samplers_consistent = true;

  gles_builtin_uniforms builtins;
  // Contexts that share the program share its uniform storage, which a draw writes and then copies into its jobs. See
  // gles_program_draw_lock.
  cutils_light_mutex draw_mutex;
};

// Null after raising an error.
RefPtr<gles_program_executable> gles_program_executable_create(gles_context& ctx, RefPtr<gles_linked_program> program);
inline void ref_retain(gles_program_executable* executable) { executable->references.retain(); }
void ref_release(gles_program_executable* executable);

inline gles_program_state* gles_program_executable_state(const gles_program_executable& executable) {
  return executable.state.get();
}

// How many transform feedback buffers the program writes: one for interleaved capture of any varyings, one for each
// varying captured separately. 0 without an executable.
inline uint32_t gles_program_xfb_buffer_count(const gles_program_executable* executable) {
  return executable ? executable->interface().xfb_varyings.buffer_count : 0;
}

// `location` must be a valid sampler location.
void gles_program_set_sampler_unit(gles_program_executable& executable, GLint location, uint32_t unit);

}  // namespace quor
