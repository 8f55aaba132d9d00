/*
 * Turns captured pipeline state into draw state and checks the renderer descriptor, views, culling
 * flags and compute jobs that come out. The fixture owns the stages, program record, captured
 * state and blend, and params points at them, so a test edits those members and builds again.
 * build() clears draw, runs pipeline_draw_state_init and hands back the descriptor of variant 0.
 * StageJobsTest adds a table of internal programs plus tessellation and geometry stages, which a
 * test enters into the record before it builds. The two tests without a fixture call plain
 * selection functions and need no device.
 */
#include "vulkan/src/resources/pipeline_draw_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/vertex_input_template.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

using gpu::BlendDescriptor;
using gpu::CompareFunction;
using gpu::RendererState;
using gpu::TestTiming;

// These are values of the captured state's own topology field and not of VkPrimitiveTopology,
// where a triangle list is 3.
constexpr uint8_t kTriangleList = 4;
constexpr uint8_t kLineList = 1;

// A pipeline of a vertex and a fragment stage over one opaque colour target and a depth attachment.
class DrawStateTest : public ::testing::Test {
 public:
  // Wires the baseline draw. params and record keep addresses of members, so a later change to
  // state, blend or a stage's facts reaches the next build without any rewiring. The scratch
  // allocator has to be initialised before the first build. A constructor cannot use ASSERT
  // macros, because they return from the function, hence EXPECT.
  DrawStateTest() {
    EXPECT_EQ(scratch.init(*device->context, system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT),
                           system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), false),
              Result::Ok);
    vertex.facts.kind = program_kind::kVertex;
    fragment.facts.kind = program_kind::kFragment;
    fragment.descriptor = &fragment_template;
    record.entries[program_kind::kVertex] = &vertex;
    record.entries[program_kind::kFragment] = &fragment;
    state.topology = kTriangleList;
    // Depth testing with LESS and depth writes is the baseline, so a case that expects
    // CompareFunction::Always or no writes shows that the build overrode this state.
    state.depth_test = state.depth_write = true;
    state.depth_compare = VK_COMPARE_OP_LESS;
    blend.colour_count = 1;
    blend.descriptors[0] = BlendDescriptor::replace().set(BlendDescriptor::kEnable, true);
    params.program = &record;
    params.state = &state;
    params.blend = &blend;
    params.scratch = &scratch;
    params.has_colour = params.has_depth = true;
    // The baseline depth format is a float one. A case that wants UNORM behaviour has to replace
    // it.
    params.depth_stencil_format = format_id_of(VK_FORMAT_D32_SFLOAT);
  }

  // Clears draw first so that nothing from an earlier build can satisfy a check. The returned
  // reference points into draw: the next build overwrites what it refers to, so read it before
  // building again.
  const RendererState& build() {
    draw = {};
    EXPECT_EQ(pipeline_draw_state_init(draw, params), Result::Ok);
    return draw.renderer.variants[0].descriptor;
  }

  // Members are destroyed in reverse order, so the device comes first in order to outlive the
  // scratch allocator that was initialised from its context.
  test::OpenDevice device;
  scratch_allocator scratch;
  RendererState fragment_template;
  stage_program vertex, fragment;
  program_record record;
  captured_graphics_state state;
  pipeline_blend blend;
  pipeline_draw_jobs_params params;
  pipeline_draw_state draw;
};

