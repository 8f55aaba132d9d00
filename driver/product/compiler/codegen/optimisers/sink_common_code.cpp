// Sinks the code in which the predecessors of a block end alike into the block, with a phi for each operand in which
// the copies differ:
//
//   then:  %a = fmul float %x, 2.0            then:  br label %join
//          br label %join                     else:  br label %join
//   else:  %b = fmul float %y, 2.0     =>     join:  %x.sink = phi float [ %x, %then ], [ %y, %else ]
//          br label %join                            %a = fmul float %x.sink, 2.0
//   join:  %c = phi float [ %a, %then ], [ %b, %else ]
//
// Two instructions are alike when they do the same operation on the same type and their uses are alike, so a tail is
// sunk from its last instruction up, as far as the saving outweighs the phis that it needs. Of each block, in reverse
// post-order, the best tail is sunk, from all predecessors or, through a new block, from those that end alike.
//
// Nothing here is ordered by address: predecessors and phi entries take the order of the blocks in the function, and
// uses are compared as multisets of value numbers. So the code that a shader gets does not depend on what the process
// allocated before it.

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Local.h>

#include <map>
#include <optional>
#include <set>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

using BlockSet = SmallSetVector<BasicBlock*, 4>;

// A phi as it would be built: its incoming values, one for each block, in the blocks' order.
struct ModelledPhi {
  SmallVector<Value*, 4> values;
  SmallVector<BasicBlock*, 4> blocks;

  // The operand `operand` of each instruction, coming from its block.
  static ModelledPhi ofOperand(ArrayRef<Instruction*> instructions, unsigned operand, const BlockSet& blocks) {
    ModelledPhi phi;
    for (Instruction* instruction : instructions) phi.values.push_back(instruction->getOperand(operand));
    phi.blocks.assign(blocks.begin(), blocks.end());
    return phi;
  }

  // The instructions themselves, each coming from its block.
  static ModelledPhi ofResults(ArrayRef<Instruction*> instructions, const BlockSet& blocks) {
    ModelledPhi phi;
    phi.values.assign(instructions.begin(), instructions.end());
    phi.blocks.assign(blocks.begin(), blocks.end());
    return phi;
  }

  void restrictToBlocks(const BlockSet& kept) {
    for (size_t index = 0; index < blocks.size();) {
      if (kept.count(blocks[index])) {
        ++index;
        continue;
      }
      blocks.erase(blocks.begin() + index);
      values.erase(values.begin() + index);
    }
  }

  bool allValuesSame() const { return is_splat(values); }
  bool allValuesSameType() const {
    return all_of(values, [&](Value* value) { return value->getType() == values[0]->getType(); });
  }
  bool anyValueConstant() const {
    return any_of(values, [](Value* value) { return isa<Constant>(value); });
  }

  // Membership only: sets of phis are never walked in an order that reaches the output.
  bool operator<(const ModelledPhi& other) const {
    return std::tie(values, blocks) < std::tie(other.values, other.blocks);
  }
};

using PhiSet = std::set<ModelledPhi>;

bool isMemoryInstruction(const Instruction& instruction) {
  if (isa<LoadInst>(instruction) || isa<StoreInst>(instruction)) return true;
  auto* call = dyn_cast<CallBase>(&instruction);
  return call && !call->doesNotAccessMemory();
}

bool writesMemory(const Instruction& instruction) {
  if (!isMemoryInstruction(instruction) || isa<LoadInst>(instruction)) return false;
  auto* call = dyn_cast<CallBase>(&instruction);
  return !call || !call->onlyReadsMemory();
}

bool mayBeSunk(const Instruction& instruction) {
  return !isa<PHINode>(instruction) && !instruction.isEHPad() && !isa<AllocaInst>(instruction) &&
         !instruction.getType()->isTokenTy();
}

