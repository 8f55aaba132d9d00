/*
 * Checks the records and jobs that a draw with a geometry stage puts in command memory. The
 * fixture fills in the pipeline state, the draw record and a tiler job by hand, and the tests read
 * the results back through GPU addresses cast to host pointers, so no job is run.
 * geometry_record_build comes first in each test, because the builders of the stage job, the layer
 * copies, the input stream and the reorder job all take its record and most write their own
 * addresses into it. The input stream is built before the reorder job.
 */
#include "vulkan/src/commands/geometry_jobs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

using gpu::DrawDescriptor;
using gpu::JobHeader;
using gpu::JobType;

// The offset is in bytes. The memcpy reads the word without asking for alignment or for a typed
// object at that place.
uint32_t word_at(uint64_t record, uint32_t offset) {
  uint32_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(record) + offset, sizeof(value));
  return value;
}

// A pipeline of a geometry stage that emits triangles, three vertices to a workgroup, fed points, whose last varying
// link has two buffers; and a draw's record, parameters and tiler job in command memory.
class GeometryJobs : public ::testing::Test {
 protected:
  // The order matters: the command memory has to exist before anything is reserved from it, and
  // the reservation before the parameters, the tiler job and the batches are placed in it.
  void SetUp() override {
    memory = make_command_memory(*device, system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    ASSERT_NE(memory, nullptr);
    allocation.memory = memory;
    // Tests that loop take new records from this one reservation at every pass and give nothing
    // back until TearDown, so a longer table of cases may need a larger one.
    ASSERT_EQ(command_memory_allocate(
                  allocation, {.host_bytes = 4096, .host_alignment = 8, .gpu_bytes = 16384, .gpu_alignment = 64}),
              Result::Ok);
    program.entries[program_kind::kGeometry] = &geometry;
    program.geometry = {.output = geometry_primitive::triangles, .vertices_per_group = 3};
    geometry.descriptor = &geometry_descriptor;
    // The strides differ so that comparing the draw's copy byte for byte would also notice swapped
    // entries.
    buffers[0].set(gpu::AttributeBuffer::kStride, 16);
    buffers[1].set(gpu::AttributeBuffer::kStride, 12);
    state.program = &program;
    state.topology = primitive_class::kPoints;
    state.stage_jobs.geometry_outputs = &outputs;
    // 0x5000 is a bare number that is compared and never read through. Tests whose builder looks
    // at the kinds set state.varyings to a real array instead.
    state.last_varyings = {.kinds = 0x5000, .buffers = buffers, .slots = 2};
    parameters = &place_gpu_record<draw_parameters_words>(allocation, 16);
    // geometry_record_build writes the group counts and the last layer through this address, so it
    // has to be valid before each build.
    record.draw_parameters = gpu_address_of(parameters);
    tiler = reinterpret_cast<gpu::TilerJob*>(job_place(allocation, sizeof(gpu::TilerJob), JobType::Tiler));
    *tiler = {.header = JobHeader::make(JobType::Tiler)};
    // The tiler job starts out as layer 0's: these two values equal frames[0].descriptor and
    // frames[0].view_tiler_block below.
    tiler->draw.set(DrawDescriptor::kThreadStorage, 0x1000);
    tiler->tiler_context = 0x2000;
    // Each layer's addresses lie 0x100 apart, so layer 2 has 0x1200 and 0x2200, and a copy tied to
    // the wrong layer's frame shows up.
    for (uint32_t layer = 0; layer < kMaxViews; ++layer) {
      frames[layer] = {.descriptor = 0x1000 + layer * 0x100, .view_tiler_block = 0x2000 + layer * 0x100};
      batches[layer] = job_batch_create(allocation, batch_kind::main);
    }
    // The context holds pointers to the fixture's members. A test that refills record or replaces
    // the batches in place therefore changes what the builders see, without touching the context.
    context = {.record = &record, .frame_descriptor = 0x1000, .frames = frames, .batches = batches};
  }
  // The reservation points into the memory, so it is closed before the memory is freed.
  void TearDown() override {
    command_memory_commit_allocation(allocation);
    free_command_memory(*memory);
  }

  // 112 bytes, read back by the byte offsets that word_at takes.
  struct draw_parameters_words {
    uint32_t words[28];
  };

  // Declared first, so it outlives the members below it when the fixture is destroyed.
  test::OpenDevice device;
  command_memory* memory = nullptr;
  command_allocation allocation;
  gpu::RendererState geometry_descriptor;
  stage_program geometry;
  program_record program;
  geometry_output_table outputs;
  gpu::AttributeBuffer buffers[2];
  pipeline_draw_state state;
  draw_parameters_words* parameters = nullptr;
  draw_record record;
  gpu::TilerJob* tiler = nullptr;
  frame_result frames[kMaxViews];
  job_batch* batches[kMaxViews];
  draw_context context;
};

TEST_F(GeometryJobs, TheRecordJoinsTheDrawsJobsToThePipelinesProgram) {
  // The local record hides the fixture's stage_program of the same name for the rest of the test.
  geometry_record& geometry = geometry_record_build(state, context, allocation, tiler->header, 4);
  EXPECT_EQ(gpu_address_of(&geometry) % geometry_record::kAlignment, 0u);
  EXPECT_EQ(record.geometry, gpu_address_of(&geometry));
  EXPECT_EQ(geometry.tiler_job, gpu_address_of(tiler));
  EXPECT_EQ(geometry.draw_parameters, record.draw_parameters);
  EXPECT_EQ(geometry.output_table, gpu_address_of(&outputs));
  EXPECT_EQ(geometry.output_primitive, uint32_t(geometry_primitive::triangles));
  EXPECT_EQ(geometry.vertices_per_group, 3u);
  EXPECT_EQ(geometry.topology, uint32_t(primitive_class::kPoints));
  EXPECT_EQ(geometry.layer_count, 0u);  // The layer copies set it.
  // One workgroup in y and z, and the last of four layers.
  EXPECT_EQ(word_at(record.draw_parameters, kParametersGeometryGroupsY), 1u);
  EXPECT_EQ(word_at(record.draw_parameters, kParametersGeometryGroupsZ), 1u);
  EXPECT_EQ(word_at(record.draw_parameters, kParametersLastLayer), 3u);
  // The draw's own copy of the last link's buffers, which the group's program fills.
  ASSERT_NE(geometry.varying_buffers, 0u);
  // Another address with equal bytes proves a copy. Filling the pipeline's own array instead would
  // change it for each draw that uses the pipeline.
  EXPECT_NE(geometry.varying_buffers, gpu_address_of(buffers));
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(geometry.varying_buffers), buffers, sizeof(buffers)), 0);
  EXPECT_EQ(geometry.varying_kinds, 0x5000u);
  EXPECT_EQ(geometry.varying_slots, 2u);
  // Stays 0 until geometry_stage_job_build stores the address of its job here.
  EXPECT_EQ(geometry.geometry_job, 0u);

  // A program that expands its primitives has its copy too, which its allocation job fills.
  stage_program count;
  // A default entry is enough, since it is the presence of a counting program that makes this
  // pipeline one that expands its primitives.
  program.entries[program_kind::kGeometryCount] = &count;
  const geometry_record& expanding = geometry_record_build(state, context, allocation, tiler->header, 1);
  EXPECT_NE(expanding.varying_buffers, geometry.varying_buffers);
  EXPECT_EQ(expanding.varying_slots, 2u);
  // Both builds write to the same parameters: the 3 that four layers left is now 0 for a single
  // layer.
  EXPECT_EQ(word_at(record.draw_parameters, kParametersLastLayer), 0u);
}

