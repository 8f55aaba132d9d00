// What a draw through tessellation records for its chain: the inline record of its jobs, from the program's
// tessellation facts and the view; the stages' jobs; the records and the internal jobs, linked in their order.
#include <gtest/gtest.h>

#include <tuple>

#include "gpu/programs/tess_patterns.h"
#include "vulkan/src/commands/draw_command.h"
#include "vulkan/src/commands/stage_resources.h"
#include "vulkan/src/commands/tessellation_jobs.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/pipeline_draw_state.h"
#include "vulkan/src/resources/tessellation_tables.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

using tess_patterns::OutputPrimitive;
using tess_patterns::Partitioning;

// A default program_record has no bounding box among its links, so the expected records carry no
// view. The cases show what decides the output: point mode overrides the winding, isolines become
// lines although their facts say clockwise, and only for filled patches do the winding and the
// origin together choose the direction.
TEST(TessellationViewport, TellsTheJobsWhatEachPatchBecomes) {
  struct Case {
    const char* name;
    // The braces in the cases fill this in the order primitive, point mode, spacing, clockwise.
    tessellation_facts facts;
    bool origin_upper_left;
    OutputPrimitive output;
    Partitioning partitioning;
  };
  using enum tessellation_spacing;
  constexpr auto kTriangles = to_underlying(tessellation_primitive::triangles);
  constexpr auto kQuads = to_underlying(tessellation_primitive::quads);
  constexpr auto kIsolines = to_underlying(tessellation_primitive::isolines);
  const Case cases[] = {
      // The upper-left origin mirrors the domain: its clockwise is the tessellator's counter-clockwise.
      {"clockwise quads", {kQuads, false, equal, true}, true, OutputPrimitive::CounterClockwise, Partitioning::Equal},
      {"counter-clockwise triangles",
       {kTriangles, false, fractional_even, false},
       true,
       OutputPrimitive::Clockwise,
       Partitioning::FractionalEven},
      {"clockwise from the lower left",
       {kTriangles, false, fractional_odd, true},
       false,
       OutputPrimitive::Clockwise,
       Partitioning::FractionalOdd},
      {"points", {kQuads, true, fractional_odd, true}, true, OutputPrimitive::Points, Partitioning::FractionalOdd},
      {"isolines",
       {kIsolines, false, fractional_even, true},
       true,
       OutputPrimitive::Lines,
       Partitioning::FractionalEven},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program_record program;
    program.tessellation = c.facts;
    // This viewport would give a scale of 32 and 16 if the record carried the view, so the zeros
    // expected below show that it was left out.
    const tessellation_viewport_record record = draw_tessellation_viewport(
        program, {.viewport = {0, 0, 64, 32, 0, 1}, .origin_upper_left = c.origin_upper_left});
    EXPECT_EQ(record.output_primitive, to_underlying(c.output));
    EXPECT_EQ(record.partitioning, to_underlying(c.partitioning));
    EXPECT_EQ(record.culls_by_box, 0u);
    EXPECT_EQ(record.scale, (std::array<float, 2>{}));
  }
}

// Both primitives are tested by their box once the second link has one, but a line also covers
// pixels beside its vertices. The test of isolines therefore needs the scale and the line width,
// while triangles keep a zeroed view.
TEST(TessellationViewport, GivesTheViewOnlyToIsolinesTestedByTheirBox) {
  // Every part of the view is off its trivial value so that swapped fields show. Half the size
  // gives the scale, 64 / 2 = 32 and 32 / 2 = 16; the corner plus that gives the offset, 8 + 32 =
  // 40 and 4 + 16 = 20; half of 3 gives 1.5.
  const tessellation_view view{
      .viewport = {8, 4, 64, 32, 0.25f, 0.75f}, .framebuffer_width = 100, .framebuffer_height = 50, .line_width = 3};
  for (const auto primitive : {tessellation_primitive::isolines, tessellation_primitive::triangles}) {
    SCOPED_TRACE(primitive == tessellation_primitive::isolines ? "isolines" : "triangles");
    program_record program;
    program.tessellation.primitive = to_underlying(primitive);
    program.link_count = 2;
    // With -1 for each kind first, the box is the one kind of this link that has a slot.
    program.links[1].slot_of_kind.fill(-1);
    program.links[1].slot_of_kind[to_underlying(varying_buffer_kind::bounding_box)] = 2;
    const tessellation_viewport_record record = draw_tessellation_viewport(program, view);
    EXPECT_EQ(record.culls_by_box, 1u);
    if (primitive != tessellation_primitive::isolines) {
      EXPECT_EQ(record.framebuffer_size, (std::array<uint32_t, 2>{}));
      continue;
    }
    const std::array<float, 8> transform = viewport_transform(view.viewport);
    EXPECT_EQ(record.framebuffer_size, (std::array<uint32_t, 2>{100, 50}));
    EXPECT_EQ(record.scale, (std::array<float, 2>{32, 16}));
    EXPECT_EQ(record.depth_scale, (std::array<float, 2>{transform[2], transform[3]}));
    EXPECT_EQ(record.offset, (std::array<float, 2>{40, 20}));
    EXPECT_EQ(record.depth_offset, (std::array<float, 2>{0.25f, transform[7]}));
    EXPECT_EQ(record.half_line_width, 1.5f);
  }
}

