// GPU jobs in command memory, and the job batches that hold their chains.
//
// A job is placed 64-byte aligned in a command's GPU reservation, with a 16-byte prefix in front of it that only the
// host reads: the chunk that holds the job, so that a later writer can make its changes visible, and the job's type,
// so that a job that the GPU or a patching program changed can be put back before the next submission.
//
// A batch is one chain. Its jobs are numbered from 2 in the order they are appended: index 1 is left to the job that
// submission puts in front of the chain.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "gpu/descriptors/job.h"
#include "vulkan/src/commands/command_memory.h"

namespace quor {
struct cmar_event;
}

namespace quor::vulkan {

class query_slot;

struct job_prefix {
  gpu_chunk_handle chunk = nullptr;
  uint64_t type = 0;  // A gpu::JobType.
};
static_assert(sizeof(job_prefix) == 16);

inline constexpr uint64_t kJobPrefixBytes = sizeof(job_prefix);
// The most that placing a job can skip to reach its start.
inline constexpr uint64_t kJobPlacementSlack = gpu::kJobAlignment + kJobPrefixBytes;
// What a changed link makes visible of the job before it.
inline constexpr uint64_t kLinkedHeaderBytes = 40;

// Places a job of `size` bytes by the placement rule at the allocation's GPU pointer, which moves past it, and writes
// its prefix. The job's bytes are not cleared. The reservation must hold the job's size plus kJobPlacementSlack.
gpu::JobHeader* job_place(command_allocation& allocation, uint64_t size, gpu::JobType type);
inline job_prefix& prefix_of(gpu::JobHeader& job) {
  return *reinterpret_cast<job_prefix*>(reinterpret_cast<uint8_t*>(&job) - kJobPrefixBytes);
}
inline const job_prefix& prefix_of(const gpu::JobHeader& job) {
  return *reinterpret_cast<const job_prefix*>(reinterpret_cast<const uint8_t*>(&job) - kJobPrefixBytes);
}

// What a batch's chain is for.
enum class batch_kind : uint8_t {
  main = 1 << 0,      // Vertex and tiler jobs of a view.
  fragment = 1 << 1,  // Fragment-side jobs of a view.
  compute = 1 << 2,
  secondary = 1 << 5,  // Wraps jobs of a secondary command buffer.
  density_map = 1 << 6,
};

// What submission makes of a batch: its chain, or an operation on an event word of the host's.
enum class batch_submission : uint8_t { chain = 0, set_event = 2, reset_event = 3, wait_event = 4 };

// Memory that the kernel provides for a chain just before it runs and takes back after it: the varyings of a
// subpass's draws, and a view's tiler heap. The kernel writes its address into the request's record; the memory
// grows on a fault, up to its virtual size, and the chain faults beyond that.
enum class batch_memory : uint8_t { varyings = 0, tiler_heap = 1 };
struct batch_memory_shape {
  uint32_t virtual_pages;
  uint32_t committed_pages;  // At the start.
  uint32_t growth_pages;     // At each fault.
  uint8_t slot_kind;         // Of the job state's slots, whose numbers name the allocations.
  uint8_t bin;
};
inline constexpr batch_memory_shape kBatchMemoryShapes[] = {
    {.virtual_pages = 0xB900, .committed_pages = 1, .growth_pages = 4, .slot_kind = 0, .bin = 0},
    {.virtual_pages = 0x800, .committed_pages = 1, .growth_pages = 4, .slot_kind = 1, .bin = 2},
};
inline constexpr uint64_t kBatchMemoryPageBytes = 4096;
constexpr uint64_t batch_memory_bytes(batch_memory memory) {
  return kBatchMemoryShapes[to_underlying(memory)].virtual_pages * kBatchMemoryPageBytes;
}
struct batch_memory_request {
  uint64_t record = 0;  // GPU address of the 64-bit word that receives the memory's address.
  batch_memory memory = batch_memory::varyings;
};
inline constexpr unsigned kBatchMemoryRequests = 2;

inline constexpr uint16_t kFirstBatchIndex = 1;  // The job that submission puts in front.
// A batch takes no job past this index; the next job starts a new batch.
inline constexpr uint16_t kLastBatchIndex = gpu::JobHeader::kLastIndex - 1;
inline constexpr unsigned kBatchFrameDescriptors = 4;
inline constexpr unsigned kStageClasses = 7;

struct job_batch {
  gpu::JobHeader* head = nullptr;  // Null for an empty chain.
  gpu::JobHeader* tail = nullptr;
  bool sealed = false;            // Takes no more dispatches or barriers.
  bool estimate_unknown = false;  // A draw's vertex count is not known on the CPU.
  uint16_t last_index = kFirstBatchIndex;
  uint32_t vertex_estimate = 0;       // Vertices times instances of the chain's direct draws.
  bool first_job_dependency = false;  // Every appended job waits for job 1.
  uint8_t kind_mask = 0;              // batch_kind bits.
  stage_mask source_mask = 0;
  stage_mask destination_mask = 0;
  int32_t job_reference = 0;
  uint64_t wait_list = 0;
  int32_t wait_count = 0;
  uint32_t view_index = 0;
  std::array<uint64_t, kBatchFrameDescriptors> frame_descriptors{};
  uint8_t frame_count = 0;
  gpu_chunk_handle indirect_scratch_chunk = nullptr;  // The word that the batch's indirect patch jobs share.
  uint64_t indirect_scratch = 0;
  job_batch* previous = nullptr;
  job_batch* next = nullptr;
  std::array<stage_mask, kStageClasses> sources_of_destination{};
  bool has_work = false;
  batch_submission submission = batch_submission::chain;
  uint64_t event_address = 0;  // The event word of an event operation.
  // The queries that the chain writes: each submission makes the chain's event what a wait for them waits for.
  query_slot** query_slots = nullptr;
  uint32_t query_slot_count = 0;
  std::array<batch_memory_request, kBatchMemoryRequests> memory_requests{};
  uint8_t memory_request_count = 0;
  bool frees_memory = false;  // The memory that earlier batches asked for is freed once this one has run.

