// Program pipeline objects.

#include "gles/context/draw_services.h"
#include "gles/context/modules.h"
#include "gles/program/program.h"

namespace quor {
namespace {

// Carries out the program pipeline calls of a context: generated names become objects on first
// use, take programs for their stages, and are bound, queried, validated and deleted. The stage
// calls store views of programs, while the executables behind them are picked up later by
// gles_pipeline_refresh, which binding, choosing an active program and validating run. Changing a
// stage invalidates what was cached for the pipeline. The bound pipeline is a plain pointer beside
// the namespace, so deletion has to clear it. Failures are raised as errors on the context, before
// the pipeline's programs are touched.
constexpr PerStage<GLbitfield> kStageBits = {GL_COMPUTE_SHADER_BIT,      GL_VERTEX_SHADER_BIT,
                                             GL_TESS_CONTROL_SHADER_BIT, GL_TESS_EVALUATION_SHADER_BIT,
                                             GL_GEOMETRY_SHADER_BIT,     GL_FRAGMENT_SHADER_BIT};
// The GL bits of the six stages are the lowest six, 0x01 to 0x20, so the mask is 0x3F.
constexpr GLbitfield kKnownStageBits = low_mask(kProgramStageCount);

gles_pipeline* find_pipeline(gles_context& ctx, GLuint name) {
  // Null also for a name that was generated but has no object yet; gles_ns_lookup tells the two
  // cases apart.
  return gles_ns_find<gles_pipeline>(ctx.programs->pipelines, name);
}

// A generated name gets its object on first use. Null after raising an error.
gles_pipeline* gles_program_pipeline_create_on_bind(gles_context& ctx, GLuint name) {
  gles_object_namespace& names = ctx.programs->pipelines;
  if (gles_pipeline* pipeline = find_pipeline(ctx, name)) return pipeline;
  if (!gles_ns_lookup(names, name))
    return gles_refuse<gles_pipeline*>(ctx, GL_INVALID_OPERATION, Message::PipelineNotGenerated);
  gles_pipeline* pipeline = gles_pipeline_create(ctx, name);
  // Either allocation or insertion may have failed. Destroying accepts null, so one path serves
  // both.
  if (!pipeline || !gles_ns_insert(names, name, pipeline)) {
    gles_pipeline_destroy(pipeline);
    return gles_refuse<gles_pipeline*>(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  }
  return pipeline;
}

struct LinkedProgram {
  RefPtr<gles_program_object> program;
  RefPtr<gles_program_executable> executable;
};

// Both null for the name 0. Nothing after raising an error.
std::optional<LinkedProgram> find_linked_program(gles_context& ctx, GLuint name) {
  if (name == 0) return LinkedProgram();
  // The mutex is held until the return value is built, so program and executable belong to the
  // same link. The references outlive the lock.
  LockedProgram program(ctx, name);
  if (!program) return std::nullopt;
  if (!program->executable)
    return gles_refuse<std::optional<LinkedProgram>>(ctx, GL_INVALID_OPERATION, Message::ProgramNotLinked);
  return LinkedProgram{RefPtr(&*program), program->executable};
}

std::string_view validation_log(const gles_pipeline& pipeline) {
  return pipeline.validation_message == Message::NoError ? "" : gles_error_message_text(pipeline.validation_message);
}

// The steps of glCreateShaderProgramv, once there is a compiled shader and a program.
void link_single_shader(gles_context& ctx, GLuint program_name, gles_shader& shader) {
  if (shader.record->compile_status) {
    // Has to come before the link, because gles_use_program_stages refuses an executable that was
    // not linked as separable.
    gles_program_parameteri(ctx, program_name, GL_PROGRAM_SEPARABLE, GL_TRUE);
    gles_attach_shader(ctx, program_name, shader.name);
    gles_link_program(ctx, program_name);
    // Ends the program's use of the shader, so that the caller's deletion can release its name.
    gles_detach_shader(ctx, program_name, shader.name);
  }
  // Runs after a failed compile too: the program then stays unlinked, but its log tells why.
  if (LockedProgram program{ctx, program_name}) program->log += shader.record->log;
}

}  // namespace

gles_pipeline* gles_pipeline_create(gles_context& ctx, GLuint name) {
  gles_pipeline* pipeline = cmem_new<gles_pipeline>(ctx.heap, name);
  // Counts from 1, as the counter starts at 0, and shares the counter with
  // gles_pipeline_invalidate, so no two pipelines of the context get the same value.
  if (pipeline) pipeline->generation = ++ctx.programs->last_pipeline_generation;
  return pipeline;
}

void gles_pipeline_destroy(gles_pipeline* pipeline) { cmem_delete(pipeline); }

GLuint gles_bound_pipeline_name(const gles_context& ctx) {
  return ctx.programs->bound_pipeline ? ctx.programs->bound_pipeline->name : 0;
}

void gles_pipeline_label_apply(gles_context& ctx, GLuint name, const gles_label_visitor& visit) {
  gles_pipeline* pipeline = find_pipeline(ctx, name);
  visit(pipeline ? &pipeline->label : nullptr);
}

void gles_gen_program_pipelines(gles_context& ctx, GLsizei count, GLuint* names) {
  gles_gen_object_names(ctx, ctx.programs->pipelines, count, names);
}

GLboolean gles_is_program_pipeline(gles_context& ctx, GLuint name) { return find_pipeline(ctx, name) != nullptr; }

void gles_bind_program_pipeline(gles_context& ctx, GLuint name) {
  if (!gles_program_change_allowed(ctx)) return;
  gles_pipeline* pipeline = name ? gles_program_pipeline_create_on_bind(ctx, name) : nullptr;
  // A null pipeline means either name 0, which unbinds, or a failed creation, which must leave the
  // earlier binding in place.
  if (pipeline || !name) ctx.programs->bound_pipeline = pipeline;
  if (pipeline) gles_pipeline_refresh(ctx, *pipeline);
}

void gles_delete_program_pipelines(gles_context& ctx, GLsizei count, const GLuint* names) {
  for (GLuint name : gles_names_to_delete(ctx, count, names)) {
    gles_pipeline* pipeline = find_pipeline(ctx, name);
    // Must precede the destruction, or the context would keep a dangling pointer. For a name
    // without an object both sides may be null, and the assignment changes nothing.
    if (pipeline == ctx.programs->bound_pipeline) ctx.programs->bound_pipeline = nullptr;
    gles_ns_delete_name(ctx.programs->pipelines, name);
    gles_pipeline_destroy(pipeline);
  }
}

void gles_use_program_stages(gles_context& ctx, GLuint name, GLbitfield stages, GLuint program_name) {
  // GL_ALL_SHADER_BITS is 0xFFFFFFFF and has bits outside the known mask, so it is let through by
  // itself. A value such as 0x40 is refused.
  if (stages != GL_ALL_SHADER_BITS && (stages & ~kKnownStageBits))
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadParam);
  if (name == gles_bound_pipeline_name(ctx) && !gles_program_change_allowed(ctx)) return;
  // The program is checked before the pipeline is looked up, so a bad program does not create an
  // object for a fresh name.
  std::optional<LinkedProgram> linked = find_linked_program(ctx, program_name);
  if (!linked) return;
  if (linked->executable && !linked->executable->separable)
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::ProgramNotSeparable);
  gles_pipeline* pipeline = gles_program_pipeline_create_on_bind(ctx, name);
  if (!pipeline) return;

