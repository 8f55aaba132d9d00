// Cleans up single instructions in ways that suit the GPU and that LLVM's combiner does not know, or would undo. The
// arithmetic rewrites are here, the others in node_conversions.cpp and node_lanes.cpp.

#include <llvm/Transforms/Utils/Local.h>

#include "compiler/codegen/optimisers/node_rewrites.h"
#include "compiler/codegen/passes/function_fingerprint.h"
#include "compiler/program/combined_forms.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using Id = VestrelIntrinsic;

// Integer sums, products and bitwise operations, and the floating-point sums and products that may be reassociated or
// contracted. It is asked of every instruction, so it reads the opcode and the flags without a call.
bool mayReassociate(const Instruction& instruction) {
  if (!isa<BinaryOperator>(instruction)) return false;
  unsigned opcode = instruction.getOpcode();
  if (Instruction::isAssociative(opcode)) return true;
  if (opcode != Instruction::FAdd && opcode != Instruction::FMul) return false;
  const auto& operation = cast<FPMathOperator>(instruction);
  return (operation.hasAllowReassoc() && operation.hasNoSignedZeros()) || operation.hasAllowContract();
}

// ((x + 3) + 4) + 5   =>   x + 12
//
// Most of a shader's arithmetic may be reassociated and has no constant to fold, so the chain is read before anything
// is built.
Value* reassociateConstants(BinaryOperator& top) {
  Value* rest = &top;
  SmallVector<Constant*, 4> constants;
  for (auto* link = &top; link && link->getOpcode() == top.getOpcode() && mayReassociate(*link);
       link = dyn_cast<BinaryOperator>(rest)) {
    unsigned side = isa<Constant>(link->getOperand(0)) ? 0 : 1;
    auto* constant = dyn_cast<Constant>(link->getOperand(side));
    if (!constant) break;
    constants.push_back(constant);
    rest = link->getOperand(1 - side);
  }
  if (constants.size() < 2 || isa<Constant>(rest)) return nullptr;
  IRBuilder<> builder(&top);
  Value* folded = constants.front();
  for (Constant* constant : drop_begin(constants)) folded = builder.CreateBinOp(top.getOpcode(), folded, constant);
  // A product of constants can leave the type's range where the single steps do not.
  if (isa<FPMathOperator>(top) && !cast<Constant>(folded)->isNormalFP()) return nullptr;
  auto* result = cast<Instruction>(builder.CreateBinOp(top.getOpcode(), rest, folded));
  result->copyIRFlags(&top, /*IncludeWrapFlags=*/false);
  return result;
}

bool reassociateBlock(BasicBlock& block) {
  bool changed = false;
  for (Instruction& instruction : make_early_inc_range(reverse(block))) {
    if (!isa<BinaryOperator>(instruction) || !mayReassociate(instruction)) continue;
    Value* replacement = instruction.use_empty() ? nullptr : reassociateConstants(cast<BinaryOperator>(instruction));
    if (!replacement && !instruction.use_empty()) continue;
    replaceAndErase(instruction, replacement);
    changed = true;
  }
  return changed;
}

// -v[k] * -v[k]   =>   v[k] * v[k]
Value* squareWithoutNegation(NodeRewriter& rewriter, Instruction& product) {
  IRBuilder<>& builder = rewriter.builder;
  Value *vector, *lane;
  if (!match(&product,
             m_FMul(m_FPExt(m_ExtractElt(m_FNeg(m_Value(vector)), m_Value(lane))), m_Specific(product.getOperand(0)))))
    return nullptr;
  Value* factor = builder.CreateFPExt(builder.CreateExtractElement(vector, lane), product.getType());
  return builder.CreateFMulFMF(factor, factor, &product);
}

// (-a) + b   =>   b - a, as the combiner after this pass would make it, most often of lanes that the scalarizer split
// from a vector sum with a negated addend. A sum of halves stays, for the packing of pairs into vectors.
Value* subtractNegation(NodeRewriter& rewriter, Instruction& sum) {
  if (sum.getType()->getScalarType()->isHalfTy()) return nullptr;
  const std::optional<CombinedDifference> difference =
      findCombinedDifference(sum.getOperand(0), sum.getOperand(1), sum.getFastMathFlags());
  return difference ? rewriter.builder.CreateFSubFMF(difference->minuend, difference->subtrahend, &sum) : nullptr;
}

Value* multiplyByConstant(NodeRewriter& rewriter, Instruction& call) {
  IRBuilder<>& builder = rewriter.builder;
  bool isFused = match(&call, m_Intrinsic<Intrinsic::fma>());
  if (!isFused && rewriter.intrinsic != Id::MulZeroWins) return nullptr;
  Value *variable = call.getOperand(0), *factor = call.getOperand(1), *addend = isFused ? call.getOperand(2) : nullptr;
  if (!isa<Constant>(factor)) std::swap(variable, factor);
  auto accumulate = [&](Value* product) { return addend ? builder.CreateFAddFMF(product, addend, &call) : product; };

  if (match(factor, m_AnyZeroFP()) && call.hasNoSignedZeros() && (!isFused || call.hasNoNaNs())) {
    return isFused ? addend : Constant::getNullValue(call.getType());
  }
  if (match(factor, m_FPOne())) return accumulate(variable);
  if (match(factor, m_SpecificFP(-1.0))) return accumulate(builder.CreateFNegFMF(variable, &call));
  if (!addend || !match(addend, m_AnyZeroFP()) || !call.hasNoSignedZeros()) return nullptr;
  return builder.CreateFMulFMF(call.getOperand(0), call.getOperand(1), &call);
}

