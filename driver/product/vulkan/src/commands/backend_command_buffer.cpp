/*
 * Turns recorded commands into a linked list of job batches, and puts those jobs back in their
 * recorded form when they run again. `backend_record` picks the handler by the command's type:
 * state commands change `draw_state`, the others go to functions that add work to the back-end.
 * `backend_end` then syncs the held slot jobs and builds the restore list. For a submission,
 * `prepare_submission` restores the jobs from that list unless it is the first, and the
 * `ask_for_...` methods may fetch the same lines ahead. Secondaries executed outside a render pass
 * are spliced in: their batch records are copied, their jobs are shared.
 */
#include "vulkan/src/commands/backend_command_buffer.h"

#include <algorithm>
#include <functional>
#include <new>
#include <type_traits>
#include <variant>

#include "cutils/prefetch.h"
#include "vulkan/src/result.h"

#include "vulkan/src/commands/barrier.h"
#include "vulkan/src/commands/blit_command.h"
#include "vulkan/src/commands/buffer_transfer_command.h"
#include "vulkan/src/commands/capture_jobs.h"
#include "vulkan/src/commands/clear_attachments_command.h"
#include "vulkan/src/commands/clear_image_command.h"
#include "vulkan/src/commands/dispatch_command.h"
#include "vulkan/src/commands/draw_command.h"
#include "vulkan/src/commands/image_copy_command.h"
#include "vulkan/src/commands/pass_layout_exit.h"
#include "vulkan/src/commands/query_commands.h"
#include "vulkan/src/commands/resolve_command.h"
#include "vulkan/src/resources/device_backend.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;

constexpr uint64_t kJobHeaderBytes = sizeof(JobHeader);

// Folds with `||`, so an empty list of types gives false.
template <typename T, typename... Types>
constexpr bool is_one_of = (std::is_same_v<T, Types> || ...);

// Syncs from the header's first byte on. A job whose prefix names no chunk is left alone.
void make_visible(gpu::JobHeader& job, uint64_t bytes) {
  if (const gpu_chunk_handle chunk = prefix_of(job).chunk) cmem_gpu_chunk_sync_to_gpu(*chunk, &job, bytes);
}

// The index of the kind in `kSlotJobKinds`: 0 gives 0, 1 gives 1, 5 gives 2. Any other kind gives
// 3, one past the end of `slots`, so callers may pass only the listed kinds.
unsigned slot_of(uint8_t kind) {
  return static_cast<unsigned>(std::find(kSlotJobKinds.begin(), kSlotJobKinds.end(), kind) - kSlotJobKinds.begin());
}

// Bytes of one chunk that the host has changed, made visible together: a sync of the GPU memory costs a call to the
// kernel whatever its length, and the jobs of a command buffer lie close together.
class visible_range {
 public:
  visible_range() = default;
  // A copy would sync the same bytes again from its own destructor.
  visible_range(const visible_range&) = delete;
  // The last chunk's range has no later `add` to flush it, so it is synced here. The host's writes
  // must be finished before the object goes out of scope.
  ~visible_range() { sync(); }

  // Widens the pending range to cover the new bytes, including any gap between them. Bytes 0 to 64
  // and then 128 to 192 of one chunk cost one sync of 192 bytes. Only neighbouring calls merge:
  // chunks A, B, A cost three syncs. A null chunk is ignored and leaves the pending range as it
  // was.
  void add(gpu_chunk_handle chunk, const void* start, uint64_t bytes) {
    if (!chunk) return;
    const auto* first = static_cast<const uint8_t*>(start);
    if (chunk != chunk_) {
      // The pending pointers belong to the old chunk, so they are flushed before being
      // overwritten.
      sync();
      chunk_ = chunk;
      first_ = first;
      end_ = first + bytes;
      return;
    }
    first_ = std::min(first_, first);
    end_ = std::max(end_, first + bytes);
  }

 private:
  void sync() {
    if (chunk_) cmem_gpu_chunk_sync_to_gpu(*chunk_, first_, uint64_t(end_ - first_));
    // Marks the range as flushed, so that the next `add` starts a new one.
    chunk_ = nullptr;
  }

