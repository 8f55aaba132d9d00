// All that a linked program shows to the application. It does not change after the link.
#pragma once

#include "cpom/interface_table.h"

namespace quor {

// A uniform or storage block that the application sees: a plain one, or one element of an array of blocks.
struct gles_block_resource {
  std::string name;
  const gles_symbol* symbol;               // Beneath the array levels.
  std::vector<uint32_t> active_variables;  // Indexes into the resources of its table.
  StageMask referenced_stages;
};

struct gles_atomic_buffer {
  uint32_t binding = 0;
  uint32_t data_size = 0;
  std::vector<uint32_t> active_variables;  // Indexes into the resources of the atomic counters.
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
  gles_interface_table default_uniforms{InterfaceKind::DefaultUniforms};
  gles_interface_table images{InterfaceKind::Images};
  gles_interface_table samplers{InterfaceKind::Samplers};
  gles_interface_table uniform_blocks{InterfaceKind::UniformBlocks};
  gles_interface_table storage_blocks{InterfaceKind::StorageBlocks};
  gles_interface_table atomic_counters{InterfaceKind::AtomicCounters};
  gles_interface_table program_inputs{InterfaceKind::ProgramInputs};
  gles_interface_table program_outputs{InterfaceKind::ProgramOutputs};

  // By block index, like the location maps of their tables.
  std::vector<gles_block_resource> uniform_block_resources;
  std::vector<gles_block_resource> storage_block_resources;
  gles_atomic_buffer_table atomic_buffers;
  gles_xfb_varying_list xfb_varyings;

  // The block indices that the application can use: each element of an array of blocks has its own.
  uint32_t uniform_block_count() const { return uniform_block_resources.size(); }
  uint32_t storage_block_count() const { return storage_block_resources.size(); }

  // The tables whose resources, one after the other, are those of GL_UNIFORM.
  std::array<const gles_interface_table*, 5> uniform_tables() const {
    return {&samplers, &default_uniforms, &uniform_blocks, &atomic_counters, &images};
  }
};

// Lists the resources of all tables, once the linker has filled their entries and location maps.
void gles_program_interface_build(gles_program_interface& interface);

// ---- Blocks, by block index. An index that no block has gives null, 0 or false.

const gles_block_resource* gles_block_table_entry(std::span<const gles_block_resource> blocks, uint32_t block_index);
// The name of an array of blocks stands for its first element.
std::optional<uint32_t> gles_block_table_index_of_name(std::span<const gles_block_resource> blocks,
                                                       std::string_view name);
// With the terminator.
uint32_t gles_block_table_name_length(std::span<const gles_block_resource> blocks, uint32_t block_index);
// Without the terminator.
uint32_t gles_block_table_max_name_length(std::span<const gles_block_resource> blocks);
// The least that a buffer bound to the block must hold: an unsized array counts with one element.
uint32_t gles_block_table_data_size(const gles_block_resource& block);
uint32_t gles_block_table_active_variables(std::span<const gles_block_resource> blocks, uint32_t block_index);
uint32_t gles_block_table_max_active_variables(std::span<const gles_block_resource> blocks);
// Indexes into the resources of the block's table; empty for an index that no block has.
std::span<const uint32_t> gles_block_table_active_indices(std::span<const gles_block_resource> blocks,
                                                          uint32_t block_index);
// Whether the code of `stage` uses the block.
bool gles_block_table_referenced(std::span<const gles_block_resource> blocks, uint32_t block_index, ProgramStage stage);

// ---- Atomic counter buffers, by buffer index. An index out of range gives -1 or 0.

int32_t gles_atomic_buffer_binding(const gles_atomic_buffer_table& table, uint32_t buffer_index);
int32_t gles_atomic_buffer_active_variables(const gles_atomic_buffer_table& table, uint32_t buffer_index);
uint32_t gles_atomic_buffer_data_size(const gles_atomic_buffer_table& table, uint32_t buffer_index);
bool gles_atomic_buffer_referenced(const gles_atomic_buffer_table& table, uint32_t buffer_index, ProgramStage stage);
std::optional<uint32_t> gles_atomic_buffer_index_of_binding(const gles_atomic_buffer_table& table, uint32_t binding);
// Indexes into the resources of the atomic counters; empty for an index out of range.
std::span<const uint32_t> gles_atomic_buffer_active_indices(const gles_atomic_buffer_table& table,
                                                            uint32_t buffer_index);

// ---- Transform feedback varyings

// Whether transform feedback captures some part of the output, which is one of the program's outputs.
bool gles_xfb_varying_list_captures(const gles_program_interface& interface, const gles_symbol& output);
// Without the terminator.
uint32_t gles_xfb_varying_list_max_name_length(const gles_xfb_varying_list& list);

}  // namespace quor
