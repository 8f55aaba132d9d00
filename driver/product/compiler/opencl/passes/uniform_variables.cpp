// Labels mark how a block is reached: bit 0 by all work-items that reached the entry, every other bit by one way out
// of a branch on a varying condition. A branch's bits give way to its own label again where its paths meet, at its
// immediate post-dominator; a block with any other label than bit 0 alone is divergent.
#include "compiler/opencl/passes/uniform_variables.h"

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/ADT/SCCIterator.h>
#include <llvm/Analysis/CallGraph.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/InitializePasses.h>

#include <deque>

#include "compiler/opencl/call_recognisers.h"
#include "compiler/opencl/kernels/kernel_module.h"
#include "compiler/opencl/passes/passes.h"

namespace quor {
namespace {

// Works out, for each listed kernel and each of the three dimensions, which instructions vary
// between work-items and which blocks are divergent. ContainsThreadDependentLegacy runs first and
// records in which dimensions a function depends on its work-item; UniformVariableAnalysisLegacy
// reads that record while it analyses. analyzeFunction works through a queue of blocks until
// nothing changes, because a varying condition splits the labels below its branch, and split
// labels in turn make phis vary. Labels and edge bits are rebuilt for each kernel and dimension,
// while the varying and divergent sets stay and answer the public queries.
constexpr llvm::StringLiteral kKernelList = "kernel";
constexpr unsigned kDimensions = 3;
constexpr uint32_t kEveryDimension = (1u << kDimensions) - 1;

// The callee when the called operand is a function itself.
llvm::Function* direct_callee(const llvm::Instruction& instruction) {
  auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction);
  return call ? llvm::dyn_cast<llvm::Function>(call->getCalledOperand()) : nullptr;
}

// Whether a call of a work-item id built-in asks for `dimension`; one whose dimension the code computes asks for all.
bool asks_for(const llvm::CallBase& call, unsigned dimension) {
  const auto* callee = llvm::dyn_cast<llvm::Function>(call.getCalledOperand()->stripPointerCasts());
  return callee && clcc_query_mask_has_dimension(clcc_work_item_query_mask(*callee, &call), dimension);
}

// Labels of different lengths are equal if the longer one has no set bit beyond the shorter: bit 0
// alone in one bit equals bit 0 alone in five.
bool same_label(const llvm::BitVector& left, const llvm::BitVector& right) {
  const llvm::BitVector& shorter = left.size() <= right.size() ? left : right;
  const llvm::BitVector& longer = left.size() <= right.size() ? right : left;
  for (unsigned bit = 0; bit < longer.size(); ++bit) {
    bool inShorter = bit < shorter.size() && shorter.test(bit);
    if (inShorter != longer.test(bit)) return false;
  }
  return true;
}

void merge_into(llvm::BitVector& label, const llvm::BitVector& other) {
  if (other.size() > label.size()) label.resize(other.size());
  label |= other;
}

}  // namespace

char ContainsThreadDependentLegacy::ID = 0;
char UniformVariableAnalysisLegacy::ID = 0;

// scc_begin yields callees before their callers, so the entries that dependsOnDim looks up for a
// callee are already there when the caller's turn comes. A function that depends on dimensions 0
// and 2 ends up with the mask 5.
void ThreadDependentInfo::collectFunctionDims() {
  for (auto component = llvm::scc_begin(CG); !component.isAtEnd(); ++component) {
    llvm::Function* function = (*component).front()->getFunction();
    if (!function || function->isIntrinsic()) continue;
    for (unsigned dimension = 0; dimension < kDimensions; ++dimension) {
      if (dependsOnDim(*function, dimension)) FunctionDims[function] |= 1u << dimension;
    }
  }
}

bool ThreadDependentInfo::dependsOnDim(llvm::Function& function, unsigned dimension) const {
  // An atomic built-in counts in all dimensions, whatever its arguments.
  if (clcc_is_atomic_builtin(function)) return true;
  // The id built-in has no dimension of its own: the argument of the call decides, so it gets no
  // entry here and asks_for judges each call below.
  if (clcc_is_work_item_id_builtin(function)) return false;
  for (llvm::BasicBlock& block : function) {
    for (llvm::Instruction& instruction : block) {
      llvm::Function* callee = direct_callee(instruction);
      if (!callee || callee->isIntrinsic()) continue;
      auto found = FunctionDims.find(callee);
      if (found != FunctionDims.end() && (found->second >> dimension & 1)) return true;
      if (clcc_is_work_item_id_builtin(*callee) && asks_for(llvm::cast<llvm::CallBase>(instruction), dimension))
        return true;
    }
  }
  return false;
}