// Runs a table of small edits to the baseline. A case changes the fixture, builds, checks the
// descriptor and is then undone, so the cases do not depend on their order.
TEST_F(DrawStateTest, FixedFunctionStateBecomesTheFragmentStagesTests) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, so the fixture is passed in as an argument; check sees only the
    // finished descriptor.
    std::function<void(DrawStateTest&)> change;
    std::function<void(const RendererState&)> check;
  };
  const Case cases[] = {
      {"a depth test", [](auto&) {},
       [](auto& d) {
         EXPECT_EQ(d.get(RendererState::kDepthFunction), CompareFunction::Less);
         EXPECT_TRUE(d.get(RendererState::kDepthWrite));
         // Depth clamping is off in the baseline, so fragments outside the depth range are
         // discarded.
         EXPECT_TRUE(d.get(RendererState::kDiscardBelowMinDepth));
       }},
      {"a depth test without a depth attachment", [](auto& t) { t.params.has_depth = false; },
       [](auto& d) {
         // The state still asks for LESS and for writes. Without an attachment the test has to
         // pass everything and write nothing.
         EXPECT_EQ(d.get(RendererState::kDepthFunction), CompareFunction::Always);
         EXPECT_FALSE(d.get(RendererState::kDepthWrite));
       }},
      {"depth clamping keeps fragments beyond the depth range", [](auto& t) { t.state.depth_clamp = true; },
       [](auto& d) { EXPECT_FALSE(d.get(RendererState::kDiscardAboveMaxDepth)); }},
      {"a bias on an UNORM depth format",
       [](auto& t) {
         t.state.depth_bias = true;
         t.state.depth_bias_constant = 1.0f;
         t.params.depth_stencil_format = format_id_of(VK_FORMAT_D16_UNORM);
       },
       [](auto& d) {
         // A constant of 1.0 becomes 2.0 units on D16_UNORM, while the same constant stays 1.0 on
         // the baseline's D32_SFLOAT in the next case. The scale therefore depends on the
         // attachment's format and not on the captured state alone.
         EXPECT_EQ(d.get(RendererState::kDepthBiasUnits), 2.0f);
         EXPECT_TRUE(d.get(RendererState::kFrontDepthBias));
         EXPECT_TRUE(d.get(RendererState::kBackDepthBias));
       }},
      {"a bias on a float depth format",
       [](auto& t) {
         t.state.depth_bias = true;
         t.state.depth_bias_constant = 1.0f;
       },
       [](auto& d) { EXPECT_EQ(d.get(RendererState::kDepthBiasUnits), 1.0f); }},
      {"a bias of nothing", [](auto& t) { t.state.depth_bias = true; },
       [](auto& d) { EXPECT_FALSE(d.get(RendererState::kFrontDepthBias)); }},
      {"a bias on lines",
       [](auto& t) {
         t.state.depth_bias = true;
         t.state.depth_bias_constant = 1.0f;
         // The bias itself is not zero here. It is dropped because depth bias applies to polygons,
         // and this draw rasterises lines.
         t.state.topology = kLineList;
       },
       [](auto& d) { EXPECT_FALSE(d.get(RendererState::kFrontDepthBias)); }},
      {"no multisampling",
       [](auto& t) {
         t.state.sample_mask = 0x5;
         t.state.lines = line_mode::bresenham;
       },
       [](auto& d) {
         // The mask 0x5 is ignored without multisampling. Passing it on would let a mask meant for
         // four samples remove coverage from a single-sampled draw.
         EXPECT_EQ(d.get(RendererState::kSampleMask), RendererState::kAllSamples);
         EXPECT_FALSE(d.get(RendererState::kMultisample));
         // Bresenham lines select the single-sampled line mode in this case, where multisampling
         // is off.
         EXPECT_TRUE(d.get(RendererState::kSingleSampledLines));
       }},
      {"multisampling",
       [](auto& t) {
         t.state.multisample = true;
         t.state.sample_count = 4;
         t.state.sample_mask = 0x5;
         t.state.alpha_to_coverage = true;
       },
       [](auto& d) {
         // With multisampling on the mask passes through unchanged: 0x5 keeps samples 0 and 2 of
         // the four.
         EXPECT_EQ(d.get(RendererState::kSampleMask), 0x5);
         EXPECT_TRUE(d.get(RendererState::kMultisample));
         EXPECT_TRUE(d.get(RendererState::kAlphaToCoverage));
       }},
      {"a stencil test",
       [](auto& t) {
         // Both settings are needed: has_stencil says that the attachment has a stencil aspect,
         // stencil_test that the pipeline wants the test.
         t.params.has_stencil = true;
         t.state.stencil_test = true;
         t.state.front = {
             .pass = encode_stencil_op(VK_STENCIL_OP_REPLACE), .compare = VK_COMPARE_OP_EQUAL, .reference = 3};
         t.state.back.compare = 9;  // Beyond the table.
       },
       [](auto& d) {
         EXPECT_TRUE(d.get(RendererState::kStencilTest));
         // stencil(false) is the front face and stencil(true) the back face.
         EXPECT_EQ(d.stencil(false).get(gpu::StencilFace::kReference), 3);
         EXPECT_EQ(d.stencil(false).get(gpu::StencilFace::kFunction), CompareFunction::Equal);
         EXPECT_EQ(d.stencil(false).get(gpu::StencilFace::kDepthPass), gpu::StencilOp::Replace);
         // VkCompareOp ends at VK_COMPARE_OP_ALWAYS, which is 7. The back face's 9 lies past that
         // and yields Never instead of an index out of range.
         EXPECT_EQ(d.stencil(true).get(gpu::StencilFace::kFunction), CompareFunction::Never);
         // The case sets no write mask, so the full 0xff comes from the defaults of the captured
         // state.
         EXPECT_EQ(d.get(RendererState::kFrontStencilWriteMask), 0xff);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawStateTest& fixture = *this;
    // Only state and params are saved, because the cases change nothing else. A new case that
    // edits blend, record or a stage has to restore that itself. The pointers inside params stay
    // valid in the copy, since they refer to the fixture's members.
    const captured_graphics_state kept_state = state;
    const pipeline_draw_jobs_params kept_params = params;
    c.change(fixture);
    c.check(build());
    state = kept_state;
    params = kept_params;
  }
}

// Checks when fragments are killed and when depth and stencil are updated, for different shader
// side effects. A shader that writes memory has to run even for fragments that later fail, so its
// kill is late, but its depth is known early. A shader that writes depth makes both wait. A
// discarding shader can lose fragments early, yet the update must wait for the final coverage.
// Early tests requested by the shader win over its depth writes.
TEST_F(DrawStateTest, TestsRunBeforeTheShaderUnlessTheShaderDecidesThem) {
  struct Case {
    const char* name;
    uint32_t fragment_flags;
    bool hides;  // The hidden-surface hint.
    TestTiming kill, update;
  };
  const Case cases[] = {
      {"an opaque draw", 0, true, TestTiming::ForceEarly, TestTiming::ForceEarly},
      {"a shader that writes memory", uint32_t(program_flag::writes_memory), false, TestTiming::ForceLate,
       TestTiming::WeakEarly},
      {"a shader that writes depth", uint32_t(program_flag::writes_depth), false, TestTiming::ForceLate,
       TestTiming::ForceLate},
      {"a shader that discards", uint32_t(program_flag::modifies_coverage), false, TestTiming::WeakEarly,
       TestTiming::ForceLate},
      {"early tests asked for", uint32_t(program_flag::early_fragment_tests) | uint32_t(program_flag::writes_depth),
       false, TestTiming::ForceEarly, TestTiming::ForceEarly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flags are assigned and not combined, so nothing carries over from the previous case.
    fragment.facts.flags = c.fragment_flags;
    const RendererState& d = build();
    EXPECT_EQ(d.get(RendererState::kHiddenSurfaceRemoval), c.hides);
    EXPECT_EQ(d.get(RendererState::kKillTiming), c.kill);
    EXPECT_EQ(d.get(RendererState::kUpdateTiming), c.update);
  }
}

// When nothing is dynamic, the finished descriptor and its blend descriptors are written to memory
// once, at build time, and the variant records their addresses.
TEST_F(DrawStateTest, AStaticStateIsCopiedOnceWithItsBlendDescriptors) {
  blend.colour_count = 3;
  // Each descriptor carries its own index as target, which lets the check below prove that the
  // third one was copied to the third place.
  for (unsigned t = 0; t < 3; ++t) blend.descriptors[t] = BlendDescriptor::replace().set(BlendDescriptor::kTarget, t);
  build();
  const renderer_variant& variant = draw.renderer.variants[0];
  ASSERT_NE(variant.copy, 0u);
  EXPECT_EQ(variant.copy % 64, 0u);
  // The copy starts on a 64-byte boundary and the blend descriptors follow 64 bytes later, so one
  // block holds both.
  EXPECT_EQ(variant.blend, variant.copy + 64);
  EXPECT_EQ(variant.blend_count, 3);
  // The recorded address is also readable by the CPU here, which is what makes a byte comparison
  // with the variant's own descriptor possible.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(variant.copy), &variant.descriptor, sizeof(RendererState)), 0);
  EXPECT_EQ(reinterpret_cast<const BlendDescriptor*>(variant.blend)[2].get(BlendDescriptor::kTarget), 2);

  // With a dynamic depth bias each draw copies the descriptor, and the request makes room for it.
  params.dynamic_mask = uint8_t(dynamic_state::depth_bias);
  build();
  // An address of zero means that there is no static copy. The blend descriptors do not depend on
  // the bias, so they keep their static address.
  EXPECT_EQ(draw.renderer.variants[0].copy, 0u);
  EXPECT_NE(draw.renderer.variants[0].blend, 0u);
  // The bound is 3 * 16 + 128 = 176 bytes. Both checks are lower bounds, so the request may grow
  // for other reasons without failing here.
  EXPECT_GE(draw.request.gpu_bytes, 3 * 16u + 128);
  EXPECT_GE(draw.request.gpu_alignment, 64u);
}

// Builds twice on the same fixture. What the second half does not reset, such as the cull mode, is
// still in force there.
TEST_F(DrawStateTest, ViewsAndCullingFollowTheSubpassAndThePrimitives) {
  params.view_mask = 0b1010;
  state.cull_mode = VK_CULL_MODE_BACK_BIT;
  build();
  // The mask 0b1010 has bits 1 and 3 set. The views are packed in ascending order, so entry 0 is
  // view 1 and entry 1 is view 3.
  ASSERT_EQ(draw.view_count, 2u);
  EXPECT_EQ(draw.views[0].view, 1);
  EXPECT_EQ(draw.views[1].view, 3);
  EXPECT_TRUE(draw.back_culled);
  EXPECT_FALSE(draw.front_culled);
  EXPECT_TRUE(draw.separate_vertex_job);

  // A zero mask means no multiview, which still leaves one view to draw, view 0.
  params.view_mask = 0;
  state.topology = kLineList;
  // This variant of the vertex stage switches the draw from a separate vertex job to an indexed
  // one.
  vertex.facts.variant = uint16_t(gpu::ShaderVariant::PerFragmentShader);
  build();
  ASSERT_EQ(draw.view_count, 1u);
  EXPECT_EQ(draw.views[0].view, 0);
  // The cull mode is still BACK_BIT, but lines have no facing and so are not culled.
  EXPECT_FALSE(draw.back_culled);
  EXPECT_FALSE(draw.separate_vertex_job);
  EXPECT_TRUE(draw.indexed_vertex_job);
}

// Goes through init_draw_state, which takes the subpass and works out from its format which
// aspects exist, where the other tests set has_depth and has_stencil by hand. The state asks for
// both tests in each case, so only the format can turn one off.
TEST_F(DrawStateTest, TheSubpassesDepthFormatSaysWhichTestsApply) {
  state.stencil_test = true;
  struct Case {
    VkFormat format;
    bool depth, stencil;
  };
  const Case cases[] = {{VK_FORMAT_UNDEFINED, false, false},
                        {VK_FORMAT_D24_UNORM_S8_UINT, true, true},
                        {VK_FORMAT_D32_SFLOAT, true, false}};
  vertex_input_template input;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    subpass_info subpass;
    subpass.has_colour = true;
    subpass.depth_stencil_format = format_id_of(c.format);
    // This path does not use build(), so draw has to be cleared here.
    draw = {};
    ASSERT_EQ(init_draw_state(draw, record, state, blend, input, nullptr, subpass, scratch, nullptr), Result::Ok);
    const RendererState& d = draw.renderer.variants[0].descriptor;
    EXPECT_EQ(d.get(RendererState::kDepthFunction), c.depth ? CompareFunction::Less : CompareFunction::Always);
    EXPECT_EQ(d.get(RendererState::kStencilTest), c.stencil);
    // The draw state keeps the address of the vertex input template and not a copy, so the
    // template must outlive the draw state's use.
    EXPECT_EQ(draw.vertex_input, &input);
  }
}

// The device's programs, each a compute program of its own, so that a job names the program of its number.
class StageJobsTest : public DrawStateTest {
 public:
  // The records share one compute stage, so a program can be told apart only by the address of its
  // record. Setting the stage's kind after the loop works because the records hold pointers. The
  // tessellation and geometry stages get their kinds here but stay out of the record until a test
  // adds them.
  StageJobsTest() {
    for (unsigned id = 0; id < kInternalProgramIds; ++id) {
      programs[id].entries[program_kind::kCompute] = &compute;
      jobs.internal_programs[id] = &programs[id];
    }
    compute.facts.kind = program_kind::kCompute;
    params.jobs = &jobs;
    control.facts.kind = program_kind::kTessControl;
    evaluation.facts.kind = program_kind::kTessEvaluation;
    geometry.facts.kind = program_kind::kGeometry;
    counting.facts.kind = program_kind::kGeometryCount;
  }

  // Turns the baseline into a tessellation pipeline. Both stages and the patch topology belong
  // together, and the function may be called again with another domain, since it overwrites
  // everything it sets.
  void tessellate(tessellation_primitive primitive, bool point_mode) {
    record.entries[program_kind::kTessControl] = &control;
    record.entries[program_kind::kTessEvaluation] = &evaluation;
    record.tessellation = {to_underlying(primitive), point_mode};
    state.topology = primitive_class::kPatches;
  }
  // The address to compare a job's program with, as the constructor registered it for this id.
  const program_record* program_of(internal_program id) const { return &programs[to_underlying(id)]; }

  stage_program compute, control, evaluation, geometry, counting;
  std::array<program_record, kInternalProgramIds> programs;
  job_state jobs;
};

// Checks the choice of internal programs alone. A geometry stage selects the geometry allocator
// for every domain listed, even when evaluation is indexed; indexed evaluation matters only
// without one. The first pass has geometry forms for triangles and quads but not for isolines.
TEST(StageJobs, TessellationJobsFollowTheDomainPointModeAndGeometry) {
  using enum internal_program;
  using enum tessellation_primitive;
  // The first four fields are the inputs of the selection, the rest the programs expected from it.
  // Jobs whose program is the same in every case are checked in the loop instead.
  struct Case {
    tessellation_primitive primitive;
    bool point_mode, geometry, indexed_evaluation;
    internal_program pass1, allocator, pass3_index, pass3_point, pass4_index;
  };
  // The index passes depend on point mode as well. Quads with a geometry stage use the geometry
  // forms of passes 3 and 4, but with point mode added they fall back to TESS_PASS3_INDEX_QUAD and
  // TESS_PASS4_INDEX_DEFAULT.
  const Case cases[] = {
      {triangles, false, false, false, TESS_PASS1_TRIANGLE, TESS_PASS2_ALLOCATOR_JOB_DEFAULT,
       TESS_PASS3_INDEX_TRIANGLE_TRIANGLEOUT, TESS_PASS3_POINT_TRIANGLE, TESS_PASS4_INDEX_DEFAULT},
      {triangles, true, false, true, TESS_PASS1_TRIANGLE, TESS_PASS2_ALLOCATOR_JOB_IDVS, TESS_PASS3_INDEX_TRIANGLE,
       TESS_PASS3_POINT_TRIANGLE, TESS_PASS4_INDEX_DEFAULT},
      {triangles, false, true, true, TESS_PASS1_GEOMETRY_TRIANGLE, TESS_PASS2_ALLOCATOR_JOB_GEOMETRY,
       TESS_PASS3_INDEX_GEOMETRY_TRIANGLE_TRIANGLEOUT, TESS_PASS3_POINT_TRIANGLE, TESS_PASS4_INDEX_GEOMETRY},
      {quads, false, false, false, TESS_PASS1_QUAD, TESS_PASS2_ALLOCATOR_JOB_DEFAULT, TESS_PASS3_INDEX_QUAD_TRIANGLEOUT,
       TESS_PASS3_POINT_QUAD, TESS_PASS4_INDEX_DEFAULT},
      {quads, true, true, false, TESS_PASS1_GEOMETRY_QUAD, TESS_PASS2_ALLOCATOR_JOB_GEOMETRY, TESS_PASS3_INDEX_QUAD,
       TESS_PASS3_POINT_QUAD, TESS_PASS4_INDEX_DEFAULT},
      {quads, false, true, false, TESS_PASS1_GEOMETRY_QUAD, TESS_PASS2_ALLOCATOR_JOB_GEOMETRY,
       TESS_PASS3_INDEX_GEOMETRY_QUAD_TRIANGLEOUT, TESS_PASS3_POINT_QUAD, TESS_PASS4_INDEX_GEOMETRY},
      {isolines, false, false, false, TESS_PASS1_ISOLINE, TESS_PASS2_ALLOCATOR_JOB_DEFAULT, TESS_PASS3_INDEX_ISOLINE,
       TESS_PASS3_POINT_ISOLINE, TESS_PASS4_INDEX_DEFAULT},
      {isolines, false, true, false, TESS_PASS1_ISOLINE, TESS_PASS2_ALLOCATOR_JOB_GEOMETRY, TESS_PASS3_INDEX_ISOLINE,
       TESS_PASS3_POINT_ISOLINE, TESS_PASS4_INDEX_DEFAULT},
  };
  for (const Case& c : cases) {
    const auto programs = tessellation_programs_of(c.primitive, c.point_mode, c.geometry, c.indexed_evaluation);
    // The result is indexed by job number, so a lookup by job does not rely on the order of the
    // checks.
    const auto at = [&](tessellation_job job) { return programs[to_underlying(job)]; };
    SCOPED_TRACE(testing::Message() << int(c.primitive) << c.point_mode << c.geometry << c.indexed_evaluation);
    EXPECT_EQ(at(tessellation_job::pass1), c.pass1);
    EXPECT_EQ(at(tessellation_job::patch), TESS_PASS2_PATCH_DEFAULT);
    EXPECT_EQ(at(tessellation_job::block), TESS_PASS2_BLOCK_DEFAULT);
    EXPECT_EQ(at(tessellation_job::sum), TESS_PASS2_SUM_DEFAULT);
    EXPECT_EQ(at(tessellation_job::allocator), c.allocator);
    EXPECT_EQ(at(tessellation_job::pass3_index), c.pass3_index);
    EXPECT_EQ(at(tessellation_job::pass3_point), c.pass3_point);
    EXPECT_EQ(at(tessellation_job::pass4_index), c.pass4_index);
    EXPECT_EQ(at(tessellation_job::pass4_point), TESS_PASS4_POINT_DEFAULT);
  }
}

// A plain list has a fixed number of vertices for each primitive and can be read as it stands.
// Strips and fans share vertices between primitives, and a restart index breaks the fixed stride
// of a list, so these need the reorder job first. Tessellated points need it too, while
// tessellated triangles do not.
TEST(StageJobs, AGeometryStageReadsWholePrimitivesAfterStripsFansRestartsAndTessellatedPoints) {
  using namespace primitive_class;
  struct Case {
    uint8_t topology;
    bool restart, tessellation, reorder;
  };
  const Case cases[] = {
      {kPoints, false, false, false},
      {kPoints, false, true, true},
      {kLines, false, false, false},
      {kLines, true, false, true},
      {kLineStrip, false, false, true},
      {kTriangles, false, false, false},
      {kTriangles, false, true, false},
      {kTriangleStrip, false, false, true},
      {kTriangleFan, false, false, true},
      {kLinesWithAdjacency, false, false, false},
      {kLineStripWithAdjacency, false, false, true},
      {kTrianglesWithAdjacency, false, false, false},
      {kTriangleStripWithAdjacency, false, false, true},
  };
  // The topology is printed as an int because a uint8_t would appear as a character.
  for (const Case& c : cases)
    EXPECT_EQ(geometry_needs_reorder(c.topology, c.restart, c.tessellation), c.reorder) << int(c.topology);
}

// Follows the chosen programs into the built jobs and checks the topology that rasterisation sees,
// which comes from the domain and point mode and no longer from the patch topology of the state.
TEST_F(StageJobsTest, ATessellationPipelinePreparesItsNineJobsAndDrawsTheDomainsPrimitives) {
  struct Case {
    tessellation_primitive primitive;
    bool point_mode;
    uint8_t topology;
  };
  const Case cases[] = {{tessellation_primitive::triangles, false, primitive_class::kTriangles},
                        {tessellation_primitive::quads, true, primitive_class::kPoints},
                        // The index pass writes each segment of an isoline as a pair of its own.
                        {tessellation_primitive::isolines, false, primitive_class::kLines}};
  for (const Case& c : cases) {
    tessellate(c.primitive, c.point_mode);
    state.cull_mode = VK_CULL_MODE_BACK_BIT;
    build();
    const pipeline_stage_jobs& built = draw.stage_jobs;
    // Equality, not a bit test, so a stray geometry flag would fail as well.
    EXPECT_EQ(built.flags, to_underlying(draw_job_flag::tessellation) | to_underlying(draw_job_flag::vertex_entry));
    EXPECT_EQ(draw.topology, c.topology);
    // Back faces are requested in each case, but only output made of triangles has any to cull.
    EXPECT_EQ(draw.back_culled, c.topology == primitive_class::kTriangles);
    for (unsigned job = 0; job < kTessellationJobs; ++job)
      EXPECT_EQ(built.tessellation[job].program, program_of(built.tessellation_programs[job])) << job;
    // Bindings count from zero, so the last one plus one is the number of arguments. A binding
    // added behind output changes this expectation.
    EXPECT_EQ(built.tessellation[to_underlying(tessellation_job::allocator)].arguments,
              to_underlying(tessellation_allocator_binding::output) + 1);
    EXPECT_EQ(built.tessellation[to_underlying(tessellation_job::pass3_index)].arguments, 2);
    EXPECT_EQ(built.tessellation[to_underlying(tessellation_job::pass4_point)].arguments, 0);
  }
}

// With sizes known in advance no counting is needed: the build writes a table of the stage's
// output sizes instead of preparing the four counting jobs.
TEST_F(StageJobsTest, AGeometryStageThatKnowsWhatItEmitsGetsAnOutputTable) {
  // One count for each of the three layers, and the middle layer emits nothing. The record only
  // points here, so the array has to live through the build.
  const std::array<uint32_t, 3> indices = {4, 0, 6};
  record.entries[program_kind::kGeometry] = &geometry;
  record.geometry = {.output = geometry_primitive::lines,
                     .vertices = 5,
                     .primitives = 3,
                     .layer_count = 3,
                     .index_counts = indices.data()};
  record.primitive = primitive_kind::lines;
  state.topology = primitive_class::kPoints;
  state.cull_mode = VK_CULL_MODE_BACK_BIT;
  build();
  const pipeline_stage_jobs& built = draw.stage_jobs;
  EXPECT_EQ(built.flags, to_underlying(draw_job_flag::geometry) | to_underlying(draw_job_flag::vertex_entry));
  ASSERT_NE(built.geometry_outputs, nullptr);
  const auto* words = reinterpret_cast<const uint32_t*>(built.geometry_outputs);
  // The table begins with totals, then lists the counts by layer. The third word is the sum 4 + 0
  // + 6 = 10, and the layer with zero indices keeps its place so that later layers are not
  // shifted.
  EXPECT_EQ(std::vector<uint32_t>(words, words + 7), (std::vector<uint32_t>{5, 3, 10, 3, 4, 0, 6}));
  EXPECT_EQ(gpu_address_of(built.geometry_outputs) % 64, 0u);
  // A point list is already made of whole primitives, so no reorder job is prepared, and no
  // counting stage means no counting jobs.
  EXPECT_EQ(built.reorder.program, nullptr);
  EXPECT_EQ(built.geometry[0].program, nullptr);
  // Lines leave the stage, and lines are not culled.
  EXPECT_FALSE(draw.back_culled);

  // Only the topology changes. A strip shares vertices between primitives, so the reorder job now
  // appears.
  state.topology = primitive_class::kTriangleStrip;
  build();
  EXPECT_EQ(draw.stage_jobs.reorder.program, program_of(internal_program::GEOM_REORDER_DEFAULT));
}

// Behind a geometry stage, culling follows what the program hands to rasterisation, whatever the topology.
TEST_F(StageJobsTest, AGeometryStageCullsByThePrimitiveKindOfItsProgram) {
  record.entries[program_kind::kGeometry] = &geometry;
  // Both faces are requested, so the two flags have to agree and depend on the primitive kind
  // alone.
  state.cull_mode = VK_CULL_MODE_FRONT_AND_BACK;
  const struct {
    primitive_kind primitive;
    uint8_t topology;
    bool culled;
  } cases[] = {
      {primitive_kind::triangles, primitive_class::kPoints, true},
      {primitive_kind::lines, primitive_class::kTriangles, false},
      {primitive_kind::points, primitive_class::kTriangleStrip, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.primitive));
    record.primitive = c.primitive;
    state.topology = c.topology;
    build();
    EXPECT_EQ(draw.front_culled, c.culled);
    EXPECT_EQ(draw.back_culled, c.culled);
  }
}

