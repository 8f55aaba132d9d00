// The OpenCL compiler's own IR passes that the driver creates itself, rather than through the pass registry.
#pragma once

namespace llvm {
class Module;
class ModulePass;
class PassRegistry;
}  // namespace llvm

namespace quor {

struct clcc_options;

// Replaces calls of built-ins whose meaning is a short, fixed run of IR by that IR. With `linkTime`, the form that runs
// while the built-in library is linked, which also adapts sub-group built-ins to the GPU's lane count. `options` is
// not owned and must outlive the pass.
llvm::ModulePass* createRewriteTrivialBuiltinsPass(const clcc_options* options, bool linkTime);

// Replaces calls of built-ins, and of the library's own internal functions, by the intrinsics that implement them.
llvm::ModulePass* createReplaceBuiltinsWithIntrinsicsPass(const clcc_options* options);

// Turns the loads and stores through generic pointers into accesses of specific address spaces: the space that the
// code casts from where it shows one, otherwise a choice at run time between global, local and private.
llvm::ModulePass* createGASLdStRewriterPass();
// Registers that pass under "GASLdStRewriter", once per process.
void initializeGASLdStRewriterLegacyPassPass(llvm::PassRegistry& registry);

// Gives every floating-point operation of the built-ins' definitions in `module` all fast-math flags.
void setFastMathOnBuiltins(llvm::Module& module);

}  // namespace quor