  gpu_chunk_handle chunk_ = nullptr;
  const uint8_t* first_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// What the GPU writes into a header, cleared, and the type that a patching program may have rewritten, restored.
void restore_job(const restored_job& job) {
  // Writes these four fields only. The link to the next job stays, so the chain needs no
  // rebuilding.
  job.header->set(JobHeader::kExceptionStatus, 0)
      .set(JobHeader::kFirstIncompleteTask, 0)
      .set(JobHeader::kFaultAddress, 0)
      .set(JobHeader::kType, job.type);
}

// How many listed jobs ahead of the one it restores the restore asks for: the lines of a command buffer's headers
// arrive together, and a long list does not ask for more than the cache keeps.
constexpr size_t kRestoreLookahead = 16;

// The listed jobs that a submission asks for ahead of the restore.
std::span<const restored_job> restored_ahead(const restore_list& list) {
  // `first` requires a count within the span, hence the minimum: a list of 5 jobs gives 5, one of
  // 40 gives 16.
  return list.jobs.first(std::min(list.jobs.size(), kRestoreLookahead));
}

// The commands that only change the recording state.
template <typename Desc>
constexpr bool kSetsState =
    is_one_of<Desc, bind_pipeline_desc, bind_vertex_buffers_desc, bind_index_buffer_desc, viewport_desc, scissor_desc,
              depth_bias_desc, blend_constants_desc, stencil_desc, bind_descriptor_set_desc, push_constants_desc>;
// Read in two places that must agree: `backend_records` answers from it, and the last branch of
// `backend_record` asserts against it. A type added here without a branch there does not compile.
template <typename Desc>
constexpr bool kRecords =
    kSetsState<Desc> ||
    is_one_of<Desc, execute_commands_desc, set_event_desc, wait_desc, render_pass_desc, next_subpass_desc,
              end_render_pass_desc, draw_desc, dispatch_desc, barrier_desc, write_timestamp_desc, reset_query_pool_desc,
              query_desc, fill_buffer_desc, copy_buffer_desc, update_buffer_desc, copy_query_results_desc,
              copy_buffer_image_desc, copy_image_desc, blit_image_desc, clear_image_desc, clear_attachments_desc,
              transform_feedback_desc>;

bool continues_render_pass(const backend_command& command) {
  return std::visit(
      [](const auto& desc) {
        using Desc = std::decay_t<decltype(desc)>;
        // Barriers, queries, dispatches and nested `execute_commands` are among those that give
        // false.
        return kSetsState<Desc> || is_one_of<Desc, draw_desc, clear_attachments_desc, transform_feedback_desc>;
      },
      command);
}

// The batch's tail ends the walk, whatever its own link holds.
JobHeader* next_of(const job_batch& batch, JobHeader& job) {
  return &job == batch.tail ? nullptr : reinterpret_cast<JobHeader*>(job.get(JobHeader::kNext));
}

// The jobs of every batch's chain, in link order.
template <typename Visit>
void for_each_job(const backend_command_list& list, Visit visit) {
  for (const job_batch* batch = list.first; batch; batch = batch->next) {
    // The link is read after `visit` returns, so a visitor must leave it intact. A batch without a
    // head contributes nothing, and a job that two batches reach is visited twice.
    for (JobHeader* job = batch->head; job; job = next_of(*batch, *job)) visit(*job);
  }
}

// Raw storage from the command memory: no constructor runs, so callers assign an element before
// reading it. It is not freed singly. Callers take null for out of memory.
template <typename T>
T* host_array(command_memory& memory, size_t count) {
  return static_cast<T*>(command_memory_alloc_host_direct(memory, count * sizeof(T)));
}

// The runs of jobs of one chunk, each a range from the first header to the end of the last.
template <typename Visit>
void for_each_run(std::span<const restored_job> jobs, Visit visit) {
  // Expects the jobs in address order. Otherwise one chunk could give several runs, and the end of
  // a run could lie before its start. Headers at 0x1000 and 0x1080 in one chunk and at 0x9000 in
  // another give two runs: 0x80 bytes plus one header, then one header.
  for (size_t first = 0, last = 0; first < jobs.size(); first = last) {
    const gpu_chunk_handle chunk = prefix_of(*jobs[first].header).chunk;
    for (last = first + 1; last < jobs.size() && prefix_of(*jobs[last].header).chunk == chunk;) ++last;
    // The run is skipped as a whole, since `last` already stands behind it.
    if (!chunk) continue;
    const auto* start = reinterpret_cast<const uint8_t*>(jobs[first].header);
    const auto* end = reinterpret_cast<const uint8_t*>(jobs[last - 1].header) + kJobHeaderBytes;
    visit(restored_range{chunk, start, uint64_t(end - start)});
  }
}

}  // namespace

