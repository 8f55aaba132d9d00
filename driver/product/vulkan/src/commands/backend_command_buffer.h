// The back-end of a command buffer: what it records, as a list of job batches that submission turns into GPU work, and
// where it records, the command memory that its pool lends it or that it owns.
//
// The record lives from vkAllocateCommandBuffers to vkFreeCommandBuffers, or, for the private copy of a
// simultaneous-use command buffer, for one submission. Recording is single-threaded: Vulkan's external synchronisation
// keeps a command buffer and its pool on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "vulkan/src/commands/backend.h"
#include "vulkan/src/commands/blend_constants.h"
#include "vulkan/src/commands/copy_context.h"
#include "vulkan/src/commands/draw_job_lists.h"
#include "vulkan/src/commands/fragment_job_state.h"
#include "vulkan/src/commands/job_batch.h"
#include "vulkan/src/commands/recording_state.h"
#include "vulkan/src/commands/secondary_pass.h"
#include "vulkan/src/commands/subpass.h"

namespace quor::vulkan {

// A record that a recording step leaves for submission to reset: words that the GPU writes and that must read as
// "not written" before each run.
struct result_node {
  result_node* next = nullptr;
  uint32_t* results = nullptr;  // GPU memory.
  uint32_t result_count = 0;
  gpu_chunk_handle chunk = nullptr;
};

inline constexpr uint32_t kUnwrittenResult = 0xffffffff;

// A job header that a submission after the first puts back as it was recorded.
struct restored_job {
  gpu::JobHeader* header = nullptr;
  gpu::JobType type = gpu::JobType::Empty;  // As recorded.
};

// Bytes of one chunk that the restore changes, made visible to the GPU in one call.
struct restored_range {
  gpu_chunk_handle chunk = nullptr;
  const void* start = nullptr;
  uint64_t bytes = 0;
};

// What the restore writes, listed once recording has ended, in host memory: the restore then neither follows the
// chains through the jobs, which the GPU wrote last, nor reads their prefixes, and the lines of a command buffer's
// headers can be asked for all at once. The jobs lie in address order, so each chunk's headers form one range.
struct restore_list {
  std::span<restored_job> jobs;
  std::span<restored_range> ranges;
};

// The job-slot kinds of which a command buffer holds one job at a time, until a later job of the kind takes its place.
inline constexpr std::array<uint8_t, 3> kSlotJobKinds = {0, 1, 5};

// The job batches of one command buffer, in submission order, and the records that its submissions reset.
struct backend_command_list {
  job_batch* first = nullptr;
  job_batch* last = nullptr;
  uint32_t batch_count = 0;
  job_batch* current = nullptr;  // Further jobs go here; null when the next command starts a batch.
  result_node* first_node = nullptr;
  result_node* last_node = nullptr;
  uint8_t node_flags = 0;  // Of every node appended.
  std::array<gpu::JobHeader*, kSlotJobKinds.size()> slots{};
  bool executed = false;  // Submitted at least once.
  restore_list restored;  // Made by `list_restored_jobs`.

  // Links the batch at the end and makes it current.
  void append_batch(job_batch& batch);
  void append_node(result_node& node, uint8_t flags);
  // Keeps the job of the kind (one of kSlotJobKinds), and makes the one that it replaces visible to the GPU.
  void set_slot(uint8_t kind, gpu::JobHeader* job);
  // Makes every held job visible to the GPU and forgets them.
  void release_slots();
  // Forgets everything: the memory goes with the command memory's reset.
  void reset();
  // Lists the jobs of every batch's chain for `restore_jobs`, in host memory of the command memory, once no job is
  // linked any more: at the end of recording. Out of memory when the memory has no room for the list.
  Result list_restored_jobs(command_memory& memory);
  // Puts every listed job back as it was recorded, for a submission after the first: what the GPU wrote into the
  // headers is cleared, the types that patching programs rewrote are restored, and every result node reads unwritten.
  void restore_jobs();
  // What submission calls before it hands the batches to the GPU.
  void prepare_submission();
  // Asks ahead for the lines that `prepare_submission` and the submission of the batches read first: the batch
  // records and, where the jobs are to be restored, the list and every header that it names, which the GPU wrote
  // last.
  void ask_for_submitted_lines() const;
  // The same in two steps, for a submission that asks some command buffers ahead: the headers are named by the list,
  // and asking for them before the list has arrived waits for it. `ask_for_records` asks for the first and the last
  // batch record and the list, which this record names; `ask_for_headers`, once those have arrived, for the batch
  // records between them and for the listed headers.
  void ask_for_records() const;
  void ask_for_headers() const;
  // The host bytes that `splice` takes for another list.
  static command_memory_request splice_request(const backend_command_list& other);
  // Appends copies of the other list's batches and result nodes, from the allocation's host bytes, which run the
  // same jobs in place. The other list stays as it was: it may be spliced into other lists, and submitted alone.
  // The next job starts a new batch, since the last one's chain is the other list's.
  void splice(const backend_command_list& other, command_allocation& allocation);
};

struct draw_parameters_record;

struct command_buffer_backend {
  device_backend* device = nullptr;
  allocation_callbacks callbacks;
  const subpass_record* current_subpass = nullptr;  // Null outside a render pass.
  command_memory* memory = nullptr;
  bool owns_memory = false;  // The private copy of a simultaneous-use command buffer owns its memory.
  bool is_protected = false;
  backend_command_list list;
  draw_state state;
  pass_instance pass;                // Of the render pass instance being recorded.
  draw_job_lists draw_lists;         // Of the current subpass.
  fragment_job_state fragment_jobs;  // Of the current hardware pass; set up for the device with the back-end.
  secondary_pass continuation;       // Of a secondary that continues a render pass.
  copy_contexts copies;
  blend_constant_cache blend_constants;                     // Of the draws' last pipeline and constants.
  const draw_parameters_record* last_parameters = nullptr;  // Of the last direct draw.
  // Of a private copy that a queue keeps until it is idle.
  command_buffer_backend* next_retired = nullptr;
};

// The operations of the back-end command buffer.
command_buffer_backend* backend_create(device_backend& device, const allocation_callbacks& callbacks,
                                       bool is_protected);
// Releases the memory that the back-end owns, and frees it.
void command_buffer_release(command_buffer_backend& backend);
// Forgets what was recorded; the caller resets or gives back the command memory.
void backend_reset(command_buffer_backend& backend, bool release);
// Makes the held jobs visible; the caller then finishes the command memory.
Result backend_end(command_buffer_backend& backend);
// Runs the secondary command buffers' jobs, in order: outside a render pass, or inside the current subpass, or, in a
// render pass that draws nothing, only their captures.
Result execute_commands(command_buffer_backend& backend, const execute_commands_desc& desc);
// Records a set or reset of an event: a batch of its own, behind the work of the stages that the command names.
Result set_event(command_buffer_backend& backend, const set_event_desc& desc);
// Records a wait for events: a batch for each, the last of which later work of the destination classes waits for;
// inside a render pass they go in front of the pass's work that waits. Layers that the image barriers change are
// cleared behind the waits.
Result wait_events(command_buffer_backend& backend, const wait_desc& desc);
// Records a command that backend_records takes.
Result backend_record(command_buffer_backend& backend, const backend_command& command);
bool backend_records(const backend_command& command);
void backend_attach_memory(command_buffer_backend& backend, command_memory* memory, bool owns);

}  // namespace quor::vulkan