TEST_F(GeometryJobs, TheStageRunsOneWorkgroupOfTheProgramsVerticesOnViewZerosFrame) {
  geometry_record& geometry = geometry_record_build(state, context, allocation, tiler->header, 1);
  stage_resource_table resources;
  const gpu::ComputeJob& job = geometry_stage_job_build(state, context, allocation, resources, geometry);
  // The builder both returns the job and records its address, which is how later programs find it
  // from the geometry record.
  EXPECT_EQ(geometry.geometry_job, gpu_address_of(&job));
  EXPECT_EQ(gpu_address_of(&job) % gpu::kJobAlignment, 0u);
  EXPECT_EQ(job.header.get(JobHeader::kType), JobType::Compute);
  EXPECT_EQ(job.header.get(JobHeader::kNext), 0u);
  // The local size comes first and the workgroup counts second. The 3 is the fixture's
  // vertices_per_group.
  const gpu::Invocation expected = *gpu::Invocation::for_compute({3, 1, 1}, {1, 1, 1}, false);
  EXPECT_EQ(std::memcmp(&job.invocation, &expected, sizeof(expected)), 0);
  EXPECT_TRUE(job.draw.get(DrawDescriptor::kWideAddresses));
  EXPECT_EQ(job.draw.get(DrawDescriptor::kState), gpu_address_of(&geometry_descriptor));
  EXPECT_EQ(job.draw.get(DrawDescriptor::kThreadStorage), 0x1000u);
}

