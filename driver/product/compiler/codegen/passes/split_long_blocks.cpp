// Cuts a block of more instructions than instruction selection and the schedulers before register allocation can take
// in time that grows with its length into blocks of a bounded length, each falling through to the next. A cut goes
// where few values cross it, so that the pieces do not hold more in registers than the block did:
//
//   entry:  %1 = ...  (9,000 instructions)  ret     =>   entry: (4,090) br %entry.part   entry.part: (4,096) br ...
//
// The selector builds and combines one graph for each block, and the machine schedulers weigh the instructions of a
// block against each other; the branch folder joins the pieces again before the clause former sees them. A value read
// once is first moved next to its reader; a block in which many values still cross every place stays whole.

#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/Instructions.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

// Large enough that no shader of common size is cut.
constexpr unsigned kMaxBlockInstructions = 4096;
constexpr unsigned kMinPieceInstructions = kMaxBlockInstructions / 2;
// The most values defined in the block before a cut that are read after it.
constexpr unsigned kMaxValuesAcrossCut = 16;

struct SplitLongBlocks : QuorPass<SplitLongBlocks, FunctionPass> {
  bool runOnFunction(Function& function) override {
    SmallVector<BasicBlock*, 8> blocks;
    for (BasicBlock& block : function) blocks.push_back(&block);
    bool changed = false;
    for (BasicBlock* block : blocks) changed |= split(*block);
    return changed;
  }

  // From the last cut to the first, so that each split moves one piece.
  static bool split(BasicBlock& block) {
    if (block.sizeWithoutDebug() <= kMaxBlockInstructions) return false;
    bool moved = gatherToReaders(block);
    SmallVector<Instruction*, 8> cuts = findCuts(block);
    for (Instruction* cut : reverse(cuts)) block.splitBasicBlock(cut, block.getName() + ".part");
    return moved || !cuts.empty();
  }

  // Moves each value that only one later instruction of the block reads, and that neither reads memory nor has
  // effects, to just before its reader, with the values that only it reads before it, so that a tree of them ends at
  // its root and each operand's tree stays in the order that the block gave it. Values that a block computes all at
  // once and uses much later would otherwise cross every cut:
  //
  //   %a = fmul %u, 1.0   %b = fmul %u, 2.0   store %a   store %b
  //     =>   %a = fmul %u, 1.0   store %a   %b = fmul %u, 2.0   store %b
  //
  // A chain of such values that each read one more, as in a sum, keeps each of those beside its reader:
  //
  //   %a = call @Load(0)   %b = call @Load(1)   %s = fadd %a, %b   %c = call @Load(2)   %t = fadd %s, %c   store %t
  //     stays as it is.
  static bool gatherToReaders(BasicBlock& block) {
    SmallVector<Instruction*, 0> original;
    original.reserve(block.size());
    for (Instruction& instruction : block) original.push_back(&instruction);
    SmallVector<Instruction*, 0> order;
    order.reserve(original.size());
    for (Instruction* root : original) {
      if (!isGathered(*root, block)) appendTree(*root, block, order);
    }
    if (order == original) return false;
    for (Instruction* instruction : order) instruction->moveBefore(block, block.end());
    return true;
  }

  // Whether `instruction` may move down to just before its only reader.
  static bool isGathered(const Instruction& instruction, const BasicBlock& block) {
    if (isa<PHINode, AllocaInst>(instruction) || instruction.isTerminator() || instruction.isEHPad() ||
        instruction.mayReadOrWriteMemory() || instruction.mayHaveSideEffects() || !instruction.hasOneUse())
      return false;
    const auto* reader = cast<Instruction>(instruction.user_back());
    return reader->getParent() == &block && !isa<PHINode>(reader);
  }

  // Whether `left` stands after `right` in the block, a value of another block counting as one at the block's start,
  // level with its first instruction: such an operand is moved in ahead of its reader's other operands.
  static bool comesLater(const Instruction& left, const Instruction& right, const BasicBlock& block) {
    if (left.getParent() != &block) return false;
    if (right.getParent() != &block) return &left != &block.front();
    return right.comesBefore(&left);
  }

