// Gives every live variable its entries in its table's location map, and notes there where each stage keeps it.

#include <algorithm>

#include "cpom/link/link.h"
#include "gpu/descriptors/draw.h"

namespace quor {
namespace {

constexpr uint32_t kMaxUniformBuffers = 255;
constexpr uint32_t kMaxResourceSlots = 4096;
constexpr uint32_t kMaxUniformBufferSize =
    16 * kUniformBufferSpan;  // A program beyond the limits is to reach their check.

// A leaf of a uniform, with its distance from the start of the variable and its first unit.
struct gles_uniform_entry {
  const gles_symbol* symbol;
  uint64_t offset;
  uint32_t remaining;
  int32_t binding;
  uint64_t size;  // The bytes that the leaf's value takes in the uniform storage.
};

// The units of the opaque leaves that one binding covers: each has the next one; without a binding, all have 0.
struct gles_binding_run {
  int32_t first = kNoLocation;
  uint32_t next = 0;

  int32_t take() { return first == kNoLocation ? 0 : first + static_cast<int32_t>(next++); }
};

// A matrix stores `vectors` columns (rows when row-major), the last ending after its components.
void gles_link_uniform_matrix_entry(const gles_symbol& matrix, uint64_t offset, uint32_t remaining,
                                    gles_binding_run& run, std::vector<gles_uniform_entry>& leaves) {
  const unsigned vectors = matrix.row_major ? matrix.vector_size : matrix.columns;
  const unsigned components = matrix.row_major ? matrix.columns : matrix.vector_size;
  const uint64_t size = uint64_t{matrix.matrix_stride} * (vectors - 1) + (components << matrix.component_size_shift);
  for (uint32_t i = 0; i < matrix.location_count; ++i) leaves.push_back({&matrix, offset, remaining, run.take(), size});
}

void gles_link_uniform_leaf_entries(const gles_symbol& symbol, uint64_t offset, uint32_t remaining,
                                    gles_binding_run& run, std::vector<gles_uniform_entry>& leaves) {
  if (symbol.is_array()) {
    for (uint32_t i = 0; i < symbol.array_size; ++i)
      gles_link_uniform_leaf_entries(*symbol.element, offset + uint64_t{i} * symbol.array_stride, symbol.array_size - i,
                                     run, leaves);
  } else if (symbol.has_members()) {
    for (const gles_symbol* member : symbol.members) {
      // A member with a binding of its own starts its units anew in every element of the variable.
      gles_binding_run own{.first = member->binding};
      gles_link_uniform_leaf_entries(*member, offset + static_cast<uint32_t>(member->offset), 0,
                                     member->binding == run.first ? run : own, leaves);
    }
  } else if (symbol.kind == VariableKind::Matrix) {
    gles_link_uniform_matrix_entry(symbol, offset, remaining, run, leaves);
  } else {
    const uint64_t size = uint64_t{symbol.vector_size} << symbol.size_shift;
    for (uint32_t i = 0; i < symbol.location_count; ++i)
      leaves.push_back({&symbol, offset, remaining, run.take(), size});
  }
}

std::vector<gles_uniform_entry> leaves_of(const gles_symbol& symbol) {
  std::vector<gles_uniform_entry> leaves;
  gles_binding_run run{.first = symbol.binding};
  if (symbol.location_count) gles_link_uniform_leaf_entries(symbol, 0, 0, run, leaves);
  return leaves;
}

// Of a block and of everything in it.
void gles_link_set_block_index(gles_symbol& block, int32_t index) {
  gles_symbol_visit(block, [index](gles_symbol& part) { part.block_index = index; });
}

// Each block of an array with a binding has the next one; without one, all have 0.
int32_t gles_interface_table_binding_of(const gles_symbol& entry, uint32_t position) {
  return entry.binding == kNoLocation ? 0 : entry.binding + position;
}

void size_variable_table(gles_interface_table& table) {
  for (gles_symbol* entry : table.entries) {
    if (!entry->is_live()) continue;
    entry->location = table.location_map.size();
    for (const gles_uniform_entry& leaf : leaves_of(*entry))
      table.location_map.push_back({.symbol = leaf.symbol, .remaining = leaf.remaining, .binding = leaf.binding});
  }
}

void gles_link_size_block_table(gles_interface_table& table) {
  for (gles_symbol* entry : table.entries) {
    if (!entry->is_live()) continue;
    entry->location = table.location_map.size();
    gles_link_set_block_index(*entry, entry->location);
    uint32_t instances;
    const gles_symbol* block = gles_symbol_array_element(entry, instances);
    for (uint32_t i = 0; i < instances; ++i)
      table.location_map.push_back({.symbol = block, .binding = gles_interface_table_binding_of(*entry, i)});
  }
}

// How a stage's records of a kind are counted: one for each location, or one for each instance of a block.
enum class SlotCount : uint8_t { Locations, Blocks };

// The records that a stage needs for the symbols of one kind of list that are active or used in it.
uint32_t gles_link_count_uniform_slots(const gles_link_input& link, LinkListKind kind, ProgramStage stage,
                                       SlotCount mode) {
  uint32_t count = 0;
  gles_link_visit_list(link, kind, stage, [&](const gles_symbol& symbol, ProgramStage) {
    if (!(symbol.active_stages | symbol.used_stages).has(stage)) return true;
    count += mode == SlotCount::Blocks ? gles_symbol_instance_count(symbol) : symbol.location_count;
    return true;
  });
  return count;
}

void alloc_records(gles_link_input& link, ProgramStage stage, LinkRecordKind records, LinkListKind list,
                   SlotCount mode) {
  gles_link_records& made = link.program.tables.of(stage, records);
  made.records.assign(gles_link_count_uniform_slots(link, list, stage, mode), {});
  made.used = 0;
}

// The addresses of the inputs of the first stage, or of the outputs of the last.
void gles_link_alloc_io_locations(gles_link_input& link, LinkListKind kind, ProgramStage stage) {
  const LinkRecordKind records = kind == LinkListKind::ProgramInputs ? LinkRecordKind::Inputs : LinkRecordKind::Outputs;
  alloc_records(link, stage, records, kind, SlotCount::Locations);
}

// The slots of the samplers, or of the images, of every stage.
void gles_link_alloc_sampler_records(gles_link_input& link, InterfaceKind kind) {
  const bool is_image = kind == InterfaceKind::Images;
  for (ProgramStage stage : link.mask()) {
    alloc_records(link, stage, is_image ? LinkRecordKind::Images : LinkRecordKind::Samplers,
                  is_image ? LinkListKind::Images : LinkListKind::Samplers, SlotCount::Locations);
  }
}

// The buffers of the instances of the uniform blocks, or of the storage blocks, of every stage.
void gles_link_alloc_block_records(gles_link_input& link, InterfaceKind kind) {
  const bool is_uniform = kind == InterfaceKind::UniformBlocks;
  for (ProgramStage stage : link.mask()) {
    alloc_records(link, stage, is_uniform ? LinkRecordKind::UniformBlocks : LinkRecordKind::StorageBlocks,
                  is_uniform ? LinkListKind::UniformBlocks : LinkListKind::StorageBlocks, SlotCount::Blocks);
  }
}

// Where the uniforms of the default block lie in every stage.
void alloc_uniform_records(gles_link_input& link) {
  for (ProgramStage stage : link.mask())
    alloc_records(link, stage, LinkRecordKind::Uniforms, LinkListKind::DefaultUniforms, SlotCount::Locations);
}

class StagePlacer {
 public:
  StagePlacer(gles_link_input& link, ProgramStage stage)
      : link_(link),
        interface_(link.program.interface),
        tables_(link.program.tables),
        stage_(stage),
        record_(link.record(stage)) {}

