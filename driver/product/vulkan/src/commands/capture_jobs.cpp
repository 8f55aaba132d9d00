/*
 * Records transform feedback as compute jobs that hand their state on through GPU memory, with
 * capture_state tying the calls together while recording. Begin places a progress record and notes
 * the starting counters; the first capturing draw consumes those counters, and each capturing draw
 * builds a setup job and a capturing job around the same progress record. Each such draw also
 * leaves a host pointer to its counter targets, which end fills in for the last of them. When no
 * draw left a pointer, end records a setup job of its own, so the calls must come in the order
 * begin, draws, end.
 */
#include "vulkan/src/commands/capture_jobs.h"

#include <algorithm>

#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/capture_tables.h"
#include "vulkan/src/commands/dispatch.h"
#include "vulkan/src/commands/draw_command.h"
#include "vulkan/src/commands/draw_job_lists.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/commands/recording_state.h"
#include "vulkan/src/commands/subpass.h"
#include "vulkan/src/objects/buffer.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/pipeline_capture.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/result.h"

namespace quor::vulkan {
namespace {

using counter_addresses = std::array<uint64_t, kCaptureBuffers>;

constexpr uint64_t kTableAlignment = 8;
constexpr uint64_t kArgumentsAlignment = 16;
constexpr uint64_t kProgressAlignment = 16;
// The query values that a setup job outside a stream query reads: none.
constexpr std::array<uint64_t, 2> kAbsentQuery = {kAbsentCaptureTarget, kAbsentCaptureTarget};

// The GPU bytes of a capturing draw's own records, each with room for its alignment.
constexpr uint32_t kRecordBytes =
    uint32_t(sizeof(capture_record) + capture_record::kAlignment + capture_buffer_table_bytes(kCaptureBuffers, false) +
             kCaptureBufferTableAlignment + capture_attribute_table_bytes(false) + kCaptureAttributeTableAlignment +
             sizeof(capture_prepare_arguments) + kArgumentsAlignment +
             2 * (sizeof(counter_addresses) + kTableAlignment) + sizeof(kAbsentQuery) + kTableAlignment);

// 0 stands for no buffer as well as for a buffer without an address, so callers need a single
// test.
uint64_t address_of(const buffer_binding& binding) {
  const buffer* bound = from_handle<buffer>(binding.buffer);
  return bound && bound->address ? bound->address + binding.offset : 0;
}

// Tests the handles, not the addresses: a counter buffer that has no address still counts here,
// while counters_of gives it the absent value.
bool any_counter(const transform_feedback_desc& desc) {
  return std::ranges::any_of(desc.counters, [](const buffer_binding& counter) { return counter.buffer != nullptr; });
}

// The given counter values' addresses, `absent` for the buffers without one.
counter_addresses counters_of(const transform_feedback_desc& desc, uint64_t absent) {
  // The absent value depends on the direction: begin passes 0 for counters to read, and the paths
  // that end a capture pass kAbsentCaptureTarget for counters to write.
  counter_addresses addresses;
  for (unsigned b = 0; b < kCaptureBuffers; ++b) {
    const uint64_t address = address_of(desc.counters[b]);
    addresses[b] = address ? address : absent;
  }
  return addresses;
}

// Takes the next aligned place in the allocation, so each call uses up bytes that the request must
// have counted, up to the alignment on top of the value's size.
template <typename T>
uint64_t place_copy(command_allocation& allocation, const T& value, uint64_t alignment) {
  T& placed = place_gpu_record<T>(allocation, alignment);
  placed = value;
  return gpu_address_of(&placed);
}

// What a setup job reads and writes beside its draw's records.
struct setup_inputs {
  // Of the progress record that begin placed, the same one for all draws of the capture.
  uint64_t progress = 0;
  uint64_t counters = 0;  // Of pending counters; 0 otherwise.
  // Of two query values, the absent pair outside a stream query.
  uint64_t query = 0;
  // Of one address per capture buffer, kAbsentCaptureTarget where no counter is to be written.
  uint64_t counter_targets = 0;
};

// A setup job of the draw, with its inline record; unlinked, with the device's stacks when they are given.
gpu::ComputeJob& setup_job_build(const program_record& program, command_allocation& allocation,
                                 const capture_record& captured, const draw_record& record, uint32_t parameter_bytes,
                                 const setup_inputs& inputs, uint64_t inline_record, bool barrier,
                                 const job_state* device_jobs) {
  // The position in this array is the binding that the program reads, so the order is part of its
  // interface. Without pending counters the third binding keeps its place with address 0 and size
  // 0.
  const program_argument arguments[kCapturePrepareArguments] = {
      {gpu_address_of(&captured), sizeof(capture_record)},
      {inputs.progress, sizeof(capture_progress)},
      {inputs.counters, inputs.counters ? uint32_t(sizeof(counter_addresses)) : 0},
      {record.parameters, parameter_bytes},
      {inputs.query, sizeof(kAbsentQuery)},
      {inputs.counter_targets, sizeof(counter_addresses)},
      {gpu_address_of(&record), sizeof(draw_record)},
  };
  stage_resource_table resources = program_arguments_init(allocation, arguments);
  // The inline record has a slot of its own beside the storage arguments, and is set once
  // program_arguments_init has made the table.
  stage_resources_set_slot(resources, kInlineRecordSlot, inline_record, sizeof(capture_prepare_arguments));
  gpu::ComputeJob& setup = compute_job_build(program, allocation, {1, 1, 1}, resources, barrier, true);
  if (device_jobs) compute_job_give_stacks(setup, program, *device_jobs);
  return setup;
}

// The GPU bytes of the records that ending a capture that no draw took writes.
constexpr uint32_t kUnmovedBytes =
    uint32_t(sizeof(capture_record) + capture_record::kAlignment + sizeof(draw_record) + alignof(draw_record) +
             sizeof(VkDrawIndirectCommand) + kTableAlignment + sizeof(capture_prepare_arguments) + kArgumentsAlignment +
             2 * (sizeof(counter_addresses) + kTableAlignment) + sizeof(kAbsentQuery) + kTableAlignment);

// No draw captured since the begin: the counter buffers take the bytes from which it started, through the setup job
// of a draw that draws nothing, behind every job recorded before it.
Result end_unmoved(command_buffer_backend& backend, const transform_feedback_desc& desc) {
  // The job reads the same bindings as a draw's setup job, so stand-alone records are made for it:
  // an empty capture record, a draw record and the parameters of a draw of no vertices.
  const job_state& jobs = *backend.device->job_state;
  const program_record* prepare = jobs.internal_programs[to_underlying(internal_program::XFB_PREPARE_DEFAULT)];
  if (!prepare) {
    report_not_built("ending transform feedback into counter buffers without the device's capture programs");
    return Result::BadInput;
  }
  const program_job job = program_job_init(*prepare, kCapturePrepareArguments, storage_target::heap);
  command_memory_request request{.gpu_bytes = kUnmovedBytes, .gpu_alignment = capture_record::kAlignment};
  program_job_request(job, request, &jobs);
  // A render pass that draws nothing has no hardware pass to run the job in: it runs as a dispatch there.
  const bool in_hardware_pass = backend.current_subpass != nullptr;
  // Room in the dispatch batch is needed only on the path that appends to it; inside a hardware
  // pass the job goes to the draw lists' batch instead.
  if (!in_hardware_pass) request.combine(dispatch_batch_request(backend.list));
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, request);
  if (result == Result::Ok) {
    const capture_state& capture = backend.state.capture;
    auto& captured = place_gpu_record<capture_record>(allocation, capture_record::kAlignment);
    captured = capture_record{};
    auto& record = place_gpu_record<draw_record>(allocation, alignof(draw_record));
    record = draw_record{};
    // No vertices and no instances: the job adds nothing to the capture, and the counters receive
    // the position at which it began.
    const VkDrawIndirectCommand nothing{0, 0, 0, 0};
    record.parameters = place_copy(allocation, nothing, kTableAlignment);
    const capture_prepare_arguments arguments{.counters_pending = capture.counters_pending,
                                              .vertices_per_primitive = 1};
    const setup_inputs inputs{
        .progress = capture.progress,
        .counters = capture.counters_pending ? place_copy(allocation, capture.counters, kTableAlignment) : 0,
        .query = place_copy(allocation, kAbsentQuery, kTableAlignment),
        .counter_targets = place_copy(allocation, counters_of(desc, kAbsentCaptureTarget), kTableAlignment)};
    const uint64_t inline_record = place_copy(allocation, arguments, kArgumentsAlignment);
    gpu::ComputeJob& setup =
        setup_job_build(*prepare, allocation, captured, record, sizeof(nothing), inputs, inline_record, true, &jobs);
    // The draws gathered so far are flushed first, so that the job is linked behind them.
    if (in_hardware_pass) {
      const draw_lists_target lists = draw_lists_target_of(backend);
      backend.draw_lists.flush_then_link(lists.batch, setup.header, lists.context);
    } else {
      job_batch_append(dispatch_batch(backend.list, allocation), setup.header, false);
    }
  }
  // Reached after a failed allocation too; the result returned is still the allocation's.
  command_memory_commit_allocation(allocation);
  return result;
}

}  // namespace