void backend_command_list::append_batch(job_batch& batch) {
  // Both links are overwritten, so a record copied from another list may come in with its old
  // ones.
  batch.previous = last;
  batch.next = nullptr;
  (last ? last->next : first) = &batch;
  last = &batch;
  current = &batch;
  ++batch_count;
}

void backend_command_list::append_node(result_node& node, uint8_t flags) {
  node.next = nullptr;
  (last_node ? last_node->next : first_node) = &node;
  last_node = &node;
  // Flags only accumulate; `reset` is what clears them.
  node_flags |= flags;
}

// The job coming in is not synced here: the host may go on changing it until another takes its
// place or `release_slots` runs. The one going out is synced now, because the list keeps no other
// note that it is pending. A null job just empties the slot.
void backend_command_list::set_slot(uint8_t kind, gpu::JobHeader* job) {
  gpu::JobHeader*& slot = slots[slot_of(kind)];
  if (slot) make_visible(*slot, kJobHeaderBytes);
  slot = job;
}

void backend_command_list::release_slots() {
  for (gpu::JobHeader*& job : slots) {
    if (job) make_visible(*job, kJobHeaderBytes);
    // The loop variable is a reference, so this empties the slot itself and a second call syncs
    // nothing.
    job = nullptr;
  }
}

// Also clears `executed`, so the first submission of the next recording restores nothing. Jobs
// still held in slots are dropped without a sync.
void backend_command_list::reset() { *this = backend_command_list{}; }

// Walks the chains twice, to count the jobs and then to fill an array of that size, then sorts by
// address, drops duplicates and derives the ranges the same way. `restored` is emptied first and
// set last, so a failure leaves it empty instead of half built.
Result backend_command_list::list_restored_jobs(command_memory& memory) {
  restored = {};
  size_t count = 0;
  for_each_job(*this, [&](JobHeader&) { ++count; });
  if (count == 0) return Result::Ok;
  auto* jobs = host_array<restored_job>(memory, count);
  if (!jobs) return Result::OutOfMemory;
  size_t listed = 0;
  // The type comes from the prefix and not from the header, whose type field a patching program
  // may have rewritten if the job has run before.
  for_each_job(*this, [&](JobHeader& job) { jobs[listed++] = {&job, static_cast<gpu::JobType>(prefix_of(job).type)}; });
  const std::span<restored_job> listing(jobs, count);
  const auto by_address = [](const restored_job& job) { return job.header; };
  // `std::less<>` gives a total order even for pointers into separate allocations, which the
  // built-in `<` does not promise.
  std::ranges::sort(listing, std::less<>(), by_address);
  // A job that two batches reach is restored once.
  count -= std::ranges::unique(listing, std::equal_to<>(), by_address).size();
  // `unique` returns the leftover tail. A secondary of 3 jobs executed twice lists 6 entries, the
  // tail holds 3, and 3 remain; the array's other entries stay allocated but are not read.
  const std::span<const restored_job> sorted(jobs, count);
  size_t range_count = 0;
  for_each_run(sorted, [&](const restored_range&) { ++range_count; });
  auto* ranges = host_array<restored_range>(memory, range_count);
  // When no job has a chunk there are no ranges, and a null array is then not a failure.
  if (range_count && !ranges) return Result::OutOfMemory;
  size_t placed = 0;
  for_each_run(sorted, [&](const restored_range& range) { ranges[placed++] = range; });
  restored = {.jobs = std::span(jobs, count), .ranges = std::span(ranges, range_count)};
  return Result::Ok;
}

// Works from `restored` alone, so `list_restored_jobs` must have run since the last change to the
// chains. It does not look at `executed`; callers decide whether a restore is due.
void backend_command_list::restore_jobs() {
  const std::span<const restored_job> jobs = restored.jobs;
  // Job 0 asks for job 16, job 1 for job 17, and so on; with 20 jobs, the requests stop after job
  // 3. Jobs 0 to 15 are those that `ask_for_headers` covers.
  for (size_t index = 0; index < jobs.size(); ++index) {
    // The GPU wrote each header last: the misses of the headers ahead overlap with this one's restore.
    if (index + kRestoreLookahead < jobs.size()) ask_for(*jobs[index + kRestoreLookahead].header, LineUse::Write);
    restore_job(jobs[index]);
  }
  // Declared after the header loop because an `add` may sync at once, and the headers must hold
  // their restored values by then. The last range goes out when this object is destroyed, after
  // the result words are filled.
  visible_range changed;
  for (const restored_range& range : restored.ranges) changed.add(range.chunk, range.start, range.bytes);
  for (result_node* node = first_node; node; node = node->next) {
    std::fill_n(node->results, node->result_count, kUnwrittenResult);
    changed.add(node->chunk, node->results, node->result_count * sizeof(uint32_t));
  }
}