  bool place_uniform_buffers() {
    const cmpbe_chunk_UBUF& buffers = link_.stages[stage_].common->ubuf;
    if (buffers.count > kMaxUniformBuffers) return false;
    for (uint32_t size : std::span(buffers.sizes, buffers.count))
      record_.uniform_buffers.push_back({.size = std::min(size, kMaxUniformBufferSize)});
    return true;
  }

  // The uniform buffers of the default block follow one another in the stage's uniform data; those that are blocks
  // are the application's.
  void lay_out_uniform_storage() {
    for (gles_uniform_buffer_layout& buffer : record_.uniform_buffers) {
      buffer.size = align_up<uint32_t>(std::max(buffer.size, 1u), gpu::UniformBuffer::kUnit);
      if (buffer.block_index != kNoLocation) continue;
      buffer.data_offset = record_.uniform_data_size;
      record_.uniform_data_size += buffer.size;
    }
  }

  bool gles_link_fill_uniform_locations() {
    return in_stage(LinkListKind::DefaultUniforms, [this](const gles_symbol& variable) {
      auto [entries, address] =
          entries_of(variable, LinkListKind::DefaultUniforms, interface_.default_uniforms, variable.location_count);
      if (entries.empty()) return true;
      gles_uniform_buffer_layout* buffer = buffer_at(address / kUniformBufferSpan);
      if (!buffer || buffer->block_index != kNoLocation) return false;
      std::vector<gles_uniform_entry> leaves = leaves_of(variable);
      for (size_t i = 0; i < entries.size(); ++i) {
        const gles_symbol& leaf = *leaves[i].symbol;
        uint64_t offset = address % kUniformBufferSpan + leaves[i].offset;
        uint64_t end = offset + leaves[i].size;
        bool same_shape =
            leaf.vector_size == entries[i].symbol->vector_size && leaf.columns == entries[i].symbol->columns;
        if (end > kMaxUniformBufferSize || !leaf.is_numeric() || !same_shape) return false;
        buffer->size = std::max<uint32_t>(buffer->size, end);
        if (!set_stage(entries[i], LinkRecordKind::Uniforms,
                       {&leaf, static_cast<uint32_t>(offset), address / kUniformBufferSpan}))
          return false;
      }
      return true;
    });
  }

