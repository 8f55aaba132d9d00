// glLinkProgram, what it takes as input beside the shaders, and glValidateProgram.

#include "gles/program/program.h"

namespace quor {
namespace {

using enum ProgramStage;

constexpr PerStage<const char*> kInvalidShader = {
    "Link failed because of invalid compute shader.",
    "Link failed because of invalid vertex shader.",
    "Link failed because of invalid tessellation control shader.",
    "Link failed because of invalid tessellation evaluation shader.",
    "Link failed because of invalid geometry shader.",
    "Link failed because of invalid fragment shader.",
};

// Null when the stages can make a program.
const char* check_stage_set(StageMask stages, bool separable) {
  if (!stages) return "Link failed because of missing shader.";
  if (stages.has(Compute))
    return stages == Compute ? nullptr
                             : "Link failed because of the mix between a compute shader and a non-compute shader.";
  if (separable) return nullptr;
  if (!stages.has(Vertex)) return "Link failed because of missing vertex shader.";
  if (stages.has(TessControl) && !stages.has(TessEvaluation))
    return "Link failed because of missing tessellation evaluation shader.";
  if (stages.has(TessEvaluation) && !stages.has(TessControl))
    return "Link failed because of missing tessellation control shader.";
  return stages.has(Fragment) ? nullptr : "Link failed because of missing fragment shader.";
}

const char* check_shaders(const gles_program_stages& stages) {
  if (const char* problem = check_stage_set(stages.stage_mask, stages.separable)) return problem;
  for (ProgramStage stage : stages.stage_mask) {
    if (!stages.shaders[stage]->compile_status) return kInvalidShader[stage];
  }
  if (!stages.xfb.names.empty() && !stages.stage_mask.has_any({Compute, Vertex, TessEvaluation, Geometry})) {
    return "Link failed because the number of transform feedback varyings is > 0 and the program does not have a "
           "vertex, "
           "tessellation evaluation or geometry shader.";
  }
  return nullptr;
}

}  // namespace

void gles_program_link_core(gles_context& ctx, gles_program_object& program, gles_program_stages& stages) {
  stages.limits = &kApplicationLinkLimits;
  RefPtr<gles_linked_program> linked;
  Result result = gles_program_stages_link(ctx.device, stages, linked, ctx.blob_cache);
  program.log = gles_program_log_text(stages.log);
  if (result == Result::BadInput || !gles_check(ctx, result)) return;

  RefPtr<gles_program_executable> executable = gles_program_executable_create(ctx, std::move(linked));
  if (!executable) return;
  executable->separable = program.separable_in_effect = stages.separable;
  executable->binary_retrievable_hint = program.binary_retrievable_hint;
  executable->binary = gles_program_binary_write(stages);
  program.executable = program.last_good = executable;
  ++program.version;
}

void gles_link_program(gles_context& ctx, GLuint name) {
  LockedProgram program(ctx, name);
  if (!program) return;
  if (program->xfb_use_count) return gles_set_error(ctx, GL_INVALID_OPERATION, Message::LinkWhileUsedByXfb);
  program->executable.reset();

  gles_program_stages stages{.bindings = program->bindings, .xfb = program->xfb, .separable = program->separable};
  PerStage<std::unique_lock<cutils_mutex>> locks;
  for (const RefPtr<gles_shader>& shader : program->attached) {
    if (!shader) continue;
    locks[shader->stage] = std::unique_lock(shader->mutex);
    gles_program_stages_set(stages, shader->record);
  }
  if (const char* problem = check_shaders(stages))
    program->log = problem;
  else
    gles_program_link_core(ctx, *program, stages);
}

void gles_validate_program(gles_context& ctx, GLuint name) {
  LockedProgram program(ctx, name);
  if (!program) return;
  program->validate_status = program->executable && program->executable->samplers_consistent;
  if (program->validate_status)
    program->log.clear();
  else if (program->executable)
    program->log = "Two or more active samplers of different type are assigned to the same texture unit.";
  else
    program->log = "The program object is incomplete.";
}

void gles_bind_attrib_location(gles_context& ctx, GLuint program_name, GLuint index, const GLchar* name) {
  if (index >= gles_limits::kVertexAttribs) return gles_set_error(ctx, GL_INVALID_VALUE, Message::BadIndex);
  if (!name) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  if (std::string_view(name).starts_with("gl_"))
    return gles_set_error(ctx, GL_INVALID_OPERATION, Message::ReservedNamePrefix);
  LockedProgram program(ctx, program_name);
  if (program && *name) program->bindings[name] = index;
}

void gles_transform_feedback_varyings(gles_context& ctx, GLuint name, GLsizei count, const GLchar* const* varyings,
                                      GLenum mode) {
  if (count < 0) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NegativeCount);
  if (count > 0 && !varyings) return gles_set_error(ctx, GL_INVALID_VALUE, Message::NullInput);
  if (mode != GL_INTERLEAVED_ATTRIBS && mode != GL_SEPARATE_ATTRIBS)
    return gles_set_error(ctx, GL_INVALID_ENUM, Message::BadXfbBufferMode);
  if (mode == GL_SEPARATE_ATTRIBS && count > static_cast<GLsizei>(kMaxCaptureBuffers))
    return gles_set_error(ctx, GL_INVALID_VALUE, Message::XfbTooManyAttribs);
  LockedProgram program(ctx, name);
  if (!program) return;
  program->xfb = {.separate = mode == GL_SEPARATE_ATTRIBS};
  for (const GLchar* varying : std::span(varyings, count)) program->xfb.names.emplace_back(varying ? varying : "");
}

}  // namespace quor