  // Asks for memory for the chain; false when the batch has asked for all it may.
  bool request_memory(batch_memory memory, uint64_t record) {
    if (memory_request_count == kBatchMemoryRequests) return false;
    memory_requests[memory_request_count++] = {record, memory};
    return true;
  }

  bool has_room_for(uint32_t jobs) const { return last_index + jobs <= kLastBatchIndex; }
};

// A zero batch of the kind, in the allocation's host bytes, which move past it; a batch of the fragment kind waits
// for job 1. The host reservation must hold sizeof(job_batch) at alignof(job_batch).
job_batch* job_batch_create(command_allocation& allocation, batch_kind kind);

// Links a chain of jobs, numbered already, behind the batch's tail, whose chunk is made visible when the chain's
// head lies in another.
void job_batch_link(job_batch& batch, gpu::JobHeader& head, gpu::JobHeader& tail);

// Links the job at the tail of the chain and numbers it: it waits for job 1 when the batch asks for that, and then for
// the job before it when `depend_on_previous`. A tail in another chunk is made visible at once: that chunk may have
// been made visible already. The job's new index.
uint16_t job_batch_append(job_batch& batch, gpu::JobHeader& job, bool depend_on_previous);

// Adds a node of the batch: a query slot that its chain writes, whose room the caller reserved with the batch.
inline void job_batch_add_node(job_batch& batch, query_slot& slot) {
  batch.query_slots[batch.query_slot_count++] = &slot;
}
// Marks each query slot that the chain writes pending on `event`, the event of the chain's submission.
void job_batch_mark_queries(const job_batch& batch, cmar_event* event);

// The number of jobs in the batch's chain.
uint32_t job_chain_length(const job_batch& chain);

// Numbers the chain's jobs last_index + 1, last_index + 2, ... in link order, so that a chain recorded on its own
// can run behind jobs that took its numbers: each dependency is pointed at the new number of the job that it named,
// the latest job of that number before it in the chain. A dependency on job 1, the one that submission puts in front,
// stays; one on a job before the chain is dropped, for the chain's head waits for every job before it. `old_indices`
// has room for the chain's jobs. The last number given.
uint16_t job_chain_renumber(const job_batch& chain, uint16_t last_index, std::span<uint16_t> old_indices);

}  // namespace quor::vulkan
