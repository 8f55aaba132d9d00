// The program that sets up a draw's capture, run on the simulator over hand-made progress, counters and query values,
// against a model of the room that the bound buffers have left.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "vulkan/src/commands/capture_tables.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/query_pool.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

// One draw and the capture state it meets. The rows below fill the fields by position, so a field
// added in the middle shifts the values of every row that reaches it; new ones belong at the end
// with a default.
struct Case {
  const char* name;
  uint32_t vertex_count, instance_count;
  capture_output output = capture_output::triangles;
  uint32_t primitive_limit = 100;
  std::array<uint32_t, kCaptureBuffers> strides = {12, 0, 8, 0};
  // Bytes already captured into each buffer. Pending counters replace all four, so the 99s of the
  // resumed case must not show in the result.
  std::array<uint32_t, kCaptureBuffers> progress_bytes = {};
  // Counter values of the buffers that have a counter buffer, when counters are pending.
  std::optional<std::array<std::optional<uint32_t>, kCaptureBuffers>> counters = std::nullopt;
  bool indices_fed = false;  // Indices kIndices of a strip, whose restart index cuts it in two.
  bool query = true;
  bool last_before_end = false;  // Leaves the counter values of buffers 0 and 2.
  bool drawn = true;             // The group's program left the vertex job as it was.
};

constexpr uint32_t kRestart = 0xFFFF;
// A run of n strip indices makes n - 2 triangles, so each run of four makes two. Counting all nine
// entries as one strip would give seven.
constexpr std::array<uint16_t, 9> kIndices = {3, 4, 5, 6, kRestart, 7, 8, 9, 1};
// The triangles of one instance of the strip: two, and two after the restart.
constexpr uint32_t kStripTriangles = 4;

// What the program should leave behind: the vertices to capture, where each buffer's capture
// starts, the progress after the draw and the two query values.
struct Outcome {
  uint32_t vertices = 0;
  std::array<uint32_t, kCaptureBuffers> start_bytes{};
  capture_progress progress;
  std::array<uint64_t, 2> query{};
};

// The first value is close to 2^32, so that adding even a few primitives carries into the upper
// half: 0xFFFFFFFE + 6 is 0x100000004. An addition in 32 bits would lose the carry.
constexpr std::array<uint64_t, 2> kQueryBefore = {0xFFFFFFFE, 7};

// Works out the outcome on the host. For 10 vertices and 3 instances, 9 triangles are needed; with
// a limit of 6, a buffer holds 18 vertices, and 60 bytes at stride 12 have used 5. The 13 left
// take 4 whole triangles, so 12 vertices are captured.
Outcome model(const Case& c) {
  Outcome out;
  out.progress.bytes = c.progress_bytes;
  out.query = kQueryBefore;
  if (c.counters) {
    // A buffer without a counter value restarts at 0 rather than keeping its earlier progress.
    for (unsigned b = 0; b < kCaptureBuffers; ++b) out.progress.bytes[b] = (*c.counters)[b].value_or(0);
  }
  const uint32_t per_primitive = to_underlying(c.output);
  // Vertices that do not fill a primitive are dropped for each instance, before the
  // multiplication: 10 vertices in 2 instances make 6 triangles, and 9 vertices make 4 lines. A
  // draw whose vertex job was emptied needs none.
  const uint32_t each = !c.drawn ? 0 : c.indices_fed ? kStripTriangles : c.vertex_count / per_primitive;
  const uint64_t needed = uint64_t{each} * c.instance_count;
  uint64_t written = needed;
  for (unsigned b = 0; b < kCaptureBuffers; ++b) {
    // The start is taken before the progress advances, and for buffers without a stride too, which
    // then set no limit on the room.
    out.start_bytes[b] = out.progress.bytes[b];
    if (c.strides[b] == 0) continue;
    // A partly filled vertex counts as used: 17 bytes at stride 8 are 3 vertices. The rounding is
    // done in 64 bits because 0xFFFFFFF5 + 11 would wrap to 0 in 32 and make a full buffer look
    // empty.
    const uint64_t used = div_round_up(uint64_t{out.progress.bytes[b]}, uint64_t{c.strides[b]});
    // The subtraction is capped at the capacity, so progress beyond the limit leaves no room
    // instead of wrapping to a huge one.
    const uint64_t room = uint64_t{c.primitive_limit} * per_primitive -
                          std::min<uint64_t>(used, uint64_t{c.primitive_limit} * per_primitive);
    written = std::min(written, room / per_primitive);
  }
  out.vertices = uint32_t(written * per_primitive);
  // All buffers advance by the same vertices, since the fullest one has limited the draw for all
  // of them. A stride of 0 leaves its bytes as they were.
  for (unsigned b = 0; b < kCaptureBuffers; ++b) out.progress.bytes[b] += out.vertices * c.strides[b];
  out.progress.primitives_written = uint32_t(written);
  out.progress.primitives_needed = uint32_t(needed);
  if (c.query) out.query = {kQueryBefore[0] + written, kQueryBefore[1] + needed};
  return out;
}

