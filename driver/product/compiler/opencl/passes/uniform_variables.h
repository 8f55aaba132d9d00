// Which values of a kernel may differ between its work-items, per work-item dimension, and which blocks only some of
// the work-items reach:
//
//   %i = call i64 @_Z13get_global_idj(i32 0)   varying in dimension 0, uniform in 1 and 2
//   br i1 (%i < 4), %then, %else               %then and %else divergent in dimension 0; their join is not
#pragma once

#include <llvm/ADT/BitVector.h>
#include <llvm/Pass.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace llvm {
class BasicBlock;
class CallGraph;
class Instruction;
class PostDominatorTree;
class Value;
}  // namespace llvm

namespace quor {

// In which dimensions each function depends on the work-item that runs it: an atomic built-in, or a body that asks
// for a work-item id or calls such a function.
struct ThreadDependentInfo {
  llvm::CallGraph* CG = nullptr;
  std::map<const llvm::Function*, uint32_t> FunctionDims;  // Bit d for dimension d; no entry without a bit.

  void collectFunctionDims();
  bool dependsOnDim(llvm::Function& function, unsigned dimension) const;
};

class ContainsThreadDependentLegacy : public llvm::ModulePass {
 public:
  static char ID;
  ContainsThreadDependentLegacy() : ModulePass(ID) {}

  llvm::StringRef getPassName() const override { return "Analyze thread-dependent instructions"; }
  void getAnalysisUsage(llvm::AnalysisUsage& usage) const override;
  bool runOnModule(llvm::Module& module) override;

  ThreadDependentInfo info;
};

class UniformVariableInfo {
 public:
  virtual ~UniformVariableInfo() = default;
  virtual llvm::PostDominatorTree* getPostDomTree(llvm::Function&) { return nullptr; }

  // Dimension 3 stands for any of the three.
  bool isUniformValue(const llvm::Value* value, unsigned dimension) const;
  bool isDivergentBlock(const llvm::BasicBlock* block, unsigned dimension) const;

 protected:
  void analyzeModule(llvm::Module& module);

  const ThreadDependentInfo* ThreadDependence = nullptr;

 private:
  void analyzeFunction(llvm::Function& function, unsigned dimension);
  void resetFunctionState(llvm::Function& function);
  llvm::BitVector computeBlockLabel(llvm::BasicBlock* block);
  bool isUniformInDim(llvm::Instruction* instruction, unsigned dimension);
  bool isUniformOperation(llvm::Instruction* instruction, unsigned dimension);
  void addEdgeBits(llvm::BasicBlock* branch, llvm::Instruction& terminator);

  std::array<std::set<const llvm::Instruction*>, 3> VaryingInsts;
  std::array<std::set<const llvm::BasicBlock*>, 3> DivergentBlocks;
  std::set<const llvm::BasicBlock*> BarrierBlocks;
  uint32_t NumLabelBits = 1;
  std::set<const llvm::BasicBlock*> DivergentBranchBlocks;
  std::map<const llvm::BasicBlock*, llvm::BitVector> BlockLabels;
  std::map<const llvm::BasicBlock*, std::map<const llvm::BasicBlock*, uint32_t>> EdgeBits;
  std::vector<const llvm::BasicBlock*> BitOwners;
};

class UniformVariableAnalysisLegacy : public llvm::ModulePass, public UniformVariableInfo {
 public:
  static char ID;
  UniformVariableAnalysisLegacy() : ModulePass(ID) {}

  void getAnalysisUsage(llvm::AnalysisUsage& usage) const override;
  bool runOnModule(llvm::Module& module) override;
  llvm::PostDominatorTree* getPostDomTree(llvm::Function& function) override;
};

void initializeContainsThreadDependentLegacyPass(llvm::PassRegistry& registry);
void initializeUniformVariableAnalysisLegacyPass(llvm::PassRegistry& registry);

}  // namespace quor
