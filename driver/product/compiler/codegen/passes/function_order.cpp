// Moves the pilot shaders to the end of the module, so that they are compiled, and listed, after the shaders they
// serve.

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

struct FunctionOrder : QuorPass<FunctionOrder, ModulePass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesAll(); }

  bool runOnModule(Module& module) override {
    SmallVector<Function*, 2> pilots(make_pointer_range(make_filter_range(module, isPilotShader)));
    Module::FunctionListType& functions = module.getFunctionList();
    for (Function* pilot : pilots) functions.splice(functions.end(), functions, pilot);
    return !pilots.empty();
  }
};

}  // namespace

Pass* createQuorFunctionOrderPass() { return new FunctionOrder; }

}  // namespace quor
