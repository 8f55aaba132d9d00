// The pipeline of code generation: the passes that turn a module into a QBS2 object for one GPU.
#pragma once

#include <llvm/Support/Error.h>

#include "compiler/codegen/pass_manager.h"
#include "compiler/target/target.h"

namespace quor {

// Fills an empty manager with the passes that turn a module of the target machine's variant into a QBS2 object on
// `out`, which must outlive the manager. Fails for a GPU that has no pipelines.
llvm::Error cmpbep_build_pipeline(QuorPassManager& manager, llvm::LLVMTargetMachine& machine,
                                  llvm::raw_pwrite_stream& out, const llvm::TargetLibraryInfoImpl* library = nullptr);

}  // namespace quor