  for (ProgramStage stage : StageMask::all()) {
    if (!(stages & kStageBits[stage])) continue;
    // A selected stage that the program lacks is emptied, not left alone. With GL_ALL_SHADER_BITS
    // and a program of vertex and fragment stages, an earlier geometry program goes away. Program
    // 0 empties each selected stage.
    RefPtr<gles_program_object> program =
        linked->executable && linked->executable->has_stage(stage) ? linked->program : nullptr;
    // Installing the same program again keeps the generation, the check result and the merged
    // state.
    if (program == pipeline->stage_programs[stage].program()) continue;
    pipeline->stage_programs[stage] = gles_program_view(ctx, program);
    gles_pipeline_invalidate(ctx, *pipeline);
  }
}

void gles_active_shader_program(gles_context& ctx, GLuint name, GLuint program_name) {
  std::optional<LinkedProgram> linked = find_linked_program(ctx, program_name);
  gles_pipeline* pipeline = linked ? gles_program_pipeline_create_on_bind(ctx, name) : nullptr;
  // A failed program lookup also leaves the pipeline null, so this test returns before `linked` is
  // read.
  if (!pipeline || pipeline->active_program.program() == linked->program) return;
  pipeline->active_program = gles_program_view(ctx, linked->program);
  // Another program has another executable, so the refresh invalidates the pipeline.
  gles_pipeline_refresh(ctx, *pipeline);
}

