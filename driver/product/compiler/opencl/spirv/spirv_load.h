// The SPIR-V entries of a job: the module of clcc_load_spirv, and the build of clcc_build_loaded.
#pragma once

#include <cstdint>
#include <string_view>

namespace quor {

struct clcc_compiler;
struct clcc_spirv_module;

// Translates `module` into the job's module, retargeted from the SPIR triples to the GPU's. 0, or 60 when it cannot
// be translated; the log says why.
int32_t clcc_load_spirv_module(clcc_compiler& job, const clcc_spirv_module& module);

}  // namespace quor