// A counting stage means that output sizes are known only when the draw runs, so there is no table
// and the four jobs find the sizes and allocate for them.
TEST_F(StageJobsTest, AGeometryStageThatExpandsCountsAndAllocatesWithFourJobs) {
  record.entries[program_kind::kGeometry] = &geometry;
  record.entries[program_kind::kGeometryCount] = &counting;
  state.topology = primitive_class::kTriangles;
  build();
  const pipeline_stage_jobs& built = draw.stage_jobs;
  EXPECT_EQ(built.geometry_outputs, nullptr);
  // Listed in the order of the geometry_job values, because the loop uses the position as the job
  // number.
  const internal_program expected[] = {internal_program::GEOM_LAYER_DEFAULT, internal_program::GEOM_BLOCK_DEFAULT,
                                       internal_program::GEOM_SUM_DEFAULT, internal_program::GEOM_ALLOCATOR_DEFAULT};
  for (unsigned job = 0; job < kGeometryJobs; ++job)
    EXPECT_EQ(built.geometry[job].program, program_of(expected[job])) << job;
  EXPECT_EQ(built.geometry[to_underlying(geometry_job::allocator)].arguments,
            to_underlying(geometry_allocator_binding::subpass) + 1);
  // This test sets no cull mode, so neither face is culled even though the input is triangles.
  EXPECT_TRUE(draw.back_culled == false && draw.front_culled == false);
}

// A single absent program is enough to refuse the pipeline. The sum program is used for every
// domain, so removing it affects quads as well. The second half takes away the whole job table
// from a counting geometry pipeline.
TEST_F(StageJobsTest, APipelineWhoseProgramsTheDeviceLacksIsRefused) {
  jobs.internal_programs[to_underlying(internal_program::TESS_PASS2_SUM_DEFAULT)] = nullptr;
  tessellate(tessellation_primitive::quads, false);
  // Called directly, because build() expects success.
  EXPECT_EQ(pipeline_draw_state_init(draw, params), Result::BadInput);
  params.jobs = nullptr;
  record.entries[program_kind::kTessControl] = nullptr;
  record.entries[program_kind::kGeometry] = &geometry;
  record.entries[program_kind::kGeometryCount] = &counting;
  draw = {};
  EXPECT_EQ(pipeline_draw_state_init(draw, params), Result::BadInput);
}

}  // namespace
}  // namespace quor::vulkan
