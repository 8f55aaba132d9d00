// glLinkProgram, what it takes as input beside the shaders, and glValidateProgram.

#include "gles/program/program.h"

namespace quor {
namespace {

using enum ProgramStage;

// check_shaders indexes this by stage, so the entries must keep the order of ProgramStage.
constexpr PerStage<ProgramLog> kInvalidShader = {
    ProgramLog::InvalidComputeShader,    ProgramLog::InvalidVertexShader,   ProgramLog::InvalidControlShader,
    ProgramLog::InvalidEvaluationShader, ProgramLog::InvalidGeometryShader, ProgramLog::InvalidFragmentShader,
};

// By ProgramLog; the first two have no fixed text.
constexpr const char* kLogTexts[] = {
    "",
    "",
    "Link failed because of missing vertex shader.",
    "Link failed because of invalid vertex shader.",
    "Link failed because of missing fragment shader.",
    "Link failed because of invalid fragment shader.",
    "Link failed because of invalid compute shader.",
    "Link failed because of missing tessellation control shader.",
    "Link failed because of invalid tessellation control shader.",
    "Link failed because of missing tessellation evaluation shader.",
    "Link failed because of invalid tessellation evaluation shader.",
    "Link failed because of invalid geometry shader.",
    "Link failed because of missing shader.",
    "Link failed because of the mix between a compute shader and a non-compute shader.",
    "Link failed because the number of transform feedback varyings is > 0 and the program does not have a vertex, "
    "tessellation evaluation or geometry shader.",
    "Two or more active samplers of different type are assigned to the same texture unit.",
    "The program object is incomplete.",
    "Bad program binary.",
};
// Catches a log value added at the end without its text. It cannot see two texts that have changed
// places, so the order has to be kept by hand.
static_assert(std::size(kLogTexts) == to_underlying(ProgramLog::BadBinary) + 1);

// None when the stages can make a program.
ProgramLog check_stage_set(StageMask stages, bool separable) {
  if (!stages) return ProgramLog::MissingShader;
  // Compute has to stand alone, even in a separable program, which is why this comes before the
  // test for separable.
  if (stages.has(Compute)) return stages == Compute ? ProgramLog::None : ProgramLog::ComputeMixedWithGraphics;
  // A separable program may hold any graphics stages, as a pipeline can supply the rest. A lone
  // fragment shader passes here, but gives MissingVertexShader when the program is not separable.
  if (separable) return ProgramLog::None;
  if (!stages.has(Vertex)) return ProgramLog::MissingVertexShader;
  // The two tessellation stages come as a pair: vertex, control and fragment without evaluation
  // gives MissingEvaluationShader.
  if (stages.has(TessControl) && !stages.has(TessEvaluation)) return ProgramLog::MissingEvaluationShader;
  if (stages.has(TessEvaluation) && !stages.has(TessControl)) return ProgramLog::MissingControlShader;
  return stages.has(Fragment) ? ProgramLog::None : ProgramLog::MissingFragmentShader;
}

ProgramLog check_shaders(const gles_program_stages& stages) {
  if (ProgramLog problem = check_stage_set(stages.stage_mask, stages.separable); problem != ProgramLog::None)
    return problem;
  // Ask this only of stages in the mask, since it reads through the stage's shader.
  auto invalid = [&stages](ProgramStage stage) { return !stages.shaders[stage]->compile_status; };
  // A capture without a stage that makes vertices is told before the fragment shader's own failure.
  for (ProgramStage stage : stages.stage_mask.without(Fragment)) {
    if (invalid(stage)) return kInvalidShader[stage];
  }
  // Only a separable program can fail here, for instance with a fragment shader alone:
  // check_stage_set has made sure that any other has a vertex shader or is compute.
  if (!stages.xfb.names.empty() && !stages.stage_mask.has_any({Compute, Vertex, TessEvaluation, Geometry}))
    return ProgramLog::CaptureWithoutVertices;
  if (stages.stage_mask.has(Fragment) && invalid(Fragment)) return kInvalidShader[Fragment];
  return ProgramLog::None;
}

}  // namespace

// `stages` is read for LinkLog alone and must not be null then. Every other message takes its
// fixed text from kLogTexts, and None leaves the log empty.
void gles_program_set_log(gles_program_object& program, ProgramLog message, const gles_program_stages* stages) {
  if (message == ProgramLog::LinkLog)
    program.log = gles_program_log_text(stages->log);
  else
    program.log = kLogTexts[to_underlying(message)];
}

void gles_program_link_core(gles_context& ctx, gles_program_object& program, gles_program_stages& stages) {
  gles_program_stages_set_limits(stages, &kApplicationLinkLimits);
  RefPtr<gles_linked_program> linked;
  Result result = gles_program_stages_link(ctx.device, stages, linked, ctx.blob_cache);
  // Taken before the result is looked at, so that the linker's text reaches the application after
  // a failure as well as after a success.
  gles_program_set_log(program, ProgramLog::LinkLog, &stages);
  // BadInput means that the shaders do not link, which the application learns from the log and not
  // from a GL error. Other failures are left to gles_check.
  if (result == Result::BadInput || !gles_check(ctx, result)) return;

  RefPtr<gles_program_executable> executable = gles_program_executable_create(ctx, std::move(linked));
  if (!executable) return;
  executable->separable = stages.separable;
  executable->binary = gles_program_binary_write(ctx.heap, stages);
  if (executable->binary.empty()) return gles_set_error(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  // Assigned only when nothing can fail any more. An earlier return leaves `executable` null, as
  // gles_link_program has reset it, and `last_good` as it was.
  program.executable = program.last_good = executable;
  // A view notes the version at which it copied `last_good`, so this step marks that copy as out
  // of date.
  ++program.version;
}

void gles_link_program(gles_context& ctx, GLuint name) {
  LockedProgram program(ctx, name);
  if (!program) return;
  if (program->xfb_use_count) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::LinkWhileUsedByXfb);
  // Only `executable` goes. `last_good` stays, and a view that is refreshed after a failed link
  // still gets the code of the last successful one.
  program->executable.reset();
  // Whatever happens from here, the log is this link's.
  gles_program_set_log(*program, ProgramLog::None);

  gles_program_stages_ptr stages = gles_program_stages_create(ctx.device);
  if (!stages) return gles_set_error(ctx, GL_OUT_OF_MEMORY, Message::OutOfCpuMemory);
  // The attribute bindings, the capture list and the separable flag are read here, so calls that
  // change them count from the next link.
  gles_program_stages_set_bindings(*stages, program->bindings);
  gles_program_stages_set_xfb(*stages, program->xfb);
  stages->separable = program->separable;
  // Kept until the function returns, so that no shader's record changes while the linker reads it.
  // There is at most one shader for a stage, so no lock replaces another. Links of different
  // programs walk their stages in the same order and cannot deadlock over shared shaders.
  PerStage<std::unique_lock<cutils_mutex>> locks;
  for (const RefPtr<gles_shader>& shader : program->attached) {
    if (!shader) continue;
    locks[shader->stage] = std::unique_lock(shader->mutex);
    gles_program_stages_set(*stages, shader->record);
  }
  if (ProgramLog problem = check_shaders(*stages); problem != ProgramLog::None)
    gles_program_set_log(*program, problem);
  else
    gles_program_link_core(ctx, *program, *stages);
}

void gles_validate_program(gles_context& ctx, GLuint name) {
  LockedProgram program(ctx, name);
  if (!program) return;
  // An unlinked program counts as invalid, and the test for an executable must come first to
  // protect the load. The log is replaced whatever the outcome, so the link's log is lost.
  program->validate_status =
      program->executable && program->executable->samplers_consistent.load(std::memory_order_relaxed);
  if (program->validate_status)
    gles_program_set_log(*program, ProgramLog::None);
  else if (program->executable)
    gles_program_set_log(*program, ProgramLog::SamplerTypesShareUnit);
  else
    gles_program_set_log(*program, ProgramLog::IncompleteProgram);
}

void gles_program_add_binding(gles_program_object& program, uint32_t index, std::string_view name) {
  // A later binding of the same name replaces the earlier one, while several names may share an
  // index. The key is a copy, so the application's string need not outlive the call.
  program.bindings.insert_or_assign(std::string(name), index);
}

void gles_bind_attrib_location(gles_context& ctx, GLuint program_name, GLuint index, const GLchar* name) {
  if (index >= gles_limits::kVertexAttribs) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadIndex);
  if (!name) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  if (std::string_view(name).starts_with("gl_"))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::ReservedNamePrefix);
  LockedProgram program(ctx, program_name);
  // An empty name is ignored without an error.
  if (program && *name) gles_program_add_binding(*program, index, name);
}

void gles_transform_feedback_varyings(gles_context& ctx, GLuint name, GLsizei count, const GLchar* const* varyings,
                                      GLenum mode) {
  if (count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeCount);
  if (count > 0 && !varyings) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  if (mode != GL_INTERLEAVED_ATTRIBS && mode != GL_SEPARATE_ATTRIBS)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadXfbBufferMode);
  // `count` is known not to be negative by now. Interleaved capture has no limit at this point.
  if (mode == GL_SEPARATE_ATTRIBS && count > static_cast<GLsizei>(kMaxCaptureBuffers))
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::XfbTooManyAttribs);
  LockedProgram program(ctx, name);
  if (!program) return;
  // Replaces the whole earlier list, so a count of 0 turns capture off from the next link.
  program->xfb = {.separate = mode == GL_SEPARATE_ATTRIBS};
  // A null entry becomes an empty name and so keeps its place in the list.
  for (const GLchar* varying : std::span(varyings, count)) program->xfb.names.emplace_back(varying ? varying : "");
}

}  // namespace quor
