/*
 * Sets up, totals and queries the interface of a linked program: its tables of symbols, its
 * blocks, atomic counter buffers and captured varyings. Init empties the interface and sets the
 * kind of each table; once the tables hold their entries and location maps, build derives the
 * counts and the atomic buffers that later queries read. Block queries turn a block index into an
 * entry and an element through locate_block, and atomic buffer queries go through buffer_at. An
 * index out of range gives an empty result, zero, false or a negative number rather than an error.
 */
#include "cpom/program_interface.h"

#include <algorithm>

namespace quor {
namespace {

struct InterfaceTableRow {
  // A pointer to member, so that one loop can handle the same table in whichever interface it is
  // given.
  gles_interface_table gles_program_interface::*table;
  InterfaceKind kind;
};
// Init, build and destroy loop over this list; a table missing here would get no kind, no counts
// and no clean-up.
constexpr InterfaceTableRow kInterfaceTables[] = {
    {&gles_program_interface::default_uniforms, InterfaceKind::DefaultUniforms},
    {&gles_program_interface::images, InterfaceKind::Images},
    {&gles_program_interface::samplers, InterfaceKind::Samplers},
    {&gles_program_interface::uniform_blocks, InterfaceKind::UniformBlocks},
    {&gles_program_interface::storage_blocks, InterfaceKind::StorageBlocks},
    {&gles_program_interface::atomic_counters, InterfaceKind::AtomicCounters},
    {&gles_program_interface::program_inputs, InterfaceKind::ProgramInputs},
    {&gles_program_interface::program_outputs, InterfaceKind::ProgramOutputs},
};

// Where a block index lies: the entry, and the element of it.
struct gles_block_place {
  size_t entry;
  // Counts through all dimensions of the array as one flat number.
  uint32_t element;
};

// Each entry that the program keeps numbers its elements from its own `block_index`: the active entries come first,
// the driver's own blocks, which the application does not see, after them.
std::optional<gles_block_place> locate_block(const gles_interface_table& table, uint32_t block_index) {
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const gles_symbol& entry = *table.entries[i];
    if (entry.block_index == kNoLocation) continue;
    const auto first = static_cast<uint32_t>(entry.block_index);
    // The first test keeps the subtraction from wrapping. An entry that starts at 3 and has 4
    // instances covers indices 3 to 6, and index 5 is its element 2.
    if (block_index >= first && block_index - first < gles_symbol_instance_count(entry))
      return gles_block_place{i, block_index - first};
  }
  return std::nullopt;
}

// Leaves out the inactive entries, so the driver's own blocks do not count, although locate_block
// can still find them.
uint32_t count_blocks(const gles_interface_table& table) {
  uint32_t count = 0;
  for (const gles_symbol* entry : table.entries) {
    if (entry->active_stages) count += gles_symbol_instance_count(*entry);
  }
  return count;
}

// "[1][0]" for element 2 of an array [2][2].
void append_subscripts(const gles_symbol& symbol, uint32_t element, std::string& name) {
  if (!symbol.is_array()) return;
  // The number of blocks below one step of this dimension. Dividing gives the subscript here and
  // the remainder goes on to the inner dimensions: for element 5 of [2][3] that is 5 / 3 = 1 and
  // then 2, so "[1][2]". A block that is no array gets no subscript.
  uint32_t inner = gles_symbol_instance_count(*symbol.element);
  name += "[" + std::to_string(element / inner) + "]";
  append_subscripts(*symbol.element, element % inner, name);
}

// In the order in which their bindings first appear.
void list_atomic_buffers(gles_program_interface& interface) {
  gles_atomic_buffer_table& table = interface.atomic_buffers;
  gles_interface_table_walk(
      interface.atomic_counters, 0, [&](const gles_interface_entry& counter, std::string_view, uint32_t i) {
        // A negative binding, which means none was given, is taken as 0.
        uint32_t binding = std::max(counter.top_level->binding, 0);
        // An unknown binding yields the size of the list, which is just the index that the new
        // buffer gets on the next line.
        uint32_t index = gles_atomic_buffer_index_of_binding(table, binding).value_or(table.buffers.size());
        if (index == table.buffers.size()) table.buffers.push_back({binding});
        gles_atomic_buffer& buffer = table.buffers[index];
        // `i` is the counter's resource index in the atomic counter table, the same numbering that
        // gles_atomic_counter_offset takes.
        buffer.active_variables.push_back(i);
        buffer.referenced_stages |= counter.stages;
        const auto offset = static_cast<uint32_t>(gles_atomic_counter_offset(interface.atomic_counters, i));
        // Counters can come in any order and leave gaps, so the size is the farthest end and not a
        // sum: a counter at offset 8 with an element size of 4 makes it at least 12.
        buffer.data_size = std::max(buffer.data_size, offset + counter.symbol->element_size);
        table.max_active_variables = std::max<uint32_t>(table.max_active_variables, buffer.active_variables.size());
        return false;
      });
}

// Null for an index past the end; the buffer queries below turn that into their own empty result.
const gles_atomic_buffer* buffer_at(const gles_atomic_buffer_table& table, uint32_t buffer_index) {
  return buffer_index < table.buffers.size() ? &table.buffers[buffer_index] : nullptr;
}

// The active uniforms come first; each has as many entries in the location map as it has leaves.
uint32_t count_default_uniform_locations(const gles_interface_table& uniforms) {
  uint32_t count = 0;
  for (const gles_symbol* uniform : uniforms.entries) {
    // Relies on the active uniforms being sorted to the front: an active one after an inactive one
    // would not be counted.
    if (!uniform->active_stages) break;
    count += gles_symbol_count_entries(*uniform);
  }
  // The map has an entry for each leaf of the live uniforms; a count beyond it would stand for nothing.
  return std::min<size_t>(count, uniforms.location_map.size());
}

}  // namespace

