// Finds the values that are the same for all invocations of a draw, and what computing them costs.

#pragma once

#include "compiler/codegen/passes/pass_support.h"

namespace quor {

// What a shader saves when the pilot provides a value; ordered by importance.
struct PilotSaving {
  uint32_t textureLookups = 0;
  uint32_t bufferLoads = 0;
  uint32_t aluCost = 0;
  uint32_t instructionCount = 0;

  auto operator<=>(const PilotSaving&) const = default;
  bool isNothing() const { return textureLookups + bufferLoads + aluCost == 0; }
};

struct QuorPilotCandidate {
  llvm::Instruction* value;
  PilotSaving saving;
};

// Which instructions a pilot can compute, and which belong to a chain: nested uses of one associative operator, each
// with one operand that it can compute, like (x + u1) + u2.
class QuorPilotValueMap {
 public:
  // `hasDescriptors`: the pilot is handed the draw's descriptors, and cannot sample textures.
  QuorPilotValueMap(bool hasDescriptors, bool hasFastReciprocals)
      : hasDescriptors_(hasDescriptors), hasFastReciprocals_(hasFastReciprocals) {}

  // The values of `function` that the rest of it reads. Booleans and partly defined vectors are put into a form that
  // can be stored.
  llvm::SmallVector<QuorPilotCandidate, 16> collectPilotCandidates(llvm::Function& function);

  // For the head of a chain, (x + u1) + u2 => x + (u2 + u1), and the result is the inner sum. Else `value` itself.
  llvm::Instruction* separate(llvm::Instruction& value);

 private:
  struct Chain {
    llvm::SmallVector<llvm::Instruction*, 4> members;  // From the head down.
    llvm::SmallVector<llvm::Value*, 4> terms;          // What the pilot can compute.
    llvm::Value* rest = nullptr;
  };

  bool isComputable(const llvm::Value* value) const;
  bool isAdmissible(const llvm::Instruction& instruction) const;
  std::optional<unsigned> findComputableOperand(const llvm::Instruction& instruction) const;
  bool joinChain(llvm::Instruction& instruction);
  Chain walkChain(llvm::Instruction& head) const;
  bool isRoot(const llvm::Instruction& instruction) const;
  llvm::Instruction* chooseExport(llvm::Instruction* root);
  llvm::Instruction* widenBoolean(llvm::Instruction& boolean);
  llvm::Instruction* compactVector(llvm::InsertElementInst& top);
  uint32_t getUnitCost(const llvm::Instruction& instruction) const;
  PilotSaving measurePilotExpression(llvm::Instruction& root, const llvm::Value* stop) const;

  bool hasDescriptors_;
  bool hasFastReciprocals_;
  llvm::DenseSet<const llvm::Value*> computable_;
  // The member of the chain beneath each member; null beneath the lowest.
  llvm::DenseMap<const llvm::Value*, llvm::Instruction*> links_;
};

}  // namespace quor