void transform_feedback_record_init(
    capture_state& capture, const std::array<transform_feedback_binding, kTransformFeedbackBindings>& bindings) {
  // The stride stays 0 because a binding has none: it belongs to the pipeline, and
  // capture_jobs_build sets it for each draw. An unbound buffer has no bytes remaining, so a
  // pipeline that captures into it gets a primitive limit of 0.
  for (unsigned b = 0; b < kCaptureBuffers; ++b) {
    const transform_feedback_binding& binding = bindings[b];
    const buffer* bound = from_handle<buffer>(binding.buffer);
    capture.buffers[b] =
        bound && bound->address ? capture_buffer{bound->address + binding.offset, binding.size, 0} : capture_buffer{};
  }
}

Result begin_transform_feedback(command_buffer_backend& backend, const transform_feedback_desc& desc) {
  // The capture needs command memory for its progress record and must begin within a subpass.
  if (!backend.memory || !current_subpass_record(backend)) return Result::BadInput;
  capture_state& capture = backend.state.capture;
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(
      allocation,
      {.gpu_bytes = uint32_t(sizeof(capture_progress) + kProgressAlignment), .gpu_alignment = kProgressAlignment});
  if (result == Result::Ok) {
    // The state is replaced only once the memory is there, so a failure leaves the former state
    // alone. Replacing all of it also drops the counter targets of an earlier capture, which end
    // would otherwise take for those of a draw in this one.
    capture = capture_state{.active = true};
    capture.progress = gpu_address_of(&place_gpu_record<capture_progress>(allocation, kProgressAlignment));
    transform_feedback_record_init(capture, desc.bindings);
    // Each run of the command buffer starts again: from the counters, or from the bindings' offsets.
    capture.counters = counters_of(desc, 0);
    // Set even when no counter buffer was given: the addresses are then 0, and the first setup job
    // still has to learn that it starts the capture.
    capture.counters_pending = true;
  }
  command_memory_commit_allocation(allocation);
  return result;
}