void backend_command_list::prepare_submission() {
  // Before the first run the jobs are still as recorded, so there is nothing to put back.
  if (executed) restore_jobs();
  executed = true;
}

void backend_command_list::ask_for_submitted_lines() const {
  ask_for_records();
  ask_for_headers();
}

void backend_command_list::ask_for_records() const {
  if (first) ask_for(*first, LineUse::Read);
  // With one batch this avoids asking twice. With none, both pointers are null and neither is
  // followed.
  if (last != first) ask_for(*last, LineUse::Read);
  if (!executed) return;
  const std::span<const restored_job> ahead = restored_ahead(restored);
  // Only the list's own entries, not the headers they point to: reading those pointers now would
  // wait for the entries to arrive.
  ask_for_lines(ahead.data(), ahead.size_bytes(), LineUse::Read);
}

void backend_command_list::ask_for_headers() const {
  // The first and the last batch have been asked for: the links of those between them arrive one after another.
  for (const job_batch* batch = first ? first->next : nullptr; batch && batch != last; batch = batch->next)
    ask_for(*batch, LineUse::Read);
  if (!executed) return;
  for (const restored_job& job : restored_ahead(restored)) ask_for(*job.header, LineUse::Write);
}

command_memory_request backend_command_list::splice_request(const backend_command_list& other) {
  // The list keeps no count of its nodes, so they are counted here.
  uint32_t nodes = 0;
  for (const result_node* node = other.first_node; node; node = node->next) ++nodes;
  // Must match what `splice` places: 2 batches and 3 nodes take 2 `job_batch` and 3 `result_node`
  // records. The jobs themselves are not copied and take no room.
  return {.host_bytes = uint32_t(other.batch_count * sizeof(job_batch) + nodes * sizeof(result_node)),
          .host_alignment = alignof(job_batch)};
}

void backend_command_list::splice(const backend_command_list& other, command_allocation& allocation) {
  for (const job_batch* batch = other.first; batch; batch = batch->next) {
    // The copy keeps the head and tail pointers, so both lists reach the same jobs. `append_batch`
    // relinks the copy only, and the loop goes on through the original's links.
    auto* copy = new (allocation.host) job_batch(*batch);
    allocation.host += sizeof(job_batch);
    append_batch(*copy);
  }
  for (const result_node* node = other.first_node; node; node = node->next) {
    auto* copy = new (allocation.host) result_node(*node);
    allocation.host += sizeof(result_node);
    // Passes no flags, because the other list's combined flags are merged once below.
    append_node(*copy, 0);
  }
  node_flags |= other.node_flags;
  // Must come after the appends, as `append_batch` makes its batch current. Left set, it would let
  // further jobs be linked to a chain that the other list still uses.
  current = nullptr;
}

// Returns null when the host allocation fails. The new back-end has no command memory until
// `backend_attach_memory` gives it some, and recording steps that need it report out of memory
// until then.
command_buffer_backend* backend_create(device_backend& device, const allocation_callbacks& callbacks,
                                       bool is_protected) {
  command_buffer_backend* backend = create<command_buffer_backend>(callbacks);
  if (!backend) return nullptr;
  backend->device = &device;
  backend->callbacks = callbacks;
  backend->is_protected = is_protected;
  backend->fragment_jobs.init(device.job_state, is_protected);
  return backend;
}

void command_buffer_release(command_buffer_backend& backend) {
  if (backend.owns_memory && backend.memory) {
    // The list points into the memory about to be freed, so it is emptied first. Memory that is
    // only lent is left to its lender.
    backend.list.reset();
    free_command_memory(*backend.memory);
  }
  // Copied out because `destroy` frees the record that holds them.
  const allocation_callbacks callbacks = backend.callbacks;
  blend_constants_release(backend.blend_constants, callbacks);
  destroy(callbacks, &backend);
}

