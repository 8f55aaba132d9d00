// The OpenCL compiler's own IR passes that the driver creates itself, rather than through the pass registry.
#pragma once

#include <llvm/PassInfo.h>
#include <llvm/PassRegistry.h>

#include <cstdint>
#include <mutex>

namespace llvm {
class Function;
class FunctionPass;
class Module;
class ModulePass;
class PassRegistry;
class Value;
}  // namespace llvm

namespace quor {

struct clcc_unroller_options;
struct clcc_vectorizer_options;
struct clcc_options;

// Registers `PassType` under `argument` once per process, its default constructor the factory.
template <typename PassType>
void clcc_register_pass(llvm::PassRegistry& registry, const char* name, const char* argument,
                        bool is_analysis = false) {
  static std::once_flag once;
  std::call_once(once, [&] {
    static const llvm::PassInfo info(
        name, argument, &PassType::ID, []() -> llvm::Pass* { return new PassType(); },
        /*isCFGOnly=*/false, is_analysis);
    registry.registerPass(info);
  });
}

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

// Replaces each request for a device-enqueued kernel's name by the address of a constant that holds the name.
llvm::ModulePass* createDseKernelNamesPass();

// Replaces each call of get_local_linear_id and get_global_linear_id by the same sum of the queries of each dimension.
// Whether it replaced any.
bool clcc_expand_linear_queries(llvm::Module& module);

// Moves truncations of sums ahead of the additions, which then take the narrower type; "truncreorder".
llvm::FunctionPass* createReorderTruncPass();
void initializereorder_truncPass(llvm::PassRegistry& registry);

// Within each block, merges loads of one address with nothing between that may write it, and identical image
// reads; "eliminate_loads".
llvm::FunctionPass* createEliminateLoadsPass();
void initializeeliminate_loads_legacyPass(llvm::PassRegistry& registry);
// Fills out[0] to out[count - 1] with the elements that a chain of insertions with constant indices puts into
// `vector`, the outermost one of an index winning; whether every one of them was found.
bool collect_inserted_elements(llvm::Value* vector, unsigned count, llvm::Value** out);

// Exchanges the work-item dimensions `first` and `second` in every query of every function; nothing unless
// `enabled`.
llvm::ModulePass* createDimInterchangePass(bool enabled, uint32_t first, uint32_t second);
// Whether an annotation of `kernel` asks for an interchange: "interchange" for dimensions 0 and 1, or followed by two
// digits that name them. `first` and `second` come in as 0 and 1 and receive the dimensions.
bool interchange_dims_from_annotations(const llvm::Function& kernel, uint32_t& first, uint32_t& second);
// Exchanges the dimensions in the queries of `function` and marks it "interchanged"; whether a query changed.
bool interchange_function(llvm::Function& function, uint32_t first, uint32_t second);

// GVN with partial redundancy elimination of values and loads on, whatever the process-wide options say.
llvm::FunctionPass* createClccGvnPass();

// Unrolls the kernels that "transform" lists across work-items, as `settings` ask; they must outlive the pass.
llvm::ModulePass* createKernelUnrollerPass(const clcc_unroller_options& options);

// Packs neighbouring work-items of the kernels that "transform" lists into the lanes of vectors, as `options` (the
// vectoriser's settings) ask; they must outlive the pass.
llvm::ModulePass* createKernelVectorizerPass(const clcc_vectorizer_options& options);

// Gives every floating-point operation of the built-ins' definitions in `module` all fast-math flags.
void setFastMathOnBuiltins(llvm::Module& module);

}  // namespace quor
