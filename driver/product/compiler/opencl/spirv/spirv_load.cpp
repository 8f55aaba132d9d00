// Translates a kept SPIR-V module into the job's module, retargeted from the SPIR triples to the GPU's, and builds it.

#include "compiler/opencl/spirv/spirv_load.h"

#include <llvm/IR/Module.h>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/spirv/spirv_input.h"

namespace quor {
namespace {

using gpu::Feature;

struct Retarget {
  llvm::StringLiteral spir;
  llvm::StringLiteral vestrel;
  llvm::StringLiteral kelmarr;
  llvm::StringLiteral layout;
};

constexpr Retarget kRetargets[] = {
    {"spir-unknown-unknown", "vestrel32", "kelmarr32", "e-m:e-p:32:32-p8:32:32-i64:64-i128:128-n8:16:32:64"},
    {"spir64-unknown-unknown", "vestrel", "kelmarr", "e-m:e-p8:32:32:32-i64:64-i128:128-n8:16:32:64"},
};

void retarget(llvm::Module& module, const gpu::cmpbep_hw_features& features) {
  for (const Retarget& known : kRetargets) {
    if (module.getTargetTriple() != known.spir) continue;
    if (features.has(Feature::Family_vestrel)) {
      module.setTargetTriple(known.vestrel);
    } else if (features.has(Feature::Family_kelmarr)) {
      module.setTargetTriple(known.kelmarr);
    }
    module.setDataLayout(known.layout);
    return;
  }
}

}  // namespace

int32_t clcc_load_spirv_module(clcc_compiler& job, const clcc_spirv_module& module) {
  clcc_options& options = *job.options;
  options.il_input = true;
  options.opencl_c_version = kOpenClC20;
  std::string error;
  std::unique_ptr<llvm::Module> imported = clcc_spirv_import(job.context.llvm, module.bytes, error);
  if (!imported) {
    clcc_diag_error(options.diagnostics) << error;
    return CLCC_COMPILE_PROGRAM_FAILURE;
  }
  job.target_machine.reset();
  job.module = std::move(imported);
  retarget(*job.module, job.target.features);
  return CLCC_SUCCESS;
}

}  // namespace quor