GLuint gles_create_shader_programv(gles_context& ctx, GLenum type, GLsizei count, const GLchar* const* strings) {
  // The steps below judge success by the context's error, so one raised before this call must not
  // be mistaken for theirs.
  gles_error earlier_error = gles_error_save(ctx);
  auto all_well = [&ctx] { return ctx.error.code == GL_NO_ERROR; };
  GLuint shader = gles_create_shader(ctx, type);
  if (all_well()) gles_shader_source(ctx, shader, count, strings, nullptr);
  if (all_well()) gles_compile_shader(ctx, shader);
  GLuint program = all_well() ? gles_create_program(ctx) : 0;
  if (RefPtr<gles_shader> compiled = program ? gles_shader_lookup(ctx, shader) : nullptr)
    link_single_shader(ctx, program, *compiled);
  // A shader that does not compile raises no GL error, so its program is still returned, with the
  // log. An error deletes the program and makes the result 0.
  if (!all_well()) gles_delete_program(ctx, std::exchange(program, 0));
  gles_delete_shader(ctx, shader);
  // GL keeps the first error until it is read, so the earlier one replaces whatever was raised
  // here.
  if (earlier_error.code != GL_NO_ERROR) gles_error_restore(ctx, earlier_error);
  return program;
}

void gles_get_program_pipelineiv(gles_context& ctx, GLuint name, GLenum pname, GLint* params) {
  if (!params) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  gles_pipeline* pipeline = gles_program_pipeline_create_on_bind(ctx, name);
  if (!pipeline) return;
  // The length reported below counts the terminator: a log of 10 characters gives 11, an empty one
  // gives 0.
  std::string_view log = validation_log(*pipeline);
  if (std::optional<ProgramStage> stage = gles_stage_of_shader_type(pname))
    *params = pipeline->stage_programs[*stage].name();
  else if (pname == GL_ACTIVE_PROGRAM)
    *params = pipeline->active_program.name();
  else if (pname == GL_VALIDATE_STATUS)
    *params = pipeline->validated;
  else if (pname == GL_INFO_LOG_LENGTH)
    *params = log.empty() ? 0 : log.size() + 1;
  else
    gles_set_error(ctx, GL_INVALID_ENUM, Message::BadPname);
}

void gles_validate_program_pipeline(gles_context& ctx, GLuint name) {
  if (gles_pipeline* pipeline = gles_program_pipeline_create_on_bind(ctx, name))
    gles_pipeline_validate(ctx, *pipeline, false);
}

void gles_get_program_pipeline_info_log(gles_context& ctx, GLuint name, GLsizei capacity, GLsizei* length,
                                        GLchar* text) {
  if (capacity > 0 && !text) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullOutput);
  if (capacity < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeBufSize);
  if (!gles_ns_lookup(ctx.programs->pipelines, name))
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::PipelineDoesNotExist);
  // Unlike the other queries, this creates no object; a name that is only generated yields an
  // empty log.
  gles_pipeline* pipeline = find_pipeline(ctx, name);
  gles_copy_text(pipeline ? validation_log(*pipeline) : "", capacity, length, text);
}

}  // namespace quor