// A pipeline of quads whose jobs are the device's programs, and a draw's record, parameters, control job, evaluation
// job and tiler job in command memory.
class TessellationChain : public ::testing::Test {
 protected:
  // The memory must exist before the allocation is made from it, and the allocation before the
  // records and jobs are placed in it. The strides 48 and 16 given to the buffers here differ so
  // that the tests can tell the second link's buffers from the evaluation stage's outputs.
  void SetUp() override {
    memory = make_command_memory(*device, system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    ASSERT_NE(memory, nullptr);
    allocation.memory = memory;
    ASSERT_EQ(command_memory_allocate(
                  allocation, {.host_bytes = 4096, .host_alignment = 8, .gpu_bytes = 65536, .gpu_alignment = 64}),
              Result::Ok);
    program.tessellation.control_vertices = 4;
    program.link_count = 2;
    link_buffers[0] = gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0, 48, 0);
    link_buffers[1] = gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0, 4, 0);
    program.links[1] = {.slots_used = 2, .buffers = link_buffers, .buffer_kinds = link_kinds};
    last_buffers[0] = gpu::AttributeBuffer::make(gpu::AttributeBufferType::Linear, 0, 16, 0);
    state.program = &program;
    state.patch_control_points = 4;
    state.evaluation_varyings = {.kinds = 0x5000, .buffers = last_buffers, .slots = 1};
    // The draw's record knows the parameters only by address, so what the chain's builder writes
    // there can be read back through this pointer.
    parameters = &place_gpu_record<draw_parameters_record>(allocation, 16);
    record.draw_parameters = gpu_address_of(parameters);
    control = &place_job(gpu::JobType::Compute);
    evaluation = &place_job(gpu::JobType::Compute);
    tiler = &place_job(gpu::JobType::Tiler);
  }
  // The allocation was taken from the memory, so it is committed before the memory is freed.
  void TearDown() override {
    command_memory_commit_allocation(allocation);
    free_command_memory(*memory);
  }

  // Each job takes the room of a compute job, the tiler job too, and has its header made for the
  // type; the remaining fields keep their defaults. The caller gets the header, which is what the
  // builder links.
  gpu::JobHeader& place_job(gpu::JobType type) {
    auto& job = *reinterpret_cast<gpu::ComputeJob*>(job_place(allocation, sizeof(gpu::ComputeJob), type));
    job = {gpu::JobHeader::make(type)};
    return job.header;
  }

  // Fills the pipeline's internal jobs, which tessellation_jobs_build reads, so it must run before
  // each build. The flag has to agree with the one that the build implies by its evaluation job:
  // shading with tiling picks other programs. The assertion inside leaves only this helper, not
  // the test that called it.
  void prepare(bool shades_with_tiling) {
    const std::array<internal_program, kTessellationJobs> ids =
        tessellation_programs_of(tessellation_primitive::quads, false, false, shades_with_tiling);
    for (unsigned job = 0; job < kTessellationJobs; ++job) {
      const program_record* device_program = device->job_state->internal_programs[to_underlying(ids[job])];
      ASSERT_NE(device_program, nullptr) << job;
      state.stage_jobs.tessellation[job] = program_job_init(*device_program, job == 4 ? 7 : 2, storage_target::heap);
    }
  }

  test::OpenDevice device;
  command_memory* memory = nullptr;
  command_allocation allocation;
  program_record program;
  gpu::AttributeBuffer link_buffers[2], last_buffers[1];
  varying_buffer_kind link_kinds[2] = {varying_buffer_kind::packed, varying_buffer_kind::tessellation_coordinate};
  pipeline_draw_state state;
  draw_parameters_record* parameters = nullptr;
  draw_record record;
  gpu::JobHeader *control = nullptr, *evaluation = nullptr, *tiler = nullptr;
  // Made-up addresses with no memory behind them; the tests only compare what the jobs and the
  // area hold of them.
  const tessellation_tables_view tables{.descriptors = 0x10000, .counts = 0x20000, .patterns = 0x30000};
};