// Destroys first, so an interface that was already in use can be set up again. The three totals
// are reset here because destroy leaves them alone.
void gles_program_interface_init(gles_program_interface& interface) {
  gles_program_interface_destroy(interface);
  for (const InterfaceTableRow& row : kInterfaceTables) (interface.*row.table).interface_kind = row.kind;
  interface.uniform_block_count = interface.storage_block_count = interface.default_uniform_locations = 0;
}

// Needs the entries and location maps in place. The atomic buffers are appended to what is there,
// so a second build needs an init or destroy before it, or the counters would be listed twice.
void gles_program_interface_build(gles_program_interface& interface) {
  for (const InterfaceTableRow& row : kInterfaceTables) gles_symbol_table_count(interface.*row.table);
  interface.default_uniform_locations = count_default_uniform_locations(interface.default_uniforms);
  interface.uniform_block_count = count_blocks(interface.uniform_blocks);
  interface.storage_block_count = count_blocks(interface.storage_blocks);
  list_atomic_buffers(interface);
}

// Clears the contents but keeps each table's kind.
void gles_program_interface_destroy(gles_program_interface& interface) {
  for (const InterfaceTableRow& row : kInterfaceTables) {
    gles_interface_table& table = interface.*row.table;
    table.entries = {};
    table.location_map = {};
    table.active_entry_count = table.active_leaf_count = table.user_entry_count = 0;
  }
  interface.atomic_buffers = {};
  gles_xfb_varying_list_free(interface.xfb_varyings);
}

void gles_xfb_varying_list_free(gles_xfb_varying_list& list) { list = {}; }

// Samplers and images are tried first, and the first table that knows a location for the name
// wins.
int32_t gles_program_uniform_location(const gles_program_interface& interface, std::string_view name) {
  for (const gles_interface_table* table : {&interface.samplers, &interface.images}) {
    if (int32_t location = gles_program_get_location(*table, name); location != kNoLocation) return location;
  }
  // The limit confines the answer to the locations of active uniforms; a name that lies beyond
  // them is reported as having none.
  return gles_program_get_location(interface.default_uniforms, name, interface.default_uniform_locations);
}

// The elements of a block array share one entry, so several block indices can give the same
// result.
int32_t gles_block_table_entry_index(const gles_interface_table& table, uint32_t block_index) {
  std::optional<gles_block_place> place = locate_block(table, block_index);
  return place ? static_cast<int32_t>(place->entry) : kNoLocation;
}