TEST_F(GeometryJobs, EachLayerAfterTheFirstDrawsACopyOfTheTilerJobInItsOwnChain) {
  struct Case {
    // Layer 0 needs no copy, so three layers make two copies and one layer makes none.
    uint32_t layers, copies;
  };
  for (const Case& c : {Case{1, 0}, Case{3, 2}}) {
    // New batches at every pass, so that the copies of an earlier case cannot be taken for those
    // of this one. The context points at the array and picks them up.
    for (job_batch*& batch : batches) batch = job_batch_create(allocation, batch_kind::main);
    geometry_record& geometry = geometry_record_build(state, context, allocation, tiler->header, c.layers);
    draw_layer_copies(context, allocation, *tiler, c.layers, geometry);
    // A single layer leaves the count at the 0 that the record was built with, rather than setting
    // it to 1.
    EXPECT_EQ(geometry.layer_count, c.copies ? c.layers : 0u);
    EXPECT_EQ(geometry.layer_copies != 0, c.copies != 0);
    EXPECT_EQ(batches[0]->head, nullptr);  // Layer 0 draws the job itself.
    for (uint32_t layer = 1; layer <= c.copies; ++layer) {
      // layer_copies is the address of an array of 64-bit job addresses without an entry for layer
      // 0, so layer 1 is at index 0.
      const uint64_t address = reinterpret_cast<const uint64_t*>(geometry.layer_copies)[layer - 1];
      const auto& copy = *reinterpret_cast<const gpu::TilerJob*>(address);
      EXPECT_EQ(address % gpu::kJobAlignment, 0u);
      EXPECT_EQ(copy.header.get(JobHeader::kType), JobType::Tiler);
      EXPECT_EQ(copy.tiler_context, frames[layer].view_tiler_block);
      EXPECT_EQ(copy.draw.get(DrawDescriptor::kThreadStorage), frames[layer].descriptor);
      EXPECT_EQ(prefix_of(const_cast<JobHeader&>(copy.header)).type, uint64_t(JobType::Tiler));
      // The copy is the last job of its own layer's batch, not of the batch that layer 0 uses.
      EXPECT_EQ(batches[layer]->tail, &copy.header);
    }
    // The batch after the last copied layer got nothing. Three layers look at batches[3], so
    // kMaxViews has to be above 3.
    EXPECT_EQ(batches[c.copies + 1]->head, nullptr);
    // The draw's own job keeps layer 0's frame.
    EXPECT_EQ(tiler->tiler_context, 0x2000u);
  }
}

TEST_F(GeometryJobs, TheRequestHoldsTheRecordAndEveryCopy) {
  // Eight layers index frames and batches up to 7, which kMaxViews has to allow.
  for (const uint32_t layers : {1u, 3u, 8u}) {
    const command_memory_request request = geometry_jobs_request(state, layers);
    // A second reservation from the same memory, asked for with exactly the request under test,
    // while the fixture's stays open.
    command_allocation sized{.memory = memory};
    ASSERT_EQ(command_memory_allocate(sized, request), Result::Ok);
    // sized.gpu moves forward as the builders take memory, so its distance from this start is what
    // they used.
    const uint64_t start = gpu_address_of(sized.gpu);
    // The batches come from the fixture's reservation and do not count against the request.
    for (job_batch*& batch : batches) batch = job_batch_create(allocation, batch_kind::main);
    geometry_record& geometry = geometry_record_build(state, context, sized, tiler->header, layers);
    draw_layer_copies(context, sized, *tiler, layers, geometry);
    // The request may be larger than what these two builders use, but not smaller, or a draw would
    // write past its reservation.
    EXPECT_LE(gpu_address_of(sized.gpu) - start, uint64_t{request.gpu_bytes}) << layers;
    command_memory_commit_allocation(sized);
  }
}

