/*
 * Sets up the memory and bookkeeping that one device keeps for its GPU jobs, hands parts of it out
 * while the device lives, and takes it down again. job_state_start creates the object and runs
 * init, which makes each heap before the blocks that come from it; a failed step returns at once,
 * and job_state_stop then has term undo what was built. The ready bits carry that progress from
 * init to term. Later, slots and size classes change under one mutex, while the sample position
 * tables are written once, in init.
 */
#include "vulkan/src/resources/job_state.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cctx/context.h"
#include "cmar/event.h"
#include "cmar/executor.h"
#include "cutils/bits.h"
#include "gpu/descriptors/framebuffer.h"
#include "osu/osu.h"
#include "qbs2/qbs2.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_table.h"
#include "vulkan/src/resources/internal_program_cache.h"
#include "vulkan/src/resources/sampler_descriptor.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kHeapRegionLog2 = 12;
constexpr cmem_flags kInternalHeapFlags{MemChannel::GfxInternal, MemFlag::ReadWrite | MemFlag::SameFourGigabytes};
constexpr cmem_flags kSecondHeapFlags{MemChannel::GfxInternal, MemFlag::ReadWrite | MemFlag::CpuCached};
constexpr size_t kSlotBytes = 4096;
constexpr unsigned kSizeClassAlignmentLog2 = 12;
constexpr unsigned kScratchAlignmentLog2 = 12;
constexpr uint64_t kScratchPerThread = 64;
constexpr uint32_t kScratchBudgetCap = 32768;
constexpr unsigned kCacheShareDivisor = 2;  // Scratch may take half of the level-2 cache.
constexpr uint64_t kSizeClassCountMask = (uint64_t{1} << 28) - 1;
constexpr uint64_t kSizeClassUnit = 16;
constexpr unsigned kSamplePositionAlignmentLog2 = 6;
constexpr uint64_t kSamplePositionStride = 192;  // 132 bytes, rounded up to the alignment.
constexpr unsigned kDescriptorBlockAlignmentLog2 = 5;
constexpr uint64_t kMarkerBytes = 64;
constexpr unsigned kMarkerAlignmentLog2 = 6;
constexpr uint64_t kWordBlockBytes = 16;
constexpr unsigned kWordBlockAlignmentLog2 = 4;
constexpr unsigned kWordAlignmentLog2 = 2;
constexpr uint32_t kHalfMask = 0xFFFF;
constexpr unsigned kHalfShift = 16;
// One whole pixel in the units of the sample locations, so that subtracting from it reflects a
// coordinate about the pixel's centre: 192 becomes 64.
constexpr uint32_t kMirrorBase = 256;
// Creation flag that installs the semaphore's post as the command runtime's callback after each submission.
constexpr uint32_t kPostAfterSubmit = 1 << 5;

// The sample locations of 1, 2, 4, 8 and 16 samples, in 1/256 of a pixel: the standard ones, of which only the pattern
// of 2 is not also one of the GPU's own.
constexpr gpu::SamplePosition kTwoSamples[] = {{192, 192}, {64, 64}};
// Indexed by the base-2 logarithm of the sample count: entry 3 holds the eight-sample pattern.
constexpr std::span<const gpu::SamplePosition> kPositions[kSampleCountTables] = {
    gpu::kSingleSample, kTwoSamples, gpu::kRotated4Samples, gpu::kEightSamples, gpu::kSixteenSamples};

// init sets a bit only after its step has succeeded, and term tests it before ending that part, so
// a half-built state can be taken down.
bool has(const job_state& state, job_state_ready bit) { return state.ready & static_cast<uint8_t>(bit); }
void mark(job_state& state, job_state_ready bit) { state.ready |= static_cast<uint8_t>(bit); }

// Copies through a temporary CPU mapping; without the sync at the end the GPU might not see the
// bytes. The allocation must hold at least `size` bytes, as nothing here compares the two.
Result fill(cmem_gpu_handle& handle, const void* data, uint64_t size) {
  cmem_mapping mapping;
  TRY(cmem_gpu_map(handle, mapping));
  std::memcpy(mapping.data, data, size);
  cmem_mapping_sync_to_gpu(mapping);
  return Result::Ok;
}

