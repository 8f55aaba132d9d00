/*
 * Merges one hand-built descriptor set with its dynamic offsets and reads the resulting table
 * back. A layout gives the binding table, the table and a record that has been marked give the
 * memory request, and the merge writes into an allocation of that size. Host vectors stand for
 * both the set's memory and the GPU's, so the test can read the merged addresses directly.
 */
#include "vulkan/src/commands/stage_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vulkan/src/allocation.h"
#include "vulkan/src/objects/descriptor_set.h"
#include "vulkan/src/resources/scratch_allocator.h"

namespace quor::vulkan {
namespace {

// A dynamic offset moves its own descriptor in the merged table, wherever the layout placed it among the set's
// buffers, and leaves the others and the set's memory alone.
TEST(StageResources, DynamicOffsetsMoveTheirOwnDescriptors) {
  // The dynamic entry sits between two plain ones, so an offset applied by its rank among the
  // dynamic buffers would land on the wrong descriptor.
  binding_entry entries[] = {
      {.count = 1, .cls = descriptor_class::storage_buffer},
      {.count = 2, .cls = descriptor_class::storage_buffer, .dynamic = true},
      {.count = 1, .cls = descriptor_class::storage_buffer},
  };
  descriptor_set_layout layout;
  layout.entries = entries;
  layout.entry_count = std::size(entries);
  binding_table_init(layout.table, entries, false);
  const binding_table::region& region = layout.table.regions[to_underlying(descriptor_class::storage_buffer)];
  // The three entries hold 1 + 2 + 1 descriptors, all in the storage buffer region.
  ASSERT_EQ(region.count, 4u);

  std::vector<uint8_t> set_memory(layout.table.size + region.offset);
  const std::vector<uint64_t> addresses = {0x1000, 0x2000, 0x3000, 0x4000};
  std::memcpy(set_memory.data() + region.offset, addresses.data(), addresses.size() * sizeof(uint64_t));
  descriptor_set set;
  set.layout = &layout;
  set.memory.address = set_memory.data();

  scratch_allocator scratch;
  scratch.init_host(system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT),
                    system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
  const descriptor_set_layout* layouts[] = {&layout};
  const uint8_t numbers[] = {0};
  pipeline_binding_table table;
  ASSERT_EQ(binding_table_build(table, scratch, layouts, numbers, 0, 0), Result::Ok);

  stage_resource_table record;
  // The marks come before the request, which is computed from the record.
  record.mark_all();
  const command_memory_request request = stage_resources_request(record, table);
  std::vector<uint8_t> gpu(request.gpu_bytes + request.gpu_alignment);
  command_allocation allocation{.gpu = gpu.data()};
  // One offset for each storage buffer of the set, at its place; the non-dynamic ones take none.
  const uint32_t storage_offsets[] = {0, 0x10, 0x20, 0};
  bound_sets sets;
  sets.sets[0] = &set;
  sets.dynamic_storage_offsets[0] = storage_offsets;
  stage_resources_merge(record, table, allocation, sets, 0);

  ASSERT_NE(record.storage_buffers, 0u);
  std::vector<uint64_t> merged(4);
  std::memcpy(merged.data(), reinterpret_cast<const void*>(record.storage_buffers), merged.size() * sizeof(uint64_t));
  // The offsets are added to the addresses: 0x2000 + 0x10 gives 0x2010 and 0x3000 + 0x20 gives
  // 0x3020, while the first and last keep theirs.
  EXPECT_EQ(merged, (std::vector<uint64_t>{0x1000, 0x2010, 0x3020, 0x4000}));
  std::vector<uint64_t> kept(4);
  std::memcpy(kept.data(), set_memory.data() + region.offset, kept.size() * sizeof(uint64_t));
  EXPECT_EQ(kept, addresses);
}

}  // namespace
}  // namespace quor::vulkan
