// Secondary command buffers inside a render pass.
//
// A secondary begun to continue a render pass records its draws before it knows which primary, framebuffer and
// frames they will draw into. Its jobs leave the words that name the primary's view (the tiler context, the
// framebuffer descriptor, the subpass record) at 0 and list where those words lie. When a primary runs the secondary
// inside its subpass, it puts a job of the link program in front of the secondary's chain, which writes the view's
// values into the listed words each time the chain runs, and links the chain behind its own view's jobs, for each view:
//
//   primary's view k batch:   start job | link job (values of view k, the secondary's table of view k) | secondary's
//                             chain of view k (for view 0, its group-closing jobs first)
//   primary's fragment batch: the fragment job of the view, which renders what both binned
#pragma once

#include <array>
#include <cstdint>

#include "cutils/result.h"
#include "gpu/descriptors/draw.h"
#include "gpu/descriptors/job.h"
#include "vulkan/src/commands/backend.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/load_actions.h"
#include "vulkan/src/resources/internal_program_records.h"

namespace quor::vulkan {

struct command_buffer_backend;
struct stage_program;
struct draw_job_set;
struct job_batch;
struct job_state;

// The words of a secondary's jobs that take values of the primary's view, in the secondary's host memory until the
// recording ends.
class link_list {
 public:
  link_list() = default;
  explicit link_list(command_memory* memory) : memory_(memory) {}
  // Lists the 64-bit word at `address`, or the `words` 32-bit words there that take the value's from `first_word` on.
  // Out of memory is kept, and told by `result`.
  void add(uint64_t address, link_value value, uint16_t first_word = 0, uint16_t words = 2);
  // Lists where the job of `program`, whose stage descriptor is `stage`, reads the address of its argument `slot`: its
  // push table's copies of it and its slot in the storage-buffer table at `arguments`. A copy in parts that are not
  // whole 32-bit words of the address is refused with BadInput, by `result`.
  void add_argument(const stage_program& program, const gpu::DrawDescriptor& stage, uint64_t arguments, unsigned slot,
                    link_value value);
  uint32_t count() const { return count_; }
  Result result() const { return failure_; }
  // Writes the entries into `table`, which holds count() of them.
  void write(link_entry* table) const;

 private:
  struct node {
    node* next;
    link_entry entry;
  };
  command_memory* memory_ = nullptr;
  node* first_ = nullptr;
  node* last_ = nullptr;
  uint32_t count_ = 0;
  Result failure_ = Result::Ok;
};

struct viewport_record;

// A viewport record of a secondary that does not know its framebuffer: its scissor box reaches as far as a
// framebuffer may, and is clamped to the primary's framebuffer each time a primary runs the secondary. The record
// keeps the box as recorded, in its scissor copy.
struct scissor_node {
  scissor_node* next = nullptr;
  viewport_record* record = nullptr;
  gpu_chunk_handle chunk = nullptr;
};

// A capture command of a secondary inside a render pass, kept for a primary that runs the secondary in a render pass
// that draws nothing: there the secondary's draws are dropped, but each of its captures still ends into its counter
// buffers.
struct capture_node {
  capture_node* next = nullptr;
  transform_feedback_desc desc;
};

// What a secondary keeps of the render pass that it continues, by view.
struct secondary_pass {
  bool active = false;    // Between the begin and the end of the recording.
  bool finished = false;  // Recorded whole: a primary may run it inside a render pass.
  bool framebuffer_known = false;
  // A capture of the secondary ended into counter buffers, which a later draw of the primary may read.
  bool writes_counters = false;
  scissor_node* scissors = nullptr;
  Result scissors_result = Result::Ok;
  capture_node* captures = nullptr;  // In the order of recording.
  capture_node* last_capture = nullptr;
  Result captures_result = Result::Ok;
  uint32_t views = 0;
  std::array<link_list, kMaxViews> links;
  std::array<job_batch*, kMaxViews> batches{};  // The view's chain, which runs inside the primary's view batch.
  std::array<uint64_t, kMaxViews> tables{};     // The link_entry tables, from the end of the recording.
  std::array<uint32_t, kMaxViews> table_counts{};
};

// Begins a secondary that continues the subpass of the inheritance info: its draws go into one batch of its own.
Result continuation_begin_emit(command_buffer_backend& backend, const VkCommandBufferInheritanceInfo& inheritance);
// Ends it: its draw-job lists are flushed into its batch, and its link entries become its table.
Result end_continuation(command_buffer_backend& backend);
// Lists the words of a draw's jobs that take the primary's views, for a secondary inside a render pass, the copies of
// the jobs of each of its `views` too; nothing for any other command buffer.
void secondary_pass_link_draw(command_buffer_backend& backend, const draw_job_set& jobs, uint32_t views);
// The same for the compute job of a draw's stage that runs on view 0's frame, such as a geometry stage's.
void secondary_pass_link_stage_job(command_buffer_backend& backend, const gpu::DrawDescriptor& stage);
// The same for a tiler job of the driver's own, such as a clear's, of the view.
void secondary_pass_link_tiler_job(command_buffer_backend& backend, const gpu::TilerJob& job, uint32_t view);
// Keeps a viewport record that a secondary inside a render pass wrote into the allocation, when it does not know its
// framebuffer; nothing for any other command buffer.
void secondary_pass_keep_scissor(command_buffer_backend& backend, viewport_record& record,
                                 const command_allocation& allocation);
// Keeps a capture command of a secondary inside a render pass, in the secondary's host memory; nothing for any other
// command buffer.
void secondary_pass_keep_capture(command_buffer_backend& backend, const transform_feedback_desc& desc);
// What running a secondary inside a subpass of the view mask takes for its link jobs: one job of the link program
// with its arguments and view record for each view (one without a mask). Null without the link program.
command_memory_request render_pass_program_request(const job_state& state, uint32_t view_mask);
// Runs a secondary recorded inside the render pass in the primary's current subpass. BadInput for a secondary that
// continued no render pass, or one whose jobs the primary cannot link to its views.
Result execute_in_render_pass(command_buffer_backend& primary, command_buffer_backend& secondary);
// Runs a secondary recorded inside the render pass in the primary's render pass that draws nothing: its draws are
// dropped, and its captures begin and end in the primary, each leaving in its counter buffers the bytes from which it
// began. BadInput for a secondary that continued no render pass.
Result execute_in_empty_pass(command_buffer_backend& primary, const command_buffer_backend& secondary);

}  // namespace quor::vulkan
