// The device's job state: the GPU-side resources that every queue and command buffer of a device shares. Internal
// heaps for job data, the shader scratch of the driver's own programs, the thread-storage memory of each size class,
// the sample-position tables, a pool of job slots, the counting semaphore that bounds the submissions being built at
// once, and the driver's built-in internal programs by number.
#pragma once

#include <semaphore.h>

#include <array>
#include <cstdint>
#include <mutex>

#include "cmem/gpu_heap.h"
#include "cmem/gpu_pool.h"
#include "cutils/result.h"
#include "gpu/descriptors/draw.h"
#include "gpu/descriptors/texture.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/resources/internal_programs.h"

namespace quor::vulkan {

struct device_backend;
struct internal_program_cache;
struct program_record;

// What set-up made, so that teardown undoes exactly that.
enum class job_state_ready : uint8_t {
  internal_heap = 1 << 0,
  second_heap = 1 << 1,
  slot_pool = 1 << 2,
  semaphore = 1 << 3,
  mutex = 1 << 4,
};

// Sample positions, in 1/256 of a pixel: the first coordinate in the lower half of each word, the second in the
// upper; every word after the last sample, and the last word, is the pixel's centre.
inline constexpr unsigned kSamplePositionWords = 33;
inline constexpr uint32_t kPixelCentre = 0x00800080;
inline constexpr unsigned kSampleCountTables = 5;  // 1, 2, 4, 8 and 16 samples.
// Variant v: bit 0 swaps the halves, bit 1 mirrors the lower one, bit 2 the upper one.
inline constexpr unsigned kSamplePositionVariants = 8;
using sample_position_table = std::array<uint32_t, kSamplePositionWords>;
sample_position_table sample_position_table_of(unsigned sample_count_log2, unsigned variant);

// Job slots: kind 0 the first 12, kind 1 the other 32.
inline constexpr unsigned kJobSlotKinds = 2;
inline constexpr std::array<unsigned, kJobSlotKinds> kJobSlotsOfKind = {12, 32};
inline constexpr unsigned kJobSlotCount = kJobSlotsOfKind[0] + kJobSlotsOfKind[1];
inline constexpr unsigned kNoJobSlot = 0;

// The samplers that the device keeps for the driver's own programs, in four groups of eight alike: nearest filtering
// of coordinates in texels, linear filtering of them, and both again of normalised coordinates.
inline constexpr unsigned kDeviceSamplerRecords = 32;
inline constexpr unsigned kDeviceSamplerGroup = 8;
using device_sampler_records = std::array<gpu::SamplerDescriptor, kDeviceSamplerRecords>;
device_sampler_records device_sampler_records_of();

inline constexpr unsigned kSizeClasses = 32;
inline constexpr unsigned kSubmissionPermits = 6;

// The command memory of one job of an internal operation, by the shape of its job: 272 GPU bytes of compute job at a
// 64-byte boundary, and an argument block of `argument_slots` storage-buffer slots (an address and a size each) after
// `extra_bytes` of the caller's, aligned to at least `alignment`.
struct job_memory_estimate_shape {
  uint32_t argument_slots = 0;
  uint32_t extra_bytes = 0;
  uint32_t alignment = 0;
};
using job_memory_estimate = command_memory_request;
job_memory_estimate job_memory_estimate_of(const job_memory_estimate_shape& shape);

// The two operations whose memory the device estimates at start; no command runs their programs, so the device has
// none under these numbers.
inline constexpr std::array<job_memory_estimate_shape, 2> kEstimatedJobShapes = {{
    {.argument_slots = 0, .extra_bytes = 64, .alignment = 32},  // Number 80.
    {.argument_slots = 4, .extra_bytes = 84, .alignment = 64},  // Number 81.
}};

struct job_state {
  uint8_t ready = 0;  // job_state_ready bits.
  uint32_t creation_flags = 0;
  cctx_context* context = nullptr;
  internal_program_cache* program_cache = nullptr;
  uint32_t core_count = 0;      // The highest shader core present + 1.
  uint32_t scratch_budget = 0;  // Bytes of scratch that the cores' share of the level-2 cache allows a thread group.
  std::mutex mutex;             // Guards the size-class memory and the job slots.
  cmem_gpu_heap internal_heap;
  cmem_gpu_heap second_heap;
  cmem_gpu_pool slot_pool;
  gpu::ThreadStorage shader_scratch_record;  // Of the driver's own programs.
  uint64_t shader_scratch_instances = 0;
  cmem_gpu_handle shader_scratch;
  // By built-in program number (internal_program), null where the device has none.
  internal_program_array internal_programs{};
  std::array<cmem_gpu_handle, kSizeClasses> size_classes{};
  cmem_gpu_handle sample_positions;  // Every table and variant, 64-byte aligned each.
  cmem_gpu_handle descriptor_block;  // The device_sampler_records.
  cmem_gpu_handle marker_block;      // All-ones words.
  cmem_gpu_handle cleared_word;
  cmem_gpu_handle internal_word;

  struct job_slot {
    void* object = nullptr;
    bool busy = false;
  };
  std::array<job_slot, kJobSlotCount> slots{};
  std::array<uint32_t, kJobSlotKinds> last_taken{};
  bool slots_ready = false;
  sem_t submissions;
  std::array<job_memory_estimate, kEstimatedJobShapes.size()> job_estimates{};

  // The GPU address of the sample-position table of 2^sample_count_log2 samples and a variant.
  uint64_t sample_positions_address(unsigned sample_count_log2, unsigned variant) const;

  // Out of memory, or the failure of the heap, pool or allocation that failed; term undoes what was made.
  Result init(internal_program_cache* cache, cctx_context& device_context, uint32_t flags);
  void term();

  // Makes sure that each size class of `mask` has its thread-storage memory. The allocator's failure, if any.
  Result reserve_size_classes(uint32_t mask);
  // The 1-based number of a free job slot of the kind, which becomes busy, and the object that was kept in it;
  // kNoJobSlot when every slot of the kind is busy.
  unsigned take_slot(void*& object, unsigned kind);
  // Keeps `object`, a reference to a command-runtime event or null, in the slot and frees it.
  void give_slot(unsigned slot, void* object);
  // 4 bytes of GPU memory from the second heap; 0 when it ran out.
  uint64_t alloc_word(cmem_gpu_handle& handle);
  // Gives back a permit of the job state `state`: the command runtime calls it after each submission whose Vulkan
  // client resource is the job state.
  static void semaphore_post(void* state);
};

// The class of a GPU product id that selects per-family behaviour: 0x10 or 0x16, + 1 by the second or third id word.
uint32_t gpu_id_class(uint32_t product_id, uint32_t second_word, uint32_t third_word);

// Builds the process-wide format table if no device has yet.
void format_table_once();

// The device service.
Result job_state_start(device_backend& device);
void job_state_stop(device_backend& device);

}  // namespace quor::vulkan
