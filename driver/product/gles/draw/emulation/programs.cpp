/*
 * Assembles the GLSL text of every emulation pass and tells at which numbers a pass finds the
 * buffers of the job it rewrites. Each text is the version line, definitions shared by all
 * programs, the four target bindings of that program, and a body put together from common pieces.
 * The table of bindings and the list of bodies are both indexed by EmuProgram, so a new program
 * needs an entry in each, at the place of its enumerator.
 */
#include "gles/draw/emulation/programs.h"

#include <string>

#include "cframe/frame.h"
#include "cpom/linked_program.h"
#include "gles/context/limits.h"
#include "gles/draw/emulation/glsl_texts.h"
#include "gles/program/builtin_uniforms.h"
#include "gpu/descriptors/attribute.h"
#include "gpu/descriptors/job.h"
#include "gpu/program_texts.h"
#include "gpu/programs/definitions.h"
#include "gpu/programs/tess_patterns.h"

namespace quor {
namespace {

using namespace gpu;

using Definitions = GlslDefinitions;

// Names the numbers that are the same in every program. From Source on they run without a gap,
// from 61 to 67 for Progress, so an enumerator put between them moves the later ones for driver
// and programs alike. ViewJobs is left out, since FeedTiler gets it as BINDING_JOB.
void define_bindings(Definitions& out) {
  out.binding("BINDING_HEAP", EmuBinding::Heap)
      .binding("BINDING_BLOCK", EmuBinding::Block)
      .binding("BINDING_COMMAND", EmuBinding::Command)
      .binding("BINDING_TESS_COUNTS", EmuBinding::TessCounts)
      .binding("BINDING_PATCH_STARTS", EmuBinding::PatchStarts)
      .binding("BINDING_PATTERN_STRIPS", EmuBinding::PatternStrips)
      .binding("BINDING_PATTERN_COUNTS", EmuBinding::PatternCounts)
      .binding("BINDING_ATTRIBUTES", EmuBinding::Attributes)
      .binding("BINDING_SOURCE", EmuBinding::Source)
      .binding("BINDING_INDICES", EmuBinding::Indices)
      .binding("BINDING_RESULT", EmuBinding::Result)
      .binding("BINDING_LAYERS", EmuBinding::Layers)
      .binding("BINDING_VARYINGS", EmuBinding::Varyings)
      .binding("BINDING_TARGET", EmuBinding::Target)
      .binding("BINDING_PROGRESS", EmuBinding::Progress);
}

// The numbers of the buffers that depend on the job to rewrite. Each job has its own, so that a program's buffers say
// which job it works on.
namespace target {
// Apart from kTilerJobs, these must stay clear of the EmuBinding numbers: bindings last from pass
// to pass, so a shared number would let one buffer replace another that a later pass still
// expects.
constexpr uint8_t kGeometryCountJob = 7;
constexpr uint8_t kGeometryJob = 10;
constexpr uint8_t kGeometryVaryings = 12;
constexpr uint8_t kGeneratedCounter = 18;
constexpr uint8_t kControlJob = 23;
constexpr uint8_t kEvaluationJob = 24;
constexpr uint8_t kEvaluationAttributes = 34;
constexpr uint8_t kStageVaryings = 35;  // Of a tessellation control or evaluation job.
// Equal to ViewJobs, so that what gles_emu_bind_view_descs binds is what FeedTiler sees as its
// job.
constexpr uint8_t kTilerJobs = to_underlying(EmuBinding::ViewJobs);
constexpr uint8_t kRewrittenJob = 44;  // A vertex or compute job.
constexpr uint8_t kAttributeBuffers = 46;
constexpr uint8_t kVaryingBuffers = 48;
constexpr uint8_t kWrittenCounter = 53;
}  // namespace target

// The bindings stand in the order Job, Inputs, Outputs, Counter. A row with fewer than four would
// still compile, with 0 for the rest.
struct TargetRow {
  EmuProgram program;
  std::array<uint8_t, to_underlying(EmuTarget::Count)> bindings;  // By EmuTarget.
};

constexpr auto kTargetRows = [] {
  using enum EmuProgram;
  using namespace target;
  return std::to_array<TargetRow>({
      {DispatchIndirect, {kRewrittenJob, kAttributeBuffers, kVaryingBuffers, kGeneratedCounter}},
      {IndexScan, {kRewrittenJob, kAttributeBuffers, kVaryingBuffers, kGeneratedCounter}},
      {IndexScanCounted, {kRewrittenJob, kAttributeBuffers, kVaryingBuffers, kGeneratedCounter}},
      {DrawIndirect, {kRewrittenJob, kAttributeBuffers, kVaryingBuffers, kGeneratedCounter}},
      {Assemble, {kRewrittenJob, kAttributeBuffers, kVaryingBuffers, kGeneratedCounter}},
      {FeedTiler, {kTilerJobs, kAttributeBuffers, kVaryingBuffers, kGeneratedCounter}},
      {Capture, {kRewrittenJob, kAttributeBuffers, kVaryingBuffers, kWrittenCounter}},
      {FeedControl, {kControlJob, kAttributeBuffers, kStageVaryings, kGeneratedCounter}},
      {TessCountIsolines, {kEvaluationJob, kEvaluationAttributes, kStageVaryings, kGeneratedCounter}},
      {TessCountTriangles, {kEvaluationJob, kEvaluationAttributes, kStageVaryings, kGeneratedCounter}},
      {TessCountQuads, {kEvaluationJob, kEvaluationAttributes, kStageVaryings, kGeneratedCounter}},
      {TessSumBlocks, {kEvaluationJob, kEvaluationAttributes, kStageVaryings, kGeneratedCounter}},
      {TessSumGroups, {kEvaluationJob, kEvaluationAttributes, kStageVaryings, kGeneratedCounter}},
      {TessSum, {kEvaluationJob, kEvaluationAttributes, kStageVaryings, kGeneratedCounter}},
      {TessAllocate, {kEvaluationJob, kEvaluationAttributes, kStageVaryings, kGeneratedCounter}},
      {TessGenerateIsolines, {kEvaluationJob, kEvaluationAttributes, kStageVaryings, kGeneratedCounter}},
      {TessGenerateTriangles, {kEvaluationJob, kEvaluationAttributes, kStageVaryings, kGeneratedCounter}},
      {TessGenerateQuads, {kEvaluationJob, kEvaluationAttributes, kStageVaryings, kGeneratedCounter}},
      {FeedGeometry, {kGeometryCountJob, kAttributeBuffers, kGeometryVaryings, kGeneratedCounter}},
      {FeedGeometryStaticCounts, {kGeometryCountJob, kAttributeBuffers, kGeometryVaryings, kGeneratedCounter}},
      {FeedGeometryStaticCountsCounted, {kGeometryCountJob, kAttributeBuffers, kGeometryVaryings, kGeneratedCounter}},
      {GeometrySumBlocks, {kGeometryJob, kAttributeBuffers, kGeometryVaryings, kGeneratedCounter}},
      {GeometrySumGroups, {kGeometryJob, kAttributeBuffers, kGeometryVaryings, kGeneratedCounter}},
      {GeometrySum, {kGeometryJob, kAttributeBuffers, kGeometryVaryings, kGeneratedCounter}},
      {GeometrySpread, {kGeometryJob, kAttributeBuffers, kGeometryVaryings, kGeneratedCounter}},
      {GeometryAllocate, {kGeometryJob, kAttributeBuffers, kGeometryVaryings, kGeneratedCounter}},
  });
}();
static_assert(kTargetRows.size() == to_underlying(EmuProgram::Count));
// gles_emu_target_binding indexes the table without a search, so each row has to stand at the
// value of its program.
static_assert(std::ranges::all_of(kTargetRows, [](const TargetRow& row) {
  return &row - kTargetRows.data() == to_underlying(row.program);
}));

// The same four names get their numbers by program, so that shared pieces can name a job's buffers
// without knowing the job: BINDING_JOB is 23 in FeedControl, 24 in TessSum and 10 in GeometrySum.
std::string define_targets(EmuProgram program) {
  Definitions out;
  out.binding("BINDING_JOB", gles_emu_target_binding(program, EmuTarget::Job))
      .binding("BINDING_INPUTS", gles_emu_target_binding(program, EmuTarget::Inputs))
      .binding("BINDING_OUTPUTS", gles_emu_target_binding(program, EmuTarget::Outputs))
      .binding("BINDING_COUNTER", gles_emu_target_binding(program, EmuTarget::Counter));
  return out.text();
}

// The offsets are taken from the C++ structs, so moving a member of the heap header needs no edit
// here.
void define_buffers(Definitions& out) {
  define_attribute_buffers(out);
  out.words("HEAP_ADDRESS", offsetof(cframe_geometry_heap_header, address))
      .words("HEAP_SIZE", offsetof(cframe_geometry_heap_header, size))
      .words("HEAP_USED", offsetof(cframe_geometry_heap_header, used));
}

void define_draw_block(Definitions& out) {
  out.words("BLOCK_GEOMETRY_COUNTS", offsetof(gles_draw_block, geometry_counts))
      .words("BLOCK_GEOMETRY_OFFSETS", offsetof(gles_draw_block, geometry_offsets))
      .words("BLOCK_GEOMETRY_INDICES", offsetof(gles_draw_block, geometry_indices))
      .words("BLOCK_CONTROL_INSTANCE_STRIDE", offsetof(gles_draw_block, control_instance_stride))
      .words("BLOCK_WORKGROUP_COUNT", offsetof(gles_draw_block, workgroup_count))
      .words("BLOCK_PATCHES_PER_INSTANCE", offsetof(gles_draw_block, patches_per_instance))
      .words("BLOCK_CONTROL_WORKGROUPS", offsetof(gles_draw_block, control_workgroups))
      .words("BLOCK_GEOMETRY_INSTANCE_STRIDE", offsetof(gles_draw_block, geometry_instance_stride))
      .words("BLOCK_GEOMETRY_WORKGROUPS", offsetof(gles_draw_block, geometry_workgroups))
      .words("BLOCK_LAST_LAYER", offsetof(gles_draw_block, last_layer))
      .words("BLOCK_FIRST_VERTEX", offsetof(gles_draw_block, first_vertex));
}

// GLSL has no names for the draw modes, so they go in with GL's values, such as 5 for a triangle
// strip and 6 for a fan.
void define_draws(Definitions& out) {
  out.number("MAX_WORKGROUPS", gles_limits::kWorkGroupCount)
      .number("MAX_VIEWS", kEmuMaxViews)
      .number("MODE_LINES", GL_LINES)
      .number("MODE_LINE_LOOP", GL_LINE_LOOP)
      .number("MODE_TRIANGLE_STRIP", GL_TRIANGLE_STRIP)
      .number("MODE_TRIANGLE_FAN", GL_TRIANGLE_FAN)
      .number("MODE_TRIANGLE_STRIP_ADJACENCY", GL_TRIANGLE_STRIP_ADJACENCY);
}

// The block and group sizes are also those by which bind_patch_starts sizes its memory, so both
// must come from gles_emu_tess_counts. For 10000 patches they give 157 blocks and 3 groups, and so
// room for 10160 entries of two words.
void define_tessellation(Definitions& out) {
  out.words("TESS_COUNT_PATCH_VERTICES", offsetof(gles_emu_tess_counts, patch_vertices))
      .words("TESS_COUNT_PATCHES", offsetof(gles_emu_tess_counts, patches))
      .words("TESS_COUNT_BLOCKS", offsetof(gles_emu_tess_counts, blocks))
      .words("TESS_COUNT_GROUPS", offsetof(gles_emu_tess_counts, groups))
      .number("PATCHES_PER_BLOCK", gles_emu_tess_counts::kPatchesPerBlock)
      .number("PATCHES_PER_GROUP", gles_emu_tess_counts::kPatchesPerGroup)
      .number("DOMAIN_ISOLINES", cmpbe_chunk_MTES_primitive_mode::Isolines)
      .number("DOMAIN_TRIANGLES", cmpbe_chunk_MTES_primitive_mode::Triangles)
      .number("DOMAIN_QUADS", cmpbe_chunk_MTES_primitive_mode::Quads);
  gpu::define_tessellator(out);
}

auto assemble_sources() {
  Definitions definitions;
  // One set of definitions serves all programs, so no name may get two values across these
  // functions.
  for (auto define :
       {define_bindings, define_job_words, define_buffers, define_draw_block, define_draws, define_tessellation})
    define(definitions);
  const std::string common = glsl::common;
  // Each set of pieces extends a smaller one, and the order matters, as GLSL needs a name declared
  // before it is used.
  const std::string jobs = common + glsl::job_buffers + gpu::program_texts::job_words +
                           gpu::program_texts::attribute_buffers + gpu::program_texts::padded_counts + glsl::jobs,
                    geometry = jobs + glsl::geometry;
  const std::string tess_common = jobs + glsl::tess_common,
                    tessellator = tess_common + glsl::tessellator + gpu::program_texts::tessellator + glsl::tess_patch;
  // TESS_DOMAIN expands to a name such as DOMAIN_QUADS, whose number define_tessellation gives. It
  // comes ahead of the tessellator text, so that this text and the pass are both built for the one
  // domain.
  auto in_domain = [&](std::string_view domain, const char* pass) {
    return "#define TESS_DOMAIN " + std::string(domain) + "\n" + tessellator + pass;
  };
  // In the order of EmuProgram, since the loop below pairs body i with the targets of program i.
  // Variants of one pass share a text and differ by a #define, which stands first so that the
  // common pieces come under it too.
  const std::array<std::string, to_underlying(EmuProgram::Count)> bodies = {
      jobs + glsl::dispatch_indirect,
      common + glsl::index_scan,
      "#define COUNTS_PRIMITIVES\n" + common + glsl::index_scan,
      jobs + glsl::draw_indirect,
      common + glsl::assemble,
      jobs + glsl::feed_tiler,
      jobs + glsl::capture,
      tess_common + glsl::feed_control,
      in_domain("DOMAIN_ISOLINES", glsl::tess_count),
      in_domain("DOMAIN_TRIANGLES", glsl::tess_count),
      in_domain("DOMAIN_QUADS", glsl::tess_count),
      tess_common + glsl::tess_sum_blocks,
      tess_common + glsl::tess_sum_groups,
      tess_common + glsl::tess_sum,
      tess_common + glsl::tess_allocate,
      in_domain("DOMAIN_ISOLINES", glsl::tess_generate),
      in_domain("DOMAIN_TRIANGLES", glsl::tess_generate),
      in_domain("DOMAIN_QUADS", glsl::tess_generate),
      geometry + glsl::feed_geometry,
      "#define STATIC_COUNTS\n" + geometry + glsl::feed_geometry,
      "#define STATIC_COUNTS\n#define COUNTS_PRIMITIVES\n" + geometry + glsl::feed_geometry,
      geometry + glsl::geometry_sum_blocks,
      geometry + glsl::geometry_sum_groups,
      geometry + glsl::geometry_sum,
      geometry + glsl::geometry_spread,
      geometry + glsl::geometry_allocate};
  std::array<std::string, to_underlying(EmuProgram::Count)> sources;
  // GLSL ES wants the version on the first line, so the variants' #defines are part of the bodies
  // and follow it.
  for (size_t i = 0; i < sources.size(); ++i)
    sources[i] = "#version 320 es\n" + definitions.text() + define_targets(EmuProgram(i)) + bodies[i];
  return sources;
}

}  // namespace

// Takes the row by program and the column by target: Capture with Counter gives 53, TessSum with
// Inputs 34. Count is not valid for either, as it is one past the end.
uint32_t gles_emu_target_binding(EmuProgram program, EmuTarget target) {
  return kTargetRows[to_underlying(program)].bindings[to_underlying(target)];
}

std::string_view gles_emu_program_source(EmuProgram program) {
  // All texts are made on the first call, whichever program it asks for, and the array is not
  // changed after that, so the views handed out stay valid. When several threads come first, one
  // runs the initialiser and the others wait.
  static const std::array<std::string, to_underlying(EmuProgram::Count)> kSources = assemble_sources();
  return kSources[to_underlying(program)];
}

}  // namespace quor
