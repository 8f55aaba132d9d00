#include "compiler/codegen/passes/function_fingerprint.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>

#include "compiler/codegen/pass_manager.h"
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

// What an instruction keeps beside its operands, for the kinds that keep anything. Chosen by opcode, as most
// instructions keep nothing and a test of each kind in turn would cost more than the rest of their fingerprint.
void addSettings(Fingerprint& fingerprint, const Instruction& instruction) {
  switch (instruction.getOpcode()) {
    case Instruction::ICmp:
    case Instruction::FCmp: fingerprint.add(cast<CmpInst>(instruction).getPredicate()); break;
    case Instruction::Load: {
      const auto& load = cast<LoadInst>(instruction);
      addAccess(fingerprint, load, load.getOrdering());
      break;
    }
    case Instruction::Store: {
      const auto& store = cast<StoreInst>(instruction);
      addAccess(fingerprint, store, store.getOrdering());
      break;
    }
    case Instruction::Alloca: {
      const auto& allocation = cast<AllocaInst>(instruction);
      fingerprint.add(allocation.getAllocatedType());
      fingerprint.add(allocation.getAlign().value());
      break;
    }
    case Instruction::GetElementPtr:
      fingerprint.add(cast<GetElementPtrInst>(instruction).getSourceElementType());
      break;
    case Instruction::Call:
    case Instruction::Invoke:
    case Instruction::CallBr: {
      const auto& call = cast<CallBase>(instruction);
      fingerprint.add(call.getFunctionType());
      fingerprint.add(call.getAttributes().getRawPointer());
      fingerprint.add(call.getCallingConv());
      fingerprint.add(call.isTailCall());
      break;
    }
    case Instruction::AtomicRMW: {
      const auto& update = cast<AtomicRMWInst>(instruction);
      fingerprint.add(static_cast<uint64_t>(update.getOperation()));
      addAccess(fingerprint, update, update.getOrdering());
      break;
    }
    case Instruction::AtomicCmpXchg: {
      const auto& exchange = cast<AtomicCmpXchgInst>(instruction);
      addAccess(fingerprint, exchange, exchange.getSuccessOrdering());
      fingerprint.add(static_cast<uint64_t>(exchange.getFailureOrdering()));
      fingerprint.add(exchange.isWeak());
      break;
    }
    case Instruction::Fence: {
      const auto& fence = cast<FenceInst>(instruction);
      fingerprint.add(static_cast<uint64_t>(fence.getOrdering()));
      fingerprint.add(fence.getSyncScopeID());
      break;
    }
    case Instruction::ShuffleVector:
      for (int lane : cast<ShuffleVectorInst>(instruction).getShuffleMask())
        fingerprint.add(static_cast<uint64_t>(lane));
      break;
    case Instruction::PHI:
      for (const BasicBlock* predecessor : cast<PHINode>(instruction).blocks()) fingerprint.add(predecessor);
      break;
    case Instruction::ExtractValue:
      for (unsigned index : cast<ExtractValueInst>(instruction).indices()) fingerprint.add(index);
      break;
    case Instruction::InsertValue:
      for (unsigned index : cast<InsertValueInst>(instruction).indices()) fingerprint.add(index);
      break;
    default: break;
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

// What the last transform that noted a function on this thread left it with.
struct FingerprintLeft {
  const Function* function = nullptr;
  uint64_t fingerprint = 0;
  uint64_t run = 0;  // The number of that transform's run.
};
thread_local FingerprintLeft fingerprintLeft;

}  // namespace

std::optional<uint64_t> findFingerprintLeft(const Function& function) {
  const FingerprintLeft& left = fingerprintLeft;
  if (left.function != &function || left.run + 1 != getTransformRunNumber()) return std::nullopt;
  return left.fingerprint;
}

uint64_t fingerprintNow(const Function& function) {
  const std::optional<uint64_t> left = findFingerprintLeft(function);
  return left ? *left : fingerprintFunction(function);
}

void noteFingerprintLeft(const Function& function, uint64_t fingerprint) {
  fingerprintLeft = {&function, fingerprint, getTransformRunNumber()};
}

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
