// Rewrites what instruction selection handles badly, just before it runs. It leaves shifts by amounts that the IR calls
// poison, so nothing may simplify the IR after it.

#include <llvm/Transforms/Utils/Local.h>

#include "compiler/program/address_spaces.h"
#include "compiler/program/intrinsics.h"
#include "compiler/target/ir/pre_isel_rules.h"
#include "compiler/target/ir/word_splitting.h"
#include "compiler/target/machine/function_info.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {

using namespace PatternMatch;
using Intr = quor::VestrelIntrinsic;

namespace {

Value* selectByVariant(IRBuilder<>&, Instruction& I) {
  Intr Which = quor::getBaseIntrinsic(&I);
  if (Which != Intr::SelectIfAllVariants && Which != Intr::SelectIfAnyVariant) return nullptr;
  uint64_t Wanted = quor::getConstantOperand(cast<CallInst>(I), 2);
  uint64_t Present = quor::currentVariantFlags(*I.getFunction()).bits() & Wanted;
  bool Holds = Which == Intr::SelectIfAllVariants ? Present == Wanted : Present != 0;
  return I.getOperand(Holds ? 0 : 1);
}

// The value that `Phi` is known to receive from `From`: a constant stands for the condition of the branch that implies
// it.
Value* getImpliedValue(PHINode& Phi, BasicBlock* From) {
  Value* Incoming = Phi.getIncomingValueForBlock(From);
  if (!isa<Constant>(Incoming)) return Incoming;
  const auto* Known = dyn_cast<ConstantInt>(Incoming);
  const auto* Branch = dyn_cast<BranchInst>(From->getTerminator());
  if (!Known || !Branch || !Branch->isConditional() || Branch->getSuccessor(0) == Branch->getSuccessor(1))
    return nullptr;
  return Branch->getSuccessor(Known->isOne() ? 0 : 1) == Phi.getParent() ? Branch->getCondition() : nullptr;
}

// Comparing again is cheaper than carrying a boolean across blocks.
Value* recomputeConditionPhi(IRBuilder<>& Builder, Instruction& I) {
  auto* Phi = dyn_cast<PHINode>(&I);
  if (!Phi || !Phi->getType()->isIntegerTy(1) || Phi->getNumIncomingValues() == 0) return nullptr;
  auto* Compare = dyn_cast_or_null<ICmpInst>(getImpliedValue(*Phi, Phi->getIncomingBlock(0)));
  if (!Compare || !all_of(Phi->blocks(), [&](BasicBlock* From) { return getImpliedValue(*Phi, From) == Compare; }))
    return nullptr;
  Builder.SetInsertPoint(Phi->getParent(), Phi->getParent()->getFirstInsertionPt());
  return Builder.Insert(Compare->clone());
}

Value* countTrailingZeros(IRBuilder<>& Builder, Instruction& I) {
  if (!match(&I, m_Intrinsic<Intrinsic::cttz>())) return nullptr;
  Value* Reversed = Builder.CreateUnaryIntrinsic(Intrinsic::bitreverse, I.getOperand(0));
  return Builder.CreateBinaryIntrinsic(Intrinsic::ctlz, Reversed, I.getOperand(1));
}

// Constant memory never crosses a 4 GiB boundary, so an offset changes the low word of an address alone.
Value* rewriteConstantOffsetGEP(IRBuilder<>& Builder, Instruction& I) {
  auto* GEP = dyn_cast<GetElementPtrInst>(&I);
  if (!GEP || !GEP->getType()->isPointerTy() || GEP->getAddressSpace() != quor::AddressSpace::Constant) return nullptr;
  const DataLayout& Layout = I.getModule()->getDataLayout();
  APInt Offset(Layout.getIndexTypeSizeInBits(GEP->getType()), 0);
  if (Offset.getBitWidth() != 64 || !GEP->accumulateConstantOffset(Layout, Offset)) return nullptr;

  Value* Words = Builder.CreateBitCast(Builder.CreatePtrToInt(GEP->getPointerOperand(), Builder.getInt64Ty()),
                                       FixedVectorType::get(Builder.getInt32Ty(), 2));
  Value* Low =
      Builder.CreateAdd(Builder.CreateExtractElement(Words, uint64_t{0}), Builder.getInt32(Offset.getSExtValue()));
  Words = Builder.CreateInsertElement(Words, Low, uint64_t{0});
  return Builder.CreateIntToPtr(Builder.CreateBitCast(Words, Builder.getInt64Ty()), GEP->getType());
}

// Keeps a shift and the addition that follows it in one type.
Value* widenShiftedArithmetic(IRBuilder<>& Builder, Instruction& I) {
  if (I.getOpcode() != Instruction::Add && I.getOpcode() != Instruction::Sub) return nullptr;
  if (!isa<Instruction>(I.getOperand(0)) || !isa<Instruction>(I.getOperand(1))) return nullptr;
  for (unsigned Position : {0, 1}) {
    Value* Shift;
    if (!match(I.getOperand(Position), m_Trunc(m_CombineAnd(m_Shift(m_Value(), m_Value()), m_Value(Shift))))) continue;
    Value* Other = Builder.CreateZExt(I.getOperand(1 - Position), Shift->getType());
    Value* Wide =
        Builder.CreateBinOp(cast<BinaryOperator>(I).getOpcode(), Position ? Other : Shift, Position ? Shift : Other);
    return Builder.CreateTrunc(Wide, I.getType());
  }
  return nullptr;
}

// Selection sees one block at a time, and must see that the high word of an index is an extension.
Value* sinkIndexExtension(IRBuilder<>& Builder, Instruction& I) {
  if (!isa<GetElementPtrInst>(I) || I.getNumOperands() < 2 || !isa<ZExtInst, SExtInst>(I.getOperand(1))) return nullptr;
  auto* Extension = cast<Instruction>(I.getOperand(1));
  if (Extension->getParent() == I.getParent()) return nullptr;
  I.setOperand(1, Builder.Insert(Extension->clone()));
  RecursivelyDeleteTriviallyDeadInstructions(Extension);
  return &I;
}

// The rules that may rewrite a call, by its callee: each rule gives up at once on a call of anything else.
ArrayRef<PreISelRule*> getCallRules(const CallInst& Call) {
  static constexpr PreISelRule* ClampRules[] = {sinkClampIntoLanes, hoistClampOverNarrowing};
  static constexpr PreISelRule* TrailingZeroRules[] = {countTrailingZeros};
  static constexpr PreISelRule* VariantRules[] = {selectByVariant};
  switch (Call.getIntrinsicID()) {
    case Intrinsic::minnum:
    case Intrinsic::maxnum: return ClampRules;
    case Intrinsic::cttz: return TrailingZeroRules;
    case Intrinsic::not_intrinsic: break;
    default: return {};
  }
  Intr Which = quor::getBaseIntrinsic(&Call);
  if (Which == Intr::SelectIfAllVariants || Which == Intr::SelectIfAnyVariant) return VariantRules;
  return {};
}

// The rules that may rewrite an operation of two operands, by its opcode and whether it works on vectors: a lane is
// taken only of a vector, a negation is a subtraction from zero, and only integer sums and differences are widened.
ArrayRef<PreISelRule*> getBinaryRules(const BinaryOperator& I) {
  static constexpr PreISelRule* FloatSubtractionRules[] = {narrowSingleLaneArithmetic, moveNegationIntoProduct};
  static constexpr PreISelRule* IntegerSumRules[] = {narrowSingleLaneArithmetic, widenShiftedArithmetic};
  static constexpr PreISelRule* LaneRules[] = {narrowSingleLaneArithmetic};
  bool IsFloatSubtraction = I.getOpcode() == Instruction::FSub;
  bool IsIntegerSum = I.getOpcode() == Instruction::Add || I.getOpcode() == Instruction::Sub;
  ArrayRef<PreISelRule*> Rules = IsFloatSubtraction ? ArrayRef(FloatSubtractionRules)
                                 : IsIntegerSum     ? ArrayRef(IntegerSumRules)
                                                    : LaneRules;
  return I.getType()->isVectorTy() ? Rules : Rules.drop_front();
}

// The rules that may rewrite an instruction, in the order in which they are tried. Each rule gives up at its first
// test on an instruction of another kind, opcode, callee or type, which no rewrite changes, and on an extract whose
// lane is a constant, which stays one. Most instructions of a shader are scalar sums and products, calls, casts,
// comparisons and memory accesses that no rule rewrites: they are neither watched nor tried, and no builder is made
// for them.
ArrayRef<PreISelRule*> getRules(const Instruction& I) {
  static constexpr PreISelRule* InsertRules[] = {insertIntoConstantVector, expandVariableIndex};
  static constexpr PreISelRule* ExtractRules[] = {expandVariableIndex};
  static constexpr PreISelRule* NegationRules[] = {moveNegationIntoProduct};
  static constexpr PreISelRule* PhiRules[] = {recomputeConditionPhi};
  static constexpr PreISelRule* AddressRules[] = {rewriteConstantOffsetGEP, sinkIndexExtension};
  if (const auto* Call = dyn_cast<CallInst>(&I)) return getCallRules(*Call);
  if (isa<InsertElementInst>(I)) return InsertRules;
  if (const auto* Extract = dyn_cast<ExtractElementInst>(&I))
    return isa<Constant>(Extract->getIndexOperand()) ? ArrayRef<PreISelRule*>() : ExtractRules;
  if (const auto* Binary = dyn_cast<BinaryOperator>(&I)) return getBinaryRules(*Binary);
  if (isa<UnaryOperator>(I)) return NegationRules;
  if (isa<PHINode>(I)) return I.getType()->isIntegerTy(1) ? PhiRules : ArrayRef<PreISelRule*>();
  if (isa<GetElementPtrInst>(I)) return AddressRules;
  return {};
}

// `Builder` is moved in front of `I` first; the rules only move it.
bool rewriteInstruction(IRBuilder<>& Builder, Instruction& I, ArrayRef<PreISelRule*> Rules) {
  Builder.SetInsertPoint(&I);
  for (PreISelRule* Rule : Rules) {
    Value* Replacement = Rule(Builder, I);
    if (!Replacement) continue;
    if (Replacement != &I) I.replaceAllUsesWith(Replacement);
    RecursivelyDeleteTriviallyDeadInstructions(&I);
    return true;
  }
  return false;
}

// A pilot shader's result of 6, 12 or 14 bytes has no register type as it stands.
bool retypePilotOutput(CallInst& Store) {
  auto* Data = dyn_cast<FixedVectorType>(Store.getArgOperand(1)->getType());
  if (!Data || Data->getNumElements() <= 4 || isPowerOf2_32(Data->getNumElements())) return false;

  IRBuilder<> Builder(&Store);
  unsigned Size = Data->getPrimitiveSizeInBits() / CHAR_BIT;
  Value* Bytes = Builder.CreateBitCast(Store.getArgOperand(1), FixedVectorType::get(Builder.getInt8Ty(), Size));
  for (unsigned First = 0, Count; First < Size; First += Count) {
    Count = PowerOf2Floor(Size - First);
    SmallVector<int, 16> Picked(Count);
    std::iota(Picked.begin(), Picked.end(), First);
    Value* Offset = Builder.getInt32(quor::getConstantOperand(Store, 0) + First);
    quor::createIntrinsic(Builder, Intr::StorePilotOutput,
                          {Offset, Builder.CreateShuffleVector(Bytes, Picked), Store.getArgOperand(2)});
  }
  Store.eraseFromParent();
  return true;
}

// The stores of the function as it was: a store that is retyped erases itself alone, and the stores that take its
// place need no retyping.
bool retypePilotOutputs(Function& F) {
  const SmallVector<CallInst*, 8> Stores = quor::collectIntrinsicCalls(F, Intr::StorePilotOutput);
  bool Changed = false;
  for (CallInst* Store : Stores) Changed |= retypePilotOutput(*Store);
  return Changed;
}

// Each instruction of the function as it was that a rule may rewrite, unless a rewrite before has deleted it. Only
// those are watched for their deletion, and all rewrites share one builder.
bool rewriteInstructions(Function& F) {
  size_t Count = 0;
  for (BasicBlock& Block : F) Count += Block.size();
  SmallVector<WeakVH, 16> Worklist;
  // Growing would move every handle, which takes it out of the context's table and puts it back.
  Worklist.reserve(Count);
  for (Instruction& I : instructions(F)) {
    if (!getRules(I).empty()) Worklist.emplace_back(&I);
  }
  IRBuilder<> Builder(F.getContext());
  bool Changed = false;
  for (Value* Entry : Worklist) {
    if (!Entry) continue;
    auto& I = cast<Instruction>(*Entry);
    Changed |= rewriteInstruction(Builder, I, getRules(I));
  }
  return Changed;
}

class VestrelPreISel : public FunctionPass {
 public:
  VestrelPreISel() : FunctionPass(VestrelPreISelID) {}

  StringRef getPassName() const override { return "Vestrel Pre-ISelect"; }
  void getAnalysisUsage(AnalysisUsage& Usage) const override { Usage.setPreservesCFG(); }

  bool runOnFunction(Function& F) override {
    bool Changed = rewriteInstructions(F);
    Changed |= retypePilotOutputs(F);
    Changed |= splitIntoWords(F);
    return Changed;
  }
};

}  // namespace

char VestrelPreISelID;
Pass* createVestrelPreISelPass() { return new VestrelPreISel(); }

}  // namespace llvm::Vestrel