// Numbers values so that alike instructions share a number: an instruction of a kind that may be sunk is numbered by
// its operation, its type, the next write to memory after it in its block, and the multiset of the numbers of its
// users. Any other value has a number of its own.
class ValueNumbers {
 public:
  unsigned numberOf(Instruction& instruction) {
    if (auto found = numbers_.find(&instruction); found != numbers_.end()) return found->second;
    // Users and later writes are numbered first, without recursion: a long block makes a long chain of them.
    SmallVector<std::pair<Instruction*, bool>, 32> stack{{&instruction, false}};
    while (!stack.empty()) {
      auto [current, dependenciesPushed] = stack.pop_back_val();
      if (numbers_.count(current)) continue;
      std::optional<Key> key = keyBase(*current);
      if (!key) {
        numbers_[current] = next_++;
        continue;
      }
      if (!dependenciesPushed) {
        stack.push_back({current, true});
        for (Instruction* dependency : dependencies(*current)) {
          if (!numbers_.count(dependency)) stack.push_back({dependency, false});
        }
        continue;
      }
      completeKey(*key, *current);
      auto [entry, isNew] = expressions_.try_emplace(std::move(*key), next_);
      if (isNew) ++next_;
      numbers_[current] = entry->second;
    }
    return numbers_[&instruction];
  }

  void forget(Instruction& instruction) { numbers_.erase(&instruction); }

 private:
  struct Key {
    unsigned operation = 0;
    Type* type = nullptr;
    unsigned nextWrite = 0;
    bool isVolatile = false;
    SmallVector<int, 4> shuffleMask;
    SmallVector<unsigned, 4> users;

    bool operator<(const Key& other) const {
      return std::tie(operation, type, nextWrite, isVolatile, shuffleMask, users) <
             std::tie(other.operation, other.type, other.nextWrite, other.isVolatile, other.shuffleMask, other.users);
    }
  };

  static bool isNumberedByKind(const Instruction& instruction) {
    switch (instruction.getOpcode()) {
      case Instruction::Call:
      case Instruction::Invoke:
      case Instruction::FNeg:
      case Instruction::Select:
      case Instruction::ExtractElement:
      case Instruction::InsertElement:
      case Instruction::ShuffleVector:
      case Instruction::InsertValue:
      case Instruction::GetElementPtr: return true;
      default: return instruction.isBinaryOp() || instruction.isCast() || isa<CmpInst>(instruction);
    }
  }

  // The part of the key that the instruction alone gives, or none when it gets a number of its own.
  static std::optional<Key> keyBase(const Instruction& instruction) {
    Key key;
    if (auto* load = dyn_cast<LoadInst>(&instruction)) {
      if (isStrongerThanUnordered(load->getOrdering()) || load->isAtomic()) return std::nullopt;
      key.isVolatile = load->isVolatile();
    } else if (auto* store = dyn_cast<StoreInst>(&instruction)) {
      if (isStrongerThanUnordered(store->getOrdering()) || store->isAtomic()) return std::nullopt;
      key.isVolatile = store->isVolatile();
    } else if (!isNumberedByKind(instruction)) {
      return std::nullopt;
    }
    constexpr unsigned kPredicateBits = 8;
    key.operation = instruction.getOpcode();
    if (auto* compare = dyn_cast<CmpInst>(&instruction))
      key.operation = key.operation << kPredicateBits | compare->getPredicate();
    key.type = instruction.getType();
    if (auto* shuffle = dyn_cast<ShuffleVectorInst>(&instruction)) {
      key.shuffleMask.assign(shuffle->getShuffleMask().begin(), shuffle->getShuffleMask().end());
    }
    return key;
  }

  // The first instruction after `instruction` in its block, before the terminator, that may write memory.
  static Instruction* nextWrite(Instruction& instruction) {
    if (!isMemoryInstruction(instruction)) return nullptr;
    for (Instruction* later = instruction.getNextNode(); later && !later->isTerminator();
         later = later->getNextNode()) {
      if (writesMemory(*later)) return later;
    }
    return nullptr;
  }

  static SmallVector<Instruction*, 8> dependencies(Instruction& instruction) {
    SmallVector<Instruction*, 8> found;
    for (User* user : instruction.users()) found.push_back(cast<Instruction>(user));
    if (Instruction* write = nextWrite(instruction)) found.push_back(write);
    return found;
  }