const gles_symbol* gles_block_table_entry(const gles_interface_table& table, uint32_t block_index) {
  int32_t entry = gles_block_table_entry_index(table, block_index);
  return entry == kNoLocation ? nullptr : table.entries[entry];
}

// Builds the name anew, with the subscripts of the element: "Blk[1]" for the second of an array.
// The empty string means that there is no such block.
std::string gles_block_table_name(const gles_interface_table& table, uint32_t block_index) {
  std::optional<gles_block_place> place = locate_block(table, block_index);
  if (!place) return {};
  const gles_symbol& entry = *table.entries[place->entry];
  std::string name = entry.name;
  append_subscripts(entry, place->element, name);
  return name;
}

// Counts the active entries in table order, which must agree with their block_index, as the names
// are fetched by that number. A name without subscripts finds the first element, so "Blk" gives
// the index of "Blk[0]". For an array [2][2], "Blk[1]" matches nothing, since it is neither the
// whole name nor the bare one.
std::optional<uint32_t> gles_block_table_index_of_name(const gles_interface_table& table, std::string_view name) {
  uint32_t first = 0;
  for (const gles_symbol* entry : table.entries) {
    if (!entry->active_stages) continue;
    uint32_t count = gles_symbol_instance_count(*entry);
    for (uint32_t i = 0; i < count; ++i) {
      std::string whole = gles_block_table_name(table, first + i);
      if (whole == name || std::string_view(whole).substr(0, whole.find('[')) == name) return first + i;
    }
    first += count;
  }
  return std::nullopt;
}

uint32_t gles_block_table_data_size(const gles_interface_table& table, uint32_t block_index) {
  const gles_symbol* entry = gles_block_table_entry(table, block_index);
  if (!entry) return 0;
  const gles_symbol& type = gles_symbol_strip_arrays(*entry);
  const gles_symbol* array = gles_symbol_trailing_array(type);
  // A trailing array is counted with one element. With a data size of 16 and an array at offset 16
  // with a stride of 8, the result is 24. The larger value is kept, as the block may already reach
  // further than that.
  return array ? std::max<uint32_t>(type.data_size, array->offset + array->array_stride) : type.data_size;
}

uint32_t gles_block_table_name_length(const gles_interface_table& table, uint32_t block_index) {
  std::string name = gles_block_table_name(table, block_index);
  // Includes the terminator, unlike the longest length below, so a caller must not add one here.
  return name.empty() ? 0 : name.size() + 1;
}

uint32_t gles_block_table_max_name_length(const gles_interface_table& table) {
  size_t longest = 0;
  for (uint32_t i = 0, count = count_blocks(table); i < count; ++i)
    longest = std::max(longest, gles_block_table_name(table, i).size());
  return longest;
}

// Collects the whole index list just for its size, at the cost of a walk over the table.
uint32_t gles_block_table_active_variables(const gles_interface_table& table, uint32_t block_index) {
  return gles_block_table_active_indices(table, block_index, 0).size();
}

// `first` is added to each index, for a caller that numbers this table's resources after others.
// The walk covers the whole table and picks the variables whose block_index equals that of the
// block's entry, so members must carry the index of the entry and not of an element. All elements
// of a block array get the same list.
std::vector<uint32_t> gles_block_table_active_indices(const gles_interface_table& table, uint32_t block_index,
                                                      uint32_t first) {
  std::vector<uint32_t> indices;
  const gles_symbol* block = gles_block_table_entry(table, block_index);
  if (!block) return indices;
  gles_interface_table_walk(table, 0, [&](const gles_interface_entry& entry, std::string_view, uint32_t index) {
    if (entry.symbol->block_index == block->block_index) indices.push_back(first + index);
    return false;
  });
  return indices;
}

// Walks the table once per block, so the cost grows with blocks times resources.
uint32_t gles_block_table_max_active_variables(const gles_interface_table& table) {
  size_t most = 0;
  for (uint32_t i = 0, count = count_blocks(table); i < count; ++i)
    most = std::max<size_t>(most, gles_block_table_active_variables(table, i));
  return most;
}

// Asks about use and not activity: a block can be active and have an index while the stage makes
// no use of it.
bool gles_block_table_referenced(const gles_interface_table& table, uint32_t block_index, ProgramStage stage) {
  const gles_symbol* entry = gles_block_table_entry(table, block_index);
  return entry && entry->used_stages.has(stage);
}

