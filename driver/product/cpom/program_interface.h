// All that a linked program shows to the application. It does not change after the link.
#pragma once

#include "cpom/interface_table.h"

namespace quor {

struct gles_atomic_buffer {
  uint32_t binding = 0;
  uint32_t data_size = 0;
  std::vector<uint32_t> active_variables;  // Indices of the resources of the atomic counters.
  StageMask referenced_stages;
};

// One buffer for each binding of the active atomic counters, in the order in which the bindings first appear.
struct gles_atomic_buffer_table {
  std::vector<gles_atomic_buffer> buffers;
  uint32_t max_active_variables = 0;
};

struct gles_xfb_varying {
  std::string name;           // As the application gave it.
  const gles_symbol* symbol;  // As the capturing stage declares it.
  int32_t first_index;        // The stage's output address, or kNoLocation when it never writes the variable.
  uint32_t buffer;
  uint32_t offset;  // In bytes from the start of a vertex.
};

inline constexpr unsigned kMaxCaptureBuffers = 4;

struct gles_xfb_varying_list {
  std::vector<gles_xfb_varying> varyings;
  bool separate = false;
  ProgramStage capture_stage = ProgramStage::None;
  uint32_t buffer_count = 0;
  std::array<uint32_t, kMaxCaptureBuffers> strides = {};
};

struct gles_program_interface {
  // Each table has its kind from gles_program_interface_init on.
  gles_interface_table default_uniforms;
  gles_interface_table images;
  gles_interface_table samplers;
  gles_interface_table uniform_blocks;
  gles_interface_table storage_blocks;
  gles_interface_table atomic_counters;
  gles_interface_table program_inputs;
  gles_interface_table program_outputs;

  // The block indices that the application can use: each element of an array of blocks has its own.
  uint32_t uniform_block_count = 0;
  uint32_t storage_block_count = 0;
  gles_atomic_buffer_table atomic_buffers;
  gles_xfb_varying_list xfb_varyings;
  // The entries of the default uniforms' location map that belong to active uniforms: those come first, and only they
  // have locations that the application may ask for.
  uint32_t default_uniform_locations = 0;

  // The tables whose resources, one after the other, are those of GL_UNIFORM.
  std::array<const gles_interface_table*, 5> uniform_tables() const {
    return {&samplers, &default_uniforms, &uniform_blocks, &atomic_counters, &images};
  }
};

// Empties the record and gives each table its kind.
void gles_program_interface_init(gles_program_interface& interface);
// Counts the tables and lists the resources, once the linker has filled their entries and location maps.
void gles_program_interface_build(gles_program_interface& interface);
// Frees what the record holds. The symbols that its tables name belong to the linked program, which frees them after.
void gles_program_interface_destroy(gles_program_interface& interface);
// Frees the names and records of the captured varyings and empties the list.
void gles_xfb_varying_list_free(gles_xfb_varying_list& list);

// The location of a uniform of the default block, a sampler or an image, as glGetUniformLocation gives it: kNoLocation
// for a name that no active variable has, for a member of a block, a counter or a built-in variable.
int32_t gles_program_uniform_location(const gles_program_interface& interface, std::string_view name);

// ---- Blocks of `uniform_blocks` or `storage_blocks`, by block index: the active entries number their elements one
// after the other. An index that no block has gives kNoLocation, null, 0 or false.

// The position of the entry that has the block, in the table's entries.
int32_t gles_block_table_entry_index(const gles_interface_table& table, uint32_t block_index);
const gles_symbol* gles_block_table_entry(const gles_interface_table& table, uint32_t block_index);
// The entry's name, with the element's subscripts for an array of blocks: "B[1][0]", the innermost level varying
// fastest. Empty without a block.
std::string gles_block_table_name(const gles_interface_table& table, uint32_t block_index);
// The name of an array of blocks stands for its first element.
std::optional<uint32_t> gles_block_table_index_of_name(const gles_interface_table& table, std::string_view name);
// With the terminator.
uint32_t gles_block_table_name_length(const gles_interface_table& table, uint32_t block_index);
// Without the terminator.
uint32_t gles_block_table_max_name_length(const gles_interface_table& table);
// The least that a buffer bound to the block must hold: an unsized array counts with one element.
uint32_t gles_block_table_data_size(const gles_interface_table& table, uint32_t block_index);
uint32_t gles_block_table_active_variables(const gles_interface_table& table, uint32_t block_index);
uint32_t gles_block_table_max_active_variables(const gles_interface_table& table);
// The indices of the resources of the table that lie in the block, plus `first`; all elements of an array of blocks
// have the same.
std::vector<uint32_t> gles_block_table_active_indices(const gles_interface_table& table, uint32_t block_index,
                                                      uint32_t first);
// Whether the code of `stage` uses the block.
bool gles_block_table_referenced(const gles_interface_table& table, uint32_t block_index, ProgramStage stage);
// Whether the code of any stage uses the block.
bool gles_block_table_is_used(const gles_interface_table& table, uint32_t block_index);

// ---- Atomic counter buffers, by buffer index. An index out of range gives -1 or 0.

int32_t gles_atomic_buffer_binding(const gles_atomic_buffer_table& table, uint32_t buffer_index);
int32_t gles_atomic_buffer_active_variables(const gles_atomic_buffer_table& table, uint32_t buffer_index);
uint32_t gles_atomic_buffer_data_size(const gles_atomic_buffer_table& table, uint32_t buffer_index);
bool gles_atomic_buffer_referenced(const gles_atomic_buffer_table& table, uint32_t buffer_index, ProgramStage stage);
std::optional<uint32_t> gles_atomic_buffer_index_of_binding(const gles_atomic_buffer_table& table, uint32_t binding);
// The byte offset in its buffer of the atomic counter resource with the index; kNoLocation for an index that no
// resource of the table has.
int32_t gles_atomic_counter_offset(const gles_interface_table& counters, uint32_t index);
// Indices of the resources of the atomic counters; empty for an index out of range.
std::span<const uint32_t> gles_atomic_buffer_active_indices(const gles_atomic_buffer_table& table,
                                                            uint32_t buffer_index);

// ---- Transform feedback varyings

// Whether transform feedback captures some part of the output, which is one of the program's outputs.
bool gles_xfb_varying_list_captures(const gles_program_interface& interface, const gles_symbol& output);
// Without the terminator.
uint32_t gles_xfb_varying_list_max_name_length(const gles_xfb_varying_list& list);

}  // namespace quor
