// The compile, build and link steps of a job: the front end or the loaded binary, the built-in library's link, the
// check that every function and global that the program uses is defined, and the status that each step ends in.

#include "compiler/opencl/build.h"

#include <llvm/ADT/StringSet.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/Demangle/Demangle.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/IPO/FunctionAttrs.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/opencl/builtin_library.h"
#include "compiler/opencl/clcc.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/kernel_info.h"
#include "compiler/opencl/library/library_lowering.h"
#include "compiler/opencl/middle_end.h"
#include "compiler/opencl/optimisation.h"
#include "compiler/opencl/passes/passes.h"
#include "compiler/opencl/passes/program_scope.h"
#include "compiler/program/address_spaces.h"

namespace quor {
namespace {

constexpr std::string_view kMangledPrefix = "_Z";
constexpr std::string_view kReservedPrefix = "__";

int32_t fold_into_build_failure(int32_t status) {
  if (status == CLCC_LINK_PROGRAM_FAILURE || status == CLCC_COMPILE_PROGRAM_FAILURE) return CLCC_BUILD_PROGRAM_FAILURE;
  return status;
}

void keep_bitcode(clcc_compiler& job) {
  job.module_bitcode.clear();
  llvm::raw_string_ostream stream(job.module_bitcode);
  llvm::WriteBitcodeToFile(*job.module, stream);
}

// The library's definitions that the program reaches join it; only theirs are read.
bool link_library(clcc_compiler& job) {
  llvm::Module* library = clcc_load_builtin_library(job.context.builtins, job.context.llvm, job.target);
  return library && clcc_link_builtin_library_into(*job.module, *library);
}

// Whether the GPU's jobs leave the global offset to the code, which then adds it to every global id.
void set_needs_offset(llvm::Module& module, const gpu::cmpbep_hw_features& features) {
  llvm::GlobalVariable* needs_offset = module.getGlobalVariable(kNeedsOffsetName);
  if (!needs_offset) return;
  bool offset_in_job = features.has(gpu::Feature::ComputeJobOffset);
  needs_offset->setInitializer(llvm::ConstantInt::get(needs_offset->getValueType(), offset_in_job ? 0 : 1));
}

// The built-ins that the lane count decides, and those that are a few instructions, before the library is linked.
// With `gather_variables`, OpenCL C 2.0's program-scope variables then move into their structure.
void rewrite_before_link(clcc_compiler& job, bool gather_variables) {
  llvm::legacy::PassManager manager;
  manager.add(llvm::createPostOrderFunctionAttrsLegacyPass());
  manager.add(createRewriteTrivialBuiltinsPass(job.options.get(), true));
  if (gather_variables && job.options->opencl_c_version == kOpenClC20)
    manager.add(createHandleProgramScopeVariablesPass());
  manager.run(*job.module);
}

// The functions that `module` calls and that have no body there.
llvm::StringSet<> called_declarations(const llvm::Module& module) {
  llvm::StringSet<> names;
  for (const llvm::Function& function : module) {
    if (function.isDeclaration() && !function.isIntrinsic() && !function.use_empty()) names.insert(function.getName());
  }
  return names;
}

// The library's own bodies call the built-ins that the lane count decides, which the rewrite after a link renames
// (`sub_group_reduce_max` becomes the reduction of 8 lanes); what they are renamed to joins in a further link, until
// a rewrite renames nothing.
bool link_what_the_rewrite_renames(clcc_compiler& job) {
  for (;;) {
    llvm::StringSet<> before = called_declarations(*job.module);
    rewrite_before_link(job, false);
    bool renamed = false;
    for (const auto& name : called_declarations(*job.module)) renamed |= !before.contains(name.getKey());
    if (!renamed) return true;
    if (!link_library(job)) return false;
  }
}

}  // namespace

bool clcc_is_builtin_name(std::string_view name) {
  if (name.starts_with(kReservedPrefix)) return true;
  if (!name.starts_with(kMangledPrefix)) return false;
  std::string text(name);
  int status = 0;
  char* demangled = llvm::itaniumDemangle(text.c_str(), nullptr, nullptr, &status);
  std::free(demangled);
  return status == llvm::demangle_success;
}

int32_t clcc_link_builtin_library(clcc_compiler& job, bool link) {
  clcc_options& options = *job.options;
  if (!job.module) {
    clcc_diag_error(options.diagnostics) << "invalid source module.";
    return CLCC_OUT_OF_RESOURCES;
  }
  if (options.keep_llvm_ir) keep_bitcode(job);
  if (options.create_library) return CLCC_SUCCESS;
  // The kernels of this build alone.
  clcc_clear_kernel_info(job);
  int32_t status = clcc_read_kernel_info(job);
  if (!link || status != CLCC_SUCCESS) return status;
  if (!clcc_load_builtin_library(job.context.builtins, job.context.llvm, job.target)) return CLCC_OUT_OF_HOST_MEMORY;
  // Once for the program, and once more for what the library brought.
  rewrite_before_link(job, false);
  bool linked = link_library(job) && link_what_the_rewrite_renames(job);
  if (!linked) {
    clcc_diag_error(options.diagnostics) << "VESL linker failed.";
    set_needs_offset(*job.module, job.target.features);
    return CLCC_LINK_PROGRAM_FAILURE;
  }
  if (options.fast_relaxed_math) setFastMathOnBuiltins(*job.module);
  // Before the variables are gathered, which records the values that they start with.
  set_needs_offset(*job.module, job.target.features);
  rewrite_before_link(job, true);
  return status;
}

int32_t clcc_optimize_and_link(clcc_compiler& job, bool full) {
  if (!full) return clcc_link_builtin_library(job, false);
  int32_t status = clcc_optimize_module(job);
  if (job.module) clcc_mark_always_inline(*job.module);
  if (status == CLCC_SUCCESS) status = clcc_link_builtin_library(job, true);
  return status;
}

uint64_t clcc_psv_init_size(clcc_compiler& job) {
  if (const llvm::GlobalVariable* initial = job.module ? job.module->getGlobalVariable(kProgramScopeInitName) : nullptr)
    job.psv_init_size = job.module->getDataLayout().getTypeAllocSize(initial->getValueType());
  return job.psv_init_size;
}

int32_t clcc_check_definitions(clcc_compiler& job) {
  clcc_diag_consumer& diagnostics = job.options->diagnostics;
  bool failed = false;
  for (const llvm::GlobalVariable& global : job.module->globals()) {
    if (!global.isDeclaration() || global.getAddressSpace() != AddressSpace::Constant) continue;
    clcc_diag_error(diagnostics) << "Global variable definition not found: '" << global.getName() << "'";
    failed = true;
  }
  for (const llvm::Function& function : *job.module) {
    if (!function.isDeclaration() || function.isIntrinsic() || clcc_is_builtin_name(function.getName().str())) continue;
    clcc_diag_error(diagnostics) << "Function definition not found: '" << function.getName() << "'";
    failed = true;
  }
  return failed ? CLCC_LINK_PROGRAM_FAILURE : CLCC_SUCCESS;
}

int32_t clcc_compile_job(clcc_compiler& job, const char* source, std::string_view options,
                         std::span<const char* const> header_texts, std::span<const char* const> header_names) {
  int32_t status = clcc_parse_options(*job.options, options, clcc_option_mode::Compile);
  if (status != CLCC_SUCCESS) return status;
  if (!source) {
    status = clcc_compile_middle(job);
  } else {
    std::vector<std::string> texts(header_texts.begin(), header_texts.end());
    std::vector<std::string> names(header_names.begin(), header_names.end());
    status = clcc_compile_source(job, source, names, texts);
  }
  job.state = CLCC_STATE_COMPILED_OBJECT;
  return status;
}

int32_t clcc_build_job(clcc_compiler& job, const char* source, std::string_view options) {
  int32_t status = clcc_parse_options(*job.options, options, clcc_option_mode::Build);
  if (status != CLCC_SUCCESS) return fold_into_build_failure(status);
  if (source) {
    status = clcc_compile_source(job, source, {}, {});
    if (status == CLCC_SUCCESS) status = clcc_link_builtin_library(job, true);
    if (status == CLCC_SUCCESS) status = clcc_check_definitions(job);
  } else {
    status = clcc_optimize_and_link(job, true);
    if (status == CLCC_SUCCESS) status = clcc_check_definitions(job);
  }
  job.state = CLCC_STATE_EXECUTABLE;
  return fold_into_build_failure(status);
}

}  // namespace quor