// Rounds the stack of a thread up to a power-of-two multiple of the hardware unit, then divides
// the budget of a core by it to get the number of instances. A budget of 32768 with 64-byte stacks
// gives 512 instances. The lower bounds of one instance and one core keep the allocation from
// being empty when no core is reported.
Result allocate_shader_scratch(job_state& state) {
  using gpu::ThreadStorage;
  uint8_t exponent = 0;
  while ((ThreadStorage::kStackUnit << exponent) < kScratchPerThread) ++exponent;
  state.shader_scratch_record.set(ThreadStorage::kStackExponent, exponent);
  state.shader_scratch_record.set(ThreadStorage::kWorkgroupInstancesLog2, ThreadStorage::kNoWorkgroupMemory);
  const uint64_t per_thread = state.shader_scratch_record.stack_size();
  state.shader_scratch_instances = std::max<uint64_t>(state.scratch_budget / per_thread, 1);
  TRY(cmem_gpu_alloc(state.internal_heap, state.shader_scratch,
                     per_thread * std::max(state.core_count, 1u) * state.shader_scratch_instances,
                     kScratchAlignmentLog2));
  // The record can be completed only now, because the address exists once the allocation has
  // succeeded.
  state.shader_scratch_record.set(ThreadStorage::kStacks, state.shader_scratch.address);
  return Result::Ok;
}

// Writes the tables of all sample counts and variants into one allocation, the variants of a count
// side by side. sample_positions_address repeats the same index arithmetic, so a change of layout
// must be made in both.
Result build_sample_positions(job_state& state) {
  const uint64_t tables = kSampleCountTables * kSamplePositionVariants;
  TRY(cmem_gpu_alloc(state.internal_heap, state.sample_positions, tables * kSamplePositionStride,
                     kSamplePositionAlignmentLog2));
  cmem_mapping mapping;
  TRY(cmem_gpu_map(state.sample_positions, mapping));
  for (unsigned count = 0; count < kSampleCountTables; ++count) {
    for (unsigned variant = 0; variant < kSamplePositionVariants; ++variant) {
      const sample_position_table table = sample_position_table_of(count, variant);
      std::memcpy(mapping.data + (count * kSamplePositionVariants + variant) * kSamplePositionStride, table.data(),
                  sizeof(table));
    }
  }
  cmem_mapping_sync_to_gpu(mapping);
  return Result::Ok;
}

// Needs both heaps: the sampler records and the marker come from the internal heap, the zeroed
// word from the second one, which is CPU cached. init therefore calls it after the second heap is
// up.
Result allocate_blocks(job_state& state) {
  const device_sampler_records samplers = device_sampler_records_of();
  TRY(cmem_gpu_alloc(state.internal_heap, state.descriptor_block, sizeof(samplers), kDescriptorBlockAlignmentLog2));
  TRY(fill(state.descriptor_block, samplers.data(), sizeof(samplers)));
  TRY(cmem_gpu_alloc(state.internal_heap, state.marker_block, kMarkerBytes, kMarkerAlignmentLog2));
  std::array<uint64_t, kMarkerBytes / sizeof(uint64_t)> ones;
  ones.fill(~uint64_t{0});
  TRY(fill(state.marker_block, ones.data(), sizeof(ones)));
  TRY(cmem_gpu_alloc(state.second_heap, state.internal_word, kWordBlockBytes, kWordBlockAlignmentLog2));
  const std::array<uint8_t, kWordBlockBytes> zeros{};
  return fill(state.internal_word, zeros.data(), zeros.size());
}

}  // namespace

// Fills the two halves of the array in parallel. Within a half, records below kDeviceSamplerGroup
// filter to the nearest texel and the rest linearly; the second half repeats the first with
// normalized coordinates.
device_sampler_records device_sampler_records_of() {
  using gpu::SamplerDescriptor;
  constexpr unsigned kTexelRecords = kDeviceSamplerRecords / 2;
  device_sampler_records records;
  for (unsigned i = 0; i < kTexelRecords; ++i) {
    SamplerDescriptor sampler = default_sampler_descriptor();
    const bool linear = i >= kDeviceSamplerGroup;
    sampler.set(SamplerDescriptor::kMinifyNearest, !linear).set(SamplerDescriptor::kMagnifyNearest, !linear);
    // The first copy must be stored before the next line, where set changes `sampler` itself.
    records[i] = sampler;
    records[kTexelRecords + i] = sampler.set(SamplerDescriptor::kNormalizedCoordinates, true);
  }
  return records;
}

namespace {

// The driver's prebuilt programs go into the program cache under their numbers: they come compiled, so a device
// compiles none of them.
Result register_internal_programs(job_state& state) {
  // Without a cache there is nowhere to put the programs, so this fails and init fails with it.
  if (!state.program_cache) return Result::BadInput;
  const auto add_binary = [&](uint64_t key, std::span<const uint8_t> binary, shader_stage stage,
                              const program_record*& program) {
    // The cache takes a parsed container rather than raw bytes. A container that can't be read
    // ends the registration with its error, and the programs added before it stay in the cache.
    Qbs2Container container;
    TRY(container.read(binary));
    return state.program_cache->add_binary(key, *container.root(), stage, program);
  };
  return internal_programs_create(internal_program_table(), add_binary, state.internal_programs);
}

}  // namespace