  // A uniform block is a uniform buffer of its own, which holds no uniforms of the default block.
  bool gles_link_fill_uniform_block_locations() {
    gles_interface_table& table = interface_.uniform_blocks;
    return in_stage(LinkListKind::UniformBlocks, [this, &table](const gles_symbol& block) {
      auto [entries, address] =
          entries_of(block, LinkListKind::UniformBlocks, table, gles_symbol_instance_count(block));
      for (uint32_t i = 0; i < entries.size(); ++i) {
        gles_stage_location location = block_location(block, address, i);
        gles_uniform_buffer_layout* buffer = buffer_at(location.buffer);
        if (!buffer) return false;
        buffer->block_index = &entries[i] - table.location_map.data();
        if (!set_stage(entries[i], LinkRecordKind::UniformBlocks, location)) return false;
      }
      return true;
    });
  }

  bool gles_link_fill_storage_block_locations() {
    gles_interface_table& table = interface_.storage_blocks;
    return in_stage(LinkListKind::StorageBlocks, [this, &table](const gles_symbol& block) {
      auto [entries, address] =
          entries_of(block, LinkListKind::StorageBlocks, table, gles_symbol_instance_count(block));
      for (uint32_t i = 0; i < entries.size(); ++i) {
        if (!set_stage(entries[i], LinkRecordKind::StorageBlocks, block_location(block, address, i))) return false;
      }
      return true;
    });
  }

  // The samplers of a variable have consecutive slots.
  bool gles_link_fill_sampler_locations(InterfaceKind kind) {
    const bool is_image = kind == InterfaceKind::Images;
    gles_interface_table& table = is_image ? interface_.images : interface_.samplers;
    uint32_t& slot_count = is_image ? record_.image_count : record_.sampler_count;
    const LinkListKind list = is_image ? LinkListKind::Images : LinkListKind::Samplers;
    const LinkRecordKind records = is_image ? LinkRecordKind::Images : LinkRecordKind::Samplers;
    return in_stage(list, [this, list, &table, &slot_count, records](const gles_symbol& variable) {
      auto [entries, first_slot] = entries_of(variable, list, table, variable.location_count);
      if (entries.empty()) return true;
      if (first_slot > kMaxResourceSlots) return false;
      std::vector<gles_uniform_entry> leaves = leaves_of(variable);
      for (uint32_t i = 0; i < entries.size(); ++i) {
        if (!set_stage(entries[i], records, {leaves[i].symbol, first_slot + i})) return false;
      }
      slot_count = std::max<uint32_t>(slot_count, first_slot + entries.size());
      return true;
    });
  }

