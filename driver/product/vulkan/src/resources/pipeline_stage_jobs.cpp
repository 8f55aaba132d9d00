/*
 * Works out, at pipeline creation, which internal programs a pipeline's tessellation and geometry
 * stages run beside its own, and how much command memory a draw takes for them. Control enters at
 * pipeline_draw_jobs_init, which rewrites the topology, sets the job flags, then runs the
 * tessellation part, the geometry part and the capture setup in that order. The parts share the
 * pipeline_draw_state: each adds its sizes to the state's request and its prepared jobs to
 * stage_jobs. The geometry part reads the topology as tessellation leaves it, so the rewrite has
 * to come first. The first failing step ends the setup and its result goes back to the caller,
 * with the state partly filled.
 */
#include "vulkan/src/resources/pipeline_stage_jobs.h"

#include <numeric>

#include "cdbg/cdbg.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/pipeline_compile.h"
#include "vulkan/src/resources/pipeline_draw_state.h"

namespace quor::vulkan {
namespace {

using enum internal_program;

// The memory of a draw's own records for its tessellation and geometry stages, and of each push-value table.
constexpr uint32_t kTessellationBytes = 624;
constexpr uint32_t kGeometryBytes = 240;
constexpr uint32_t kExpansionBytes = 104;
// With three push values the record takes 112 + 3 * kPushSlotBytes; with none it takes the 104
// bytes above.
constexpr uint32_t kExpansionPushBytes = 112;  // In place of kExpansionBytes, with the push values after it.
constexpr uint32_t kRecordAlignment = 64;
constexpr uint32_t kPushTableAlignment = 8;
constexpr uint32_t kReorderBytes = 64;
constexpr uint32_t kReorderAlignment = 32;
// The inline record that a tessellation job may take beside its arguments.
constexpr uint32_t kTessellationInlineBytes = 56;
// The draw's jobs of the stages: the control, evaluation and internal jobs of tessellation, with room for an
// evaluation stage that is shaded with tiling, or one that is not, or a geometry stage behind it; the geometry-stage
// job, or the four jobs of a stage that expands.
constexpr uint32_t kTessellationJobBytes = 608;
constexpr uint32_t kIndexedEvaluationJobBytes = 128;
constexpr uint32_t kSeparateEvaluationJobBytes = 272;
constexpr uint32_t kGeometryJobBytes = 272;
constexpr uint32_t kExpandingGeometryJobBytes = 544;

// A table of push values: a slot for each value and one for the table's end.
uint32_t push_table_bytes(uint32_t values) { return values ? kPushSlotBytes * values + kPushSlotBytes : 0; }
// A stage that the program lacks counts as zero values, and push_table_bytes turns zero into no
// table at all, so callers need not check for the stage first.
uint32_t push_values_of(const program_record& program, uint8_t kind) {
  const stage_program* entry = program.entry(kind);
  return entry ? entry->facts.push_slots : 0;
}

// The storage-buffer arguments of each tessellation job: one for each of its flags (the count table, the pattern
// memory, the draw's record), and the output word of the pass-3 index job; the allocator's are its own.
constexpr uint16_t kAllocatorArguments = uint16_t(tessellation_allocator_binding::output) + 1;
constexpr uint16_t kPass3OutputArguments = 1;

// Counts the set flag bits, so the table in the header decides the size. Pass 1 has its counts
// flag and takes one argument; the pass-3 index job has the same flag plus its output word and
// takes two; the point jobs have no flags and take none. The allocator's zero in that table is not
// a count, which is why it is answered before the table is read.
uint16_t tessellation_arguments(tessellation_job job) {
  if (job == tessellation_job::allocator) return kAllocatorArguments;
  const auto flags = uint16_t(std::popcount(kTessellationJobFlags[to_underlying(job)]));
  return job == tessellation_job::pass3_index ? uint16_t(flags + kPass3OutputArguments) : flags;
}

// Indexed by geometry_job, so the order here must follow that enum.
constexpr std::array<internal_program, kGeometryJobs> kGeometryPrograms = {GEOM_LAYER_DEFAULT, GEOM_BLOCK_DEFAULT,
                                                                           GEOM_SUM_DEFAULT, GEOM_ALLOCATOR_DEFAULT};
// The argument counts here are the last binding's number plus one. A binding added behind the one
// named must take its place here, or the job is prepared with too few arguments.
constexpr uint16_t kCountArguments = uint16_t(geometry_count_binding::geometry) + 1;
constexpr uint16_t kGeometryAllocatorArguments = uint16_t(geometry_allocator_binding::subpass) + 1;
constexpr uint16_t kReorderArguments = uint16_t(geometry_reorder_binding::subpass) + 1;

// The device's program of that number, or null after saying that it is missing.
const program_record* device_program(const pipeline_draw_jobs_params& params, internal_program id) {
  // A missing set of jobs is treated like a missing program: both give null, and prepare_job turns
  // that into BadInput.
  const program_record* program = params.jobs ? params.jobs->internal_programs[to_underlying(id)] : nullptr;
  if (!program)
    CDBG_ERROR(Vk, "the driver's own program %u, which the pipeline's draws run, is not built",
               unsigned(to_underlying(id)));
  return program;
}

// Prepares a job of the program and adds what each draw takes for it.
Result prepare_job(pipeline_draw_state& state, const pipeline_draw_jobs_params& params, internal_program id,
                   uint16_t arguments, uint32_t extra_bytes, program_job& job) {
  const program_record* program = device_program(params, id);
  if (!program) return Result::BadInput;
  // The job is written into the caller's slot in pipeline_stage_jobs. When the program is missing
  // the function has already returned, and the slot keeps what it held.
  job = program_job_init(*program, arguments, storage_target::heap);
  if (extra_bytes) state.request.combine(program_arguments_request(0, extra_bytes));
  program_job_request(job, state.request, params.jobs);
  return Result::Ok;
}

// Gives the topology that the stages after tessellation see. Without a control entry the
// pipeline's own topology stands. Point mode is tested before the primitive, so isolines in point
// mode give points, not lines; triangles and quads both come out as triangles.
uint8_t draw_topology_of(const program_record& program, uint8_t topology) {
  if (!program.entry(program_kind::kTessControl)) return topology;
  if (program.tessellation.point_mode) return primitive_class::kPoints;
  // The index pass writes each segment of an isoline as a pair.
  return program.tessellation.primitive == to_underlying(tessellation_primitive::isolines)
             ? primitive_class::kLines
             : primitive_class::kTriangles;
}

}  // namespace

// Pass 1 and pass 3 depend on the primitive and are chosen in the switch; the remaining jobs are
// set after it for all primitives alike. The switch has no default, so another primitive value
// would leave the three jobs it covers at the zero enumerator.
std::array<internal_program, kTessellationJobs> tessellation_programs_of(tessellation_primitive primitive,
                                                                         bool point_mode, bool geometry,
                                                                         bool indexed_evaluation) {
  using enum tessellation_primitive;
  std::array<internal_program, kTessellationJobs> programs{};
  const auto at = [&](tessellation_job job) -> internal_program& { return programs[to_underlying(job)]; };
  switch (primitive) {
    case triangles:
      at(tessellation_job::pass1) = geometry ? TESS_PASS1_GEOMETRY_TRIANGLE : TESS_PASS1_TRIANGLE;
      // Point mode is tested first and hides the geometry stage here: triangles in point mode take
      // TESS_PASS3_INDEX_TRIANGLE whether or not a geometry stage follows. Pass 1 above still
      // depends on the geometry stage alone.
      at(tessellation_job::pass3_index) = point_mode ? TESS_PASS3_INDEX_TRIANGLE
                                          : geometry ? TESS_PASS3_INDEX_GEOMETRY_TRIANGLE_TRIANGLEOUT
                                                     : TESS_PASS3_INDEX_TRIANGLE_TRIANGLEOUT;
      at(tessellation_job::pass3_point) = TESS_PASS3_POINT_TRIANGLE;
      break;
    case quads:
      at(tessellation_job::pass1) = geometry ? TESS_PASS1_GEOMETRY_QUAD : TESS_PASS1_QUAD;
      at(tessellation_job::pass3_index) = point_mode ? TESS_PASS3_INDEX_QUAD
                                          : geometry ? TESS_PASS3_INDEX_GEOMETRY_QUAD_TRIANGLEOUT
                                                     : TESS_PASS3_INDEX_QUAD_TRIANGLEOUT;
      at(tessellation_job::pass3_point) = TESS_PASS3_POINT_QUAD;
      break;
    case isolines:
      // Isolines use the same pass-1 and pass-3 programs with or without a geometry stage or point
      // mode.
      at(tessellation_job::pass1) = TESS_PASS1_ISOLINE;
      at(tessellation_job::pass3_index) = TESS_PASS3_INDEX_ISOLINE;
      at(tessellation_job::pass3_point) = TESS_PASS3_POINT_ISOLINE;
      break;
  }
  at(tessellation_job::patch) = TESS_PASS2_PATCH_DEFAULT;
  at(tessellation_job::block) = TESS_PASS2_BLOCK_DEFAULT;
  at(tessellation_job::sum) = TESS_PASS2_SUM_DEFAULT;
  // A geometry stage outranks the evaluation stage's indexed form: with both present, the geometry
  // allocator is chosen.
  at(tessellation_job::allocator) = geometry             ? TESS_PASS2_ALLOCATOR_JOB_GEOMETRY
                                    : indexed_evaluation ? TESS_PASS2_ALLOCATOR_JOB_IDVS
                                                         : TESS_PASS2_ALLOCATOR_JOB_DEFAULT;
  // Only triangles and quads that reach a geometry stage as triangles take the geometry form.
  // Quads in point mode, or isolines, in front of a geometry stage take the default.
  at(tessellation_job::pass4_index) =
      geometry && !point_mode && primitive != isolines ? TESS_PASS4_INDEX_GEOMETRY : TESS_PASS4_INDEX_DEFAULT;
  at(tessellation_job::pass4_point) = TESS_PASS4_POINT_DEFAULT;
  return programs;
}

// Expects the topology after draw_topology_of. A triangle list without restart needs no reorder, a
// triangle strip does, and points do only when tessellation made them. Restart decides before the
// topology is looked at, so even a list is reordered when it is enabled.
bool geometry_needs_reorder(uint8_t draw_topology, bool primitive_restart, bool tessellation) {
  using namespace primitive_class;
  if (primitive_restart) return true;
  switch (draw_topology) {
    case kPoints: return tessellation;
    case kLineStrip:
    case kTriangleStrip:
    case kTriangleFan:
    case kLineStripWithAdjacency:
    case kTriangleStripWithAdjacency: return true;
    default: return false;
  }
}

Result pipeline_tessellation_jobs_init(pipeline_draw_state& state, const pipeline_draw_jobs_params& params) {
  const program_record& program = *params.program;
  // The draw's record and the control stage's push table are asked for as one block, so the table
  // shares the record's alignment of 64.
  state.request.combine(
      {.gpu_bytes = kTessellationBytes + push_table_bytes(push_values_of(program, program_kind::kTessControl)),
       .gpu_alignment = kRecordAlignment});
  pipeline_stage_jobs& jobs = state.stage_jobs;
  // The chosen numbers are kept in the state beside the prepared jobs, and both arrays are indexed
  // by tessellation_job.
  jobs.tessellation_programs =
      tessellation_programs_of(tessellation_primitive(program.tessellation.primitive), program.tessellation.point_mode,
                               program.entry(program_kind::kGeometry) != nullptr,
                               has_indexed_vertex_form(program.entry(program_kind::kTessEvaluation)));
  // Every job but the allocator first, which goes after the evaluation stage's push values.
  for (unsigned index = 0; index < kTessellationJobs; ++index) {
    const auto job = tessellation_job(index);
    if (job == tessellation_job::allocator) continue;
    TRY(prepare_job(state, params, jobs.tessellation_programs[index], tessellation_arguments(job),
                    kTessellationInlineBytes, jobs.tessellation[index]));
  }
  // An evaluation stage without push values adds nothing to the request here.
  if (const uint32_t values = push_values_of(program, program_kind::kTessEvaluation))
    state.request.combine({.gpu_bytes = push_table_bytes(values), .gpu_alignment = kPushTableAlignment});
  constexpr auto kAllocator = to_underlying(tessellation_job::allocator);
  // Unlike the other tessellation jobs, the allocator asks for no inline record.
  return prepare_job(state, params, jobs.tessellation_programs[kAllocator], kAllocatorArguments, 0,
                     jobs.tessellation[kAllocator]);
}

// Takes one of two paths. A program with a count entry expands its primitives and gets the four
// geometry jobs; otherwise its output is known now and is written once into a table that the draws
// share. Both paths then go through the reorder check at the end.
Result pipeline_geometry_jobs_init(pipeline_draw_state& state, const pipeline_draw_jobs_params& params) {
  const program_record& program = *params.program;
  pipeline_stage_jobs& jobs = state.stage_jobs;
  state.request.combine(
      {.gpu_bytes = kGeometryBytes + push_table_bytes(push_values_of(program, program_kind::kGeometry)),
       .gpu_alignment = kRecordAlignment});
  if (program.entry(program_kind::kGeometryCount)) {
    const uint32_t values = push_values_of(program, program_kind::kGeometryCount);
    state.request.combine({.gpu_bytes = values ? kExpansionPushBytes + kPushSlotBytes * values : kExpansionBytes});
    for (unsigned index = 0; index < kGeometryJobs; ++index) {
      // The layer, block and sum jobs share the count bindings; the allocator has its own set.
      const uint16_t arguments =
          geometry_job(index) == geometry_job::allocator ? kGeometryAllocatorArguments : kCountArguments;
      TRY(prepare_job(state, params, kGeometryPrograms[index], arguments, 0, jobs.geometry[index]));
    }
  } else {
    const geometry_facts& facts = program.geometry;
    // The index counts follow the header directly. A stage with three layers takes the header plus
    // 3 * 4 = 12 bytes.
    const uint64_t bytes = sizeof(geometry_output_table) + facts.layer_count * sizeof(uint32_t);
    // The table comes from the scratch allocator's GPU memory and jobs.geometry_outputs keeps only
    // a pointer to it, so that memory must outlive the use of the pipeline's stage jobs.
    auto* table = reinterpret_cast<geometry_output_table*>(params.scratch->alloc_gpu(bytes, kRecordAlignment));
    if (!table) return Result::OutOfMemory;
    const std::span<const uint32_t> counts(facts.index_counts, facts.layer_count);
    *table = {.first = facts.vertices,
              .count = facts.layer_count,
              .total = std::accumulate(counts.begin(), counts.end(), 0u),
              .second = facts.primitives};
    // Copies the counts to just behind the header. Layers with counts 4, 3 and 5 store those three
    // words here, and total above holds 12.
    std::ranges::copy(counts, reinterpret_cast<uint32_t*>(table + 1));
    jobs.geometry_outputs = table;
  }
  const bool tessellation = program.entry(program_kind::kTessControl) != nullptr;
  // Returning here leaves jobs.reorder without a program, which marks that the primitives are read
  // as drawn.
  if (!geometry_needs_reorder(state.topology, state.primitive_restart, tessellation)) return Result::Ok;
  state.request.combine({.gpu_bytes = kReorderBytes, .gpu_alignment = kReorderAlignment});
  return prepare_job(state, params, GEOM_REORDER_DEFAULT, kReorderArguments, sizeof(geometry_reorder_arguments),
                     jobs.reorder);
}

// Needs state.topology and state.primitive_restart to be set already, since both decide whether
// geometry input is reordered.
Result pipeline_draw_jobs_init(pipeline_draw_state& state, const pipeline_draw_jobs_params& params) {
  const program_record& program = *params.program;
  pipeline_stage_jobs& jobs = state.stage_jobs;
  // Must precede the geometry setup: a patch topology that tessellates into isolines has to be
  // seen there as a line list, which needs no reorder unless restart is on.
  state.topology = draw_topology_of(program, state.topology);
  const stage_program* vertex = program.entry(program_kind::kVertex);
  jobs.flags = 0;
  if (has_indexed_vertex_form(vertex)) jobs.flags |= to_underlying(draw_job_flag::indexed_vertex_entry);
  if (program.entry(program_kind::kTessControl)) jobs.flags |= to_underlying(draw_job_flag::tessellation);
  if (program.entry(program_kind::kGeometry)) jobs.flags |= to_underlying(draw_job_flag::geometry);
  if (vertex) jobs.flags |= to_underlying(draw_job_flag::vertex_entry);
  const bool geometry = jobs.flags & to_underlying(draw_job_flag::geometry);
  if (jobs.flags & to_underlying(draw_job_flag::tessellation)) {
    const bool indexed_evaluation = has_indexed_vertex_form(program.entry(program_kind::kTessEvaluation));
    // An indexed evaluation stage alone takes 608 + 128 = 736 bytes. One without the indexed form
    // takes 608 + 272 = 880, with or without a geometry stage. An indexed one with a geometry
    // stage behind it takes both additions, 1008 bytes.
    uint32_t bytes = kTessellationJobBytes + (indexed_evaluation ? kIndexedEvaluationJobBytes : 0);
    if (geometry || !indexed_evaluation) bytes += kSeparateEvaluationJobBytes;
    state.request.combine({.gpu_bytes = bytes, .gpu_alignment = gpu::kJobAlignment});
    TRY(pipeline_tessellation_jobs_init(state, params));
  }
  if (geometry) {
    const bool expands = program.entry(program_kind::kGeometryCount);
    state.request.combine(
        {.gpu_bytes = expands ? kExpandingGeometryJobBytes : kGeometryJobBytes, .gpu_alignment = kRecordAlignment});
    TRY(pipeline_geometry_jobs_init(state, params));
  }
  // Runs last, when the topology, flags and stage jobs in the state are final.
  return capture_programs_init(state.capture, state, params);
}

}  // namespace quor::vulkan
