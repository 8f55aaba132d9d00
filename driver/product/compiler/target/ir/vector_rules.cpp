// The pre-selection rules for vectors and floating point.

#include <llvm/Analysis/ValueTracking.h>
#include <llvm/Support/KnownBits.h>

#include <bit>
#include <bitset>

#include "compiler/program/intrinsics.h"
#include "compiler/target/ir/pre_isel_rules.h"

namespace llvm::Vestrel {

using namespace PatternMatch;
using Intr = quor::VestrelIntrinsic;

namespace {

// A clamp that an instruction can apply to its own result.
struct Clamp {
  Value* Clamped;
  double Lower;
  bool HasUpperBound;  // of 1.0
};

template <typename Operand, typename Bound>
auto m_MaxNum(const Operand& X, const Bound& Limit) {
  return m_Intrinsic<Intrinsic::maxnum>(X, Limit);
}

std::optional<Clamp> matchClamp(Instruction& I) {
  Value* X;
  auto Below1 = [](auto Inner) { return m_Intrinsic<Intrinsic::minnum>(Inner, m_FPOne()); };
  if (match(&I, Below1(m_MaxNum(m_Value(X), m_AnyZeroFP())))) return Clamp{X, 0.0, true};
  if (match(&I, Below1(m_MaxNum(m_Value(X), m_SpecificFP(-1.0))))) return Clamp{X, -1.0, true};
  bool FeedsMinimum = any_of(I.users(), [](User* Next) { return match(Next, m_Intrinsic<Intrinsic::minnum>()); });
  if (match(&I, m_MaxNum(m_Value(X), m_AnyZeroFP())) && !FeedsMinimum) return Clamp{X, 0.0, false};
  return std::nullopt;
}

bool isCallOf(const Value* V, ArrayRef<Intrinsic::ID> IDs) {
  const auto* Call = dyn_cast<IntrinsicInst>(V);
  return Call && is_contained(IDs, Call->getIntrinsicID());
}

bool absorbsClamp(const Value* V) {
  return match(V, m_FAdd(m_Value(), m_Value())) || match(V, m_FMul(m_Value(), m_Value())) || isa<FPTruncInst>(V) ||
         isCallOf(V, {Intrinsic::fabs, Intrinsic::fma, Intrinsic::maximum, Intrinsic::maxnum, Intrinsic::minimum,
                      Intrinsic::minnum}) ||
         quor::asIntrinsicCall(V, {Intr::AddTowardZero, Intr::MulTowardZero, Intr::FmaDown, Intr::FmaNearest,
                                   Intr::FmaTowardZero, Intr::FmaUp});
}

unsigned laneCount(const Value* V) { return cast<FixedVectorType>(V->getType())->getNumElements(); }

// Bit i stands for lane i.
using PossibleLanes = std::bitset<32>;
constexpr unsigned kMaxIndexedLanes = PossibleLanes().size();

// Every lane below `Lanes` that the index can name. A phi of constants names its constants alone; anything else names
// each lane that its known bits allow, in the bits that a lane number needs.
void getPossibleIndexValues(PossibleLanes& Possible, const Value* Index, const DataLayout& Layout, uint8_t Lanes) {
  Possible.reset();
  if (const auto* Phi = dyn_cast<PHINode>(Index)) {
    bool AllConstant = true;
    for (const Value* Incoming : Phi->incoming_values()) {
      const auto* Lane = dyn_cast<ConstantInt>(Incoming);
      AllConstant &= Lane != nullptr;
      uint64_t Number = Lane ? Lane->getValue().getRawData()[0] : Lanes;
      if (Number < Lanes) Possible.set(Number);
    }
    if (AllConstant) return;
  }
  KnownBits Known = computeKnownBits(Index, Layout);
  unsigned LaneBits = std::bit_width(Lanes);
  if (LaneBits < Known.getBitWidth()) Known = Known.trunc(LaneBits);
  for (unsigned Lane = 0; Lane < Lanes; ++Lane) {
    APInt Bits(Known.getBitWidth(), Lane);
    if (!Known.Zero.intersects(Bits) && Known.One.isSubsetOf(Bits)) Possible.set(Lane);
  }
}

// The lane as a constant of the index's type, when only one is possible.
ConstantInt* getSingleIndexConstant(const PossibleLanes& Possible, Type* IndexType) {
  if (Possible.count() != 1) return nullptr;
  return cast<ConstantInt>(ConstantInt::get(IndexType, std::countr_zero(Possible.to_ulong())));
}

// The insertions that build `Vector`, from the last one back, each with no other reader. Null when one has another
// reader or the first one starts from anything but undef.
std::optional<SmallVector<InsertElementInst*, 4>> collectInsertChain(Value* Vector) {
  SmallVector<InsertElementInst*, 4> Chain;
  for (; isa<InsertElementInst>(Vector); Vector = Chain.back()->getOperand(0)) {
    Chain.push_back(cast<InsertElementInst>(Vector));
    if (!Vector->hasOneUse()) return std::nullopt;
  }
  if (!isa<UndefValue>(Vector)) return std::nullopt;
  return Chain;
}

}  // namespace

Value* insertIntoConstantVector(IRBuilder<>& Builder, Instruction& I) {
  auto* Lanes = isa<InsertElementInst>(I) ? dyn_cast<ConstantVector>(I.getOperand(0)) : nullptr;
  if (!Lanes) return nullptr;
  // The builder would fold these insertions back into the constant.
  Value* Vector = UndefValue::get(I.getType());
  for (const Use& Lane : Lanes->operands()) {
    if (!isa<UndefValue>(Lane))
      Vector = Builder.Insert(InsertElementInst::Create(Vector, Lane, Builder.getInt32(Lane.getOperandNo())));
  }
  return Builder.CreateInsertElement(Vector, I.getOperand(1), I.getOperand(2));
}

//   clamp(<a * b, c * d>)   =>   <clamp(a * b), clamp(c * d)>
Value* sinkClampIntoLanes(IRBuilder<>& Builder, Instruction& I) {
  std::optional<Clamp> Found = matchClamp(I);
  if (!Found || !isa<InsertElementInst>(Found->Clamped)) return nullptr;
  if (Found->HasUpperBound && !I.getOperand(0)->hasOneUse()) return nullptr;

  std::optional<SmallVector<InsertElementInst*, 4>> Chain = collectInsertChain(Found->Clamped);
  if (!Chain || Chain->size() != laneCount(&I)) return nullptr;

  SetVector<Instruction*> Producers;
  for (InsertElementInst* Link : *Chain) {
    Value* Lane = Link->getOperand(1);
    if (!isa<Instruction>(Lane) || !absorbsClamp(Lane)) return nullptr;
    if (!all_of(Lane->users(), [&](User* Reader) { return is_contained(*Chain, Reader); })) return nullptr;
    Producers.insert(cast<Instruction>(Lane));
  }

  for (Instruction* Lane : Producers) {
    Builder.SetInsertPoint(Lane->getNextNode());
    Value* Clamped = Builder.CreateMaxNum(Lane, ConstantFP::get(Lane->getType(), Found->Lower));
    if (Found->HasUpperBound) Clamped = Builder.CreateMinNum(Clamped, ConstantFP::get(Lane->getType(), 1.0));
    Lane->replaceUsesWithIf(Clamped, [](Use& Reader) { return isa<InsertElementInst>(Reader.getUser()); });
  }
  return Found->Clamped;
}

// The conversion can then apply the clamp:   clamp(abs(fptrunc w))   =>   clamp(fptrunc(abs w))
Value* hoistClampOverNarrowing(IRBuilder<>& Builder, Instruction& I) {
  std::optional<Clamp> Found = matchClamp(I);
  auto* Between = Found ? dyn_cast<Instruction>(Found->Clamped) : nullptr;
  if (!Between || !Between->hasOneUse()) return nullptr;

  Value* Wide;
  auto Narrowed = m_OneUse(m_FPTrunc(m_Value(Wide)));
  bool IsNegation = match(Between, m_FNeg(Narrowed));
  bool IsCall = isCallOf(Between, {Intrinsic::ceil, Intrinsic::fabs, Intrinsic::floor, Intrinsic::nearbyint,
                                   Intrinsic::rint, Intrinsic::round, Intrinsic::trunc}) &&
                match(Between->getOperand(0), Narrowed);
  if (!IsNegation && !IsCall) return nullptr;

  Builder.SetInsertPoint(Between);
  Value* Moved = IsNegation ? Builder.CreateFNegFMF(Wide, Between)
                            : Builder.CreateUnaryIntrinsic(cast<CallInst>(Between)->getIntrinsicID(), Wide, Between);
  Between->replaceAllUsesWith(Builder.CreateFPTrunc(Moved, Between->getType()));
  return &I;
}

Value* narrowSingleLaneArithmetic(IRBuilder<>& Builder, Instruction& I) {
  if (!isa<BinaryOperator>(I) || !I.getType()->isVectorTy() || I.use_empty()) return nullptr;
  uint64_t Lane;
  if (!match(I.user_back(), m_ExtractElt(m_Value(), m_ConstantInt(Lane)))) return nullptr;
  if (!all_of(I.users(), [&](User* Reader) { return match(Reader, m_ExtractElt(m_Value(), m_SpecificInt(Lane))); }))
    return nullptr;

  Value* Scalar =
      Builder.CreateBinOp(cast<BinaryOperator>(I).getOpcode(), Builder.CreateExtractElement(I.getOperand(0), Lane),
                          Builder.CreateExtractElement(I.getOperand(1), Lane));
  if (auto* Made = dyn_cast<Instruction>(Scalar)) Made->copyIRFlags(&I);
  for (User* Reader : make_early_inc_range(I.users())) {
    Reader->replaceAllUsesWith(Scalar);
    cast<Instruction>(Reader)->eraseFromParent();
  }
  return &I;
}

// Only sources can be negated for nothing:   -(a * b)   =>   -a * b
Value* moveNegationIntoProduct(IRBuilder<>& Builder, Instruction& I) {
  Value *A, *B;
  if (!match(&I, m_FNeg(m_OneUse(m_FMul(m_Value(A), m_Value(B)))))) return nullptr;
  return Builder.CreateFMulFMF(Builder.CreateFNegFMF(A, &I), B, &I);
}

// Registers cannot be indexed, so each lane that the index can name is selected by a comparison.
Value* expandVariableIndex(IRBuilder<>& Builder, Instruction& I) {
  if (!isa<InsertElementInst, ExtractElementInst>(I)) return nullptr;
  Use& Index = I.getOperandUse(I.getNumOperands() - 1);
  if (isa<Constant>(Index)) return nullptr;

  Value* Vector = I.getOperand(0);
  // Legalisation leaves no longer vector; one would stay for selection to refuse.
  if (laneCount(Vector) > kMaxIndexedLanes) return nullptr;
  PossibleLanes Lanes;
  getPossibleIndexValues(Lanes, Index, I.getModule()->getDataLayout(), laneCount(Vector));
  if (ConstantInt* Lane = getSingleIndexConstant(Lanes, Index->getType())) {
    Index.set(Lane);
    return &I;
  }
  // The set compares only the index's own bits, so an index narrower than a lane number also names lanes that it
  // cannot hold; comparing with such a lane, truncated to the index's type, would hit a smaller lane too.
  unsigned IndexBits = Index->getType()->getIntegerBitWidth();
  SmallVector<unsigned, 16> Possible;
  for (unsigned Lane = 0; Lane < Lanes.size(); ++Lane) {
    if (Lanes.test(Lane) && isUIntN(IndexBits, Lane)) Possible.push_back(Lane);
  }
  auto Names = [&](unsigned Lane) { return Builder.CreateICmpEQ(Index, ConstantInt::get(Index->getType(), Lane)); };

  if (isa<InsertElementInst>(I)) {
    Value* Result = Vector;
    for (unsigned Lane : Possible) {
      Value* Element = Builder.CreateSelect(Names(Lane), I.getOperand(1), Builder.CreateExtractElement(Vector, Lane));
      Result = Builder.CreateInsertElement(Result, Element, Lane);
    }
    return Result;
  }

  // The combiner reads the one lane of such a vector from memory.
  if (Vector->hasOneUse() && isa<LoadInst>(Vector)) return nullptr;
  Value* Result = UndefValue::get(I.getType());
  for (unsigned Lane : Possible) {
    Value* Element = Builder.CreateExtractElement(Vector, Lane);
    Result = Lane == Possible.front() ? Element : Builder.CreateSelect(Names(Lane), Element, Result);
  }
  return Result;
}

}  // namespace llvm::Vestrel
