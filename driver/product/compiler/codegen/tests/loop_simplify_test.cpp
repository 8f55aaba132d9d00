// The canonical form of loops that the pipeline gives, against LLVM's own pass, on functions drawn at random: loops one
// after another and nested, with breaks out of one loop or several, exit tests on values that stay the same through
// the loop, on the counter and on undefined values, exits that other blocks enter too, and phis where edges join. Both
// must give the same function, block for block.

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Transforms/Utils.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include <random>
#include <string>
#include <vector>

#include "compiler/codegen/passes.h"
#include "compiler/codegen/passes/pass_support.h"
#include "compiler/program/payload.h"

using namespace llvm;

namespace quor {
namespace {

// Draws a function of nested loops from a seed.
class DrawnLoops {
 public:
  DrawnLoops(Module& module, unsigned seed) : random_(seed), builder_(module.getContext()) {
    LLVMContext& context = module.getContext();
    Type* word = builder_.getInt32Ty();
    function_ = Function::Create(FunctionType::get(builder_.getVoidTy(), {word, word, word}, false),
                                 Function::ExternalLinkage, "drawn", module);
    BasicBlock* entry = BasicBlock::Create(context, "entry", function_);
    BasicBlock* last = items(entry, 0);
    builder_.SetInsertPoint(last);
    builder_.CreateRetVoid();
    addJoinPhis();
  }

 private:
  struct Loop {
    BasicBlock* exit;
  };
  static constexpr unsigned kMaxDepth = 3;
  static constexpr unsigned kMaxItems = 3;

  unsigned pick(unsigned count) { return random_() % count; }
  BasicBlock* newBlock(const char* name) { return BasicBlock::Create(function_->getContext(), name, function_); }
  Value* argument(unsigned index) { return function_->getArg(index); }

  // A condition that the loop does not change, one that it does, or an undefined one.
  Value* condition(Value* counter) {
    switch (pick(3)) {
      case 0: return builder_.CreateICmpEQ(argument(0), argument(1));
      case 1: return builder_.CreateICmpSLT(counter ? counter : argument(0), argument(2));
      default: return UndefValue::get(builder_.getInt1Ty());
    }
  }

  // Items one after another from the open block `current`; returns the block that is open after them.
  BasicBlock* items(BasicBlock* current, unsigned depth, Value* counter = nullptr) {
    for (unsigned count = 1 + pick(kMaxItems); count; --count)
      current = depth < kMaxDepth && pick(2) ? loop(current, depth) : block(current, counter);
    return current;
  }

  // A block that may break out of one of the loops around it.
  BasicBlock* block(BasicBlock* current, Value* counter) {
    BasicBlock* next = newBlock("block");
    builder_.SetInsertPoint(current);
    if (!loops_.empty() && pick(2)) {
      builder_.CreateCondBr(condition(counter), loops_[pick(loops_.size())].exit, next);
    } else {
      builder_.CreateBr(next);
    }
    return next;
  }

  // A loop that the block before may enter or pass by, as the simplification of the CFG leaves loops.
  BasicBlock* loop(BasicBlock* current, unsigned depth) {
    BasicBlock* header = newBlock("header");
    BasicBlock* exit = BasicBlock::Create(function_->getContext(), "exit");
    builder_.SetInsertPoint(current);
    if (pick(2)) {
      builder_.CreateCondBr(condition(nullptr), header, exit);
    } else {
      builder_.CreateBr(header);
    }
    builder_.SetInsertPoint(header);
    PHINode* counter = builder_.CreatePHI(builder_.getInt32Ty(), 2, "counter");
    counter->addIncoming(builder_.getInt32(0), current);
    loops_.push_back({exit});
    BasicBlock* latch = items(header, depth + 1, counter);
    loops_.pop_back();
    builder_.SetInsertPoint(latch);
    Value* next = builder_.CreateAdd(counter, builder_.getInt32(1));
    counter->addIncoming(next, latch);
    builder_.CreateCondBr(condition(next), header, exit);
    exit->insertInto(function_);
    return exit;
  }