// The control job and the nine internal jobs make ten; a separate evaluation job is the eleventh.
// The tiler job is passed to the builder but is not part of the expected links. In the second
// round the control job still has its link to the first round's chain, so the expected order also
// needs that link to be replaced.
TEST_F(TessellationChain, LinksElevenJobsInTheirOrderOrTenWhenTheTilerShadesTheEvaluation) {
  for (bool tiling : {false, true}) {
    SCOPED_TRACE(tiling ? "shaded with tiling" : "an evaluation job");
    prepare(tiling);
    const tessellation_viewport_record viewport{.output_primitive = 2, .partitioning = 3};
    // A null evaluation job tells the builder that the tiler job shades the evaluation stage
    // itself.
    const tessellation_chain chain =
        tessellation_jobs_build(state, allocation, record, tables, viewport, *control, tiling ? nullptr : evaluation,
                                *tiler, 0x7000, device->job_state);
    using enum tessellation_job;
    std::vector<uint64_t> expected = {gpu_address_of(control)};
    for (tessellation_job job :
         {pass1, patch, block, sum, allocator, pass3_index, pass3_point, pass4_index, pass4_point})
      expected.push_back(gpu_address_of(chain.jobs[to_underlying(job)]));
    if (!tiling) expected.push_back(gpu_address_of(evaluation));
    std::vector<uint64_t> linked;
    // Follows the links from the control job until one is zero, which also proves that the last
    // job of the chain links to nothing. The host can read a job through its GPU address here.
    for (uint64_t at = gpu_address_of(control); at;
         at = reinterpret_cast<const gpu::JobHeader*>(at)->get(gpu::JobHeader::kNext))
      linked.push_back(at);
    EXPECT_EQ(linked, expected);
    EXPECT_EQ(linked.size(), tiling ? 10u : 11u);
    // The internal jobs differ in their programs but share one work area and one set of
    // attributes, which is how a pass finds what an earlier one left.
    for (unsigned job = 0; job < kTessellationJobs; ++job) {
      const program_record& device_program = *state.stage_jobs.tessellation[job].program;
      EXPECT_EQ(chain.jobs[job]->draw.get(gpu::DrawDescriptor::kState),
                gpu_address_of(device_program.entry(program_kind::kCompute)->descriptor))
          << job;
      EXPECT_EQ(chain.jobs[job]->draw.get(gpu::DrawDescriptor::kAttributeBuffers), gpu_address_of(chain.area));
      EXPECT_EQ(chain.jobs[job]->draw.get(gpu::DrawDescriptor::kAttributes),
                tables.descriptors + kTessellationAttributesOffset);
    }

    const tessellation_record& tessellation = *chain.record;
    EXPECT_EQ(record.tessellation, gpu_address_of(&tessellation));
    EXPECT_EQ(tessellation.control_job, gpu_address_of(control));
    EXPECT_EQ(tessellation.pass1_job, gpu_address_of(chain.jobs[to_underlying(pass1)]));
    EXPECT_EQ(tessellation.sum_job, gpu_address_of(chain.jobs[to_underlying(sum)]));
    EXPECT_EQ(tessellation.pass3_point_job, gpu_address_of(chain.jobs[to_underlying(pass3_point)]));
    EXPECT_EQ(tessellation.work_area, gpu_address_of(chain.area));
    EXPECT_EQ(tessellation.varying_slots, 2u);
    // The kinds are read as 32-bit words, the form in which the record lists them, whatever the
    // size of the enum.
    const auto* kinds = reinterpret_cast<const uint32_t*>(tessellation.varying_kinds);
    EXPECT_EQ(kinds[1], to_underlying(varying_buffer_kind::tessellation_coordinate));
    EXPECT_EQ(reinterpret_cast<const gpu::AttributeBuffer*>(tessellation.varying_buffers)[0].get(
                  gpu::AttributeBuffer::kStride),
              48u);
    EXPECT_EQ(chain.area->buffers[to_underlying(tessellation_area::patterns)],
              tessellation_pattern_buffer(tables.patterns));
    EXPECT_EQ(chain.area->buffers[to_underlying(tessellation_area::patch_sums)].get(gpu::AttributeBuffer::kStride),
              sizeof(tessellation_sums));

    const tessellation_output& output = *chain.output;
    EXPECT_EQ(output.memory, 0x7000u);
    EXPECT_EQ(output.record, gpu_address_of(&tessellation));
    // Without a separate evaluation job the output names the tiler job in both places, so whoever
    // sizes the evaluation through this field reaches the job that really runs it.
    EXPECT_EQ(output.evaluation_job, gpu_address_of(tiling ? tiler : evaluation));
    EXPECT_EQ(output.tiler_job, gpu_address_of(tiler));
    EXPECT_EQ(output.pass4_point_job, gpu_address_of(chain.jobs[to_underlying(pass4_point)]));
    EXPECT_EQ(output.varying_buffers, gpu_address_of(chain.outputs));
    EXPECT_EQ(chain.outputs[0].get(gpu::AttributeBuffer::kStride), 16u);
    // The word lies at a byte offset inside the parameters record, so it is copied out instead of
    // read through a cast pointer.
    uint32_t control_groups;
    std::memcpy(&control_groups, reinterpret_cast<const uint8_t*>(parameters) + kParametersControlGroupsY,
                sizeof(control_groups));
    EXPECT_EQ(control_groups, 1u);
  }
}

