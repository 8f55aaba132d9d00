// Registers, once for the process, LLVM's passes that code generation uses and the driver's own passes, each under the
// argument by which pass lists and command lines name it.

#include <llvm/InitializePasses.h>

#include <mutex>

#include "compiler/codegen/passes.h"
#include "compiler/target/registries.h"
#include "compiler/target/target.h"

using namespace llvm;

namespace quor {
namespace {

void registerPass(StringRef argument, Pass* (*factory)()) {
  AnalysisID id = std::unique_ptr<Pass>(factory())->getPassID();
  Vestrel::getOwnPassRegistry().registerPass(
      *new PassInfo("", argument, id, factory, /*isCFGOnly=*/false, /*is_analysis=*/false), /*ShouldFree=*/true);
}

void cmpbep_codegen_register_passes() {
  PassRegistry& registry = *PassRegistry::getPassRegistry();
  initializeCore(registry);
  initializeAnalysis(registry);
  initializeTransformUtils(registry);
  initializeScalarOpts(registry);
  initializeInstCombine(registry);
  initializeTarget(registry);
  initializeLoadStoreVectorizerLegacyPassPass(registry);
  initializeRewriteSymbolsLegacyPassPass(registry);
  initializeQuorCodeGenDependencies(registry);

#define QUOR_PASS(argument, factory) registerPass(argument, factory);
#include "compiler/codegen/passes.def"
  initializeQuorTexCombineAnalysisPass(Vestrel::getOwnPassRegistry());
  initializeISelPlaceholderPassPass(Vestrel::getOwnPassRegistry());
}

}  // namespace

void initializeQuorCodeGenDependencies(PassRegistry& registry) {
  initializeCodeGen(registry);
  initializeMachineBranchProbabilityInfoPass(registry);
  initializeBasicAAWrapperPassPass(registry);
  initializeAAResultsWrapperPassPass(registry);
}

void cmpbep_codegen_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    cmpbep_codegen_register_passes();
    Vestrel::initializeBackEnd();
  });
}

bool setCodeGenOption(StringRef name, StringRef value) {
  cl::Option* option = cl::getRegisteredOptions().lookup(name);
  if (!option) return false;
  // The application may have set the option before, which LLVM would take for a mistake on a command line.
  option->setNumOccurrencesFlag(cl::ZeroOrMore);
  return !option->addOccurrence(/*pos=*/0, name, value);
}

}  // namespace quor
