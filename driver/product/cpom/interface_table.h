// One interface of a linked program: its variables, the resources that queries enumerate, and its locations.
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "cpom/symbol.h"

namespace quor {

// Where one stage keeps what a location stands for.
struct gles_stage_location {
  const gles_symbol* symbol = nullptr;  // As that stage declares it.
  // A uniform's byte offset, the slot of a sampler, image or storage block, or the address of an input or output.
  uint32_t address = 0;
  uint32_t buffer = 0;  // The uniform buffer of a uniform, or the one that a uniform block is.
};

// A scalar, vector, matrix or sampler; a column of an input or output; an instance of a block.
struct gles_location_entry {
  const gles_symbol* symbol = nullptr;
  int32_t value = kNoLocation;  // The location that the application knows it by.
  uint32_t remaining = 0;       // In an array: the elements from this one to the end of the innermost level.
  int32_t binding = 0;          // Samplers, images and blocks: the one that the shader declares.
  StageMask stages;             // Those whose code has a place for it.
  // Each such stage's record, among the records that the program keeps of that stage; null for the others.
  PerStage<const gles_stage_location*> in_stage;
};

// What callers read of an entry. A stage's word is what its `address` holds: the slot of a sampler, image or storage
// block, or the address of an input or output; kNoLocation when the stage has no place for the entry.
inline const gles_symbol* gles_location_entry_symbol(const gles_location_entry& entry) { return entry.symbol; }
inline int32_t gles_location_entry_value(const gles_location_entry& entry) { return entry.value; }
inline void gles_location_entry_set_value(gles_location_entry& entry, int32_t value) { entry.value = value; }
inline uint32_t gles_location_entry_remaining(const gles_location_entry& entry) { return entry.remaining; }
// The size of one element of the entry's array, or of the entry's value; 0 without a symbol.
inline uint32_t gles_location_entry_element_size(const gles_location_entry& entry) {
  return entry.symbol ? entry.symbol->element_size : 0;
}
// The sampler or image type of the entry, for gles_sampler_type_info; 0 without a symbol.
inline uint32_t gles_location_entry_sampler_type(const gles_location_entry& entry) {
  return entry.symbol ? entry.symbol->sampler_type : 0;
}
// A uniform's byte offset in its uniform buffer of `stage`; 0 when the stage has none.
inline uint32_t gles_location_entry_stage_offset(const gles_location_entry& entry, ProgramStage stage) {
  const gles_stage_location* record = entry.in_stage[stage];
  return record ? record->address : 0;
}
inline int32_t gles_location_entry_stage_word0(const gles_location_entry& entry, ProgramStage stage) {
  const gles_stage_location* record = entry.in_stage[stage];
  return record ? static_cast<int32_t>(record->address) : kNoLocation;
}
// The stage's second word: the uniform buffer that holds a uniform or that a uniform block is; kNoLocation when the
// stage has no place for the entry.
inline int32_t gles_location_entry_stage_word1(const gles_location_entry& entry, ProgramStage stage) {
  const gles_stage_location* record = entry.in_stage[stage];
  return record ? static_cast<int32_t>(record->buffer) : kNoLocation;
}

enum class InterfaceKind : uint8_t {
  DefaultUniforms,
  Images,
  Samplers,
  UniformBlocks,
  StorageBlocks,
  AtomicCounters,
  ProgramInputs,
  ProgramOutputs,
};

struct gles_interface_table {
  InterfaceKind interface_kind;
  gles_symbol_table entries;  // The active ones first, in the tables of uniforms, blocks and counters.
  uint32_t active_entry_count = 0;
  uint32_t active_leaf_count = 0;  // The resources that the program interface queries number.
  uint32_t user_entry_count = 0;   // The active entries whose names do not begin with "gl_".
  // A table of blocks has one entry for each block index; those of the driver's own blocks come last.
  std::vector<gles_location_entry> location_map;
  uint32_t vertex_count = 0;  // The array size of variables that are per vertex.
};

// An active resource as the program interface queries see it: a variable without members, or an array of such, inside
// the structures and arrays that lead to it. The resources of a table are numbered depth first, in entry order.
struct gles_interface_entry {
  const gles_symbol* symbol;     // For an array, its innermost level.
  const gles_symbol* top_level;  // The member of a block that contains it, or the variable.
  uint32_t offset;               // In its block; from 0 outside one.
  int32_t location_index;        // Into the table's location map; kNoLocation for a member of a block.
  StageMask stages;              // That report it.
};

// What a path such as "s.a[2].b" denotes.
struct gles_symbol_match {
  const gles_symbol* symbol;
  const gles_symbol* top_level;
  uint32_t relative_location;  // From the first location of `top_level`.
};

// The members of a block without an instance name are found by their own names; when the lookup is flat, such a block
// is found by its block name instead.
std::optional<gles_symbol_match> gles_symbol_table_lookup(std::span<gles_symbol* const> symbols, std::string_view path,
                                                          bool flat = false);

// The first entry of what `path` denotes; those of an array's elements follow it. Null when the program has no such
// variable, or neither reports nor uses it.
const gles_location_entry* gles_program_find_symbol(const gles_interface_table& table, std::string_view path);
// The same in a flat lookup: the entry of a block of the driver's own, which has no instance name, by its block name.
const gles_location_entry* gles_interface_table_find_symbol(const gles_interface_table& table, std::string_view path);
// The location by which the application knows the variable, or kNoLocation. Entries of the location map from
// `location_limit` on have none that the application may ask for.
int32_t gles_program_get_location(const gles_interface_table& table, std::string_view path,
                                  uint32_t location_limit = UINT32_MAX);

// Notes that `stage` has a place for what the entry stands for, and where: `record`, which outlives the entry.
void gles_location_entry_set_stage(gles_location_entry& entry, ProgramStage stage, const gles_stage_location& record);

// The resources that an active variable of the kind gives: an array of scalars, vectors or matrices is one, an
// array of structures one for each member of each element, and a block those of its active members.
uint32_t gles_symbol_leaf_count(const gles_symbol& symbol, InterfaceKind kind);
// Fills the counts; the locations must have been assigned.
void gles_symbol_table_count(gles_interface_table& table);

// ---- Resources by index. An index not below `active_leaf_count` gives null, kNoLocation or nullopt.

// The resource with the index; its name's length, without the terminator, goes to `name_length` when given.
std::optional<gles_interface_entry> gles_interface_table_entry_at(const gles_interface_table& table, uint32_t index,
                                                                  size_t* name_length = nullptr);
// Writes the resource's name, such as "s[1].a[0]", into `name`, and gives the resource's innermost record.
const gles_symbol* gles_interface_table_name_at(const gles_interface_table& table, uint32_t index, std::string& name);
int32_t gles_interface_table_location_of_index(const gles_interface_table& table, uint32_t index);
// Of a buffer variable, the member of its block that contains it; null in every other table.
const gles_symbol* gles_interface_table_top_level_of(const gles_interface_table& table, uint32_t index);
// An array may be named with or without "[0]".
std::optional<uint32_t> gles_interface_table_index_of(const gles_interface_table& table, std::string_view name);
// Without the terminator.
size_t gles_interface_table_max_name_length(const gles_interface_table& table);
// Calls `visit(resource, name, index)` for each resource from the index `from` on, in order, until it gives true;
// those before `from` are skipped whole.
using gles_interface_visitor = std::function<bool(const gles_interface_entry&, std::string_view, uint32_t)>;
void gles_interface_table_walk(const gles_interface_table& table, uint32_t from, const gles_interface_visitor& visit);

}  // namespace quor
