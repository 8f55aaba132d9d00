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
  for (uint32_t i = 0; i < counters.size(); ++i) {
    const gles_resource& counter = counters[i];
    uint32_t binding = std::max(counter.top_level->binding, 0);
    uint32_t index = gles_atomic_buffer_index_of_binding(interface, binding).value_or(interface.atomic_buffers.size());
    if (index == interface.atomic_buffers.size()) interface.atomic_buffers.push_back({binding});
    gles_atomic_buffer& buffer = interface.atomic_buffers[index];
    buffer.active_variables.push_back(i);
    buffer.referenced_stages |= counter.stages;
    buffer.data_size = std::max(buffer.data_size, counter.offset + counter.symbol->element_size);
  }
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

bool gles_xfb_varying_list_captures(const gles_program_interface& interface, const gles_symbol& output) {
  return std::ranges::any_of(interface.xfb_varyings.varyings, [&](const gles_xfb_varying& varying) {
    std::optional<gles_symbol_match> match = gles_symbol_table_lookup(interface.program_outputs.entries, varying.name);
    return match && match->top_level == &output;
  });
}

std::optional<uint32_t> gles_atomic_buffer_index_of_binding(const gles_program_interface& interface, uint32_t binding) {
  auto found = std::ranges::find(interface.atomic_buffers, binding, &gles_atomic_buffer::binding);
  if (found == interface.atomic_buffers.end()) return std::nullopt;
  return found - interface.atomic_buffers.begin();
}

}  // namespace quor