bool gles_block_table_is_used(const gles_interface_table& table, uint32_t block_index) {
  const gles_symbol* entry = gles_block_table_entry(table, block_index);
  return entry && entry->used_stages;
}

// -1 can only mean a bad index, since list_atomic_buffers stores no negative binding.
int32_t gles_atomic_buffer_binding(const gles_atomic_buffer_table& table, uint32_t buffer_index) {
  const gles_atomic_buffer* buffer = buffer_at(table, buffer_index);
  return buffer ? static_cast<int32_t>(buffer->binding) : -1;
}

int32_t gles_atomic_buffer_active_variables(const gles_atomic_buffer_table& table, uint32_t buffer_index) {
  const gles_atomic_buffer* buffer = buffer_at(table, buffer_index);
  return buffer ? static_cast<int32_t>(buffer->active_variables.size()) : -1;
}

uint32_t gles_atomic_buffer_data_size(const gles_atomic_buffer_table& table, uint32_t buffer_index) {
  const gles_atomic_buffer* buffer = buffer_at(table, buffer_index);
  return buffer ? buffer->data_size : 0;
}

bool gles_atomic_buffer_referenced(const gles_atomic_buffer_table& table, uint32_t buffer_index, ProgramStage stage) {
  const gles_atomic_buffer* buffer = buffer_at(table, buffer_index);
  return buffer && buffer->referenced_stages.has(stage);
}

// The span looks into the buffer's own list, so it must not be used after the table is rebuilt or
// destroyed.
std::span<const uint32_t> gles_atomic_buffer_active_indices(const gles_atomic_buffer_table& table,
                                                            uint32_t buffer_index) {
  const gles_atomic_buffer* buffer = buffer_at(table, buffer_index);
  return buffer ? std::span<const uint32_t>(buffer->active_variables) : std::span<const uint32_t>();
}

// Capturing any part of an output is enough, as the match keeps its top-level symbol. That is
// compared by address, so `output` has to be the symbol from the program's own output table, not a
// copy. Varyings whose names are not found are passed over.
bool gles_xfb_varying_list_captures(const gles_program_interface& interface, const gles_symbol& output) {
  return std::ranges::any_of(interface.xfb_varyings.varyings, [&](const gles_xfb_varying& varying) {
    std::optional<gles_symbol_match> match = gles_symbol_table_lookup(interface.program_outputs.entries, varying.name);
    return match && match->top_level == &output;
  });
}

// Without a terminator; zero for an empty list.
uint32_t gles_xfb_varying_list_max_name_length(const gles_xfb_varying_list& list) {
  size_t longest = 0;
  for (const gles_xfb_varying& varying : list.varyings) longest = std::max(longest, varying.name.size());
  return longest;
}

// An array of counters is a resource for each innermost row, which lie one after the other.
int32_t gles_atomic_counter_offset(const gles_interface_table& counters, uint32_t index) {
  uint32_t first = 0;
  for (const gles_symbol* counter : counters.entries) {
    if (!counter->active_stages) continue;
    const uint32_t count = gles_symbol_leaf_count(*counter, counters.interface_kind);
    // `first` never exceeds the index here, because earlier counters are passed only when the
    // index lies beyond them; the unsigned subtraction cannot wrap.
    if (index - first < count) {
      const gles_symbol& row = gles_symbol_innermost_array(*counter);
      // For counters [2][3] with a stride of 4, a row is 12 bytes, so the second resource lies 12
      // past the counter's offset. For a single counter the difference is 0 and its own offset
      // remains.
      return gles_symbol_strip_arrays(*counter).counter_offset + (index - first) * row.array_stride * row.array_size;
    }
    first += count;
  }
  return kNoLocation;
}

// Bindings need not be dense or sorted: if binding 3 was met before binding 1, it has index 0.
std::optional<uint32_t> gles_atomic_buffer_index_of_binding(const gles_atomic_buffer_table& table, uint32_t binding) {
  auto found = std::ranges::find(table.buffers, binding, &gles_atomic_buffer::binding);
  if (found == table.buffers.end()) return std::nullopt;
  return found - table.buffers.begin();
}

}  // namespace quor
