// Erases the global variables that nothing uses, and lays those that a work group or patch shares out in one block.
// Each of them becomes a declaration that knows its offset, and the stage record gets the size of the block.

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

// The runtime looks for this variable by name.
constexpr StringLiteral kProgramScopeInitialiser = "__vesl_psv_const_init";

bool eraseUnusedGlobals(Module& module) {
  bool erased = false;
  for (GlobalVariable& variable : make_early_inc_range(module.globals())) {
    variable.removeDeadConstantUsers();
    if (!variable.use_empty() || variable.getName() == kProgramScopeInitialiser) continue;
    variable.eraseFromParent();
    erased = true;
  }
  return erased;
}

uint32_t layOutSharedVariables(Module& module) {
  SmallVector<GlobalVariable*, 8> variables;
  for (GlobalVariable& variable : module.globals()) {
    if (variable.getAddressSpace() == AddressSpace::Local) variables.push_back(&variable);
  }
  if (variables.empty()) return 0;
  llvm::stable_sort(variables, [](auto* a, auto* b) { return a->getAlignment() > b->getAlignment(); });

  // A kernel can compare a pointer with null, so none of its variables may lie at offset 0.
  uint64_t offset = isKernelLanguage(getStageLanguage(module)) ? 1 : 0;
  for (GlobalVariable* variable : variables) {
    offset = alignTo(offset, variable->getAlign().valueOrOne());
    variable->setInitializer(nullptr);
    variable->setLinkage(GlobalValue::ExternalLinkage);
    setAllocatedOffset(*variable, offset);
    offset += module.getDataLayout().getTypeAllocSize(variable->getValueType());
  }
  return offset;
}

struct GlobalVarAlloc : QuorPass<GlobalVarAlloc, ModulePass> {
  bool runOnModule(Module& module) override {
    bool changed = false;
    while (eraseUnusedGlobals(module)) changed = true;

    QuorModulePayload* payload = getModulePayload(module);
    if (!payload || (!payload->ctsc && !payload->ccom)) return changed;
    uint32_t& size = payload->ctsc ? payload->ctsc->workgroup_local_size : payload->ccom->kern.workgroup_local_size;
    size = layOutSharedVariables(module);
    return true;
  }
};

}  // namespace

Pass* createQuorGlobalVarAllocPass() { return new GlobalVarAlloc; }

}  // namespace quor