Result end_transform_feedback(command_buffer_backend& backend, const transform_feedback_desc& desc) {
  capture_state& capture = backend.state.capture;
  if (!capture.active) return Result::BadInput;
  // A null pointer means that no draw has captured since begin. If the extra job cannot be
  // recorded, TRY returns before the reset below, and the capture stays active.
  if (any_counter(desc) && !capture.counter_targets) {
    TRY(end_unmoved(backend, desc));
  } else if (any_counter(desc)) {
    *capture.counter_targets = counters_of(desc, kAbsentCaptureTarget);
    // The line above writes straight into the record that the last capturing draw's setup job
    // reads, so no new job is needed. The draw lists have to be told, since that draw was recorded
    // without any counter targets.
    backend.draw_lists.note_counters_written();
  }
  if (any_counter(desc) && backend.continuation.active) backend.continuation.writes_counters = true;
  // Also forgets the pointer into command memory, so a later end without a begin is refused rather
  // than writing through it.
  capture = capture_state();
  return Result::Ok;
}

bool draw_captures(const draw_state& state, const pipeline_capture& capture) {
  return state.capture.active && capture.captures();
}

bool capture_fed_by_stream(const draw_desc& desc, uint8_t primitive_class) {
  using namespace primitive_class;
  // Six vertices of a triangle list, drawn directly, without indices and as one instance, need no
  // stream. The same draw with two instances, with indices, with indirect parameters or as a strip
  // does.
  const bool list = primitive_class == kPoints || primitive_class == kLines || primitive_class == kTriangles;
  return desc.indexed || desc.is_indirect || desc.instance_count != 1 || !list;
}

command_memory_request capture_jobs_request(const pipeline_capture& capture) {
  // The pipeline's own request covers the jobs; kRecordBytes must cover each record that
  // capture_jobs_build places, so a record added there has to be added to that sum.
  command_memory_request request = capture.request;
  return request.combine({.gpu_bytes = kRecordBytes, .gpu_alignment = capture_record::kAlignment});
}