// The device, the callbacks and the attached memory with its ownership stay, so the same back-end
// can record again.
void backend_reset(command_buffer_backend& backend, bool) {
  backend.list.reset();
  backend.state.reset();
  backend.current_subpass = nullptr;
  backend.pass = {};
  backend.draw_lists.reset();
  backend.fragment_jobs.reset();
  blend_constants_release(backend.blend_constants, backend.callbacks);
  backend.last_parameters = nullptr;
  backend.continuation = {};
}

Result backend_end(command_buffer_backend& backend) {
  // Recording is over, so no later job will push the held ones out of their slots.
  backend.list.release_slots();
  return backend.memory ? backend.list.list_restored_jobs(*backend.memory) : Result::Ok;
}

// Stops at the first secondary that fails; those before it stay recorded.
Result execute_commands(command_buffer_backend& backend, const execute_commands_desc& desc) {
  if (backend.current_subpass) {
    for (command_buffer_backend* secondary : desc.secondaries.span()) TRY(execute_in_render_pass(backend, *secondary));
    return Result::Ok;
  }
  if (backend.pass.draws_nothing) {
    for (const command_buffer_backend* secondary : desc.secondaries.span())
      TRY(execute_in_empty_pass(backend, *secondary));
    return Result::Ok;
  }
  if (!backend.memory) return Result::OutOfMemory;
  for (command_buffer_backend* secondary : desc.secondaries.span()) {
    command_allocation allocation{.memory = backend.memory};
    Result result = command_memory_allocate(allocation, backend_command_list::splice_request(secondary->list));
    if (result == Result::Ok) {
      // The primary's own first submission skips the restore, yet the secondary may already have
      // run through another primary, which does not set `executed` on the secondary's list. Its
      // shared jobs and result words are therefore put back here. This relies on the list that
      // `backend_end` made for the secondary.
      secondary->list.restore_jobs();
      backend.list.splice(secondary->list, allocation);
    }
    // Comes before the `TRY`, so the allocation is closed on failure too.
    command_memory_commit_allocation(allocation);
    TRY(result);
  }
  return Result::Ok;
}