void ContainsThreadDependentLegacy::getAnalysisUsage(llvm::AnalysisUsage& usage) const {
  usage.addRequired<llvm::CallGraphWrapperPass>();
  usage.setPreservesAll();
}

bool ContainsThreadDependentLegacy::runOnModule(llvm::Module&) {
  // collectFunctionDims walks this graph, so it has to be set first.
  info.CG = &getAnalysis<llvm::CallGraphWrapperPass>().getCallGraph();
  info.collectFunctionDims();
  return false;
}

bool UniformVariableInfo::isUniformValue(const llvm::Value* value, unsigned dimension) const {
  auto* instruction = llvm::dyn_cast<llvm::Instruction>(value);
  // Constants and kernel arguments are the same for all work-items. An instruction of a function
  // that was not analysed is in none of the sets and so counts as uniform too.
  if (!instruction) return true;
  if (dimension < kDimensions) return !VaryingInsts[dimension].count(instruction);
  return llvm::none_of(VaryingInsts, [&](const auto& varying) { return varying.count(instruction) != 0; });
}

bool UniformVariableInfo::isDivergentBlock(const llvm::BasicBlock* block, unsigned dimension) const {
  if (dimension < kDimensions) return DivergentBlocks[dimension].count(block) != 0;
  return llvm::any_of(DivergentBlocks, [&](const auto& divergent) { return divergent.count(block) != 0; });
}

void UniformVariableInfo::analyzeModule(llvm::Module& module) {
  for (llvm::Function& function : module) {
    if (function.isDeclaration()) continue;
    // Where the module has the first list, it alone decides; the second counts only in its
    // absence.
    bool listed = module.getNamedMetadata(kKernelList) ? clcc_named_md_contains(module, &function, kKernelList)
                                                       : clcc_named_md_contains(module, &function, kTransformListName);
    if (!listed) continue;
    for (unsigned dimension = 0; dimension < kDimensions; ++dimension) analyzeFunction(function, dimension);
  }
}

// Prepares one run of analyzeFunction. BarrierBlocks is only added to, as its blocks are the same
// for each dimension; the rest depends on the dimension and starts afresh.
void UniformVariableInfo::resetFunctionState(llvm::Function& function) {
  for (llvm::BasicBlock& block : function) {
    if (llvm::any_of(block, [](const llvm::Instruction& instruction) { return clcc_is_barrier_call(&instruction); }))
      BarrierBlocks.insert(&block);
  }
  DivergentBranchBlocks.clear();
  EdgeBits.clear();
  BitOwners.clear();
  BlockLabels.clear();
  // One bit for the entry and one for each way out of each branch, as if all of them were
  // divergent: two two-way branches give 1 + 2 + 2 = 5. addEdgeBits therefore never numbers a bit
  // past the end of a label.
  NumLabelBits = 1;
  for (llvm::BasicBlock& block : function) {
    unsigned successors = block.getTerminator() ? block.getTerminator()->getNumSuccessors() : 0;
    if (successors >= 2) NumLabelBits += successors;
  }
  for (llvm::BasicBlock& block : function) BlockLabels[&block] = llvm::BitVector(NumLabelBits);
  // The entry takes index 0, which makes 1 the first number that addEdgeBits hands out.
  BitOwners.push_back(&function.getEntryBlock());
}

// May run once per branch at most, or the bits would outgrow NumLabelBits; the caller checks
// DivergentBranchBlocks for that. If two slots lead to the same block, the later bit replaces the
// earlier one in EdgeBits.
void UniformVariableInfo::addEdgeBits(llvm::BasicBlock* branch, llvm::Instruction& terminator) {
  DivergentBranchBlocks.insert(branch);
  for (unsigned slot = 0; slot < terminator.getNumSuccessors(); ++slot) {
    EdgeBits[branch][terminator.getSuccessor(slot)] = static_cast<uint32_t>(BitOwners.size());
    BitOwners.push_back(branch);
  }
}

