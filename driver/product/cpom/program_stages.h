// The input of a link, and the link itself.
#pragma once

#include "cpom/link_limits.h"
#include "cpom/linked_program.h"
#include "cpom/program_log.h"
#include "cpom/shader_object.h"

namespace quor {

// The outputs that transform feedback is to capture.
struct gles_xfb_request {
  std::vector<std::string> names;
  bool separate = false;
};

struct gles_program_stages {
  PerStage<RefPtr<gles_shader_object>> shaders;  // All compiled.
  StageMask stage_mask;
  gles_attribute_bindings bindings;
  gles_xfb_request xfb;
  // Without limits the link trusts the shaders to fit together, as the driver's own do.
  const gles_link_limits* limits = nullptr;
  bool separable = false;

  // Left by the link.
  gles_program_log log;
  PerStage<std::vector<uint8_t>> binaries;
  bool cache_hit = false;
};

// A container on the device's program heap, null when that is exhausted. Destroying it drops its references to the
// stage objects.
void gles_program_stages_destroy(gles_program_stages* stages);
struct gles_program_stages_deleter {
  void operator()(gles_program_stages* stages) const { gles_program_stages_destroy(stages); }
};
using gles_program_stages_ptr = std::unique_ptr<gles_program_stages, gles_program_stages_deleter>;
gles_program_stages_ptr gles_program_stages_create(cctx_context& device);

void gles_program_stages_set(gles_program_stages& stages, RefPtr<gles_shader_object> shader);
void gles_program_stages_set_bindings(gles_program_stages& stages, gles_attribute_bindings bindings);
void gles_program_stages_set_xfb(gles_program_stages& stages, gles_xfb_request xfb);
// Without limits the link trusts the shaders to fit together.
void gles_program_stages_set_limits(gles_program_stages& stages, const gles_link_limits* limits);

// Generates code where that has not been done, and links. BadInput: the log says why the program does not link.
// Failure: GPU memory ran out. `cache` may be null.
Result gles_program_stages_link(cctx_context& device, gles_program_stages& stages, RefPtr<gles_linked_program>& program,
                                const gles_blob_cache* cache);

// Compiles and links shaders of the driver's own. Null on failure, which is logged.
using gles_stage_source = std::pair<ProgramStage, std::string_view>;
RefPtr<gles_linked_program> gles_internal_program_build(cctx_context& device,
                                                        std::initializer_list<gles_stage_source> sources);
// The same for one shader that comes as its code, as gles_shader_compile_internal makes it.
RefPtr<gles_linked_program> gles_internal_program_load(cctx_context& device, ProgramStage stage,
                                                       std::span<const uint8_t> binary);

// Whether an input fits an output of another program, as a pipeline requires.
bool gles_link_symbols_match(const gles_symbol& output, const gles_symbol& input, ShadingLanguage language);

}  // namespace quor