Result backend_record(command_buffer_backend& backend, const backend_command& command) {
  draw_state& state = backend.state;
  // A secondary inside a render pass records state, draws, clears and captures, which the primary links to its views.
  if (backend.continuation.active && !continues_render_pass(command)) {
    report_not_built(
        "commands other than draws, clears and captures in a secondary command buffer inside a render pass");
    // Refused before the visit, so neither the state nor the list has changed.
    return Result::BadInput;
  }
  // `if constexpr` compiles only the branch of the command's own type, which lets the handlers
  // take different descriptor types. State setters that return nothing fall through to the `Ok` at
  // the end.
  return std::visit(
      [&](const auto& desc) -> Result {
        using Desc = std::decay_t<decltype(desc)>;
        if constexpr (std::is_same_v<Desc, bind_pipeline_desc>) {
          state.bind_pipeline(desc);
        } else if constexpr (std::is_same_v<Desc, bind_vertex_buffers_desc>) {
          state.bind_vertex_buffers(desc);
        } else if constexpr (std::is_same_v<Desc, bind_index_buffer_desc>) {
          state.bind_index_buffer(desc);
        } else if constexpr (std::is_same_v<Desc, viewport_desc>) {
          state.set_viewport(desc);
        } else if constexpr (std::is_same_v<Desc, scissor_desc>) {
          state.set_scissor(desc);
        } else if constexpr (std::is_same_v<Desc, depth_bias_desc>) {
          state.set_depth_bias(desc);
        } else if constexpr (std::is_same_v<Desc, blend_constants_desc>) {
          state.set_blend_constants(desc);
        } else if constexpr (std::is_same_v<Desc, stencil_desc>) {
          state.set_stencil(desc);
        } else if constexpr (std::is_same_v<Desc, bind_descriptor_set_desc>) {
          // Unlike the plain setters, this one is handed the command memory and can fail, as can
          // the push constants below.
          if (!backend.memory) return Result::OutOfMemory;
          return state.bind_descriptor_sets(*backend.memory, desc);
        } else if constexpr (std::is_same_v<Desc, execute_commands_desc>) {
          return execute_commands(backend, desc);
        } else if constexpr (std::is_same_v<Desc, set_event_desc>) {
          return set_event(backend, desc);
        } else if constexpr (std::is_same_v<Desc, wait_desc>) {
          return wait_events(backend, desc);
        } else if constexpr (std::is_same_v<Desc, render_pass_desc>) {
          return begin_render_pass(backend, desc);
        } else if constexpr (std::is_same_v<Desc, next_subpass_desc>) {
          return next_subpass(backend, desc);
        } else if constexpr (std::is_same_v<Desc, end_render_pass_desc>) {
          return end_render_pass_leaving_layouts(backend);
        } else if constexpr (std::is_same_v<Desc, draw_desc>) {
          return command_buffer_draw(backend, desc);
        } else if constexpr (std::is_same_v<Desc, dispatch_desc>) {
          return command_buffer_dispatch(backend, desc);
        } else if constexpr (std::is_same_v<Desc, fill_buffer_desc>) {
          return command_buffer_fill_buffer(backend, desc);
        } else if constexpr (std::is_same_v<Desc, copy_buffer_desc>) {
          return command_buffer_copy_buffer(backend, desc);
        } else if constexpr (std::is_same_v<Desc, copy_buffer_image_desc>) {
          return desc.to_image ? command_buffer_copy_buffer_to_image(backend, desc)
                               : command_buffer_copy_image_to_buffer(backend, desc);
        } else if constexpr (std::is_same_v<Desc, copy_image_desc>) {
          return command_buffer_copy_image(backend, desc);
        } else if constexpr (std::is_same_v<Desc, clear_attachments_desc>) {
          return command_buffer_clear_attachments(backend, desc);
        } else if constexpr (std::is_same_v<Desc, clear_image_desc>) {
          return command_buffer_clear_image(backend, desc);
        } else if constexpr (std::is_same_v<Desc, blit_image_desc>) {
          return desc.resolve ? command_buffer_resolve_image(backend, desc) : command_buffer_blit_image(backend, desc);
        } else if constexpr (std::is_same_v<Desc, update_buffer_desc>) {
          return command_buffer_update_buffer(backend, desc);
        } else if constexpr (std::is_same_v<Desc, barrier_desc>) {
          return pipeline_barrier(backend, desc);
        } else if constexpr (std::is_same_v<Desc, write_timestamp_desc>) {
          return write_timestamp(backend, desc);
        } else if constexpr (std::is_same_v<Desc, reset_query_pool_desc>) {
          return reset_query_pool(backend, desc);
        } else if constexpr (std::is_same_v<Desc, copy_query_results_desc>) {
          return copy_query_pool_results(backend, desc);
        } else if constexpr (std::is_same_v<Desc, query_desc>) {
          // Any step other than `begin` ends the query.
          return desc.step == query_step::begin ? begin_query(backend, desc) : end_query(backend, desc);
        } else if constexpr (std::is_same_v<Desc, transform_feedback_desc>) {
          // Comes before the begin or end is recorded, and runs for both.
          secondary_pass_keep_capture(backend, desc);
          return desc.begin ? begin_transform_feedback(backend, desc) : end_transform_feedback(backend, desc);
        } else if constexpr (std::is_same_v<Desc, push_constants_desc>) {
          if (!backend.memory) return Result::OutOfMemory;
          return state.push_constants(*backend.memory, desc);
        } else {
          // Instantiated only for types that no branch above takes, so it turns a forgotten branch
          // into a compile error.
          static_assert(!kRecords<Desc>);
          return Result::BadInput;  // backend_records refuses it.
        }
        return Result::Ok;
      },
      command);
}

// Depends on the command's type alone, not on its contents or on the back-end's state.
bool backend_records(const backend_command& command) {
  return std::visit([](const auto& desc) { return kRecords<std::decay_t<decltype(desc)>>; }, command);
}

// Frees memory that the back-end owns when another, or null, takes its place; attaching the same
// one again keeps it. The list is not touched, so what was recorded in the old memory must be
// reset beforehand.
void backend_attach_memory(command_buffer_backend& backend, command_memory* memory, bool owns) {
  if (backend.owns_memory && backend.memory && backend.memory != memory) free_command_memory(*backend.memory);
  backend.memory = memory;
  // Null memory is never owned, even when `owns` is true.
  backend.owns_memory = memory && owns;
}

}  // namespace quor::vulkan