void UniformVariableInfo::analyzeFunction(llvm::Function& function, unsigned dimension) {
  resetFunctionState(function);
  std::deque<llvm::BasicBlock*> queue;
  std::set<const llvm::BasicBlock*> queued;
  // Reverse post-order visits a block after its predecessors, except along back edges, so most
  // labels are settled on the first visit.
  llvm::ReversePostOrderTraversal<llvm::Function*> order(&function);
  for (llvm::BasicBlock* block : order) {
    queue.push_back(block);
    queued.insert(block);
  }
  std::set<const llvm::Instruction*>& varying = VaryingInsts[dimension];
  while (!queue.empty()) {
    llvm::BasicBlock* block = queue.front();
    queue.pop_front();
    // Taken out on leaving the queue, so that a later change can bring the block back; while it
    // waits, it is queued only once.
    queued.erase(block);
    std::set<llvm::BasicBlock*> visit;
    llvm::BitVector label = computeBlockLabel(block);
    if (!same_label(label, BlockLabels[block])) {
      BlockLabels[block] = label;
      // The successors of a divergent branch get their edge bits, not this label, so a change of
      // it does not reach them directly.
      if (!DivergentBranchBlocks.count(block)) {
        for (llvm::BasicBlock* successor : llvm::successors(block)) visit.insert(successor);
      }
      for (llvm::Instruction& instruction : *block) {
        // A phi is judged by the labels of its incoming blocks as well as by its operands, so a
        // new label calls for another look at the phis that use values from here.
        for (llvm::User* user : instruction.users()) {
          if (auto* phi = llvm::dyn_cast<llvm::PHINode>(user)) visit.insert(phi->getParent());
        }
      }
    }
    for (llvm::Instruction& instruction : *block) {
      // Instructions are only ever added to the varying set, so one found to vary needs no second
      // test.
      if (varying.count(&instruction) || isUniformInDim(&instruction, dimension)) continue;
      varying.insert(&instruction);
      for (llvm::User* user : instruction.users()) {
        if (auto* used = llvm::dyn_cast<llvm::Instruction>(user)) visit.insert(used->getParent());
      }
      // A terminator varies when its condition does. From now on its successors are labelled by
      // edge bits, which is why they are visited again.
      if (instruction.isTerminator() && instruction.getNumSuccessors() >= 2 && !DivergentBranchBlocks.count(block)) {
        for (llvm::BasicBlock* successor : llvm::successors(block)) visit.insert(successor);
        addEdgeBits(block, instruction);
      }
    }
    for (llvm::BasicBlock* next : visit) {
      if (queued.insert(next).second) queue.push_back(next);
    }
  }
  // Bit 0 alone is the label of a block that all work-items reach. A label left empty differs from
  // it as well, so its block counts as divergent.
  llvm::BitVector reached(NumLabelBits);
  reached.set(0);
  for (llvm::BasicBlock& block : function) {
    if (!same_label(BlockLabels[&block], reached)) DivergentBlocks[dimension].insert(&block);
  }
}

llvm::BitVector UniformVariableInfo::computeBlockLabel(llvm::BasicBlock* block) {
  llvm::PostDominatorTree* tree = getPostDomTree(*block->getParent());
  llvm::BitVector label(NumLabelBits);
  // All work-items have to arrive at a barrier together, so its block gets the entry's label
  // whatever branches lead there.
  if (BarrierBlocks.count(block) || block->isEntryBlock()) {
    label.set(0);
    return label;
  }
  // The users of a block that are terminators are its predecessors' branches; one that names the
  // block twice merely sets the same bits again.
  for (llvm::User* user : block->users()) {
    auto* terminator = llvm::dyn_cast<llvm::Instruction>(user);
    if (!terminator || !terminator->isTerminator()) continue;
    llvm::BasicBlock* predecessor = terminator->getParent();
    if (DivergentBranchBlocks.count(predecessor)) {
      label.set(EdgeBits[predecessor][block]);
    } else {
      merge_into(label, BlockLabels[predecessor]);
    }
  }
  llvm::DomTreeNode* node = tree ? tree->getNode(block) : nullptr;
  if (!node) return label;
  // The children here are the blocks whose immediate post-dominator is this one, so the paths of a
  // divergent branch among them meet here. For a branch labelled {0} with edge bits 1 and 2, the
  // join has collected {1, 2}, becomes {0, 1, 2} and, after the resets below, {0}: not divergent.
  for (llvm::DomTreeNode* child : node->children()) {
    if (DivergentBranchBlocks.count(child->getBlock())) merge_into(label, BlockLabels[child->getBlock()]);
  }
  // A second loop, because the label of one branch can hold an edge bit of another that ends here
  // too; a bit cleared before all labels are merged could come back.
  for (llvm::DomTreeNode* child : node->children()) {
    llvm::BasicBlock* branch = child->getBlock();
    if (!DivergentBranchBlocks.count(branch)) continue;
    for (llvm::BasicBlock* successor : llvm::successors(branch)) label.reset(EdgeBits[branch][successor]);
  }
  return label;
}

