// From OpenCL C source to the job's module, and the middle end that every module of a compile passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace llvm {
class Module;
}

namespace quor {

struct clcc_compiler;
class clcc_diag_consumer;

// Runs the front end on `source`, with `header_texts` includable under `header_names`, then the middle end. The
// job's module is the front end's, or none.
int32_t clcc_compile_source(clcc_compiler& job, const char* source, const std::vector<std::string>& header_names,
                            const std::vector<std::string>& header_texts);

// The SPIR-V transit when asked for, the recursion check with the inlining of every call, and the optimisations.
int32_t clcc_compile_middle(clcc_compiler& job);

// Inlines every direct call that can be, and reports each recursion as an error. 0, or 3 for a recursion.
int32_t clcc_check_recursion(llvm::Module& module, clcc_diag_consumer& diagnostics);

// Every function becomes always-inline, but for built-ins that are marked noinline.
void clcc_mark_always_inline(llvm::Module& module);

}  // namespace quor