// The stage's input stream by its source, and what the draw record keeps of the bound indices.
TEST_F(GeometryJobs, TheInputStreamComesFromTheReorderJobTheIndicesOrTheVertices) {
  const uint32_t kIndexStream = to_underlying(varying_buffer_kind::index_stream);
  const uint32_t kPacked = to_underlying(varying_buffer_kind::packed);
  struct Case {
    const char* name;
    // What the pipeline and the draw bring: a varying slot of the index stream kind, a reorder
    // program, and bound indices.
    bool reads_stream, reorders, indexed;
    // What has to come out: an input of 4-byte words without a size yet, a record of the bound
    // indices, and a place for the reorder program's list. Reordered indices need all three, since
    // the program reads one stream and writes another.
    bool sequential_stream, index_input, reorder_output;
  };
  const Case cases[] = {
      {"vertices in order", true, false, false, true, false, false},
      {"bound indices", true, false, true, false, true, false},
      {"reordered vertices", true, true, false, true, false, true},
      {"reordered indices", true, true, true, true, true, true},
      {"no stream", false, false, true, false, false, false},
  };
  // Only its address matters here, because the input builder chooses by whether there is a reorder
  // program.
  program_record reorder_program;
  for (const Case& c : cases) {
    // The stream's kind sits in the second slot, behind a packed one, so looking at the first slot
    // alone would miss it.
    uint32_t kinds[2] = {kPacked, c.reads_stream ? kIndexStream : kPacked};
    state.varyings = {.kinds = gpu_address_of(kinds), .slots = 2};
    state.stage_jobs.reorder.program = c.reorders ? &reorder_program : nullptr;
    // The assignment resets the whole draw record, including the parameters' address, which is why
    // that is set again before the build.
    record = {.index_data = c.indexed ? 0x10000u : 0u, .index_size = c.indexed ? 2u : 0u, .index_count = 10};
    record.index_block_offset = c.indexed ? 0x46 : 0;  // The bind offset, 6 bytes into the second block.
    record.draw_parameters = gpu_address_of(parameters);
    geometry_record& geometry = geometry_record_build(state, context, allocation, tiler->header, 1);
    const index_buffer_input* input = geometry_input_build(state, allocation, record, geometry);
    // Only the case without a stream and without reordering has no input.
    EXPECT_EQ(input != nullptr, c.reads_stream || c.reorders) << c.name;
    EXPECT_EQ(geometry.index_buffer_input != 0, c.index_input) << c.name;
    EXPECT_EQ(geometry.reorder_output != 0, c.reorder_output) << c.name;
    EXPECT_EQ(geometry.tessellation_input, 0u) << c.name;
    if (c.reorder_output) {
      // With a reorder program the stage reads what that program writes, so the returned input is
      // the output record and not the bound indices.
      EXPECT_EQ(geometry.reorder_output, gpu_address_of(input)) << c.name;
    }
    if (c.sequential_stream) {
      ASSERT_NE(input, nullptr);
      EXPECT_EQ(input->buffer.get(gpu::AttributeBuffer::kStride), 4u) << c.name;
      // The size stays 0 at this point, since no memory has been given to the stream.
      EXPECT_EQ(input->buffer.get(gpu::AttributeBuffer::kSize), 0u) << c.name;
    }
    if (c.index_input) {
      // The numbers: 0x10000 + 0x46 lies 6 bytes into the block at 0x10040, and ten 2-byte indices
      // after those 6 bytes make 26.
      const auto& indices = *reinterpret_cast<const index_buffer_input*>(geometry.index_buffer_input);
      EXPECT_EQ(gpu_address_of(&indices) % index_buffer_input::kAlignment, 0u);
      EXPECT_EQ(indices.buffer.get(gpu::AttributeBuffer::kStride), 2u) << c.name;
      // The remaining indices and the 6 bytes before the first in its block; the program adds the offset.
      EXPECT_EQ(indices.buffer.get(gpu::AttributeBuffer::kSize), 26u) << c.name;
      EXPECT_EQ(indices.attribute.get(gpu::Attribute::kOffset), 0) << c.name;
      if (!c.reorders) {
        // Without reordering the stage reads the bound indices directly, so both are one record.
        EXPECT_EQ(input, &indices) << c.name;
      }
    }
    // The draw record holds the block of the first index and the offset within it, or neither without a stream.
    EXPECT_EQ(record.index_data, c.indexed && input ? 0x10040u : 0u) << c.name;
    // For the indexed cases with an input, 0x46 splits into 0x40, which moves into index_data, and
    // the 6 that stays here.
    EXPECT_EQ(record.index_block_offset, c.indexed && input ? 6u : 0u) << c.name;
  }
}