bool UniformVariableInfo::isUniformInDim(llvm::Instruction* instruction, unsigned dimension) {
  const std::set<const llvm::Instruction*>& varying = VaryingInsts[dimension];
  if (varying.count(instruction)) return false;
  for (llvm::Value* operand : instruction->operands()) {
    if (auto* used = llvm::dyn_cast<llvm::Instruction>(operand); used && varying.count(used)) return false;
  }
  // Uniform operands are not enough for a phi: constants 1 and 2 arriving from the two sides of a
  // divergent branch still differ between work-items. It is uniform only if its incoming paths
  // share a single bit; bits 1 and 2 together make it vary.
  if (auto* phi = llvm::dyn_cast<llvm::PHINode>(instruction)) {
    llvm::BitVector reached(NumLabelBits);
    for (unsigned index = 0; index < phi->getNumIncomingValues(); ++index) {
      llvm::BasicBlock* incoming = phi->getIncomingBlock(index);
      if (DivergentBranchBlocks.count(incoming)) {
        reached.set(EdgeBits[incoming][phi->getParent()]);
      } else {
        merge_into(reached, BlockLabels[incoming]);
      }
    }
    return reached.count() == 1;
  }
  return isUniformOperation(instruction, dimension);
}

// Expects that isUniformInDim has found no varying operand, so what is left to judge is the
// operation itself.
bool UniformVariableInfo::isUniformOperation(llvm::Instruction* instruction, unsigned dimension) {
  // Each work-item has its own private memory, so the address is not shared.
  if (llvm::isa<llvm::AllocaInst>(instruction)) return false;
  auto* call = llvm::dyn_cast<llvm::CallInst>(instruction);
  if (!call) return true;
  auto* callee = llvm::dyn_cast<llvm::Function>(call->getCalledOperand()->stripPointerCasts());
  // Nothing is known about the target of an indirect call, so its result counts as varying.
  if (!callee) return false;
  if (ThreadDependence) {
    auto found = ThreadDependence->FunctionDims.find(callee);
    if (found != ThreadDependence->FunctionDims.end() && (found->second >> dimension & 1)) return false;
  }
  if (!clcc_is_thread_dependent_builtin(*callee)) return true;
  // get_global_id(0) varies in dimension 0 and is uniform in 1 and 2; with a computed dimension it
  // varies in all three.
  return !asks_for(*call, dimension);
}

void UniformVariableAnalysisLegacy::getAnalysisUsage(llvm::AnalysisUsage& usage) const {
  usage.addRequired<ContainsThreadDependentLegacy>();
  usage.addRequired<llvm::PostDominatorTreeWrapperPass>();
  usage.setPreservesAll();
}

bool UniformVariableAnalysisLegacy::runOnModule(llvm::Module& module) {
  // isUniformOperation reads this pointer during the analysis, so it has to be set before
  // analyzeModule; the queries made afterwards do not use it.
  ThreadDependence = &getAnalysis<ContainsThreadDependentLegacy>().info;
  analyzeModule(module);
  return false;
}

llvm::PostDominatorTree* UniformVariableAnalysisLegacy::getPostDomTree(llvm::Function& function) {
  // A module pass gets a function analysis by naming the function. computeBlockLabel asks anew for
  // each block rather than keeping the pointer.
  return &getAnalysis<llvm::PostDominatorTreeWrapperPass>(function).getPostDomTree();
}

void initializeContainsThreadDependentLegacyPass(llvm::PassRegistry& registry) {
  clcc_register_pass<ContainsThreadDependentLegacy>(registry, "Analyze thread-dependent instructions",
                                                    "analyze-thread-dependent", /*is_analysis=*/true);
}

void initializeUniformVariableAnalysisLegacyPass(llvm::PassRegistry& registry) {
  llvm::initializePostDominatorTreeWrapperPassPass(registry);
  clcc_register_pass<UniformVariableAnalysisLegacy>(registry, "Uniform variable analysis", "uniform-variable-analysis",
                                                    /*is_analysis=*/true);
}

}  // namespace quor
