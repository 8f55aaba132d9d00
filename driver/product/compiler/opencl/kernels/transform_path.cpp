// Runs a kernel's private copy of the program through the transformations: the pruning to the kernel, the legality
// analysis, each transformation that the settings ask for, and the clean-up after them.

#include "compiler/opencl/kernels/transform_path.h"

#include <llvm/Analysis/BasicAliasAnalysis.h>
#include <llvm/Analysis/TypeBasedAliasAnalysis.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Scalar.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "compiler/opencl/builtin_library.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/kernel_info.h"
#include "compiler/opencl/kernel_metadata.h"
#include "compiler/opencl/kernels/kernel_module.h"
#include "compiler/opencl/optimisation.h"
#include "compiler/opencl/passes/passes.h"
#include "compiler/opencl/passes/transform_legality.h"

namespace quor {
namespace {

constexpr llvm::StringLiteral kInterchanged = "interchanged";

// The legality analysis, then each transformation that the settings ask for.
void transform(llvm::Module& module, const clcc_kernel_transform_options& settings) {
  clcc_initialize_passes();
  // The vectoriser and the unroller rewrite the queries of the dimension that they widen, which the linear ids are
  // made of.
  if (settings.vectorizer.enabled || settings.unroller.enabled) clcc_expand_linear_queries(module);
  llvm::legacy::PassManager passes;
  passes.add(new kernel_transformation_analysis_legacy());
  if (settings.vectorizer.enabled) passes.add(createKernelVectorizerPass(settings.vectorizer));
  if (settings.unroller.enabled) passes.add(createKernelUnrollerPass(settings.unroller));
  passes.run(module);
}

// The clean-up after the transformations: what they leave folded and merged, and loads read once.
void clean_up(llvm::Module& module) {
  llvm::legacy::PassManager passes;
  passes.add(llvm::createCFGSimplificationPass(llvm::SimplifyCFGOptions()
                                                   .bonusInstThreshold(1)
                                                   .forwardSwitchCondToPhi(false)
                                                   .convertSwitchToLookupTable(false)
                                                   .needCanonicalLoops(true)
                                                   .sinkCommonInsts(false)));
  passes.add(createReorderTruncPass());
  passes.add(llvm::createReassociatePass());
  passes.add(llvm::createEarlyCSEPass(false));
  passes.add(llvm::createTypeBasedAAWrapperPass());
  passes.add(llvm::createBasicAAWrapperPass());
  passes.add(createClccGvnPass());
  passes.add(createEliminateLoadsPass());
  passes.run(module);
}

// Kernel information of what the transformations made, read from `module` in place of the job's.
int32_t read_kernel_info_of(llvm::Module& module, clcc_compiler& job) {
  std::unique_ptr<llvm::Module> borrowed(&module);
  std::swap(job.module, borrowed);
  int32_t status = clcc_read_kernel_info(job);
  std::swap(job.module, borrowed);
  static_cast<void>(borrowed.release());
  return status;
}

int32_t relink_library(llvm::Module& module, clcc_compiler& job) {
  bool wanted = llvm::any_of(module, [&](const llvm::Function& function) {
    return clcc_named_md_contains(module, &function, kRelinkListName);
  });
  if (!wanted) return CLCC_SUCCESS;
  llvm::Module* library = clcc_load_builtin_library(job.context.builtins, job.context.llvm, job.target);
  if (!library) return CLCC_OUT_OF_HOST_MEMORY;
  if (!clcc_link_builtin_library_into(module, *library)) {
    clcc_diag_error(job.options->diagnostics) << "Linker failed";
    return CLCC_LINK_PROGRAM_FAILURE;
  }
  return CLCC_SUCCESS;
}

}  // namespace

int32_t clcc_interchange_kernels(llvm::Module& module, llvm::Function& kernel, clcc_compiler& job) {
  if (kernel.getMetadata(kInterchanged)) {
    clcc_diag_error(job.options->diagnostics)
        << "Invalid kernel module given as input (contains metadata for interchange).";
    return CLCC_INVALID_PROGRAM_EXECUTABLE;
  }
  const bool wanted = job.options->kernel_transforms.interchange;
  uint32_t first = 0;
  uint32_t second = 1;
  // Before the pruning, which drops the annotations.
  bool found = wanted && interchange_dims_from_annotations(kernel, first, second);
  clcc_prune_module(module, kernel);
  clcc_named_md_add(module, &kernel, kTransformListName);
  if (!wanted) return CLCC_SUCCESS;
  llvm::legacy::PassManager passes;
  passes.add(found ? createDimInterchangePass(true, first, second) : createDimInterchangePass(false, 0, 1));
  passes.run(module);
  return CLCC_SUCCESS;
}

int32_t clcc_transform_kernels(llvm::Module& module, clcc_compiler& job) {
  const clcc_kernel_transform_options& settings = job.options->kernel_transforms;
  int32_t status = CLCC_SUCCESS;
  if (any_transform_enabled(settings)) {
    transform(module, settings);
    clean_up(module);
    status = read_kernel_info_of(module, job);
    if (status == CLCC_SUCCESS) status = relink_library(module, job);
  }
  clcc_erase_named_md(module, kRelinkListName);
  return status;
}

std::string unroll_name_suffix(uint32_t dimension, uint32_t factor, bool stride) {
  return ".uf_" + std::to_string(factor) + ".ud_" + std::to_string(dimension) + ".us_" + (stride ? "1" : "0");
}

std::string vectorize_name_suffix(uint32_t dimension, uint32_t width) {
  return ".vf_" + std::to_string(width) + ".vd_" + std::to_string(dimension);
}

}  // namespace quor