TEST(CapturePrepareProgram, CapturesTheWholePrimitivesThatEveryBufferHasRoomFor) {
  const Case cases[] = {
      {"a fresh capture with room for all", 10, 2},
      {"room for fewer than the draw has", 10, 3, capture_output::triangles, 6, {12, 0, 8, 0}, {60, 0, 0, 0}},
      {"lines", 9, 1, capture_output::lines, 3, {16, 0, 0, 0}},
      {"points after a full buffer", 5, 1, capture_output::points, 4, {0, 4, 0, 0}, {0, 16, 0, 0}},
      {"resumed from counter buffers, one without",
       30,
       1,
       capture_output::triangles,
       20,
       {12, 4, 8, 0},
       {99, 99, 99, 0},
       std::array<std::optional<uint32_t>, kCaptureBuffers>{24, std::nullopt, 17, 5}},
      {"resumed from a counter near the end of 32 bits",
       6,
       1,
       capture_output::triangles,
       100,
       {12, 0, 8, 0},
       {},
       std::array<std::optional<uint32_t>, kCaptureBuffers>{0xFFFFFFF5, std::nullopt, 16, std::nullopt}},
      {"no buffer with a stride", 12, 4, capture_output::triangles, kUnlimitedCapture, {0, 0, 0, 0}},
      {"no instances", 12, 0},
      {"outside a query", 6, 1, capture_output::triangles, 100, {12, 0, 8, 0}, {}, std::nullopt, false, false},
      {"indices of a strip cut by a restart",
       uint32_t(kIndices.size()),
       2,
       capture_output::triangles,
       100,
       {12, 0, 8, 0},
       {24, 0, 0, 0},
       std::nullopt,
       true},
      {"a draw that its group's program emptied, resumed",
       6,
       1,
       capture_output::triangles,
       100,
       {12, 0, 8, 0},
       {},
       std::array<std::optional<uint32_t>, kCaptureBuffers>{24, std::nullopt, 16, std::nullopt},
       false,
       true,
       false,
       false},
      {"the last draw before the end",
       6,
       2,
       capture_output::triangles,
       100,
       {12, 0, 8, 0},
       {24, 0, 16, 0},
       std::nullopt,
       false,
       true,
       true},
  };
  test::InternalProgramMachine machine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_record& record = machine.allocate<capture_record>(1)[0];
    record.strides = c.strides;
    // A value that no case expects, so a program that fails to write the count is noticed.
    record.vertices = 0xDEAD;
    capture_progress& progress = machine.allocate<capture_progress>(1)[0];
    progress.bytes = c.progress_bytes;
    std::span<uint64_t> counters = machine.allocate<uint64_t>(kCaptureBuffers);
    std::span<uint32_t> counter_values = machine.allocate<uint32_t>(kCaptureBuffers);
    if (c.counters) {
      for (unsigned b = 0; b < kCaptureBuffers; ++b) {
        // The table of counters holds addresses, not values; a buffer without a value gets no
        // address written here.
        if (!(*c.counters)[b]) continue;
        counter_values[b] = *(*c.counters)[b];
        counters[b] = gpu_address_of(&counter_values[b]);
      }
    }
    const std::array<uint32_t, 5> parameters = {c.vertex_count, c.instance_count, 0, 0, 0};
    std::span<uint64_t> query = machine.allocate<uint64_t>(3);
    std::ranges::copy(kQueryBefore, query.begin());
    uint64_t target = gpu_address_of(query.data());
    // Outside a query the slot still points to this memory, but both values hold the absent mark,
    // and the first is checked to be unchanged afterwards.
    if (!c.query) {
      query[0] = query[1] = kAbsentCaptureTarget;
    }
    const capture_prepare_arguments arguments{
        .indices_fed = c.indices_fed,
        .counters_pending = c.counters.has_value(),
        .primitive_limit = c.primitive_limit,
        .vertices_per_primitive = to_underlying(c.output),
        .topology = c.indices_fed ? primitive_class::kTriangleStrip : primitive_class::kTriangles};
    draw_record& draw = machine.allocate<draw_record>(1)[0];
    gpu::JobHeader& vertex_job = machine.allocate<gpu::JobHeader>(1)[0];
    // The type of the vertex job is how the program learns that a draw was emptied: the parameters
    // still give 6 vertices and 1 instance in that case, yet nothing may be captured.
    vertex_job = gpu::JobHeader::make(c.drawn ? gpu::JobType::Compute : gpu::JobType::Empty);
    draw.vertex_job = gpu_address_of(&vertex_job);
    draw.index_mode = draw_record::kNoIndexMode;
    if (c.indices_fed) {
      // The index count includes the restart entry, so it is 9 here, the same as the case's vertex
      // count.
      draw.index_data = machine.upload(std::span(kIndices));
      draw.index_size = sizeof(uint16_t);
      draw.index_count = uint32_t(kIndices.size());
      draw.restart_index = kRestart;
      draw.index_mode = index_mode_selector(sizeof(uint16_t), true, false);
    }
    std::span<uint64_t> counter_targets = machine.allocate<uint64_t>(kCaptureBuffers);
    // Targets start as absent and the values behind them as 0xDEAD, so a write to a buffer that
    // asked for no counter shows up below.
    std::ranges::fill(counter_targets, kAbsentCaptureTarget);
    std::span<uint32_t> counters_left = machine.allocate<uint32_t>(kCaptureBuffers);
    std::ranges::fill(counters_left, 0xDEAD);
    if (c.last_before_end) {
      for (unsigned b : {0u, 2u}) counter_targets[b] = gpu_address_of(&counters_left[b]);
    }
    std::vector<uint64_t> slots(kCapturePrepareArguments);
    slots[uint8_t(capture_prepare_binding::record)] = gpu_address_of(&record);
    slots[uint8_t(capture_prepare_binding::progress)] = gpu_address_of(&progress);
    slots[uint8_t(capture_prepare_binding::counters)] = test::InternalProgramMachine::address_of(counters);
    slots[uint8_t(capture_prepare_binding::parameters)] = machine.upload(std::span(parameters));
    // The draw record and the program's own slot share one copy of the parameters, so the two
    // cannot disagree.
    draw.parameters = slots[uint8_t(capture_prepare_binding::parameters)];
    slots[uint8_t(capture_prepare_binding::targets)] = target;
    slots[uint8_t(capture_prepare_binding::counter_targets)] =
        test::InternalProgramMachine::address_of(counter_targets);
    // The draw record goes into the last slot, which is found by the number of arguments rather
    // than by a binding name.
    slots[kCapturePrepareArguments - 1] = gpu_address_of(&draw);
    // The argument record is bound as a uniform buffer, while the other inputs are passed as
    // addresses in the slots.
    const test::InternalProgramMachine::resources resources{
        .arguments = slots, .uniform_buffers = {{kInlineRecordSlot, machine.upload_one(arguments), sizeof arguments}}};
    ASSERT_EQ(machine.run(internal_program::XFB_PREPARE_DEFAULT, {1, 1, 1}, resources), "");

    const Outcome expected = model(c);
    EXPECT_EQ(record.vertices, expected.vertices);
    EXPECT_EQ(record.start_bytes, expected.start_bytes);
    EXPECT_EQ(progress.bytes, expected.progress.bytes);
    EXPECT_EQ(progress.primitives_written, expected.progress.primitives_written);
    EXPECT_EQ(progress.primitives_needed, expected.progress.primitives_needed);
    for (unsigned b = 0; b < kCaptureBuffers; ++b) {
      // The counters take the progress after this draw, not its start: 24 bytes and 12 vertices at
      // stride 12 leave 168 in buffer 0, and buffer 2 ends at 16 + 96 = 112.
      const bool left = c.last_before_end && (b == 0 || b == 2);
      EXPECT_EQ(counters_left[b], left ? expected.progress.bytes[b] : 0xDEAD) << b;
    }
    if (c.query) {
      // The offsets are in bytes and the span holds 64-bit values, hence the division by 8.
      EXPECT_EQ(query[kTransformFeedbackWrittenOffset / 8], expected.query[0]);
      EXPECT_EQ(query[kTransformFeedbackNeededOffset / 8], expected.query[1]);
    } else {
      EXPECT_EQ(query[0], kAbsentCaptureTarget);
    }
  }
}

}  // namespace
}  // namespace quor::vulkan