void capture_jobs_build(draw_state& state, const pipeline_capture& capture, const draw_desc& desc,
                        uint8_t primitive_class, uint64_t sources, command_allocation& allocation, draw_record& record,
                        draw_job_set& jobs, const job_state* device_jobs) {
  capture_state& running = state.capture;
  const varying_link& link = *capture.link;
  // A copy, because the strides are those of this draw's pipeline, and the next draw may bring
  // another pipeline to the same bindings.
  std::array<capture_buffer, kCaptureBuffers> buffers = running.buffers;
  for (unsigned b = 0; b < kCaptureBuffers; ++b) buffers[b].stride = link.capture_strides[b];

  auto& captured = place_gpu_record<capture_record>(allocation, capture_record::kAlignment);
  auto* buffer_table = reinterpret_cast<gpu::AttributeBuffer*>(
      place_gpu_bytes(allocation, kCaptureBufferTableAlignment, capture_buffer_table_bytes(kCaptureBuffers, false)));
  auto* attributes = reinterpret_cast<gpu::Attribute*>(
      place_gpu_bytes(allocation, kCaptureAttributeTableAlignment, capture_attribute_table_bytes(false)));
  draw_capture_tables(buffers, capture.output, *link.captures, {buffer_table, attributes, false});
  captured.buffers = gpu_address_of(buffer_table);
  captured.attributes = gpu_address_of(attributes);
  captured.sources = capture.sources;
  captured.source_buffers = sources;
  captured.strides = link.capture_strides;

  // One decision with two uses that must agree: it is told to the setup job in the arguments and
  // picks the slow or fast capture program below. A geometry stage's output always goes through
  // the stream.
  const bool fed = capture.geometry_stream || capture_fed_by_stream(desc, primitive_class);
  const capture_prepare_arguments arguments{
      .indices_fed = fed,
      .geometry_stream = capture.geometry_stream,
      .counters_pending = running.counters_pending,
      .primitive_limit = capture_primitive_limit(buffers, capture.output),
      .vertices_per_primitive = to_underlying(capture.output),
      .topology = capture.geometry_stream ? capture.stream_class : primitive_class};
  const uint64_t inline_record = place_copy(allocation, arguments, kArgumentsAlignment);
  // The arguments above have already read counters_pending. Clearing it earlier would lose the
  // starting counters; not clearing it would make the next draw start over instead of following on
  // from the progress record.
  const uint64_t counters = running.counters_pending ? place_copy(allocation, running.counters, kTableAlignment) : 0;
  running.counters_pending = false;
  const uint64_t query = state.feedback.query_target != kAbsentCaptureTarget
                             ? state.feedback.query_target
                             : place_copy(allocation, kAbsentQuery, kTableAlignment);
  auto& counter_targets = place_gpu_record<counter_addresses>(allocation, kTableAlignment);
  // All targets start absent, so a draw in the middle of a capture writes no counter buffer. Each
  // capturing draw replaces the pointer, which leaves end with the last one.
  counter_targets.fill(kAbsentCaptureTarget);
  running.counter_targets = &counter_targets;

  // The parameters take 20 bytes for an indexed draw and 16 for any other.
  const uint32_t parameter_bytes =
      desc.indexed ? uint32_t(sizeof(VkDrawIndexedIndirectCommand)) : uint32_t(sizeof(VkDrawIndirectCommand));
  const setup_inputs inputs{.progress = running.progress,
                            .counters = counters,
                            .query = query,
                            .counter_targets = gpu_address_of(&counter_targets)};
  gpu::ComputeJob& setup = setup_job_build(*capture.prepare.program, allocation, captured, record, parameter_bytes,
                                           inputs, inline_record, false, device_jobs);

  // The array has room for the slow program's arguments; each program is given as many of the
  // first ones as its job declares.
  const program_job& writer = fed ? capture.slow : capture.fast;
  const program_argument capture_arguments[kSlowCaptureArguments] = {
      {gpu_address_of(&captured), sizeof(capture_record)},
      {gpu_address_of(&record), sizeof(draw_record)},
  };
  stage_resource_table capture_resources =
      program_arguments_init(allocation, std::span(capture_arguments).first(writer.arguments));
  stage_resources_set_slot(capture_resources, kInlineRecordSlot, inline_record, sizeof(arguments));
  gpu::ComputeJob& writes = compute_job_build(*writer.program, allocation, {1, 1, 1}, capture_resources, false, false);
  if (device_jobs) compute_job_give_stacks(writes, *writer.program, *device_jobs);

  // The setup job was built before this address was known. It holds the address of the capture
  // record rather than a copy, so filling the field now still reaches it. The draw record leads to
  // the capture record in the same way.
  captured.capture_job = gpu_address_of(&writes);
  record.capture = gpu_address_of(&captured);
  // Setup first, then capture: the caller links the pair in this order.
  jobs.second_pair = {&setup.header, &writes.header};
}

}  // namespace quor::vulkan
