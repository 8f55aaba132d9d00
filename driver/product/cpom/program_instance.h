// The values that belong to a linked program: its uniforms, and what its samplers and blocks are bound to.
#pragma once

#include <bit>
#include <optional>

#include "cpom/linked_program.h"

namespace quor {

// A storage block that a stage uses.
struct gles_storage_record {
  uint32_t binding;
  uint32_t slot;             // Its element of the stage's `storage_addresses`.
  uint32_t fixed_size;       // The bytes in front of an unsized array,
  uint32_t trailing_stride;  // and that array's stride; 0 without one.
};

// The counts tell a draw what it has to upload again.
struct gles_stage_storage {
  std::vector<uint8_t> data;  // The buffers of the default block, one after the other.
  uint32_t data_change_count = 0;
  std::vector<uint32_t> sampler_keys;  // For each sampler slot, a gles_sampler_key.
  uint32_t key_change_count = 0;
  std::vector<gles_storage_record> storage_records;
  // Uniforms that a draw state writes.
  const gles_location_entry* storage_addresses = nullptr;
  const gles_location_entry* pilot_output = nullptr;
};

struct gles_program_instance {
  RefCount references;
  RefPtr<gles_linked_program> program;
  PerStage<gles_stage_storage> stages;
  std::vector<uint32_t> block_bindings;  // By block index.
  uint32_t binding_change_count = 0;

  // Uniforms that a draw state writes; null where the program has none.
  const gles_location_entry* counter_addresses = nullptr;
  const gles_location_entry* target_conversion = nullptr;
};

// The uniforms through which the driver hands a stage's code what only a draw knows: the addresses of the storage
// buffers, those of the atomic counter buffers, and where a pilot shader leaves its results.
const char* gles_storage_addresses_name(ProgramStage stage);
inline constexpr const char* kAtomicCounterAddressesName = "gl_quor_AtomicCounters";
const char* gles_pilot_output_name(ProgramStage stage);

// All uniforms are zero, samplers and blocks have the bindings that the shaders declare. Null when memory ran out.
RefPtr<gles_program_instance> gles_program_internal_buffers(cctx_context& device, RefPtr<gles_linked_program> program);
// Frees the storage of every stage and drops the linked program; the last reference's release calls it.
void gles_program_instance_destroy(gles_program_instance* instance);
inline void ref_retain(gles_program_instance* instance) { instance->references.retain(); }
void ref_release(gles_program_instance* instance);

// Stores one location's value in every stage that has it, in that stage's precision. `values` are 32-bit numbers of the
// uniform's own type, a matrix column by column; a boolean is true unless all its bits are zero.
void gles_program_state_upload_uniform(gles_program_instance& instance, const gles_location_entry& entry,
                                       const void* values);
// The stages that store the location's value.
inline uint32_t gles_uniform_stage_count(const gles_location_entry& entry) {
  return std::popcount(entry.stages.bits());
}

// Where a location's value can be written as the application gives it: its only stage holds it as 32-bit numbers, a
// matrix column by column without gaps. The writer bumps the change count.
struct gles_uniform_direct {
  uint8_t* value;
  uint32_t* change_count;
};
std::optional<gles_uniform_direct> gles_uniform_direct_pointer(gles_program_instance& instance,
                                                               const gles_location_entry& entry);

// Stores bytes as they are, from the start of a location onward. What would not fit the stage's storage is dropped.
void gles_program_state_upload_bytes(gles_program_instance& instance, const gles_location_entry& entry,
                                     const void* bytes, size_t size, size_t offset = 0);
// Sets the uniform of that name, which the program need not have.
void gles_program_set_named_uniform(gles_program_instance& instance, std::string_view name, const void* values);

// How a stage stores 32-bit values of a uniform's own type.
enum class UniformConversion : uint8_t {
  Copy,            // As they are.
  FloatToHalf,     // Rounded to half floats.
  IntToShort,      // Their low 16 bits, signed or not.
  IntToShortBool,  // 0, or all 16 bits set for any other value.
  IntToBool,       // 0, or all 32 bits set for any other value.
};

// Copies the values of one uniform from a record of the caller into one stage's storage, a vector at a time: each
// vector is `size` bytes of the record for a copy, or `size` values of it for a conversion, and is written
// `destination_stride` bytes after the last. Running it counts a change of the stage's data.
struct gles_copy_item {
  using Routine = void (*)(uint8_t* destination, const uint8_t* source, uint32_t size);

  uint32_t vector_count;
  uint32_t destination_stride;
  uint32_t size;
  uint32_t source_offset;  // Where the values lie in the caller's record,
  uint32_t source_stride;  // and how far apart its vectors are.
  Routine routine;
  uint8_t* destination;  // In the instance's storage, which must outlive the item.
  uint32_t* change_count;
};

// Appends an item for each stage that stores the location's value, `byte_length` bytes of 32-bit values at
// `source_offset` of the caller's record; the stage's own type chooses the conversion, as in
// gles_program_state_upload_uniform. False, and nothing appended, when a stage stores the value in a form that no item
// writes: bytes, or a matrix by rows.
bool gles_program_build_copy_items(std::vector<gles_copy_item>& items, gles_program_instance& instance,
                                   const gles_location_entry& entry, uint32_t byte_length, uint32_t source_offset);
void gles_copy_item_run(const gles_copy_item& item, const uint8_t* record);

// Makes a sampler read the texture slot `key` of a draw state.
void gles_program_state_set_uniform_key(gles_program_instance& instance, const gles_location_entry& sampler,
                                        uint32_t key);
void gles_block_set_binding(gles_program_instance& instance, uint32_t block_index, uint32_t binding);

// One component of a scalar or vector, as the first stage that has it holds it.
std::optional<double> gles_uniform_read_component(const gles_program_instance& instance,
                                                  const gles_location_entry& entry, unsigned component);

}  // namespace quor
