#include "cpom/program_interface.h"

#include <algorithm>

namespace quor {
namespace {

// "B[1][0]" and so on, the innermost level varying fastest.
void name_instances(const gles_symbol& symbol, const std::string& name, std::vector<std::string>& names) {
  if (!symbol.is_array()) return names.push_back(name);
  for (uint32_t i = 0; i < symbol.array_size; ++i)
    name_instances(*symbol.element, name + "[" + std::to_string(i) + "]", names);
}

std::vector<gles_block_resource> list_blocks(const gles_interface_table& table) {
  std::vector<gles_block_resource> blocks;
  for (const gles_symbol* entry : table.entries) {
    if (!entry->active_stages) continue;
    std::vector<uint32_t> variables;
    for (uint32_t i = 0; i < table.resources.size(); ++i) {
      if (table.resources[i].symbol->block_index == entry->block_index) variables.push_back(i);
    }
    std::vector<std::string> names;
    name_instances(*entry, entry->name, names);
    for (std::string& name : names)
      blocks.push_back({std::move(name), &gles_symbol_strip_arrays(*entry), variables, entry->used_stages});
  }
  return blocks;
}

// In the order in which their bindings first appear.
void list_atomic_buffers(gles_program_interface& interface) {
  const std::vector<gles_resource>& counters = interface.atomic_counters.resources;
  gles_atomic_buffer_table& table = interface.atomic_buffers;
  for (uint32_t i = 0; i < counters.size(); ++i) {
    const gles_resource& counter = counters[i];
    uint32_t binding = std::max(counter.top_level->binding, 0);
    uint32_t index = gles_atomic_buffer_index_of_binding(table, binding).value_or(table.buffers.size());
    if (index == table.buffers.size()) table.buffers.push_back({binding});
    gles_atomic_buffer& buffer = table.buffers[index];
    buffer.active_variables.push_back(i);
    buffer.referenced_stages |= counter.stages;
    buffer.data_size = std::max(buffer.data_size, counter.offset + counter.symbol->element_size);
    table.max_active_variables = std::max<uint32_t>(table.max_active_variables, buffer.active_variables.size());
  }
}

const gles_atomic_buffer* buffer_at(const gles_atomic_buffer_table& table, uint32_t buffer_index) {
  return buffer_index < table.buffers.size() ? &table.buffers[buffer_index] : nullptr;
}

}  // namespace

void gles_program_interface_build(gles_program_interface& interface) {
  for (gles_interface_table* table :
       {&interface.default_uniforms, &interface.images, &interface.samplers, &interface.uniform_blocks,
        &interface.storage_blocks, &interface.atomic_counters, &interface.program_inputs, &interface.program_outputs})
    gles_symbol_table_count(*table);
  interface.uniform_block_resources = list_blocks(interface.uniform_blocks);
  interface.storage_block_resources = list_blocks(interface.storage_blocks);
  list_atomic_buffers(interface);
}

const gles_block_resource* gles_block_table_entry(std::span<const gles_block_resource> blocks, uint32_t block_index) {
  return block_index < blocks.size() ? &blocks[block_index] : nullptr;
}

std::optional<uint32_t> gles_block_table_index_of_name(std::span<const gles_block_resource> blocks,
                                                       std::string_view name) {
  auto found = std::ranges::find_if(blocks, [name](const gles_block_resource& block) {
    std::string_view whole = block.name;
    return whole == name || whole.substr(0, whole.find('[')) == name;
  });
  if (found == blocks.end()) return std::nullopt;
  return found - blocks.begin();
}

uint32_t gles_block_table_data_size(const gles_block_resource& block) {
  const gles_symbol& type = *block.symbol;
  const gles_symbol* array = gles_symbol_trailing_array(type);
  return array ? std::max<uint32_t>(type.data_size, array->offset + array->array_stride) : type.data_size;
}

uint32_t gles_block_table_name_length(std::span<const gles_block_resource> blocks, uint32_t block_index) {
  const gles_block_resource* block = gles_block_table_entry(blocks, block_index);
  return block ? block->name.size() + 1 : 0;
}

uint32_t gles_block_table_max_name_length(std::span<const gles_block_resource> blocks) {
  size_t longest = 0;
  for (const gles_block_resource& block : blocks) longest = std::max(longest, block.name.size());
  return longest;
}

uint32_t gles_block_table_active_variables(std::span<const gles_block_resource> blocks, uint32_t block_index) {
  return gles_block_table_active_indices(blocks, block_index).size();
}

std::span<const uint32_t> gles_block_table_active_indices(std::span<const gles_block_resource> blocks,
                                                          uint32_t block_index) {
  const gles_block_resource* block = gles_block_table_entry(blocks, block_index);
  return block ? std::span<const uint32_t>(block->active_variables) : std::span<const uint32_t>();
}

uint32_t gles_block_table_max_active_variables(std::span<const gles_block_resource> blocks) {
  size_t most = 0;
  for (const gles_block_resource& block : blocks) most = std::max(most, block.active_variables.size());
  return most;
}

bool gles_block_table_referenced(std::span<const gles_block_resource> blocks, uint32_t block_index,
                                 ProgramStage stage) {
  const gles_block_resource* block = gles_block_table_entry(blocks, block_index);
  return block && block->referenced_stages.has(stage);
}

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

std::span<const uint32_t> gles_atomic_buffer_active_indices(const gles_atomic_buffer_table& table,
                                                            uint32_t buffer_index) {
  const gles_atomic_buffer* buffer = buffer_at(table, buffer_index);
  return buffer ? std::span<const uint32_t>(buffer->active_variables) : std::span<const uint32_t>();
}

bool gles_xfb_varying_list_captures(const gles_program_interface& interface, const gles_symbol& output) {
  return std::ranges::any_of(interface.xfb_varyings.varyings, [&](const gles_xfb_varying& varying) {
    std::optional<gles_symbol_match> match = gles_symbol_table_lookup(interface.program_outputs.entries, varying.name);
    return match && match->top_level == &output;
  });
}

uint32_t gles_xfb_varying_list_max_name_length(const gles_xfb_varying_list& list) {
  size_t longest = 0;
  for (const gles_xfb_varying& varying : list.varyings) longest = std::max(longest, varying.name.size());
  return longest;
}

std::optional<uint32_t> gles_atomic_buffer_index_of_binding(const gles_atomic_buffer_table& table, uint32_t binding) {
  auto found = std::ranges::find(table.buffers, binding, &gles_atomic_buffer::binding);
  if (found == table.buffers.end()) return std::nullopt;
  return found - table.buffers.begin();
}

}  // namespace quor
