// The link of modules into a job's module, with every diagnostic of the linker an error of the job's log.

#include <llvm/IR/DiagnosticHandler.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/Module.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include "compiler/opencl/build.h"
#include "compiler/opencl/clcc.h"
#include "compiler/opencl/job.h"

namespace quor {
namespace {

constexpr llvm::StringLiteral kCommonModuleName = "Common module";

// Every diagnostic of the linker becomes an error of the job's log, whatever its severity.
class clcc_linker_diagnostic_handler : public llvm::DiagnosticHandler {
 public:
  explicit clcc_linker_diagnostic_handler(clcc_diag_consumer& diagnostics) : diagnostics_(diagnostics) {}

  bool handleDiagnostics(const llvm::DiagnosticInfo& info) override {
    std::string text;
    llvm::raw_string_ostream stream(text);
    llvm::DiagnosticPrinterRawOStream printer(stream);
    info.print(printer);
    stream.flush();
    clcc_diag_error(diagnostics_) << text;
    return true;
  }

 private:
  clcc_diag_consumer& diagnostics_;
};

// The job's handler on the context that all jobs share, for as long as it lives; then the one it replaced, so that
// nothing reports into a job that may be gone.
class ScopedDiagnosticHandler {
 public:
  ScopedDiagnosticHandler(llvm::LLVMContext& context, clcc_diag_consumer& diagnostics)
      : context_(context), previous_(context.getDiagnosticHandler()) {
    context_.setDiagnosticHandler(std::make_unique<clcc_linker_diagnostic_handler>(diagnostics), true);
  }
  ~ScopedDiagnosticHandler() { context_.setDiagnosticHandler(std::move(previous_), true); }
  ScopedDiagnosticHandler(const ScopedDiagnosticHandler&) = delete;
  ScopedDiagnosticHandler& operator=(const ScopedDiagnosticHandler&) = delete;

 private:
  llvm::LLVMContext& context_;
  std::unique_ptr<llvm::DiagnosticHandler> previous_;
};

}  // namespace

int32_t clcc_link_program_module(clcc_compiler& job, const clcc_compiler& other) {
  ScopedDiagnosticHandler handler(job.context.llvm, job.options->diagnostics);
  if (!other.module || llvm::Linker::linkModules(*job.module, llvm::CloneModule(*other.module))) {
    clcc_diag_error(job.options->diagnostics) << "Linker failed.";
    return CLCC_LINK_PROGRAM_FAILURE;
  }
  return CLCC_SUCCESS;
}

int32_t clcc_link_modules(clcc_compiler& job, std::span<clcc_compiler* const> inputs) {
  clcc_options& options = *job.options;
  job.kernels.clear();
  job.target_machine.reset();
  job.module = std::make_unique<llvm::Module>(kCommonModuleName, job.context.llvm);
  bool non_uniform = true;
  for (const clcc_compiler* input : inputs) {
    options.opencl_c_version = std::max(options.opencl_c_version, input->options->opencl_c_version);
    non_uniform = non_uniform && input->options->non_uniform_work_group_size;
  }
  options.non_uniform_work_group_size = non_uniform;
  for (const clcc_compiler* input : inputs) {
    if (int32_t status = clcc_link_program_module(job, *input)) return status;
  }
  if (int32_t status = clcc_link_builtin_library(job, true)) return status;
  if (options.create_library) {
    job.state = CLCC_STATE_LIBRARY;
    return CLCC_SUCCESS;
  }
  int32_t status = clcc_check_definitions(job);
  if (status != CLCC_SUCCESS) {
    clcc_diag_error(options.diagnostics) << "Linking failed (error code " << status << ")";
    return status;
  }
  job.state = CLCC_STATE_EXECUTABLE;
  return CLCC_SUCCESS;
}

int32_t clcc_link_job(clcc_compiler& job, std::string_view options, std::span<clcc_compiler* const> inputs,
                      uint32_t* state) {
  if (int32_t status = clcc_parse_options(*job.options, options, clcc_option_mode::Link)) return status;
  int32_t status = clcc_link_modules(job, inputs);
  if (state) *state = job.state;
  return status;
}

}  // namespace quor