  void completeKey(Key& key, Instruction& instruction) {
    if (Instruction* write = nextWrite(instruction)) key.nextWrite = numbers_.lookup(write);
    for (User* user : instruction.users()) key.users.push_back(numbers_.lookup(cast<Instruction>(user)));
    llvm::sort(key.users);
  }

  DenseMap<Instruction*, unsigned> numbers_;
  std::map<Key, unsigned> expressions_;
  unsigned next_ = 1;
};

// Walks the predecessors backwards from their terminators in step, dropping a block when it runs out.
class LockstepReverseWalk {
 public:
  explicit LockstepReverseWalk(ArrayRef<BasicBlock*> blocks) {
    for (BasicBlock* block : blocks) active_.insert(block);
    for (BasicBlock* block : blocks) {
      if (block->size() <= 1) {
        active_.remove(block);
        continue;
      }
      instructions_.push_back(block->getTerminator()->getPrevNode());
    }
    failed_ = instructions_.empty();
  }

  bool isValid() const { return !failed_; }
  ArrayRef<Instruction*> instructions() const { return instructions_; }
  BlockSet& activeBlocks() { return active_; }

  void restrictToBlocks(const BlockSet& kept) {
    erase_if(instructions_, [&](Instruction* instruction) {
      if (kept.count(instruction->getParent())) return false;
      active_.remove(instruction->getParent());
      return true;
    });
  }

  void stepBack() {
    if (failed_) return;
    SmallVector<Instruction*, 4> earlier;
    for (Instruction* instruction : instructions_) {
      if (instruction == &instruction->getParent()->front()) {
        active_.remove(instruction->getParent());
      } else {
        earlier.push_back(instruction->getPrevNode());
      }
    }
    failed_ = earlier.empty();
    if (!failed_) instructions_ = std::move(earlier);
  }

 private:
  BlockSet active_;
  SmallVector<Instruction*, 4> instructions_;
  bool failed_ = false;
};

// Sinking the last `instructions` of each of `blocks`.
struct Candidate {
  unsigned instructions = 0;
  unsigned phis = 0;
  int cost = 0;
  SmallVector<BasicBlock*, 4> blocks;

  void computeCost(unsigned originalPhis, unsigned originalBlocks) {
    // Phis are dear, so a few extra ones must save much.
    constexpr int kSplitEdgeCost = 2;
    int extraPhis = int(phis) - int(originalPhis);
    int splitCost = originalBlocks > blocks.size() ? kSplitEdgeCost : 0;
    cost = int(instructions * (blocks.size() - 1)) - extraPhis * extraPhis - splitCost;
  }
};

// The state of one block's search for a tail to sink.
struct TailSearch {
  PhiSet neededPhis;
  SmallPtrSet<Value*, 4> phiContents;  // membership only
  unsigned instructions = 0;

  void recomputeContents() {
    phiContents.clear();
    for (const ModelledPhi& phi : neededPhis) phiContents.insert(phi.values.begin(), phi.values.end());
  }
};

// It declares nothing kept: a tail sunk from only some predecessors goes through a block made for them, which the
// dominator tree and the alias results that rest on it do not hold.
struct SinkCommonCode : QuorPass<SinkCommonCode, FunctionPass> {
  StringRef getPassName() const override { return "Quor Sink Common Code"; }

  bool runOnFunction(Function& function) override {
    if (skipFunction(function)) return false;
    numbers_ = ValueNumbers();
    blockPositions_.clear();
    for (BasicBlock& block : function) blockPositions_[&block] = blockPositions_.size();
    unsigned sunk = 0;
    ReversePostOrderTraversal<Function*> order(&function);
    for (BasicBlock* block : order) sunk += sinkInto(*block);
    return sunk > 0;
  }

 private:
  unsigned positionOf(BasicBlock* block) {
    auto [entry, isNew] = blockPositions_.try_emplace(block, blockPositions_.size());
    return entry->second;
  }

  // Blocks in the order of the function, so that phis built from them and the copy that is kept do not depend on
  // where the blocks were allocated.
  void sortBlocks(MutableArrayRef<BasicBlock*> blocks) {
    llvm::stable_sort(blocks, [&](BasicBlock* a, BasicBlock* b) { return positionOf(a) < positionOf(b); });
  }