// Adds up the argument block, then combines it with the job's own 272 bytes. Two slots take 16
// bytes of addresses and 8 of sizes rounded up to 16; with the 16-byte head that makes 48, plus
// the shape's extra bytes. Without slots the head is left out as well, and the shape's own
// alignment stands.
job_memory_estimate job_memory_estimate_of(const job_memory_estimate_shape& shape) {
  constexpr uint32_t kJobBytes = 272, kJobAlignment = 64;
  // Every argument block starts with 16 bytes of its own; a slot holds a 64-bit address, and after them, at a 16-byte
  // boundary, a 32-bit size.
  constexpr uint32_t kBlockHeadBytes = 16, kAddressBytes = 8, kSizeBytes = 4, kTableAlignment = 16;
  const uint32_t table_bytes =
      shape.argument_slots == 0
          ? 0
          : shape.argument_slots * kAddressBytes + align_up(shape.argument_slots * kSizeBytes, kTableAlignment);
  job_memory_estimate arguments{
      .gpu_bytes = shape.extra_bytes + (shape.argument_slots ? kBlockHeadBytes + table_bytes : 0),
      .gpu_alignment = std::max(shape.alignment, shape.argument_slots ? kTableAlignment : 0)};
  return arguments.combine({.gpu_bytes = kJobBytes, .gpu_alignment = kJobAlignment});
}

// Packs each location as y in the upper half and x in the lower, then applies the variant's three
// bits. Words beyond the sample count keep the pixel centre as their starting value. Both
// arguments must be in range, as they are not checked.
sample_position_table sample_position_table_of(unsigned sample_count_log2, unsigned variant) {
  sample_position_table table;
  table.fill(kPixelCentre);
  for (size_t sample = 0; sample < kPositions[sample_count_log2].size(); ++sample) {
    const gpu::SamplePosition at = kPositions[sample_count_log2][sample];
    table[sample] = uint32_t{at.y} << kHalfShift | at.x;
  }
  // The loop stops one short, so the last word keeps its value in every variant.
  for (unsigned word = 0; word + 1 < kSamplePositionWords; ++word) {
    uint32_t lower = table[word] & kHalfMask, upper = table[word] >> kHalfShift;
    // The swap comes before the mirroring, so bits 2 and 4 act on the halves as swapped. With x 96
    // and y 32, variant 3 first gives lower 32 and upper 96, then lower 224. A coordinate of 0
    // mirrors to 256, which still fits in its half.
    if (variant & 1) std::swap(lower, upper);
    if (variant & 2) lower = kMirrorBase - lower;
    if (variant & 4) upper = kMirrorBase - upper;
    table[word] = upper << kHalfShift | lower;
  }
  return table;
}

// Pure arithmetic on the base address, valid once init has built the tables; the arguments have
// the same ranges as in sample_position_table_of.
uint64_t job_state::sample_positions_address(unsigned sample_count_log2, unsigned variant) const {
  return sample_positions.address + (sample_count_log2 * kSamplePositionVariants + variant) * kSamplePositionStride;
}

