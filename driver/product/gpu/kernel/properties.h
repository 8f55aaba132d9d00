// What the kernel driver tells about the GPU: a stream of {key, value}, and the record that it fills.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cutils/bit_field.h"

namespace quor::gpu {

// The 32-bit key before each value of the stream.
struct PropertyKey : BitWord<PropertyKey> {
  static constexpr BitField<unsigned> kSizeLog2{0, 2};
  static constexpr BitField<unsigned> kId{2, 30};
};

enum class CoherencyMode : uint32_t { Lite = 0, Full = 1, None = 31 };

inline constexpr unsigned kCoherencyGroupCount = 16;
inline constexpr unsigned kJobSlotCount = 16;

struct GpuProperties {
  uint32_t product_id;
  uint16_t version_status;
  uint16_t minor_revision;
  uint16_t major_revision;
  uint32_t max_frequency_khz;
  uint32_t program_counter_size_log2;
  std::array<uint32_t, 3> texture_features;
  uint32_t extended_texture_features;
  uint64_t available_memory_size;
  uint8_t execution_engine_count;

  uint8_t l2_line_size_log2;
  uint8_t l2_size_log2;
  uint8_t l2_slice_count;

  uint32_t tiler_bin_size;
  uint32_t tiler_max_active_levels;

  uint32_t max_threads;
  uint32_t max_workgroup_size;
  uint32_t max_barrier_size;
  uint16_t max_registers;
  uint8_t max_task_queue;
  uint8_t max_thread_group_split;
  uint8_t implementation_technology;
  uint32_t thread_storage_slots;  // Threads of one core that need thread storage.

  // The GPU's own registers.
  uint64_t shader_present;
  uint64_t tiler_present;
  uint64_t l2_present;
  uint64_t stack_present;
  uint32_t l2_features;
  uint32_t core_features;
  uint32_t memory_features;
  uint32_t mmu_features;
  uint32_t address_spaces_present;
  uint32_t job_slots_present;
  std::array<uint32_t, kJobSlotCount> job_slot_features;
  uint32_t tiler_features;
  std::array<uint32_t, 3> raw_texture_features;
  uint32_t raw_extended_texture_features;
  uint32_t gpu_id;
  uint32_t raw_max_threads;
  uint32_t raw_max_workgroup_size;
  uint32_t raw_max_barrier_size;
  uint32_t thread_features;
  CoherencyMode coherency_mode;
  uint32_t raw_thread_storage_slots;

  uint32_t coherency_group_count;
  uint32_t core_group_count;
  uint32_t coherency;
  std::array<uint64_t, kCoherencyGroupCount> group_core_masks;
  std::array<uint16_t, kCoherencyGroupCount> group_core_counts;  // Not in the stream: counted from the masks.

  // The bits of the product id that tell one product from another.
  uint32_t product_key() const { return product_id & 0xF00F; }
  unsigned virtual_address_bits() const { return mmu_features & 0xFF; }
};

// `count` consecutive ids, from `id`, that fill consecutive fields of `size` bytes.
struct PropertyRow {
  unsigned id;
  size_t offset;
  size_t size;
  unsigned count;
};

#define QUOR_PROPERTY(id, field) \
  { id, offsetof(GpuProperties, field), sizeof(GpuProperties::field), 1 }
#define QUOR_PROPERTIES(id, field)                                       \
  {                                                                      \
    id, offsetof(GpuProperties, field), sizeof(GpuProperties::field[0]), \
        std::tuple_size_v<decltype(GpuProperties::field)>                \
  }

inline constexpr PropertyRow kPropertyTable[] = {
    QUOR_PROPERTY(1, product_id),
    QUOR_PROPERTY(2, version_status),
    QUOR_PROPERTY(3, minor_revision),
    QUOR_PROPERTY(4, major_revision),
    QUOR_PROPERTY(6, max_frequency_khz),
    QUOR_PROPERTY(8, program_counter_size_log2),
    QUOR_PROPERTIES(9, texture_features),
    QUOR_PROPERTY(12, available_memory_size),
    QUOR_PROPERTY(13, l2_line_size_log2),
    QUOR_PROPERTY(14, l2_size_log2),
    QUOR_PROPERTY(15, l2_slice_count),
    QUOR_PROPERTY(16, tiler_bin_size),
    QUOR_PROPERTY(17, tiler_max_active_levels),
    QUOR_PROPERTY(18, max_threads),
    QUOR_PROPERTY(19, max_workgroup_size),
    QUOR_PROPERTY(20, max_barrier_size),
    QUOR_PROPERTY(21, max_registers),
    QUOR_PROPERTY(22, max_task_queue),
    QUOR_PROPERTY(23, max_thread_group_split),
    QUOR_PROPERTY(24, implementation_technology),
    QUOR_PROPERTY(25, shader_present),
    QUOR_PROPERTY(26, tiler_present),
    QUOR_PROPERTY(27, l2_present),
    QUOR_PROPERTY(28, stack_present),
    QUOR_PROPERTY(29, l2_features),
    QUOR_PROPERTY(30, core_features),
    QUOR_PROPERTY(31, memory_features),
    QUOR_PROPERTY(32, mmu_features),
    QUOR_PROPERTY(33, address_spaces_present),
    QUOR_PROPERTY(34, job_slots_present),
    QUOR_PROPERTIES(35, job_slot_features),
    QUOR_PROPERTY(51, tiler_features),
    QUOR_PROPERTIES(52, raw_texture_features),
    QUOR_PROPERTY(55, gpu_id),
    QUOR_PROPERTY(56, raw_max_threads),
    QUOR_PROPERTY(57, raw_max_workgroup_size),
    QUOR_PROPERTY(58, raw_max_barrier_size),
    QUOR_PROPERTY(59, thread_features),
    QUOR_PROPERTY(60, coherency_mode),
    QUOR_PROPERTY(61, coherency_group_count),
    QUOR_PROPERTY(62, core_group_count),
    QUOR_PROPERTY(63, coherency),
    QUOR_PROPERTIES(64, group_core_masks),
    QUOR_PROPERTY(80, extended_texture_features),
    QUOR_PROPERTY(81, raw_extended_texture_features),
    QUOR_PROPERTY(82, execution_engine_count),
    QUOR_PROPERTY(83, raw_thread_storage_slots),
    QUOR_PROPERTY(84, thread_storage_slots),
};

#undef QUOR_PROPERTY
#undef QUOR_PROPERTIES

}  // namespace quor::gpu
