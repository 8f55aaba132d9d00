// Runs the front end on a source with its headers, and the middle end that every module of a compile passes.

#include "compiler/opencl/middle_end.h"

#include <llvm/Analysis/CallGraph.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>

#include "compiler/opencl/build.h"
#include "compiler/opencl/clcc.h"
#include "compiler/opencl/frontend/frontend.h"
#include "compiler/opencl/frontend/kernel_attributes.h"
#include "compiler/opencl/job.h"
#include "compiler/opencl/kernels/kernel_module.h"
#include "compiler/opencl/optimisation.h"
#include "compiler/opencl/spirv/spirv_input.h"
#include "compiler/opencl/target_machine.h"

namespace quor {
namespace {

// Runs the front end on the context's main file; the job's module becomes its result.
int32_t clcc_frontend_compile(clcc_compiler& job, clcc_frontend_context& frontend) {
  clang::SourceManager& sources = frontend.source_manager();
  llvm::StringRef name = sources.getBufferOrFake(sources.getMainFileID()).getBufferIdentifier();
  clcc_frontend_result result = frontend.run(name, job.context.llvm);
  // The module moves into the job before the status is looked at, so after a failure the job holds
  // whatever the front end returned.
  job.module = std::move(result.module);
  if (result.status != CLCC_SUCCESS) {
    clcc_diag_error(job.options->diagnostics) << "Compiler frontend failed (error code " << result.status << ")";
    return result.status;
  }
  return clcc_compile_middle(job);
}

// Whether `callee` calls `caller` directly.
bool calls(llvm::CallGraph& graph, llvm::Function& callee, llvm::Function& caller) {
  // A call through a pointer has no known function in the graph, so only direct calls can match.
  for (const auto& record : *graph[&callee]) {
    if (record.second && record.second->getFunction() == &caller) return true;
  }
  return false;
}

using RecursionPair = std::pair<llvm::Function*, llvm::Function*>;

// Inlines the calls of `function` until one fails; records those that recurse instead.
void inline_calls_of(llvm::Function& function, llvm::CallGraph& graph, std::set<RecursionPair>& recursions) {
  // Inlining a function that calls itself would only copy that call into the caller again.
  if (calls(graph, function, function)) {
    // A pair of the same function twice stands for a function that calls itself; the report tells
    // the two kinds apart by this.
    recursions.insert({&function, &function});
    return;
  }
  bool restart = true;
  while (restart) {
    restart = false;
    // Inlining removes the call and so changes this list of uses. The walk therefore stops after
    // each success and starts again from the first use.
    for (llvm::Use& use : function.uses()) {
      auto* call = llvm::dyn_cast<llvm::CallInst>(use.getUser());
      // Skips uses that do not call the function, such as its address being stored or passed as an
      // argument.
      if (!call || call->getCalledOperand() != &function) continue;
      llvm::Function* caller = call->getFunction();
      if (caller == &function) {
        recursions.insert({&function, &function});
        return;
      }
      // Inlining here would turn mutual recursion into a caller that calls itself. Longer rings
      // shrink to this case: with f calling g, g calling h and h calling f, inlining f into h
      // makes h call g, and g and h are reported. Ordering the pair by address lets the set keep
      // it once, whichever function is visited first.
      if (calls(graph, function, *caller)) {
        recursions.insert(std::minmax(&function, caller));
        continue;
      }
      // The inliner gets the graph so that it records the calls copied into the caller; later
      // checks by `calls` depend on that.
      llvm::InlineFunctionInfo info(&graph);
      if (!llvm::InlineFunction(*call, info, nullptr, true).isSuccess()) return;
      restart = true;
      break;
    }
  }
}

// Numbers the dump files of the transits of the process.
std::atomic<int32_t> transit_count{0};

std::string dump_name(const char* prefix, int32_t number, const char* suffix) {
  return prefix + std::to_string(number) + suffix;
}

// A file that cannot be opened is passed over in silence, so a failed dump does not fail the
// compile.
void print_module(const llvm::Module& module, const std::string& path) {
  std::error_code error;
  llvm::raw_fd_ostream file(path, error);
  if (!error) module.print(file, nullptr);
}

void use_c_convention(llvm::Module& module) {
  for (llvm::Function& function : module) {
    function.setCallingConv(llvm::CallingConv::C);
    // Calls change along with the function, since LLVM leaves a call undefined when its convention
    // differs from that of its callee.
    for (llvm::User* user : function.users()) {
      if (auto* call = llvm::dyn_cast<llvm::CallInst>(user)) call->setCallingConv(llvm::CallingConv::C);
    }
  }
}

// The translator knows kernels and functions by their calling conventions, which the front end turned into C's.
void use_spir_conventions(llvm::Module& module) {
  for (llvm::Function& function : module) {
    if (function.isIntrinsic()) continue;
    // Kernels are recognised by their entry in the module's named metadata, as their convention no
    // longer sets them apart.
    bool kernel = clcc_named_md_contains(module, &function, kOpenClKernelsName);
    llvm::CallingConv::ID convention = kernel ? llvm::CallingConv::SPIR_KERNEL : llvm::CallingConv::SPIR_FUNC;
    function.setCallingConv(convention);
    for (llvm::User* user : function.users()) {
      if (auto* call = llvm::dyn_cast<llvm::CallInst>(user)) call->setCallingConv(convention);
    }
  }
}

// The module through SPIR-V and back, with the triple, layout and name it had. 0, or the mode's failure status with
// the job left without a module.
int32_t run_transit(clcc_compiler& job) {
  clcc_options& options = *job.options;
  llvm::Module& module = *job.module;
  // These are copies because the triple is overwritten below and the module itself is destroyed
  // before they are put back.
  std::string identifier = module.getModuleIdentifier();
  std::string triple = module.getTargetTriple();
  std::string layout = module.getDataLayoutStr();
  // Read once, so all files of this transit share a number, as in LLVMDUMP0.ll and
  // LLVMDUMPFINAL0.ll. The counter moves on only when a transit succeeds.
  int32_t number = transit_count.load();
  if (options.dump_llvm) {
    print_module(module, dump_name("LLVMDUMP", number, ".ll"));
    std::printf("COMPILING VIA SPIRV TRANSIT\n");
  }
  clcc_set_spir_triple(module);
  use_spir_conventions(module);
  std::string spirv_dump = options.dump_llvm ? dump_name("SPIRVDUMP", number, ".spv") : "";
  std::unique_ptr<llvm::Module> result = clcc_spirv_transit(module, spirv_dump, options.transit_validation_mode);
  // The old module is released right after this call, whatever its outcome. `module` must not be
  // used from then on, and each failure below leaves the job without a module.
  job.module.reset();
  if (!result) {
    clcc_diag_error(options.diagnostics) << "SPIR-V transit failed";
    return clcc_options_failure_status(options);
  }
  for (llvm::StringRef name : {"spirv.EntryPoint", "spirv.ExecutionMode"}) clcc_erase_named_md(*result, name);
  if (options.dump_llvm) print_module(*result, dump_name("LLVMDUMPFINAL", number, ".ll"));
  // verifyModule returns true when the module is broken.
  if (llvm::verifyModule(*result, &llvm::errs())) {
    clcc_diag_error(options.diagnostics) << "Invalid LLVM module after SPIR-V transit";
    return clcc_options_failure_status(options);
  }
  // The result is replaced by a module read from a file with this transit's number, LLVMREINJ0.ll
  // for the first. It gets the saved triple, layout and name just as the translated one would.
  if (options.reinject_llvm) {
    std::string path = dump_name("LLVMREINJ", number, ".ll");
    llvm::SMDiagnostic problem;
    result = llvm::parseIRFile(path, problem, job.context.llvm);
    if (!result) {
      clcc_diag_error(options.diagnostics) << "Could not read " << path << ": " << problem.getMessage();
      return clcc_options_failure_status(options);
    }
  }
  use_c_convention(*result);
  result->setTargetTriple(triple);
  result->setDataLayout(layout);
  result->setModuleIdentifier(identifier);
  job.module = std::move(result);
  ++transit_count;
  return CLCC_SUCCESS;
}

}  // namespace

int32_t clcc_compile_source(clcc_compiler& job, const char* source, const std::vector<std::string>& header_names,
                            const std::vector<std::string>& header_texts) {
  clcc_options& options = *job.options;
  int32_t status = CLCC_SUCCESS;
  std::unique_ptr<clcc_frontend_context> frontend = clcc_apply_define_include_options(options, status);
  if (status != CLCC_SUCCESS) {
    clcc_diag_error(options.diagnostics) << "encountered invalid build options";
    return status;
  }
  // Names and texts pair up by index, and the longer list's surplus is ignored.
  for (size_t index = 0; index < header_names.size() && index < header_texts.size(); ++index)
    frontend->add_input_header(header_names[index], header_texts[index]);
  frontend->set_main_source(source);
  if (!frontend->add_current_directory()) {
    clcc_diag_error(options.diagnostics) << "Failed to open directory: ./";
    return clcc_options_invalid_status(options.mode);
  }
  return clcc_frontend_compile(job, *frontend);
}

// The transit comes first because it replaces the module that the later steps work on. Every
// failure falls through to the one message at the end, which adds its status to the more specific
// message already given.
int32_t clcc_compile_middle(clcc_compiler& job) {
  clcc_options& options = *job.options;
  int32_t result = CLCC_SUCCESS;
  if (!job.module) {
    clcc_diag_error(options.diagnostics) << "Build called before compile.\n";
    result = CLCC_OUT_OF_RESOURCES;
  } else if (options.spirv_transit) {
    result = run_transit(job);
  }
  if (result == CLCC_SUCCESS) {
    result = clcc_check_recursion(*job.module, options.diagnostics);
    if (result == CLCC_SUCCESS) {
      result = clcc_optimize_module(job);
      // Marking follows the optimisations, so the passes still see the noinline attributes that
      // the functions came with. It happens even when the optimisations failed.
      clcc_mark_always_inline(*job.module);
      if (result == CLCC_SUCCESS) return CLCC_SUCCESS;
    }
  }
  clcc_diag_error(options.diagnostics) << "Compiler middle failed (error code " << result << ")";
  return result;
}

int32_t clcc_check_recursion(llvm::Module& module, clcc_diag_consumer& diagnostics) {
  llvm::CallGraph graph(module);
  std::set<RecursionPair> recursions;
  // Inlining copies a body into its callers and leaves the function itself in the module, so this
  // walk stays valid. The recursions are collected first and reported afterwards, each pair once.
  for (llvm::Function& function : module) {
    if (function.isDeclaration() || function.isVarArg() || function.hasFnAttribute(llvm::Attribute::NoInline)) continue;
    inline_calls_of(function, graph, recursions);
  }
  for (const RecursionPair& pair : recursions) {
    if (pair.first == pair.second) {
      clcc_diag_error(diagnostics) << "recursion in " << pair.first->getName();
    } else {
      clcc_diag_error(diagnostics) << "recursion detected between " << pair.first->getName() << " and "
                                   << pair.second->getName();
    }
  }
  return recursions.empty() ? CLCC_SUCCESS : CLCC_OUT_OF_RESOURCES;
}

void clcc_mark_always_inline(llvm::Module& module) {
  for (llvm::Function& function : module) {
    if (clcc_is_builtin_name(function.getName().str()) && function.hasFnAttribute(llvm::Attribute::NoInline)) continue;
    // LLVM's verifier rejects a function that is both noinline and alwaysinline, so the one has to
    // go before the other is added.
    function.removeFnAttr(llvm::Attribute::NoInline);
    function.addFnAttr(llvm::Attribute::AlwaysInline);
  }
}

}  // namespace quor
