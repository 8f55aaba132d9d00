/*
 * Records draws of a secondary command buffer against a placeholder pass and later splices them
 * into a primary's batches. Beginning gives each view a batch and a link list; while the recording
 * is active, the hooks add the addresses of words that depend on the primary, and keep scissors
 * and captures. Ending flushes the pending draws and turns the lists into GPU tables, which alone
 * marks the recording finished. Execution refuses an unfinished one; otherwise it readies the
 * primary's views, then appends for each view a link job and the view's chain.
 */
#include "vulkan/src/commands/secondary_pass.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/capture_jobs.h"
#include "vulkan/src/commands/draw_command.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/commands/subpass_draws.h"
#include "vulkan/src/objects/framebuffer.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/result.h"
#include "vulkan/src/wsi/render_pass.h"

namespace quor::vulkan {
namespace {

using gpu::DrawDescriptor;
using gpu::JobHeader;
using gpu::JobType;

constexpr uint64_t kTableAlignment = 16;
constexpr uint64_t kViewRecordAlignment = 16;
// Used both to size the link job in render_pass_program_request and to build its arguments, so the
// reserved memory and the job agree.
constexpr unsigned kLinkArguments = 2;
// Without a framebuffer a secondary's scissors reach as far as a framebuffer may; the frame it draws into bounds
// them.
constexpr uint32_t kLargestFramebuffer = 8192;

uint64_t word_of(const void* record, uint32_t byte) { return gpu_address_of(record) + byte; }

// The descriptor field gives its position in bits, and link entries take byte addresses.
constexpr uint32_t kThreadStorageByte = DrawDescriptor::kThreadStorage.first / 8;

// The words of a stage descriptor and a tiler-side job that name the view.
void link_stage(link_list& links, const DrawDescriptor& stage) {
  links.add(word_of(&stage, kThreadStorageByte), link_value::frame_descriptor);
}
void link_tiler(link_list& links, const gpu::TilerJob& job) {
  links.add(gpu_address_of(&job.tiler_context), link_value::tiler_context);
  link_stage(links, job.draw);
}

// The views of a subpass's linked jobs: without a view mask draws draw the first layer's frame, as a primary's do.
uint32_t views_of(uint32_t view_mask) { return view_mask ? uint32_t(std::popcount(view_mask)) : 1; }

// The result may be null when the device lacks the program, so execute_in_render_pass tests it
// before use.
const program_record* program_of(const command_buffer_backend& backend, internal_program id) {
  return backend.device->job_state->internal_programs[to_underlying(id)];
}

// The secondary's link entries of each view, in tables of its GPU memory that the link jobs of the primaries that run
// it read.
Result write_tables(command_buffer_backend& backend, secondary_pass& continuation) {
  command_memory_request request{.gpu_alignment = uint32_t(kTableAlignment)};
  const auto bytes_of = [&](uint32_t view) {
    // An empty list still gets room for one entry, so that its table has an address to bind; the
    // count stored beside it stays 0. link_view_arguments applies the same floor to the bound
    // size.
    return std::max(continuation.links[view].count(), 1u) * uint32_t(sizeof(link_entry));
  };
  // Each table may need padding in front of it to reach its alignment, so the alignment is
  // requested once per view on top of the bytes.
  for (uint32_t view = 0; view < continuation.views; ++view) request.gpu_bytes += bytes_of(view) + kTableAlignment;
  command_allocation allocation{.memory = backend.memory};
  const Result result = command_memory_allocate(allocation, request);
  if (result == Result::Ok) {
    for (uint32_t view = 0; view < continuation.views; ++view) {
      auto* table = reinterpret_cast<link_entry*>(place_gpu_bytes(allocation, kTableAlignment, bytes_of(view)));
      continuation.links[view].write(table);
      continuation.tables[view] = gpu_address_of(table);
      continuation.table_counts[view] = continuation.links[view].count();
    }
    // Set only once every view's table is written, since a primary takes this flag as leave to
    // read tables and table_counts.
    continuation.finished = true;
  }
  command_memory_commit_allocation(allocation);
  return result;
}

// The first failure of the views' lists.
Result links_result(const secondary_pass& continuation) {
  for (uint32_t view = 0; view < continuation.views; ++view) TRY(continuation.links[view].result());
  return Result::Ok;
}

// Where the copy of a job for view `view` lies.
template <typename Job>
Job& view_job(JobHeader& first, uint32_t stride, uint32_t view) {
  // The stride has to be the one with which the draw laid out its copies for this kind of job.
  // View 0 is the job itself, and view 2 lies two strides behind it.
  return *reinterpret_cast<Job*>(reinterpret_cast<uint8_t*>(&first) + uint64_t{stride} * view);
}

// The link job's arguments for a view: the primary's values of the view, and the secondary's table of the view.
stage_resource_table link_view_arguments(const pass_instance& pass, command_allocation& allocation,
                                         const secondary_pass& continuation, uint32_t view) {
  // The record comes from the primary's allocation, not the secondary's, so each execution has its
  // own values while the entry table is shared by all of them.
  auto& record = place_gpu_record<link_view_record>(allocation, kViewRecordAlignment);
  record = {};
  record.values[to_underlying(link_value::tiler_context)] = pass.frames[view].view_tiler_block;
  record.values[to_underlying(link_value::frame_descriptor)] = pass.frames[view].descriptor;
  record.values[to_underlying(link_value::subpass_record)] = pass.subpass_record;
  record.entry_count = continuation.table_counts[view];
  const program_argument arguments[kLinkArguments] = {
      {gpu_address_of(&record), sizeof(record)},
      {continuation.tables[view], uint32_t(std::max(record.entry_count, 1u) * sizeof(link_entry))},
  };
  // The argument array is positional: its order has to match the binding numbers that the link
  // program reads.
  static_assert(to_underlying(link_view_binding::view) == 0 && to_underlying(link_view_binding::entries) == 1);
  return program_arguments_init(allocation, arguments);
}

// Clamps the secondary's scissor boxes to the primary's framebuffer: a box that starts outside it draws nothing.
void clamp_scissors(const secondary_pass& continuation, uint32_t width, uint32_t height) {
  // Works from scissor_copy and not from the viewport's current box, so a run in a small
  // framebuffer does not shrink the box for a later run in a larger one. The list is empty when
  // the framebuffer was known at recording.
  for (const scissor_node* node = continuation.scissors; node; node = node->next) {
    gpu::Viewport& viewport = node->record->viewport;
    const auto& [x0, y0, x1, y1] = node->record->scissor_copy;
    // Maxima are inclusive: a box of 0, 0 to 8191, 8191 in a 1920 by 1080 framebuffer becomes 0, 0
    // to 1919, 1079. A box that starts at x = 2000 would end up with its maximum below its
    // minimum, so it takes kRejectAll instead.
    const scissor_box box = x0 < width && y0 < height ? scissor_box{x0, y0, uint16_t(std::min<uint32_t>(x1, width - 1)),
                                                                    uint16_t(std::min<uint32_t>(y1, height - 1))}
                                                      : kRejectAll;
    viewport.scissor_min_x = box.x0;
    viewport.scissor_min_y = box.y0;
    viewport.scissor_max_x = box.x1;
    viewport.scissor_max_y = box.y1;
    if (node->chunk) cmem_gpu_chunk_sync_to_gpu(*node->chunk, &viewport, sizeof(viewport));
  }
}

// Puts the link job of the view into the primary's batch of the view, and the secondary's chain of the view behind it,
// numbered after the primary's jobs.
Result execute_link_view(command_buffer_backend& primary, command_allocation& allocation, const program_record& link,
                         const secondary_pass& continuation, uint32_t view) {
  job_batch& batch = *primary.pass.main_batches[view];
  const job_batch& chain = *continuation.batches[view];
  const uint32_t length = job_chain_length(chain);
  // The extra 1 is the link job. With last_index at 10 and a chain of 5 jobs, index 16 has to be
  // within the limit. The test comes before anything is appended, so a refusal leaves this view's
  // batch as it was.
  if (batch.last_index + 1u + length > kLastBatchIndex) {
    report_not_built("running a secondary command buffer whose jobs do not fit the primary's batch");
    return Result::BadInput;
  }
  // One 16-bit slot for each job of the chain, handed to the renumbering below. It is allocated
  // before the link job is appended, so that running out of memory does not leave a link job
  // without its chain. An empty chain needs no slots, and null is then accepted.
  auto* old_indices =
      static_cast<uint16_t*>(command_memory_alloc_host_direct(*primary.memory, length * sizeof(uint16_t)));
  if (length && !old_indices) return Result::OutOfMemory;
  stage_resource_table resources = link_view_arguments(primary.pass, allocation, continuation, view);
  // The link job rewrites the secondary's jobs, which follow it: the GPU must not read them ahead.
  gpu::ComputeJob& job = compute_job_build(link, allocation, {1, 1, 1}, resources, true, true);
  // Appended ahead of the renumbering, which continues from batch.last_index and so has to find
  // the link job already counted.
  job_batch_append(batch, job.header, false);

  if (chain.head) {
    // The secondary's jobs wait for everything before them: the start jobs and the link job.
    chain.head->set(JobHeader::kBarrier, true);
    // Ends the chain at its own tail before it is joined to the batch, so no earlier link out of
    // it is followed.
    chain.tail->set(JobHeader::kNext, 0);
    batch.last_index = job_chain_renumber(chain, batch.last_index, {old_indices, length});
    // The barrier and the cleared link were written by the CPU into these two headers, so they are
    // synced where they lie in a GPU chunk. In a chain of one job both are the same header.
    for (JobHeader* end : {chain.head, chain.tail}) {
      if (const gpu_chunk_handle chunk = prefix_of(*end).chunk)
        cmem_gpu_chunk_sync_to_gpu(*chunk, end, kLinkedHeaderBytes);
    }
    job_batch_link(batch, *chain.head, *chain.tail);
  }
  // The batch now also carries the secondary's vertices, and one unknown estimate makes the sum
  // unknown.
  batch.vertex_estimate += chain.vertex_estimate;
  batch.estimate_unknown |= chain.estimate_unknown;
  return Result::Ok;
}

}  // namespace

// Appends at the end, so entries keep the order in which they were added. A failed allocation
// drops the entry and leaves the count alone, but the failure stays in the list and later stops
// end_continuation from writing tables. A default-constructed list has no memory and fails the
// same way.
void link_list::add(uint64_t address, link_value value, uint16_t first_word, uint16_t words) {
  auto* added = memory_ ? static_cast<node*>(command_memory_alloc_host_direct(*memory_, sizeof(node))) : nullptr;
  if (!added) {
    failure_ = Result::OutOfMemory;
    return;
  }
  *added = {nullptr, {.address = address, .value = value, .first_word = first_word, .words = words}};
  (last_ ? last_->next : first_) = added;
  last_ = added;
  ++count_;
}

// The address can reach the program twice: through the argument table, whose slots are 8 bytes
// each, and through pieces of that table copied into push uniforms. Both have to be linked, or the
// program would read the unpatched 0 from one of them.
void link_list::add_argument(const stage_program& program, const gpu::DrawDescriptor& stage, uint64_t arguments,
                             unsigned slot, link_value value) {
  add(arguments + slot * sizeof(uint64_t), value);
  const uint64_t push_table = stage.get(DrawDescriptor::kPushUniforms);
  const uint32_t first = slot * sizeof(uint64_t), end = first + sizeof(uint64_t);
  for (const push_value_entry& piece : program.facts.push_template) {
    if (piece.source != uniform_slot::kStorageBufferAddresses) continue;
    // Keeps the part of the piece that overlaps the slot. Slot 3 covers bytes 24 to 32; a piece of
    // 8 bytes from offset 28 overlaps in 28 to 32, which is the second word of the address only.
    const uint32_t from = std::max(piece.source_offset, first), to = std::min(piece.source_offset + piece.size, end);
    if (from >= to) continue;
    // Moves by as much as the overlap starts into the piece: a piece from offset 16 with
    // destination 40 holds slot 3 at byte 48 of the push table.
    const uint32_t at = piece.destination + (from - piece.source_offset);
    // Joining the three numbers by OR tests them all at once, as a low bit set in one of them
    // survives.
    if ((from | to | at) % sizeof(uint32_t) != 0) {
      failure_ = Result::BadInput;
      continue;
    }
    // For the overlap 28 to 32 of slot 3 this lists one word, starting at word 1 of the value.
    add(push_table + at, value, uint16_t((from - first) / sizeof(uint32_t)), uint16_t((to - from) / sizeof(uint32_t)));
  }
}

void link_list::write(link_entry* table) const {
  for (const node* at = first_; at; at = at->next) *table++ = at->entry;
}

// Sets up enough of a pass for draws to be recorded as usual, though the frames are unknown. The
// inheritance info is checked before any state changes, and without a framebuffer the largest size
// stands in.
Result continuation_begin_emit(command_buffer_backend& backend, const VkCommandBufferInheritanceInfo& inheritance) {
  const auto* render_pass = from_handle<vulkan::render_pass>(inheritance.renderPass);
  if (!render_pass || inheritance.subpass >= render_pass->step_count) return Result::BadInput;
  if (!backend.memory) return Result::OutOfMemory;
  const subpass_record& record = render_pass->record_of(inheritance.subpass);
  const uint32_t views = views_of(record.view_mask);
  pass_instance& pass = backend.pass;
  pass = {};
  pass.render_pass = render_pass;
  pass.subpass = inheritance.subpass;
  pass.width = pass.height = kLargestFramebuffer;
  pass.layers = 1;
  const framebuffer* target = from_handle<framebuffer>(inheritance.framebuffer);
  if (target) {
    pass.width = target->width;
    pass.height = target->height;
    pass.layers = target->layers;
  }
  // The area's far corner is inclusive, so a width of 1920 gives 1919.
  pass.area = {0, 0, int32_t(pass.width) - 1, int32_t(pass.height) - 1};
  command_allocation allocation{.memory = backend.memory};
  // The extra alignof bytes leave room to align the first batch.
  Result result = command_memory_allocate(
      allocation, {.host_bytes = views * uint32_t(sizeof(job_batch)) + uint32_t(alignof(job_batch)),
                   .host_alignment = alignof(job_batch)});
  if (result == Result::Ok) {
    secondary_pass& continuation = backend.continuation;
    // Replaces all that an earlier recording left, its finished flag and tables included.
    continuation = {.active = true, .framebuffer_known = target != nullptr, .views = views};
    for (uint32_t view = 0; view < views; ++view) {
      job_batch& batch = *job_batch_create(allocation, batch_kind::main);
      backend.list.append_batch(batch);
      continuation.links[view] = link_list(backend.memory);
      continuation.batches[view] = pass.main_batches[view] = &batch;
    }
    // New jobs go to view 0's batch by default; the other views' batches are reached through
    // pass.main_batches.
    backend.list.current = continuation.batches[0];
    backend.current_subpass = &record;
    backend.draw_lists.reset();
    // The primary's views are known when the secondary runs: their words are linked then, and the draws' set-up is
    // the primary's.
    pass.frame_count = views;
    pass.draws_begun = true;
  }
  command_memory_commit_allocation(allocation);
  return result;
}

Result end_continuation(command_buffer_backend& backend) {
  secondary_pass& continuation = backend.continuation;
  if (!continuation.active) return Result::Ok;
  // From here on the recording hooks do nothing, so the flush below gets view 0's list through its
  // context instead.
  continuation.active = false;
  Result result = backend.memory ? Result::Ok : Result::OutOfMemory;
  if (result == Result::Ok) {
    draw_group_context context = draw_group_context_of(backend);
    context.links = &continuation.links[0];
    backend.draw_lists.flush(*continuation.batches[0], context);
    // Read after the flush, which can still add entries or fail to. The checks run in turn, and
    // the first failure found is the one returned.
    result = links_result(continuation);
    if (result == Result::Ok) result = continuation.scissors_result;
    if (result == Result::Ok) result = continuation.captures_result;
    if (result == Result::BadInput) report_not_built("linking an argument that a program's push table splits");
  }
  // Tables are written only for a recording without failures, so one that failed is never marked
  // finished. The pass state below is cleared either way.
  if (result == Result::Ok) result = write_tables(backend, continuation);
  backend.current_subpass = nullptr;
  backend.pass = {};
  backend.list.current = nullptr;
  return result;
}

void secondary_pass_link_draw(command_buffer_backend& backend, const draw_job_set& jobs, uint32_t views) {
  secondary_pass& continuation = backend.continuation;
  if (!continuation.active) return;
  views = std::min(views, continuation.views);
  // Each view gets the words of its own copy of the jobs. A vertex job adds one entry and a tiler
  // job two, so a plain draw of both adds 3 entries per view.
  for (uint32_t view = 0; view < views; ++view) {
    link_list& links = continuation.links[view];
    for (JobHeader* job : jobs.stages) {
      // The stages are packed from the front, so the first null ends them.
      if (!job) break;
      if (job->get(JobHeader::kType) == JobType::Vertex)
        link_stage(links, view_job<gpu::ComputeJob>(*job, kViewVertexJobBytes, view).draw);
    }
    if (!jobs.tiler) continue;
    // An indexed vertex job holds a tiler part and a vertex part in one, so it needs the links of
    // both: also 3 entries.
    if (jobs.tiler->get(JobHeader::kType) == JobType::IndexedVertex) {
      auto& job = view_job<gpu::IndexedVertexJob>(*jobs.tiler, kViewIndexedVertexJobBytes, view);
      link_tiler(links, job.tiler);
      link_stage(links, job.vertex_draw);
    } else {
      link_tiler(links, view_job<gpu::TilerJob>(*jobs.tiler, kViewTilerJobBytes, view));
    }
  }
}

void secondary_pass_link_stage_job(command_buffer_backend& backend, const DrawDescriptor& stage) {
  if (backend.continuation.active) link_stage(backend.continuation.links[0], stage);
}

command_memory_request render_pass_program_request(const job_state& state, uint32_t view_mask) {
  const program_record* link = state.internal_programs[to_underlying(internal_program::LINK_VIEW_DEFAULT)];
  if (!link) return {};
  // Counts the view record with padding for its alignment, as link_view_arguments places one per
  // view; the program's own job needs are added next.
  command_memory_request one{.gpu_bytes = uint32_t(sizeof(link_view_record) + kViewRecordAlignment),
                             .gpu_alignment = uint32_t(kViewRecordAlignment)};
  program_job_request(program_job_init(*link, kLinkArguments, storage_target::heap), one, &state);
  command_memory_request request;
  for (uint32_t view = 0; view < views_of(view_mask); ++view) request.combine(one);
  return request;
}

void secondary_pass_keep_scissor(command_buffer_backend& backend, viewport_record& record,
                                 const command_allocation& allocation) {
  secondary_pass& continuation = backend.continuation;
  // With a known framebuffer there is nothing to clamp later, so the record is not kept.
  if (!continuation.active || continuation.framebuffer_known) return;
  const gpu::Viewport& viewport = record.viewport;
  record.scissor_copy = {viewport.scissor_min_x, viewport.scissor_min_y, viewport.scissor_max_x,
                         viewport.scissor_max_y};
  auto* node = static_cast<scissor_node*>(command_memory_alloc_host_direct(*backend.memory, sizeof(scissor_node)));
  // The method returns nothing, so the failure is stored for end_continuation to report.
  if (!node) {
    continuation.scissors_result = Result::OutOfMemory;
    return;
  }
  *node = {continuation.scissors, &record, allocation.gpu_chunk};
  // Pushing at the front reverses the order, which does not matter because each record is clamped
  // on its own.
  continuation.scissors = node;
}

void secondary_pass_keep_capture(command_buffer_backend& backend, const transform_feedback_desc& desc) {
  secondary_pass& continuation = backend.continuation;
  if (!continuation.active) return;
  auto* node = static_cast<capture_node*>(command_memory_alloc_host_direct(*backend.memory, sizeof(capture_node)));
  if (!node) {
    continuation.captures_result = Result::OutOfMemory;
    return;
  }
  // The allocation is raw memory, so the node is constructed in place. It goes to the end of the
  // list, unlike a scissor, because execute_in_empty_pass has to replay begins and ends in their
  // order.
  new (node) capture_node{.desc = desc};
  (continuation.last_capture ? continuation.last_capture->next : continuation.captures) = node;
  continuation.last_capture = node;
}

void secondary_pass_link_tiler_job(command_buffer_backend& backend, const gpu::TilerJob& job, uint32_t view) {
  secondary_pass& continuation = backend.continuation;
  if (continuation.active && view < continuation.views) link_tiler(continuation.links[view], job);
}

Result execute_in_render_pass(command_buffer_backend& primary, command_buffer_backend& secondary) {
  const secondary_pass& continuation = secondary.continuation;
  if (!continuation.finished) return Result::BadInput;
  // The secondary's draws count no samples: a query of the primary's would miss them.
  if (primary.state.occlusion.slot) {
    report_not_built("queries over a secondary command buffer inside a render pass");
    return Result::BadInput;
  }
  pass_instance& pass = primary.pass;
  // A compatible render pass has the same views.
  const uint32_t view_mask = primary.current_subpass->view_mask;
  // The view counts have to agree because batches, tables and frames are paired by index below.
  if (!primary.memory || continuation.views != views_of(view_mask) || continuation.views > pass.frame_count)
    return Result::BadInput;
  const program_record* start = program_of(primary, internal_program::BEGIN_SUBPASS_DEFAULT);
  const program_record* link = program_of(primary, internal_program::LINK_VIEW_DEFAULT);
  if (!start || !link) {
    report_not_built("running secondary command buffers without the device's subpass programs");
    return Result::BadInput;
  }
  // One allocation serves both the primary's start jobs and the link jobs of all views, so a
  // shortage is found before either is recorded.
  command_memory_request request = subpass_draws_request(primary, *start);
  request.combine(primary.current_subpass->link_request);
  command_allocation allocation{.memory = primary.memory};
  Result result = command_memory_allocate(allocation, request);
  if (result == Result::Ok) {
    // The primary's views are made ready for draws, as its own first draw would, and its start jobs go ahead.
    subpass_draws_begin(primary, allocation, *start);
    // Draws the primary still holds back go into its batch now; flushed later, they would land
    // behind the secondary's jobs.
    primary.draw_lists.flush(*pass.main_batches[0], draw_group_context_of(primary));
    // Comes before the loop, which changes the secondary's job headers in place: each execution
    // has to start from the chains as recorded.
    secondary.list.restore_jobs();
    clamp_scissors(continuation, pass.width, pass.height);
    for (uint32_t view = 0; view < continuation.views && result == Result::Ok; ++view)
      result = execute_link_view(primary, allocation, *link, continuation, view);
    // A draw by byte count after the secondary reads what its captures wrote, as it would after the primary's own.
    if (continuation.writes_counters) primary.draw_lists.note_counters_written();
  }
  command_memory_commit_allocation(allocation);
  return result;
}

// No links, tables or batches are used here, only the kept captures. They are replayed into the
// primary until one fails; the ones before it stay recorded.
Result execute_in_empty_pass(command_buffer_backend& primary, const command_buffer_backend& secondary) {
  if (!secondary.continuation.finished) return Result::BadInput;
  for (const capture_node* node = secondary.continuation.captures; node; node = node->next) {
    const transform_feedback_desc& desc = node->desc;
    TRY(desc.begin ? begin_transform_feedback(primary, desc) : end_transform_feedback(primary, desc));
  }
  return Result::Ok;
}

}  // namespace quor::vulkan