  // Appends `root` after the gathered values that it reads, each after those that it reads, operands in the order of
  // the block. Each gathered value has one reader, so each is appended once, by the tree of that reader. A chain, as
  // in a long sum, is a tree as deep as the block is long: the instructions on the path from the root share one list
  // of the operands that they still have to visit, rather than each holding a list of its own.
  static void appendTree(Instruction& root, const BasicBlock& block, SmallVectorImpl<Instruction*>& order) {
    struct Pending {
      Instruction* instruction;
      size_t firstOperand;  // Its operands are those of `operands` from here on.
    };
    SmallVector<Pending, 16> stack;
    SmallVector<Instruction*, 16> operands;  // Each instruction's latest first: taken from the back.
    auto push = [&](Instruction& reader) {
      stack.push_back({&reader, operands.size()});
      for (Value* operand : reader.operand_values()) {
        auto* value = dyn_cast<Instruction>(operand);
        if (value && isGathered(*value, block)) operands.push_back(value);
      }
      sort(operands.begin() + stack.back().firstOperand, operands.end(),
           [&](const Instruction* left, const Instruction* right) { return comesLater(*left, *right, block); });
    };
    push(root);
    while (!stack.empty()) {
      if (operands.size() == stack.back().firstOperand) {
        order.push_back(stack.pop_back_val().instruction);
        continue;
      }
      push(*operands.pop_back_val());
    }
  }

  // The instructions before which the block is cut: at the last place with few values across before a piece grows
  // beyond the bound, or at the first such place after it; no piece is shorter than half the bound but the last.
  static SmallVector<Instruction*, 8> findCuts(BasicBlock& block) {
    SmallVector<Instruction*, 0> order;
    for (Instruction& instruction : make_range(block.getFirstInsertionPt(), block.end())) {
      if (!instruction.isDebugOrPseudoInst()) order.push_back(&instruction);
    }
    SmallVector<Instruction*, 8> cuts;

    std::vector<unsigned> across = countValuesAcross(block, order);
    size_t start = 0, candidate = 0;
    for (size_t position = 1; position + 1 < order.size(); ++position) {
      if (across[position] <= kMaxValuesAcrossCut && position - start >= kMinPieceInstructions) candidate = position;
      if (position - start < kMaxBlockInstructions || candidate <= start) continue;
      cuts.push_back(order[candidate]);
      start = candidate;
    }
    return cuts;
  }

  // By position in `order`: how many values that the block defines before it are read at it or after it, here or in
  // other blocks.
  static std::vector<unsigned> countValuesAcross(BasicBlock& block, ArrayRef<Instruction*> order) {
    DenseMap<const Instruction*, size_t> positions;
    positions.reserve(order.size());
    for (size_t position = 0; position < order.size(); ++position) positions[order[position]] = position;
    // Changes of the count from one position to the next.
    std::vector<int> changes(order.size() + 1);
    for (size_t position = 0; position < order.size(); ++position) {
      size_t lastRead = position;
      bool readElsewhere = false;
      for (const User* user : order[position]->users()) {
        const auto* reader = cast<Instruction>(user);
        auto found = positions.find(reader);
        readElsewhere |= reader->getParent() != &block || isa<PHINode>(reader) || found == positions.end();
        if (found != positions.end()) lastRead = std::max(lastRead, found->second);
      }
      if (lastRead == position && !readElsewhere) continue;
      ++changes[position + 1];
      if (!readElsewhere) --changes[lastRead + 1];
    }
    std::vector<unsigned> across(order.size());
    int count = 0;
    for (size_t position = 0; position < order.size(); ++position) across[position] = count += changes[position];
    return across;
  }
};

}  // namespace

Pass* createQuorSplitLongBlocksPass() { return new SplitLongBlocks; }

}  // namespace quor