// The stages' own jobs: the control stage over a workgroup of its control points, the evaluation stage over one
// invocation, both on view 0's frame.
TEST_F(TessellationChain, RunsTheStagesOverTheirWorkgroupsOnTheFirstFrame) {
  gpu::RendererState control_state, evaluation_state;
  stage_program control_entry{.descriptor = &control_state}, evaluation_entry{.descriptor = &evaluation_state};
  program.entries[program_kind::kTessControl] = &control_entry;
  program.entries[program_kind::kTessEvaluation] = &evaluation_entry;
  const draw_context context{.record = &record, .frame_descriptor = 0x1000};
  // The first element fixes the tuple's type, so the second can be a plain brace list. The 4
  // matches the control points set in SetUp.
  for (const auto& [kind, state_of, invocations] : {std::tuple{program_kind::kTessControl, &control_state, 4u},
                                                    {program_kind::kTessEvaluation, &evaluation_state, 1u}}) {
    SCOPED_TRACE(kind);
    stage_resource_table resources;
    const gpu::ComputeJob& job = tessellation_stage_job_build(state, context, allocation, resources, kind);
    EXPECT_EQ(job.header.get(gpu::JobHeader::kType), gpu::JobType::Compute);
    EXPECT_EQ(job.invocation.local_size(), (gpu::Invocation::Size{invocations, 1, 1}));
    // One workgroup is only the starting size: for a drawn patch the allocator program later gives
    // the evaluation job a workgroup for each vertex.
    EXPECT_EQ(job.invocation.groups(), (gpu::Invocation::Size{1, 1, 1}));
    EXPECT_EQ(job.draw.get(gpu::DrawDescriptor::kState), gpu_address_of(state_of));
    // View 0 adds no offset, so the thread storage is the context's frame descriptor itself.
    EXPECT_EQ(job.draw.get(gpu::DrawDescriptor::kThreadStorage), 0x1000u);
  }
}

// The records' request and the pipeline's template of the jobs hold everything that the chain places.
TEST_F(TessellationChain, TheRequestHoldsTheRecordsAndTheJobs) {
  prepare(false);
  command_memory_request request = tessellation_jobs_request(state, device->job_state);
  for (const program_job& job : state.stage_jobs.tessellation) program_job_request(job, request, device->job_state);
  command_allocation sized{.memory = memory};
  ASSERT_EQ(command_memory_allocate(sized, request), Result::Ok);
  // Building moves the allocation's GPU pointer forward, so the start is kept beforehand and the
  // difference is what was used.
  const uint64_t start = gpu_address_of(sized.gpu);
  tessellation_jobs_build(state, sized, record, tables, {}, *control, evaluation, *tiler, 0x7000, device->job_state);
  // A request may be larger than the use, for instance by padding for alignment, so this is a
  // bound and not an equality.
  EXPECT_LE(gpu_address_of(sized.gpu) - start, uint64_t{request.gpu_bytes});
  command_memory_commit_allocation(sized);
}

}  // namespace
}  // namespace quor::vulkan