// x > a && x > b   =>   x > maximum(a, b)
Value* mergeComparisons(NodeRewriter& rewriter, Instruction& conjunction) {
  IRBuilder<>& builder = rewriter.builder;
  FCmpInst::Predicate predicate, other;
  Value *common, *first, *otherLeft, *second;
  if (!match(&conjunction, m_And(m_FCmp(predicate, m_Value(common), m_Value(first)),
                                 m_FCmp(other, m_Value(otherLeft), m_Value(second))))) {
    return nullptr;
  }
  if (other == CmpInst::getSwappedPredicate(predicate)) {
    std::swap(otherLeft, second);
  } else if (other != predicate) {
    return nullptr;
  }
  if (first == second) {
    predicate = CmpInst::getSwappedPredicate(predicate);
    std::swap(common, first);
    std::swap(otherLeft, second);
  }
  bool isGreater = predicate == CmpInst::FCMP_OGT || predicate == CmpInst::FCMP_OGE;
  if (common != otherLeft || (!isGreater && predicate != CmpInst::FCMP_OLT && predicate != CmpInst::FCMP_OLE))
    return nullptr;
  return builder.CreateFCmp(predicate, common,
                            isGreater ? builder.CreateMaximum(first, second) : builder.CreateMinimum(first, second));
}

// address(select(a, b))   =>   select(address(a), address(b)), for a selection by variant
Value* hoistVariantSelect(NodeRewriter& rewriter, Instruction& instruction) {
  constexpr unsigned kInstanceOperand = 2;
  IRBuilder<>& builder = rewriter.builder;
  if (rewriter.intrinsic != Id::AttributeAddressF16 && rewriter.intrinsic != Id::AttributeAddressF32) return nullptr;
  auto* address = cast<CallInst>(&instruction);
  CallInst* select = asIntrinsicCall(address->getArgOperand(kInstanceOperand), kVariantSelects);
  if (!select) return nullptr;
  auto withChoice = [&](unsigned choice) {
    Instruction* copy = builder.Insert(address->clone());
    copy->setOperand(kInstanceOperand, select->getArgOperand(choice));
    return copy;
  };
  return createIntrinsic(builder, getVestrelIntrinsic(select),
                         {withChoice(0), withChoice(1), select->getArgOperand(2)});
}

// Whether an addend of `sum` may be a negation, an fneg or a subtraction from -0: most sums have none, and are left
// without setting up a rewrite.
bool mayHaveNegatedAddend(const Instruction& sum) {
  return any_of(sum.operands(), [](const Value* addend) {
    const auto* instruction = dyn_cast<Instruction>(addend);
    return instruction &&
           (instruction->getOpcode() == Instruction::FNeg || instruction->getOpcode() == Instruction::FSub);
  });
}

using Rule = Value* (*)(NodeRewriter&, Instruction&);

// The rules that may rewrite an instruction of its kind, in the order in which they are tried; every other rule gives
// up on that kind at its first test. Most instructions of a shader are arithmetic that no rule rewrites.
ArrayRef<Rule> getRules(const Instruction& instruction) {
  static constexpr Rule kCallRules[] = {multiplyByConstant, hoistVariantSelect, narrowToUsedLanes, rewriteConversion};
  static constexpr Rule kLoadRules[] = {narrowToUsedLanes};
  static constexpr Rule kCastRules[] = {rewriteConversion, rewriteLanes};
  static constexpr Rule kLaneRules[] = {rewriteLanes};
  static constexpr Rule kProductRules[] = {squareWithoutNegation};
  static constexpr Rule kSumRules[] = {subtractNegation};
  static constexpr Rule kConjunctionRules[] = {mergeComparisons};
  if (isa<CallInst>(instruction)) return kCallRules;
  if (isa<LoadInst>(instruction)) return kLoadRules;
  if (isa<CastInst>(instruction)) return kCastRules;
  if (isa<ExtractElementInst, InsertElementInst, ShuffleVectorInst, SelectInst>(instruction)) return kLaneRules;
  if (instruction.getOpcode() == Instruction::FMul) return kProductRules;
  if (instruction.getOpcode() == Instruction::FAdd)
    return mayHaveNegatedAddend(instruction) ? kSumRules : ArrayRef<Rule>();
  if (instruction.getOpcode() == Instruction::And) return kConjunctionRules;
  return {};
}

Value* rewrite(NodeRewriter& rewriter, Instruction& instruction) {
  ArrayRef<Rule> rules = getRules(instruction);
  if (rules.empty()) return nullptr;
  rewriter.builder.SetInsertPoint(&instruction);
  rewriter.intrinsic = getVestrelIntrinsic(&instruction);
  for (Rule rule : rules) {
    if (Value* replacement = rule(rewriter, instruction)) return replacement;
  }
  return nullptr;
}

