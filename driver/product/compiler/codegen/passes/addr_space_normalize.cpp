// The GPU's atomic operations take flat addresses, so their pointers are cast to the global address space:
//
//   atomicrmw add i32 addrspace(3)* %p   =>   atomicrmw add i32 addrspace(1)* (addrspacecast %p)

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

struct AddrSpaceNormalize : QuorPass<AddrSpaceNormalize, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  bool runOnFunction(Function& function) override {
    bool changed = false;
    for (Instruction& atomic : instructions(function)) {
      if (!isa<AtomicRMWInst, AtomicCmpXchgInst>(atomic)) continue;
      Value* pointer = atomic.getOperand(0);
      auto* type = cast<PointerType>(pointer->getType());
      if (type->getAddressSpace() == AddressSpace::Global) continue;
      Type* flat = PointerType::getWithSamePointeeType(type, AddressSpace::Global);
      atomic.setOperand(0, IRBuilder<>(&atomic).CreateAddrSpaceCast(pointer, flat));
      changed = true;
    }
    return changed;
  }
};

}  // namespace

Pass* createQuorAddrSpaceNormalizePass() { return new AddrSpaceNormalize; }

}  // namespace quor
