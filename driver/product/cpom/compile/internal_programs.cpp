// The driver's own programs: built from source or loaded from code that the build compiled, and linked.
#include "cdbg/cdbg.h"
#include "cpom/compile/compile.h"

namespace quor {
namespace {

// Null when the link fails, because gles_program_stages_link clears `program` first and sets it
// only on success. No cache is passed, so each call makes or copies the code anew.
RefPtr<gles_linked_program> link_internal(cctx_context& device, gles_program_stages& stages) {
  RefPtr<gles_linked_program> program;
  if (failed(gles_program_stages_link(device, stages, program, nullptr)))
    CDBG_ERROR(Cpom, "An internal program does not link: %s", gles_program_log_text(stages.log).data());
  return program;
}

}  // namespace

RefPtr<gles_linked_program> gles_internal_program_build(cctx_context& device,
                                                        std::initializer_list<gles_stage_source> sources) {
  gles_program_stages_ptr stages = gles_program_stages_create(device);
  if (!stages) return nullptr;
  for (auto [stage, source] : sources) {
    // Several shaders get their code together, so that what the next one does not read is left out.
    RefPtr<gles_shader_object> shader = gles_shader_object_create(device, stage, sources.size() > 1, false);
    if (!shader) return nullptr;
    gles_shader_object_set_internal(*shader, true);
    // The single length equals the whole text, so the compiler is given no table of lengths.
    shader->source = {std::string(source), {static_cast<int32_t>(source.size())}};
    // Both tests are needed: running out of memory comes back as a failure, but a refused shader
    // returns Ok with compile_status false.
    if (failed(gles_shader_compile(device, *shader, nullptr)) || !shader->compile_status) {
      CDBG_ERROR(Cpom, "An internal %s shader does not compile: %s", gles_stage_name(stage), shader->log.c_str());
      return nullptr;
    }
    gles_program_stages_set(*stages, shader);
  }
  return link_internal(device, *stages);
}

RefPtr<gles_linked_program> gles_internal_program_load(cctx_context& device, ProgramStage stage,
                                                       std::span<const uint8_t> binary) {
  gles_program_stages_ptr stages = gles_program_stages_create(device);
  if (!stages) return nullptr;
  RefPtr<gles_shader_object> shader = gles_shader_object_create(device, stage, false, false);
  if (!shader) return nullptr;
  gles_shader_object_set_internal(*shader, true);
  gles_shader_object_set_binary(*shader, binary);
  // False only for an empty binary. Any other is copied as it is when the stages are compiled,
  // since a shader with a binary counts as having no source.
  if (!shader->compile_status) return nullptr;
  gles_program_stages_set(*stages, shader);
  return link_internal(device, *stages);
}

// Works without a device: the shader lives on the stack and no program is linked. An empty result
// means failure, and `log` is replaced in either case.
std::vector<uint8_t> gles_shader_compile_internal(ProgramStage stage, std::string_view source, std::string& log) {
  gles_shader_object shader{.stage = stage, .deferred = false, .fast_path_variants = false, .internal = true};
  // Set directly, because gles_shader_compile_single reads compiled_source and the step that
  // copies `source` there is skipped.
  shader.compiled_source = {std::string(source), {static_cast<int32_t>(source.size())}};
  Result result = gles_shader_compile_single(shader);
  log = std::move(shader.log);
  if (failed(result)) return {};
  return std::move(shader.binary);
}

}  // namespace quor