  // The program's inputs or outputs, as far as this stage has them.
  bool gles_link_io_table(LinkListKind kind) {
    gles_interface_table& table = gles_link_iter_merged(gles_link_iter_init(link_, kind, stage_));
    const LinkRecordKind records =
        kind == LinkListKind::ProgramInputs ? LinkRecordKind::Inputs : LinkRecordKind::Outputs;
    return in_stage(kind, [this, kind, &table, records](const gles_symbol& variable) {
      return gles_link_fill_io_locations(variable, kind, table, records);
    });
  }

 private:
  bool gles_link_fill_io_locations(const gles_symbol& variable, LinkListKind kind, gles_interface_table& table,
                                   LinkRecordKind records) {
    auto [entries, address] = entries_of(variable, kind, table, variable.location_count);
    for (uint32_t i = 0; i < entries.size(); ++i) {
      if (!set_stage(entries[i], records, {entries[i].symbol, address + i})) return false;
    }
    return true;
  }

  template <typename Visitor>
  bool in_stage(LinkListKind kind, const Visitor& visit) const {
    return gles_link_visit_list(link_, kind, stage_,
                                [&visit](const gles_symbol& symbol, ProgramStage) { return visit(symbol); });
  }

  // The location entries of a variable, and the address that the program's entry has for it in the stage.
  struct gles_stage_entries {
    std::span<gles_location_entry> entries;
    uint32_t address = 0;
  };

  // No entries for a variable that the stage does not use, or declares with another shape than the program has.
  gles_stage_entries entries_of(const gles_symbol& variable, LinkListKind kind, gles_interface_table& table,
                                uint32_t count) const {
    const gles_symbol& entry = entry_of(variable, kind, table);
    if (!variable.used_stages || entry.location == kNoLocation || entry.location_count != variable.location_count ||
        gles_symbol_instance_count(entry) != gles_symbol_instance_count(variable))
      return {};
    return {std::span(table.location_map).subspan(entry.location, count),
            static_cast<uint32_t>(entry.stage_address[stage_])};
  }

  // The program's entry of the variable. A stage that declares a name twice has an entry for each declaration, which
  // has the declaration's address in the stage; failing that, a declaration takes the first entry that the stage has
  // not filled yet.
  const gles_symbol& entry_of(const gles_symbol& variable, LinkListKind kind, const gles_interface_table& table) const {
    auto filled = [&](const gles_symbol& entry) {
      return entry.location != kNoLocation && static_cast<size_t>(entry.location) < table.location_map.size() &&
             table.location_map[entry.location].stages.has(stage_);
    };
    const gles_symbol* first = nullptr;
    const gles_symbol* unfilled = nullptr;
    for (const gles_symbol* entry : table.entries) {
      if (!gles_link_same_variable(link_.program.language, kind, *entry, variable)) continue;
      if (!first) first = entry;
      if (filled(*entry)) continue;
      if (entry->stage_address[stage_] == variable.offset) return *entry;
      if (!unfilled) unfilled = entry;
    }
    return unfilled ? *unfilled : *first;
  }

  // Takes the stage's next record of the kind for the entry. False once they are all taken, which the counts that
  // made them should never allow.
  bool set_stage(gles_location_entry& entry, LinkRecordKind kind, const gles_stage_location& location) const {
    gles_link_records& made = tables_.of(stage_, kind);
    if (made.used == made.records.size()) return false;
    gles_stage_location& record = made.records[made.used++];
    record = location;
    gles_location_entry_set_stage(entry, stage_, record);
    return true;
  }

  gles_uniform_buffer_layout* buffer_at(uint32_t index) {
    if (index >= kMaxUniformBuffers) return nullptr;
    if (index >= record_.uniform_buffers.size()) record_.uniform_buffers.resize(index + 1);
    return &record_.uniform_buffers[index];
  }

