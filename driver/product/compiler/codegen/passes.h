// The IR passes that prepare a module for the back-end, and the two placeholders that mark where the target's
// instruction selector and assembly printer stand. Each is described at the head of its file in passes/.
//
// They declare their analyses, so they run under LLVM's legacy manager as well as under QuorPassManager, and they
// report errors to the module's context.

#pragma once

#include <llvm/ADT/StringRef.h>

namespace llvm {
class Pass;
class PassRegistry;
}  // namespace llvm

namespace quor {

#define QUOR_PASS(argument, factory) llvm::Pass* factory();
#include "compiler/codegen/passes.def"

// The analysis of texture lookups that index allocation and texture combining share. It registers itself, once per
// process, when the first one is made; the initialiser may also be called first.
llvm::Pass* createQuorTexCombineAnalysisPass();
void initializeQuorTexCombineAnalysisPass(llvm::PassRegistry& registry);

// The pass that marks the place of instruction selection, registered under `ISelPlaceholder` once per process when
// the first one is made or the initialiser is called. It requires what the selector requires.
llvm::Pass* createISelPlaceholderPass();
void initializeISelPlaceholderPassPass(llvm::PassRegistry& registry);

// Registers the targets, their passes, these passes and those of LLVM that the pipelines name. Safe to call repeatedly
// and from several threads.
void cmpbep_codegen_init();

// Registers LLVM's code-generation passes and alias analyses.
void initializeQuorCodeGenDependencies(llvm::PassRegistry& registry);

// Sets a command-line option of LLVM or of the code generator, for the whole process. False when there is no such
// option or the value does not suit it.
bool setCodeGenOption(llvm::StringRef name, llvm::StringRef value);

}  // namespace quor
