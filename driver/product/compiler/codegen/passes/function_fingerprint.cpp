#include "compiler/codegen/passes/function_fingerprint.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>

#include "cutils/golden_ratio_mixer.h"

using namespace llvm;

namespace quor {
namespace {

// A few instructions a word, as a fingerprint takes in every instruction of the function each time. Two functions that
// collide would only cost a run of the combiner that they needed, never a wrong result.
class Fingerprint {
 public:
  void add(const void* pointer) { add(reinterpret_cast<uintptr_t>(pointer)); }
  void add(uint64_t value) { mixer_.mix(value); }
  uint64_t value() const { return mixer_.value(); }

 private:
  GoldenRatioMixer mixer_;
};

void addOperand(Fingerprint& fingerprint, const Value* operand) {
  fingerprint.add(operand);
  // A module pass may change what a global holds without touching the functions that read it.
  if (const auto* global = dyn_cast<GlobalVariable>(operand)) {
    fingerprint.add(global->isConstant());
    fingerprint.add(global->hasInitializer() ? global->getInitializer() : nullptr);
  } else if (const auto* callee = dyn_cast<Function>(operand)) {
    fingerprint.add(callee->getAttributes().getRawPointer());
  }
}

// What a load, a store or an atomic access holds beside its operands: its alignment, whether it is volatile, and its
// ordering and scope, of which an atomic exchange gives the ordering on success here.
template <typename Access>
void addAccess(Fingerprint& fingerprint, const Access& access, AtomicOrdering ordering) {
  fingerprint.add(access.getAlign().value());
  fingerprint.add(access.isVolatile());
  fingerprint.add(static_cast<uint64_t>(ordering));
  fingerprint.add(access.getSyncScopeID());
}

// What an instruction keeps beside its operands, for the kinds that keep anything.
void addSettings(Fingerprint& fingerprint, const Instruction& instruction) {
  if (const auto* compare = dyn_cast<CmpInst>(&instruction)) {
    fingerprint.add(compare->getPredicate());
  } else if (const auto* load = dyn_cast<LoadInst>(&instruction)) {
    addAccess(fingerprint, *load, load->getOrdering());
  } else if (const auto* store = dyn_cast<StoreInst>(&instruction)) {
    addAccess(fingerprint, *store, store->getOrdering());
  } else if (const auto* allocation = dyn_cast<AllocaInst>(&instruction)) {
    fingerprint.add(allocation->getAllocatedType());
    fingerprint.add(allocation->getAlign().value());
  } else if (const auto* element = dyn_cast<GetElementPtrInst>(&instruction)) {
    fingerprint.add(element->getSourceElementType());
  } else if (const auto* call = dyn_cast<CallBase>(&instruction)) {
    fingerprint.add(call->getFunctionType());
    fingerprint.add(call->getAttributes().getRawPointer());
    fingerprint.add(call->getCallingConv());
    fingerprint.add(call->isTailCall());
  } else if (const auto* update = dyn_cast<AtomicRMWInst>(&instruction)) {
    fingerprint.add(static_cast<uint64_t>(update->getOperation()));
    addAccess(fingerprint, *update, update->getOrdering());
  } else if (const auto* exchange = dyn_cast<AtomicCmpXchgInst>(&instruction)) {
    addAccess(fingerprint, *exchange, exchange->getSuccessOrdering());
    fingerprint.add(static_cast<uint64_t>(exchange->getFailureOrdering()));
    fingerprint.add(exchange->isWeak());
  } else if (const auto* fence = dyn_cast<FenceInst>(&instruction)) {
    fingerprint.add(static_cast<uint64_t>(fence->getOrdering()));
    fingerprint.add(fence->getSyncScopeID());
  } else if (const auto* shuffle = dyn_cast<ShuffleVectorInst>(&instruction)) {
    for (int lane : shuffle->getShuffleMask()) fingerprint.add(static_cast<uint64_t>(lane));
  } else if (const auto* phi = dyn_cast<PHINode>(&instruction)) {
    for (const BasicBlock* predecessor : phi->blocks()) fingerprint.add(predecessor);
  } else if (const auto* extract = dyn_cast<ExtractValueInst>(&instruction)) {
    for (unsigned index : extract->indices()) fingerprint.add(index);
  } else if (const auto* insert = dyn_cast<InsertValueInst>(&instruction)) {
    for (unsigned index : insert->indices()) fingerprint.add(index);
  }
}

void addMetadata(Fingerprint& fingerprint, const Instruction& instruction) {
  if (!instruction.hasMetadata()) return;
  SmallVector<std::pair<unsigned, MDNode*>, 4> attached;
  instruction.getAllMetadata(attached);
  for (auto [kind, node] : attached) {
    fingerprint.add(kind);
    fingerprint.add(node);
  }
}

}  // namespace

uint64_t fingerprintFunction(const Function& function) {
  Fingerprint fingerprint;
  fingerprint.add(function.getAttributes().getRawPointer());
  for (const BasicBlock& block : function) {
    fingerprint.add(&block);
    for (const Instruction& instruction : block) {
      fingerprint.add(&instruction);
      fingerprint.add(instruction.getOpcode());
      fingerprint.add(instruction.getType());
      fingerprint.add(instruction.getRawSubclassOptionalData());
      addSettings(fingerprint, instruction);
      addMetadata(fingerprint, instruction);
      for (const Value* operand : instruction.operand_values()) addOperand(fingerprint, operand);
    }
  }
  return fingerprint.value();
}

}  // namespace quor