  // Instance `i` of a block, or of an array of blocks.
  static gles_stage_location block_location(const gles_symbol& block, uint32_t address, uint32_t i) {
    return {&gles_symbol_strip_arrays(block), address + i, address / kUniformBufferSpan + i};
  }

  const gles_link_input& link_;
  gles_program_interface& interface_;
  gles_link_tables& tables_;
  const ProgramStage stage_;
  gles_stage_record& record_;
};

// The walks below go over the stages in ascending order. A false result means a stage's code places something where
// the program cannot have it.

bool gles_link_sampler_tables(std::span<StagePlacer> placers, InterfaceKind kind) {
  return std::ranges::all_of(placers,
                             [kind](StagePlacer& placer) { return placer.gles_link_fill_sampler_locations(kind); });
}

// The blocks of a stage go before its default uniforms, which must stay out of the blocks' buffers.
bool gles_link_block_tables(std::span<StagePlacer> placers, InterfaceKind kind) {
  auto fill = kind == InterfaceKind::UniformBlocks ? &StagePlacer::gles_link_fill_uniform_block_locations
                                                   : &StagePlacer::gles_link_fill_storage_block_locations;
  return std::ranges::all_of(placers, fill);
}

uint32_t gles_link_stage_io_extent(const gles_symbol_table& variables, uint32_t view_count) {
  uint32_t extent = 0;
  for (const gles_varying& varying : gles_link_list_varyings(variables)) {
    if (varying.address == kNoLocation) continue;
    uint32_t further_views = varying.variable->per_view ? (view_count - 1) * varying.variable->location_count : 0;
    extent = std::max(extent, varying.address + varying.symbol->location_count + further_views);
  }
  return extent;
}

}  // namespace

Result gles_link_build_location_tables(gles_link_input& link) {
  gles_program_interface& interface = link.program.interface;
  for (gles_interface_table* table : {&interface.default_uniforms, &interface.samplers, &interface.images,
                                      &interface.program_inputs, &interface.program_outputs})
    size_variable_table(*table);
  gles_link_size_block_table(interface.uniform_blocks);
  gles_link_size_block_table(interface.storage_blocks);
  alloc_uniform_records(link);
  gles_link_alloc_block_records(link, InterfaceKind::UniformBlocks);
  gles_link_alloc_block_records(link, InterfaceKind::StorageBlocks);
  gles_link_alloc_sampler_records(link, InterfaceKind::Samplers);
  gles_link_alloc_sampler_records(link, InterfaceKind::Images);
  gles_link_alloc_io_locations(link, LinkListKind::ProgramInputs, link.mask().first());
  gles_link_alloc_io_locations(link, LinkListKind::ProgramOutputs, link.mask().last());

  std::vector<StagePlacer> placers;
  for (ProgramStage stage : link.mask()) placers.emplace_back(link, stage);
  const bool fits = std::ranges::all_of(placers, &StagePlacer::place_uniform_buffers) &&
                    gles_link_block_tables(placers, InterfaceKind::UniformBlocks) &&
                    std::ranges::all_of(placers, &StagePlacer::gles_link_fill_uniform_locations) &&
                    gles_link_block_tables(placers, InterfaceKind::StorageBlocks) &&
                    gles_link_sampler_tables(placers, InterfaceKind::Samplers) &&
                    gles_link_sampler_tables(placers, InterfaceKind::Images);
  if (!fits) return link.fail_malformed();

  for (size_t i = 0; ProgramStage stage : link.mask()) {
    StagePlacer& placer = placers[i++];
    placer.lay_out_uniform_storage();
    gles_stage_record& record = link.record(stage);
    if (stage == link.mask().first() && !placer.gles_link_io_table(LinkListKind::ProgramInputs))
      return link.fail_malformed();
    if (stage == link.mask().last() && !placer.gles_link_io_table(LinkListKind::ProgramOutputs))
      return link.fail_malformed();
    record.input_extent = gles_link_stage_io_extent(record.inputs, 1);
    record.output_extent = gles_link_stage_io_extent(record.outputs, link.program.view_count);
  }
  return Result::Ok;
}

}  // namespace quor