// The steps depend on each other: the budget needs the core count, the scratch needs the budget
// and the internal heap, and the later blocks need the second heap. A failure returns without
// cleaning up, so the caller must run term, as job_state_start does through job_state_stop.
Result job_state::init(internal_program_cache* cache, cctx_context& device_context, uint32_t flags) {
  job_state& state = *this;
  cctx_context& context = device_context;
  format_table_once();
  state.creation_flags = flags;
  state.context = &context;
  state.program_cache = cache;
  const gpu::GpuProperties& gpu = context.gpu_properties;
  // Takes the highest core's position plus one, not the number of cores: a mask of binary 1011
  // gives 4, so gaps are counted too.
  state.core_count = static_cast<uint32_t>(std::bit_width(gpu.shader_present));
  if (state.core_count != 0) {
    // A core's share of half the level-2 cache, capped. Two slices of 512 KiB and 32 cores give
    // 16384 bytes; with 8 cores the share would be 65536 and the cap of 32768 applies. The test
    // above keeps a device without cores from dividing by zero.
    const uint64_t share = (uint64_t{gpu.l2_slice_count} << gpu.l2_size_log2) / kCacheShareDivisor / state.core_count;
    state.scratch_budget = static_cast<uint32_t>(std::min<uint64_t>(share, kScratchBudgetCap));
  }
  mark(state, job_state_ready::mutex);
  TRY(cmem_gpu_heap_init(state.internal_heap, context, kHeapRegionLog2, kInternalHeapFlags));
  mark(state, job_state_ready::internal_heap);
  TRY(allocate_shader_scratch(state));
  TRY(cmem_gpu_alloc(state.internal_heap, state.cleared_word, kWordBlockBytes, kWordBlockAlignmentLog2));
  const std::array<uint8_t, kWordBlockBytes> zeros{};
  TRY(fill(state.cleared_word, zeros.data(), zeros.size()));
  TRY(register_internal_programs(state));
  TRY(build_sample_positions(state));
  TRY(cmem_gpu_heap_init(state.second_heap, context, kHeapRegionLog2, kSecondHeapFlags));
  mark(state, job_state_ready::second_heap);
  TRY(cmem_gpu_pool_init(state.slot_pool, context, kSlotBytes, kSecondHeapFlags));
  mark(state, job_state_ready::slot_pool);
  TRY(allocate_blocks(state));
  state.slots_ready = true;
  if (flags & kPostAfterSubmit)
    cmar_set_api_callback(context, ApiClient::Vulkan, ApiHook::AfterSubmit, job_state::semaphore_post);
  // Any failure of the semaphore is reported as OutOfMemory, whatever its cause.
  if (osup_sem_init(&state.submissions, kSubmissionPermits) != 0) return Result::OutOfMemory;
  mark(state, job_state_ready::semaphore);
  for (size_t i = 0; i < kEstimatedJobShapes.size(); ++i)
    state.job_estimates[i] = job_memory_estimate_of(kEstimatedJobShapes[i]);
  return Result::Ok;
}

// Memory goes back before the pool and heaps end, since the blocks belong to them. The frees run
// on every handle, including those that a failed init never allocated, whereas the pool, the heaps
// and the semaphore are ended only if their bit is set.
void job_state::term() {
  job_state& state = *this;
  if (has(state, job_state_ready::semaphore)) osup_sem_term(&state.submissions);
  // A slot keeps a reference to the event of the last command that used it.
  for (job_slot& slot : state.slots) RefPtr<cmar_event>::adopt(static_cast<cmar_event*>(slot.object));
  // The references were dropped just above, so the stale pointers must not remain in the slots.
  state.slots = {};
  state.slots_ready = false;
  for (cmem_gpu_handle* handle : {&state.descriptor_block, &state.marker_block, &state.cleared_word,
                                  &state.internal_word, &state.sample_positions, &state.shader_scratch})
    cmem_gpu_free(*handle);
  for (cmem_gpu_handle& memory : state.size_classes) cmem_gpu_free(memory);
  if (has(state, job_state_ready::slot_pool)) cmem_gpu_pool_term(state.slot_pool);
  if (has(state, job_state_ready::second_heap)) cmem_gpu_heap_term(state.second_heap);
  if (has(state, job_state_ready::internal_heap)) cmem_gpu_heap_term(state.internal_heap);
  state.ready = 0;
}

// Allocates the classes named by the bits of `mask` that don't exist yet; bits from kSizeClasses
// up are ignored. The lock is first taken when a class is found missing and then held to the end.
// After a failure the classes already made stay, and a later call goes on from there.
Result job_state::reserve_size_classes(uint32_t mask) {
  job_state& state = *this;
  std::unique_lock<std::mutex> lock(state.mutex, std::defer_lock);
  for (unsigned size_class = 0; size_class < kSizeClasses; ++size_class) {
    if (!(mask & (1u << size_class)) || state.size_classes[size_class]) continue;
    if (!lock.owns_lock()) lock.lock();
    // Another thread may have made this class while this one waited for the lock; a second
    // allocation would overwrite its handle.
    if (state.size_classes[size_class]) continue;
    const uint64_t threads = uint64_t{state.core_count} * state.context->gpu_properties.thread_storage_slots;
    // Each class doubles the one before. With 8 cores of 1024 thread slots, class 3 has 65536
    // units of 16 bytes, which is 1 MiB.
    const uint64_t units = (threads << size_class) & kSizeClassCountMask;
    TRY(cmem_gpu_alloc(state.internal_heap, state.size_classes[size_class], units * kSizeClassUnit,
                       kSizeClassAlignmentLog2));
  }
  return Result::Ok;
}