// Replaces `instruction`, and erases what it alone used, as the combiner after this pass would first:
//
//   %s = shufflevector <4 x float> %v, <4 x float> poison, <4 x i32> zeroinitializer
//   %t = shufflevector <4 x float> %s, <4 x float> %w, <4 x i32> <i32 0, i32 5, i32 undef, i32 undef>
//
// A lane rewrite makes of %s a chain of four insertions, whose lanes the rewrite of %t then reads directly; the chain,
// and the insertion that %v was, are left without a use. `erased` notes every instruction that goes. Gives the
// replacement, or null where it went too, as one of the operands of an instruction that had no use.
Value* replaceAndEraseDead(Instruction& instruction, Value* replacement, SmallPtrSetImpl<const Instruction*>& erased) {
  // Only an operand that nothing else uses can be left without a use; most have other users, and need no handle.
  SmallVector<WeakTrackingVH, 4> unused;
  for (Value* operand : instruction.operands()) {
    if (isa<Instruction>(operand) && all_of(operand->users(), [&](const User* user) { return user == &instruction; }))
      unused.emplace_back(operand);
  }
  erased.insert(&instruction);
  if (unused.empty()) {
    replaceAndErase(instruction, replacement);
    return replacement;
  }
  WeakVH kept(replacement);
  replaceAndErase(instruction, replacement);
  RecursivelyDeleteTriviallyDeadInstructionsPermissive(unused, /*TLI=*/nullptr, /*MSSAU=*/nullptr,
                                                       [&](Value* dead) { erased.insert(cast<Instruction>(dead)); });
  return kept;
}

// Each instruction of the block as it was, then each replacement in turn. The rules erase nothing, so an instruction
// of the list is gone only where the walk erased it, which it notes: the list needs no handles.
bool runOnBlock(NodeRewriter& rewriter, BasicBlock& block) {
  bool changed = false;
  SmallVector<Instruction*, 64> pending;
  for (Instruction& instruction : block) pending.push_back(&instruction);
  SmallPtrSet<const Instruction*, 8> erased;
  for (Instruction* instruction : pending) {
    if (erased.contains(instruction)) continue;
    while (instruction) {
      Value* replacement = rewrite(rewriter, *instruction);
      if (!replacement || replacement == instruction) break;
      changed = true;
      instruction = dyn_cast_or_null<Instruction>(replaceAndEraseDead(*instruction, replacement, erased));
    }
  }
  return changed;
}

// It runs twice in the list, and on most shaders the first run finds nothing to rewrite and the second finds the
// function as the first left it: a run that changes nothing notes the function, which a later run leaves alone while
// it is unchanged. What the rules read beyond the function is the module's stage and language, which do not change.
struct OptimizeNode : QuorPass<OptimizeNode, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<LoopInfoWrapperPass>();
    usage.setPreservesCFG();
  }

  bool doInitialization(Module&) override { return unchanged_.forget(); }
  bool doFinalization(Module&) override { return unchanged_.forget(); }

  bool runOnFunction(Function& function) override {
    if (unchanged_.contains(function)) return false;
    const bool changed = optimize(function);
    unchanged_.note(function, changed);
    return changed;
  }

 private:
  bool optimize(Function& function) {
    const Module& module = *function.getParent();
    NodeRewriter rewriter{IRBuilder<>(function.getContext()), getAnalysis<LoopInfoWrapperPass>().getLoopInfo(),
                          getStageIndex(module) != Stage::None && !isKernelLanguage(getStageLanguage(module))};
    bool changed = false;
    // Code that cannot be reached may refer to itself, and is left alone.
    for (BasicBlock* block : getReversePostOrder(function)) {
      if (rewriter.isRelaxed) changed |= reassociateBlock(*block);
      changed |= runOnBlock(rewriter, *block);
    }
    return sinkToSoleUsers(function) || changed;
  }

  UnchangedFunctions unchanged_;
};

}  // namespace

PHINode* rebuildPhi(PHINode& model, Type* type, function_ref<Value*(IRBuilder<>&, BasicBlock*)> convert) {
  PHINode* phi = PHINode::Create(type, model.getNumIncomingValues(), "", &model);
  for (BasicBlock* predecessor : model.blocks()) {
    IRBuilder<> builder(predecessor->getTerminator());
    bool isRepeated = phi->getBasicBlockIndex(predecessor) >= 0;
    phi->addIncoming(isRepeated ? phi->getIncomingValueForBlock(predecessor) : convert(builder, predecessor),
                     predecessor);
  }
  return phi;
}

bool holdsOnFrequentEdges(const PHINode& phi, const LoopInfo& loops, function_ref<bool(BasicBlock*)> holds) {
  const Loop* loop = loops.getLoopFor(phi.getParent());
  return all_of(phi.blocks(),
                [&](BasicBlock* predecessor) { return (loop && !loop->contains(predecessor)) || holds(predecessor); });
}

Pass* createQuorOptimizeNodePass() { return new OptimizeNode; }

}  // namespace quor