  ModelledPhi modelPhi(PHINode& phi) {
    SmallVector<unsigned, 4> entries;
    for (unsigned index = 0; index < phi.getNumIncomingValues(); ++index) entries.push_back(index);
    llvm::stable_sort(entries, [&](unsigned a, unsigned b) {
      return positionOf(phi.getIncomingBlock(a)) < positionOf(phi.getIncomingBlock(b));
    });
    ModelledPhi model;
    for (unsigned index : entries) {
      model.values.push_back(phi.getIncomingValue(index));
      model.blocks.push_back(phi.getIncomingBlock(index));
    }
    return model;
  }

  unsigned sinkInto(BasicBlock& join) {
    SmallVector<BasicBlock*, 4> predecessors;
    for (BasicBlock* predecessor : llvm::predecessors(&join)) {
      Instruction* terminator = predecessor->getTerminator();
      if (!isa<BranchInst>(terminator) && !isa<SwitchInst>(terminator)) return 0;
      predecessors.push_back(predecessor);
    }
    if (predecessors.size() < 2) return 0;
    sortBlocks(predecessors);
    unsigned originalPredecessors = predecessors.size();
    // Only what ends in an unconditional branch can be sunk.
    erase_if(predecessors, [](BasicBlock* block) { return block->getTerminator()->getNumSuccessors() != 1; });

    TailSearch search;
    for (PHINode& phi : join.phis()) search.neededPhis.insert(modelPhi(phi));
    search.recomputeContents();
    unsigned originalPhis = search.neededPhis.size();

    std::optional<Candidate> best;
    for (LockstepReverseWalk walk(predecessors); walk.isValid(); walk.stepBack()) {
      std::optional<Candidate> candidate = extendTail(walk, search);
      if (!candidate) break;
      candidate->computeCost(originalPhis, predecessors.size());
      if (!best || candidate->cost > best->cost) best = std::move(candidate);
    }
    if (!best || best->cost <= 0) return 0;

    BasicBlock* target = &join;
    if (best->blocks.size() < originalPredecessors) {
      target = SplitBlockPredecessors(&join, best->blocks, ".gvnsink.split");
      if (!target) return 0;
    }
    for (unsigned count = 0; count < best->instructions; ++count) sinkLastInstruction(best->blocks, *target);
    return best->instructions;
  }

  // Takes one more instruction into the tail that the walk has reached, or none when the tail can grow no further.
  std::optional<Candidate> extendTail(LockstepReverseWalk& walk, TailSearch& search) {
    ArrayRef<Instruction*> instructions = walk.instructions();
    // The most common number; of equally common ones, that of the earliest block.
    SmallVector<std::pair<unsigned, unsigned>, 4> counts;
    for (Instruction* instruction : instructions) {
      unsigned number = numbers_.numberOf(*instruction);
      auto found = find_if(counts, [&](auto& entry) { return entry.first == number; });
      if (found == counts.end()) {
        counts.push_back({number, 1});
      } else {
        ++found->second;
      }
    }
    auto common = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
    if (common->second == 1) return std::nullopt;
    unsigned numberToSink = common->first;

    BlockSet& active = walk.activeBlocks();
    unsigned activeBefore = active.size();
    SmallVector<Instruction*, 4> alike;
    for (Instruction* instruction : instructions) {
      if (numbers_.numberOf(*instruction) != numberToSink) {
        active.remove(instruction->getParent());
      } else {
        alike.push_back(instruction);
      }
    }
    if (!all_of(alike, [](Instruction* instruction) { return mayBeSunk(*instruction); })) return std::nullopt;

    bool contentsChanged = false;
    if (active.size() != activeBefore) {
      PhiSet restricted;
      for (ModelledPhi phi : search.neededPhis) {
        phi.restrictToBlocks(active);
        restricted.insert(std::move(phi));
      }
      search.neededPhis = std::move(restricted);
      walk.restrictToBlocks(active);
      contentsChanged = true;
    }
    // Sinking the instructions makes a phi of their results redundant.
    ModelledPhi results = ModelledPhi::ofResults(alike, active);
    if (search.neededPhis.erase(results)) contentsChanged = true;
    if (contentsChanged) search.recomputeContents();
    // A later phi that needs one of them but is not that phi cannot be built.
    if (any_of(results.values, [&](Value* value) { return search.phiContents.count(value); })) return std::nullopt;

    Instruction* first = alike.front();
    unsigned operandCount = first->getNumOperands();
    if (any_of(alike, [&](Instruction* instruction) { return instruction->getNumOperands() != operandCount; })) {
      return std::nullopt;
    }
    for (unsigned operand = 0; operand < operandCount; ++operand) {
      ModelledPhi phi = ModelledPhi::ofOperand(alike, operand, active);
      if (phi.allValuesSame()) continue;
      if (!canReplaceOperandWithVariable(first, operand)) return std::nullopt;
      if (search.neededPhis.count(phi)) continue;
      if (!phi.allValuesSameType()) return std::nullopt;
      // The callee is the last operand; a phi of functions would make an indirect call.
      bool isCallee = isa<CallBase>(first) && operand == operandCount - 1;
      if (isCallee && phi.anyValueConstant()) return std::nullopt;
      search.phiContents.insert(phi.values.begin(), phi.values.end());
      search.neededPhis.insert(std::move(phi));
    }

    Candidate candidate;
    candidate.instructions = ++search.instructions;
    candidate.phis = search.neededPhis.size();
    candidate.blocks.assign(active.begin(), active.end());
    return candidate;
  }

