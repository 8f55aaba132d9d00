// Registers the back-end's own passes from their table, under their registry arguments.

#include <llvm/PassInfo.h>

#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {

void registerPasses(PassRegistry& Registry) {
  constexpr bool CFGOnly = false;
  constexpr bool IsAnalysis = false;
#define VESTREL_REGISTER_PASS(Name, Argument, Factory)                                     \
  static const PassInfo Name##Info("", Argument, &Name##ID, Factory, CFGOnly, IsAnalysis); \
  Registry.registerPass(Name##Info);
  VESTREL_PASSES(VESTREL_REGISTER_PASS)
#undef VESTREL_REGISTER_PASS
  initializeMachineSchedulerClusterPass(Registry);
}

}  // namespace llvm::Vestrel
