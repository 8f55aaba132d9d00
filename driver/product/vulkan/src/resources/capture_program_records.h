// The GPU records through which a draw captures its last vertex stage's outputs into the bound transform-feedback
// buffers, and the capture tables that follow the record in the draw's memory.
//
//   draw record .capture  =>  capture_record { capture job, strides }
//                             buffers[leading + n]   one attribute buffer per capture buffer, over the room it has
//                             attributes[leading + 64]  the pipeline's capture attributes, offset by each buffer's
//                                                       low address bits
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "gpu/descriptors/attribute.h"

namespace quor::vulkan {

inline constexpr unsigned kCaptureBuffers = 4;
// The capture attributes of a pipeline's last vertex stage: its 512-byte table.
inline constexpr unsigned kCaptureAttributes = 64;
using capture_attribute_table = std::array<gpu::Attribute, kCaptureAttributes>;
static_assert(sizeof(capture_attribute_table) == 512);

// One for each capturing draw, 64-byte aligned; the draw's capture tables follow it. Positions in the capture
// buffers are bytes from the start of their descriptors' room, the low address bits that the descriptors drop
// included.
struct capture_record {
  static constexpr uint32_t kAlignment = 64;

  uint64_t capture_job = 0;  // The draw's XFB_CAPTURE_* job.
  uint64_t buffers = 0;      // The capture buffers' descriptors, from the leading entry when there is one.
  uint64_t attributes = 0;   // The capture attributes, as draw_capture_tables wrote them.
  // Where each capture attribute takes its value: for attribute k, attribute k of this table, over the buffers of
  // `source_buffers`, at element n for the n-th vertex captured.
  uint64_t sources = 0;
  uint64_t source_buffers = 0;
  std::array<uint32_t, kCaptureBuffers> strides{};      // Of the bound buffers, 0 for none.
  std::array<uint32_t, kCaptureBuffers> start_bytes{};  // Where this draw's first vertex goes.
  std::array<uint32_t, kCaptureBuffers> end_bytes{};    // Where the next draw's goes: the capture job writes them.
  uint32_t vertices = 0;                                // That the capture job writes, in whole primitives.
  uint32_t leading = 0;                                 // 1 when the tables have a leading entry.
};
static_assert(sizeof(capture_record) == 96 && offsetof(capture_record, strides) == 40);
static_assert(offsetof(capture_record, start_bytes) == 56 && offsetof(capture_record, vertices) == 88);

// What a command buffer's capture has done since vkCmdBeginTransformFeedbackEXT, in its memory: the setup job of each
// draw reads and advances it.
struct capture_progress {
  std::array<uint32_t, kCaptureBuffers> bytes{};  // Written into each buffer from its binding's offset.
  uint32_t primitives_written = 0;
  uint32_t primitives_needed = 0;  // The draws' primitives, captured or not.
  uint32_t unused[2] = {};
};
static_assert(sizeof(capture_progress) == 32 && offsetof(capture_progress, primitives_written) == 16);

// The inline record of the setup job.
struct capture_prepare_arguments {
  uint32_t indices_fed = 0;       // The draw's vertices come through an index stream: the slow capture.
  uint32_t program_stream = 0;    // The index stream is the program's own: of its tessellation.
  uint32_t geometry_stream = 0;   // Or of its geometry stage.
  uint32_t adjacency = 0;         // The topology has adjacency.
  uint32_t counters_pending = 0;  // The progress starts from the counter buffers.
  uint32_t primitive_limit = 0;   // That the bound buffers hold from their bindings' offsets.
  uint32_t vertices_per_primitive = 0;
  uint32_t topology = 0;  // The draw's primitive class, by which fed indices make primitives.
};
static_assert(sizeof(capture_prepare_arguments) == 32 && offsetof(capture_prepare_arguments, primitive_limit) == 20);

// A query target that the setup job leaves alone.
inline constexpr uint64_t kAbsentCaptureTarget = ~uint64_t{0};

enum class capture_prepare_binding : uint8_t {
  record = 0,
  progress = 1,
  counters = 2,    // Four 64-bit addresses of counter values, 0 for none: read while counters are pending.
  parameters = 3,  // The draw's VkDrawIndirectCommand.
  targets = 4,     // The running stream query's two 64-bit values, or kAbsentCaptureTarget.
  // Four 64-bit addresses, or kAbsentCaptureTarget: where the last draw before vkCmdEndTransformFeedbackEXT leaves the
  // progress's bytes, as the counter values from which a later capture resumes.
  counter_targets = 5,
  arguments = 6,  // capture_prepare_arguments, in the internal uniform slot of an internal program's inline record.
  draw = 7,       // The draw's draw_record, in the argument block's slot 6.
};
inline constexpr uint16_t kCapturePrepareArguments = 7;  // Slots of the argument block.

// The argument slot of XFB_CAPTURE_FAST_DEFAULT, and those of XFB_CAPTURE_SLOW_DEFAULT, which also reads the draw's
// draw_record and, in its inline record, the setup job's capture_prepare_arguments.
enum class capture_binding : uint8_t { record = 0 };
enum class slow_capture_binding : uint8_t { record = 0, draw = 1, arguments = 2 };
inline constexpr uint16_t kFastCaptureArguments = 1, kSlowCaptureArguments = 2;
inline constexpr uint32_t kCaptureWorkgroupSize = 64;

// The primitive that the capturing stage emits, by the vertices each one takes.
enum class capture_output : uint8_t { points = 1, lines = 2, triangles = 3 };

}  // namespace quor::vulkan