  // Replaces the last instruction of each of `blocks` by one copy at the start of `target`, with a phi for each
  // operand in which the copies differ.
  void sinkLastInstruction(ArrayRef<BasicBlock*> blocks, BasicBlock& target) {
    SmallVector<Instruction*, 4> copies;
    for (BasicBlock* block : blocks) copies.push_back(block->getTerminator()->getPrevNode());
    Instruction* kept = copies.front();

    SmallVector<Value*, 4> operands;
    for (unsigned operand = 0; operand < kept->getNumOperands(); ++operand) {
      Value* keptOperand = kept->getOperand(operand);
      bool differs = any_of(copies, [&](Instruction* copy) { return copy->getOperand(operand) != keptOperand; });
      if (!differs) {
        operands.push_back(keptOperand);
        continue;
      }
      PHINode* phi =
          PHINode::Create(keptOperand->getType(), copies.size(), keptOperand->getName() + ".sink", &target.front());
      for (Instruction* copy : copies) phi->addIncoming(copy->getOperand(operand), copy->getParent());
      operands.push_back(phi);
    }
    for (unsigned operand = 0; operand < kept->getNumOperands(); ++operand) {
      kept->getOperandUse(operand).set(operands[operand]);
    }
    kept->moveBefore(&*target.getFirstInsertionPt());

    for (Instruction* copy : copies) {
      if (copy == kept) continue;
      combineMetadataForCSE(kept, copy, /*DoesKMove=*/true);
      kept->andIRFlags(copy);
    }
    for (Instruction* copy : copies) {
      if (copy != kept) copy->replaceAllUsesWith(kept);
    }
    foldPointlessPhis(target);
    for (Instruction* copy : copies) {
      if (copy == kept) continue;
      numbers_.forget(*copy);
      copy->eraseFromParent();
    }
  }

  // Replaces each phi of `block` whose incoming values are all one value by that value.
  void foldPointlessPhis(BasicBlock& block) {
    for (PHINode& phi : make_early_inc_range(block.phis())) {
      Value* value = phi.getIncomingValue(0);
      if (!all_of(phi.incoming_values(), [&](Value* incoming) { return incoming == value; })) continue;
      phi.replaceAllUsesWith(value != &phi ? value : UndefValue::get(phi.getType()));
      numbers_.forget(phi);
      phi.eraseFromParent();
    }
  }

  ValueNumbers numbers_;
  DenseMap<BasicBlock*, unsigned> blockPositions_;
};

}  // namespace

Pass* createQuorSinkCommonCodePass() { return new SinkCommonCode; }

}  // namespace quor