  // Phis in each block that several edges enter, which the splits of its predecessors divide: each takes an argument or
  // a constant on each way, or one value on all of them.
  void addJoinPhis() {
    for (BasicBlock& block : *function_) {
      SmallVector<BasicBlock*, 8> entering(predecessors(&block));
      if (entering.size() < 2) continue;
      builder_.SetInsertPoint(&block, block.getFirstInsertionPt());
      for (unsigned count = pick(3); count; --count) {
        PHINode* phi = builder_.CreatePHI(builder_.getInt32Ty(), entering.size(), "joined");
        const bool alike = pick(3) == 0;
        Value* common = value();
        for (BasicBlock* predecessor : entering) phi->addIncoming(alike ? common : value(), predecessor);
      }
    }
  }

  Value* value() { return pick(4) ? argument(pick(3)) : builder_.getInt32(pick(2)); }

  std::mt19937 random_;
  IRBuilder<> builder_;
  Function* function_;
  SmallVector<Loop, kMaxDepth> loops_;
};

// The names that the passes give the blocks and values they make are counted through the whole function, so the order
// in which they are made shows in them: only the code is compared.
std::string printUnnamed(Module& module) {
  EXPECT_FALSE(verifyModule(module, &errs()));
  for (Function& function : module) {
    for (BasicBlock& block : function) {
      block.setName("");
      for (Instruction& instruction : block) instruction.setName("");
    }
  }
  std::string text;
  raw_string_ostream stream(text);
  module.print(stream, nullptr);
  return text;
}

std::string canonicalised(const Module& drawn, Pass* pass) {
  std::unique_ptr<Module> module = CloneModule(drawn);
  legacy::FunctionPassManager manager(module.get());
  manager.add(pass);
  manager.doInitialization();
  for (Function& function : *module) manager.run(function);
  manager.doFinalization();
  return printUnnamed(*module);
}

TEST(LoopSimplify, GivesTheFunctionThatLLVMsPassGives) {
  cmpbep_codegen_init();
  constexpr unsigned kSeeds = 500;
  for (unsigned seed = 0; seed < kSeeds; ++seed) {
    QuorContext context;
    Module module("drawn", context);
    DrawnLoops drawn(module, seed);
    ASSERT_FALSE(verifyModule(module, &errs())) << seed;
    ASSERT_EQ(canonicalised(module, createQuorLoopSimplifyPass()), canonicalised(module, createLoopSimplifyPass()))
        << "seed " << seed;
  }
}

// Splits of the predecessors of each block of drawn functions, drawn at random, and a second of each block, which may
// take the block that the first made: with the phis kept aside and written back once, the function is what LLVM's
// splits one after another make of it.
TEST(PredecessorSplits, GiveWhatLLVMsSplitsGiveOneAfterAnother) {
  cmpbep_codegen_init();
  constexpr unsigned kSeeds = 300;
  constexpr unsigned kSplitsOfABlock = 2;
  for (unsigned seed = 0; seed < kSeeds; ++seed) {
    QuorContext context;
    Module module("drawn", context);
    DrawnLoops drawn(module, seed);
    std::unique_ptr<Module> llvms = CloneModule(module), ours = CloneModule(module);
    const SmallVector<BasicBlock*, 0> theirBlocks(make_pointer_range(*llvms->getFunction("drawn")));
    const SmallVector<BasicBlock*, 0> ourBlocks(make_pointer_range(*ours->getFunction("drawn")));
    std::mt19937 random(seed);
    {
      PredecessorSplits splits(/*cheapWalk=*/0);
      for (size_t index = 0; index < theirBlocks.size(); ++index) {
        for (unsigned round = 0; round < kSplitsOfABlock; ++round) {
          const SmallVector<BasicBlock*, 8> theirs(predecessors(theirBlocks[index]));
          const SmallVector<BasicBlock*, 8> ourOwn(predecessors(ourBlocks[index]));
          ASSERT_EQ(theirs.size(), ourOwn.size()) << "seed " << seed;
          SmallVector<BasicBlock*, 8> theirChoice, ourChoice;
          for (size_t place = 0; place < theirs.size(); ++place) {
            if (random() % 2) continue;
            theirChoice.push_back(theirs[place]);
            ourChoice.push_back(ourOwn[place]);
          }
          if (theirChoice.empty()) continue;
          SplitBlockPredecessors(theirBlocks[index], theirChoice, ".split", static_cast<DominatorTree*>(nullptr));
          splits.split(*ourBlocks[index], ourChoice, ".split");
        }
      }
    }
    ASSERT_EQ(printUnnamed(*ours), printUnnamed(*llvms)) << "seed " << seed;
  }
}

// A switch whose every case is a loop that leaves for the join after it, from its latch or from a break in its body,
// and the join's phis take a value of each loop, one value from all of them, or a value of each and of the switch's
// own way. With `firstLoopApart`, the header of the first loop stands a third of the way through the other blocks and
// its body two thirds, so that its two edges into the join stand far apart among the join's uses, and far from their
// end.
std::string switchOfLoops(int cases, bool firstLoopApart) {
  std::string labels, blocks, own, alike, mixed;
  std::vector<std::string> headers, bodies;
  for (int index = 0; index < cases; ++index) {
    const std::string number = std::to_string(index), loop = "loop" + number, body = "body" + number;
    labels += "    i32 " + number + ", label %" + loop + "\n";
    headers.push_back(loop + ":\n  %i" + number + " = phi i32 [0, %entry], [%j" + number + ", %" + body + "]\n  %b" +
                      number + " = icmp eq i32 %i" + number + ", %m\n  br i1 %b" + number + ", label %join, label %" +
                      body + "\n");
    bodies.push_back(body + ":\n  %j" + number + " = add i32 %i" + number + ", " + number + "\n  %c" + number +
                     " = icmp slt i32 %j" + number + ", %n\n  br i1 %c" + number + ", label %" + loop +
                     ", label %join\n");
    own += ", [%i" + number + ", %" + loop + "], [%j" + number + ", %" + body + "]";
    alike += ", [%m, %" + loop + "], [%m, %" + body + "]";
    mixed += ", [%i" + number + ", %" + loop + "], [%m, %" + body + "]";
  }
  for (int index = 0; index < cases; ++index) {
    if (firstLoopApart && index == cases / 3) blocks += headers.front();
    if (firstLoopApart && index == 2 * cases / 3) blocks += bodies.front();
    if (firstLoopApart && index == 0) continue;
    blocks += headers[index] + bodies[index];
  }
  return "define i32 @wide(i32 %k, i32 %m, i32 %n) {\nentry:\n  switch i32 %k, label %join [\n" + labels + "  ]\n" +
         blocks + "join:\n  %x = phi i32 [%n, %entry]" + own + "\n  %y = phi i32 [%n, %entry]" + alike +
         "\n  %z = phi i32 [%m, %entry]" + mixed + "\n  %s = add i32 %x, %y\n  %r = add i32 %s, %z\n  ret i32 %r\n}\n";
}

// The dedicated exits take the cases' entries out of the join's phis one loop after another.
TEST(LoopSimplify, GivesTheFunctionThatLLVMsPassGivesOverTheJoinOfLoops) {
  cmpbep_codegen_init();
  constexpr int kCases = 300;
  for (const bool firstLoopApart : {false, true}) {
    QuorContext context;
    SMDiagnostic error;
    std::unique_ptr<Module> module = parseAssemblyString(switchOfLoops(kCases, firstLoopApart), error, context);
    ASSERT_TRUE(module) << error.getMessage().str();
    EXPECT_EQ(canonicalised(*module, createQuorLoopSimplifyPass()), canonicalised(*module, createLoopSimplifyPass()))
        << "first loop apart " << firstLoopApart;
  }
}

}  // namespace
}  // namespace quor