// Searches the slots of one kind in a circle, beginning after the one taken last, so a slot just
// given back is not reused at once while others are free. The slot's object passes to the caller
// and the slot is left empty. The result is kNoJobSlot, with a null object, if the kind is unknown
// or all its slots are busy.
unsigned job_state::take_slot(void*& object, unsigned kind) {
  job_state& state = *this;
  object = nullptr;
  if (kind >= kJobSlotKinds) return kNoJobSlot;
  std::scoped_lock lock(state.mutex);
  // The slots of kind 1 follow those of kind 0 in the same array.
  const unsigned first = kind == 0 ? 0 : kJobSlotsOfKind[0];
  const unsigned count = kJobSlotsOfKind[kind];
  // Slot numbers are 1-based, so the last one taken is the search's start.
  for (unsigned step = 0; step < count; ++step) {
    // If kind 0 has 4 slots and kind 1 last took its second, the search starts at index 4 + 2 = 6.
    // Taking that slot returns 7 and records 3, since the returned number counts over both kinds
    // and the recorded one within its own.
    const unsigned index = first + (state.last_taken[kind] + step) % count;
    job_state::job_slot& slot = state.slots[index];
    if (slot.busy) continue;
    slot.busy = true;
    object = std::exchange(slot.object, nullptr);
    state.last_taken[kind] = index - first + 1;
    return index + 1;
  }
  return kNoJobSlot;
}

// Frees the slot and stores `object` for its next taker. The slot then holds that reference, which
// term releases as a cmar_event, so nothing else may be stored. A number out of range is ignored,
// and the object isn't kept.
void job_state::give_slot(unsigned slot, void* object) {
  job_state& state = *this;
  if (slot == kNoJobSlot || slot > kJobSlotCount) return;
  std::scoped_lock lock(state.mutex);
  state.slots[slot - 1] = {object, false};
}

// Returns the GPU address of four bytes from the second heap, or 0 on failure. The caller keeps
// the handle and must free it before term ends that heap.
uint64_t job_state::alloc_word(cmem_gpu_handle& handle) {
  job_state& state = *this;
  if (failed(cmem_gpu_alloc(state.second_heap, handle, sizeof(uint32_t), kWordAlignmentLog2))) return 0;
  return handle.address;
}

// Has the plain signature of a callback, so the pointer it receives must be a job_state whose
// semaphore is initialised.
void job_state::semaphore_post(void* state) { osup_sem_post(&static_cast<job_state*>(state)->submissions); }

// Sorts by the top hexadecimal digit of the product id. From 9 up the class is 0x16, or 0x17 if
// the second word is at least 0xC0000000; for 7 and 8 it is 0x10 or 0x11, by the third word. Below
// that only 6 with a second digit above 1 is known: 0x62000000 gives 0x10, 0x61000000 gives 0.
uint32_t gpu_id_class(uint32_t product_id, uint32_t second_word, uint32_t third_word) {
  constexpr uint32_t kNewFamilies = 0x8FFFFFFF;
  constexpr uint32_t kOldFamilies = 0x70000000;
  constexpr uint32_t kLateRevision = 0xBFFFFFFF;
  constexpr uint32_t kNewClass = 0x16, kClass = 0x10;
  constexpr unsigned kArchitectureShift = 28, kMajorShift = 24;
  constexpr uint32_t kNibble = 0xF;
  constexpr uint32_t kOldArchitecture = 6, kOldLeastMajor = 1;
  if (product_id > kNewFamilies) return kNewClass + (second_word > kLateRevision);
  if (product_id < kOldFamilies) {
    const bool known = (product_id >> kArchitectureShift) == kOldArchitecture &&
                       ((product_id >> kMajorShift) & kNibble) > kOldLeastMajor;
    return known ? kClass : 0;
  }
  return kClass + (third_word > kLateRevision);
}

void format_table_once() {
  // The table builds itself, once, on its first read.
  format_record_of(0);
}

// The device's context must be set before this call, as it is dereferenced here. After a failure
// the device holds no job state, because the partly built one is taken down and its pointer
// cleared.
Result job_state_start(device_backend& device) {
  device.job_state = create<job_state>(device.device_callbacks);
  if (!device.job_state) return Result::OutOfMemory;
  const Result result = device.job_state->init(device.program_cache, *device.context, kDeviceCreationFlags);
  if (failed(result)) job_state_stop(device);
  return result;
}

// Does nothing if there is no job state, so it can follow a failed start or an earlier stop.
void job_state_stop(device_backend& device) {
  if (!device.job_state) return;
  device.job_state->term();
  destroy(device.device_callbacks, device.job_state);
  device.job_state = nullptr;
}

}  // namespace quor::vulkan