TEST_F(GeometryJobs, TheReorderJobReadsTheRecordTheIndicesAndTheSubpassMemory) {
  // The device's own program is used, because the job has to point at the descriptor of a compiled
  // compute entry.
  const program_record* reorder =
      device->job_state->internal_programs[to_underlying(internal_program::GEOM_REORDER_DEFAULT)];
  ASSERT_NE(reorder, nullptr);
  state.stage_jobs.reorder.program = reorder;
  state.topology = primitive_class::kTriangleStrip;
  uint32_t kinds[1] = {to_underlying(varying_buffer_kind::index_stream)};
  state.varyings = {.kinds = gpu_address_of(kinds), .slots = 1};
  for (const bool indexed : {false, true}) {
    record = {.index_data = indexed ? 0x10000u : 0u, .index_size = indexed ? 4u : 0u, .index_count = 8};
    record.restart_index = indexed ? 0xffffffff : 0;
    record.draw_parameters = gpu_address_of(parameters);
    geometry_record& geometry = geometry_record_build(state, context, allocation, tiler->header, 1);
    // Has to precede the reorder job, as it puts the stream and the bound indices that the job
    // works on into the geometry record.
    geometry_input_build(state, allocation, record, geometry);
    const JobHeader& header = geometry_reorder_job_build(state, allocation, record, geometry, 0x7000, nullptr);
    // The header is the first member of the compute job, so its address is the job's.
    const auto& job = reinterpret_cast<const gpu::ComputeJob&>(header);
    EXPECT_EQ(geometry.reorder_job, gpu_address_of(&job));
    EXPECT_EQ(header.get(JobHeader::kType), JobType::Compute);
    EXPECT_EQ(header.get(JobHeader::kIndex), 0u);
    EXPECT_EQ(job.invocation.groups(), (gpu::Invocation::Size{1, 1, 1}));
    EXPECT_EQ(job.draw.get(DrawDescriptor::kState), gpu_address_of(reorder->entry(program_kind::kCompute)->descriptor));
    const auto* uniforms = reinterpret_cast<const gpu::UniformBuffer*>(job.draw.get(DrawDescriptor::kUniformBuffers));
    // The first uniform buffer is an array of 64-bit addresses indexed by binding. The 0x7000
    // passed to the builder has to turn up there unchanged.
    const auto* arguments = reinterpret_cast<const uint64_t*>(uniforms[0].address());
    EXPECT_EQ(arguments[to_underlying(geometry_reorder_binding::subpass)], 0x7000u);
    const auto& inline_record =
        *reinterpret_cast<const geometry_reorder_arguments*>(uniforms[kInlineRecordSlot].address());
    EXPECT_EQ(inline_record.geometry, gpu_address_of(&geometry));
    EXPECT_EQ(inline_record.topology, uint32_t(primitive_class::kTriangleStrip));
    // The flag is the opposite of indexed: without indices the program counts positions instead of
    // loading them.
    EXPECT_EQ(inline_record.sequential, indexed ? 0u : 1u);
    EXPECT_EQ(inline_record.restart_index, record.restart_index);
  }
}

}  // namespace
}  // namespace quor::vulkan
