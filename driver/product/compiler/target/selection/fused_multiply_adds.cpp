// The fused multiply-adds that the DAG combiner would form, formed before selection.

#include "compiler/target/selection/fused_multiply_adds.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Intrinsics.h>

#include "compiler/target/machine/one_of.h"

#include <optional>

namespace llvm {
namespace {

using Vestrel::isOneOf;

// The target's search for a negation looks one operation down from the value it is asked about; there it takes only a
// negation or a constant.
constexpr unsigned DeepestSearchedOperation = 1;

using Operands = std::pair<Value*, Value*>;

// The operands of a sum or a product in the order of its node: the DAG puts a lone constant second.
Operands getNodeOperands(const Instruction& I) {
  Value* First = I.getOperand(0);
  Value* Second = I.getOperand(1);
  if (isa<ConstantFP>(First) && !isa<ConstantFP>(Second)) return {Second, First};
  return {First, Second};
}

bool isInBlock(const Value* V, const BasicBlock* Block) {
  const auto* I = dyn_cast<Instruction>(V);
  return I && I->getParent() == Block;
}

// Constants that the DAG folds a sum with, as it builds its node or as it combines it: zero, an infinity, a NaN and
// undef. Past them, a product also folds with one or minus one, and the combiner makes a sum of a product with minus
// two a difference of a sum.
bool isFoldedConstant(const Value* V, bool OfProduct) {
  if (isa<UndefValue>(V)) return true;
  const auto* Known = dyn_cast<ConstantFP>(V);
  if (!Known) return false;
  const APFloat& Value = Known->getValueAPF();
  if (Value.isNaN() || Value.isInfinity() || Value.isZero()) return true;
  // One and two are the numbers of magnitude 2^0 and 2^1; the exponent rules out most others cheaply, and one
  // widening, which is exact, answers for the rest.
  constexpr int ExponentOfOne = 0, ExponentOfTwo = 1;
  if (!OfProduct || !isOneOf(ilogb(Value), ExponentOfOne, ExponentOfTwo)) return false;
  APFloat Widened = Value;
  bool LosesInfo = false;
  Widened.convert(APFloat::IEEEdouble(), APFloat::rmNearestTiesToEven, &LosesInfo);
  double Exact = Widened.convertToDouble();
  return Exact == 1.0 || Exact == -1.0 || Exact == -2.0;
}

// The values that an instruction computes with: a call's arguments, without its callee.
iterator_range<User::const_op_iterator> getValueOperands(const Instruction& I) {
  if (const auto* Call = dyn_cast<CallBase>(&I)) return Call->args();
  return I.operands();
}

Intrinsic::ID getIntrinsic(const Value* V) {
  const auto* Call = dyn_cast<IntrinsicInst>(V);
  return Call ? Call->getIntrinsicID() : Intrinsic::not_intrinsic;
}

// The operations whose negation the search makes from the negation of their operands.
bool isSearchedThrough(const Instruction& I) {
  if (isOneOf(I.getOpcode(), unsigned(Instruction::FAdd), unsigned(Instruction::FMul), unsigned(Instruction::FDiv),
              unsigned(Instruction::FPExt), unsigned(Instruction::FPTrunc)))
    return true;
  return isOneOf(getIntrinsic(&I), Intrinsic::fma, Intrinsic::fmuladd, Intrinsic::sin);
}

bool isDifferenceFromZero(const Instruction& I) {
  if (I.getOpcode() != Instruction::FSub) return false;
  const auto* From = dyn_cast<ConstantFP>(I.getOperand(0));
  return From && From->isZero();
}

// Whether a value computes with a floating-point constant below zero: a number, or a lane of a vector.
bool isNegativeConstant(const Value* V) {
  if (isa<ConstantExpr>(V)) return true;
  if (const auto* Number = dyn_cast<ConstantFP>(V)) return Number->isNegative();
  const auto* Vector = dyn_cast<Constant>(V);
  if (!Vector || !isa<ConstantDataVector, ConstantVector>(Vector)) return false;
  auto* Type = cast<FixedVectorType>(Vector->getType());
  for (unsigned Lane = 0; Lane < Type->getNumElements(); ++Lane) {
    const auto* Element = dyn_cast_or_null<ConstantFP>(Vector->getAggregateElement(Lane));
    if (Element && Element->isNegative()) return true;
  }
  return false;
}

// Operations from which the builder of the DAG or the combiner makes a negation, a difference or a constant below
// zero of their own: a sign copied, a boolean converted (to minus one or one, then folded into its readers), a
// sign bit flipped through a reinterpretation.
bool mayMakeNegation(const Instruction& I) {
  switch (I.getOpcode()) {
    case Instruction::FNeg:
    case Instruction::FSub:
    case Instruction::SIToFP:
    case Instruction::UIToFP: return true;
    case Instruction::BitCast: return I.getType()->isFPOrFPVectorTy() || I.getOperand(0)->getType()->isFPOrFPVectorTy();
    default: return getIntrinsic(&I) == Intrinsic::copysign;
  }
}

// Whether the combiner keeps an operation's reading of a constant that it does not fold: it drops it only where it
// may reassociate, take a reciprocal or approximate (NaNs and infinities assumed away change only what it does with
// the constants that it folds).
bool keepsConstantOperands(const Instruction& I) {
  FastMathFlags Flags = I.getFastMathFlags();
  return !Flags.allowReassoc() && !Flags.allowReciprocal() && !Flags.approxFunc();
}

// Whether the combiner folds a constant operand of a sum or product into its other operand: a selection or a
// conversion that it makes a selection of constants, or another constant. The IR has been simplified, so no other
// operand becomes a constant in the DAG.
bool mayFoldIntoOtherOperand(const Value* Other) {
  if (isa<Constant>(Other)) return true;
  const auto* I = dyn_cast<Instruction>(Other);
  return I && (isa<SelectInst>(I) || isa<CastInst>(I));
}

// The combiner's search negates a constant only where one node alone reads it, or where a node already reads its
// negation: else the negation would be a second constant beside the first. This finds the constants of a block that
// it refuses to negate when it first looks at the block: those that two nodes read, which no rewrite before that
// look takes from either, in a block where no constant below zero can come to exist. Where the block could make a
// negation, or a reader might lose its constant, it answers that the search may negate the constant.
class ConstantNegations {
 public:
  explicit ConstantNegations(const BasicBlock& Block) {
    MayMakeNegations = findNegations(Block);
    if (MayMakeNegations) return;
    for (const Instruction& I : Block) countReaders(I);
  }

  bool refuses(const ConstantFP& C) {
    if (MayMakeNegations) return false;
    auto [Found, IsNew] = Refused.try_emplace(&C);
    if (IsNew) Found->second = countKeptReaders(C) >= ReadersOfSharedConstant;
    return Found->second;
  }

 private:
  // Constants that the values given to the successors' phis read are made in this block's DAG too.
  static bool findNegations(const BasicBlock& Block) {
    for (const Instruction& I : Block) {
      if (mayMakeNegation(I) || any_of(getValueOperands(I), isNegativeConstant)) return true;
    }
    for (const BasicBlock* Successor : successors(&Block)) {
      for (const PHINode& Phi : Successor->phis()) {
        if (isNegativeConstant(Phi.getIncomingValueForBlock(&Block))) return true;
      }
    }
    return false;
  }

  // Counts the readers that keep a constant through the combine: sums and products, and the addends of fused
  // multiply-adds, that something reads. The DAG merges equal readers into one node, but a sum that could be fused
  // shares its node with no other reader (that would read its product too), so a second reader makes two nodes.
  void countReaders(const Instruction& I) {
    if (I.use_empty() || !isa<FPMathOperator>(I) || !keepsConstantOperands(I)) return;
    if (I.getOpcode() == Instruction::FAdd || I.getOpcode() == Instruction::FMul) {
      auto [Other, Known] = getNodeOperands(I);
      const auto* C = dyn_cast<ConstantFP>(Known);
      if (!C || mayFoldIntoOtherOperand(Other)) return;
      Reads& Counted = ReadsOf[C];
      ++(I.getOpcode() == Instruction::FMul ? Counted.InProducts : Counted.InSums);
      return;
    }
    if (!isOneOf(getIntrinsic(&I), Intrinsic::fma, Intrinsic::fmuladd)) return;
    constexpr unsigned LeftOperand = 0, RightOperand = 1, AddendOperand = 2;
    const auto& Call = cast<CallBase>(I);
    const auto* C = dyn_cast<ConstantFP>(Call.getArgOperand(AddendOperand));
    // A constant factor may make the product a copy, a sum, a negation or a constant, and the addend a sum's.
    bool HasConstantFactor =
        isa<Constant>(Call.getArgOperand(LeftOperand)) || isa<Constant>(Call.getArgOperand(RightOperand));
    if (C && !HasConstantFactor) ++ReadsOf[C].InSums;
  }

  // The readers of `C` that the combiner does not fold it into: a constant that it folds a sum or product with.
  unsigned countKeptReaders(const ConstantFP& C) const {
    Reads Counted = ReadsOf.lookup(&C);
    unsigned Kept = 0;
    constexpr bool OfSum = false, OfProduct = true;
    if (!isFoldedConstant(&C, OfSum)) Kept += Counted.InSums;
    // The combiner makes a product by two a sum of the other operand with itself.
    if (!isFoldedConstant(&C, OfProduct) && !C.isExactlyValue(2.0)) Kept += Counted.InProducts;
    return Kept;
  }

  static constexpr unsigned ReadersOfSharedConstant = 2;

  // The addends of fused multiply-adds are counted with the sums.
  struct Reads {
    unsigned InSums = 0, InProducts = 0;
  };

  bool MayMakeNegations = false;
  SmallDenseMap<const Constant*, Reads, 16> ReadsOf;
  SmallDenseMap<const ConstantFP*, bool, 4> Refused;
};

// A value whose negation is a negation or a constant that the search negates: what the search takes at its
// deepest. A difference from zero is taken for a negation too.
bool isNegationLeaf(const Value* V, const BasicBlock* Block, function_ref<ConstantNegations&()> Constants) {
  if (const auto* Number = dyn_cast<ConstantFP>(V)) return !Constants().refuses(*Number);
  if (isa<ConstantDataVector>(V) || isa<ConstantVector>(V)) return true;
  if (!isInBlock(V, Block)) return false;
  const auto& I = cast<Instruction>(*V);
  return I.getOpcode() == Instruction::FNeg || isDifferenceFromZero(I);
}

// Whether the combiner's search may find a negation of `V` that costs less than `V`, at `Depth` operations below the
// value that it was asked about. This answers yes wherever the search might: it ignores the flags and readers that
// the search also asks for.
bool mayNegateCheaply(const Value* V, const BasicBlock* Block, unsigned Depth) {
  // Other blocks' values are registers to the DAG.
  if (!isInBlock(V, Block)) return false;
  const auto& I = cast<Instruction>(*V);
  if (I.getOpcode() == Instruction::FNeg) return true;
  if (Depth > DeepestSearchedOperation) return false;
  // Of a difference, only the negation of one from zero costs less.
  if (I.getOpcode() == Instruction::FSub) return isDifferenceFromZero(I);
  if (!isSearchedThrough(I)) return false;
  return any_of(getValueOperands(I), [&](const Value* Operand) { return mayNegateCheaply(Operand, Block, Depth + 1); });
}

// Whether a reader of `Sum` in its block might have the combiner negate it before the combiner visits it: a negation
// or a difference; a product, quotient or fused multiply-add whose other operand's negation costs less; or an
// operation that the search passes through while the addend is a leaf that the search negates.
bool mayBeNegatedByReader(const Instruction& Sum, const Value* Addend, function_ref<ConstantNegations&()> Constants) {
  const BasicBlock* Block = Sum.getParent();
  for (const User* Reader : Sum.users()) {
    const auto* I = dyn_cast<Instruction>(Reader);
    if (!I || I->getParent() != Block) continue;
    if (isOneOf(I->getOpcode(), unsigned(Instruction::FNeg), unsigned(Instruction::FSub))) return true;
    if (!isSearchedThrough(*I)) continue;
    if (isNegationLeaf(Addend, Block, Constants)) return true;
    bool MultipliesOrDivides = I->getOpcode() == Instruction::FMul || I->getOpcode() == Instruction::FDiv ||
                               isOneOf(getIntrinsic(I), Intrinsic::fma, Intrinsic::fmuladd);
    if (!MultipliesOrDivides) continue;
    for (const Value* Other : getValueOperands(*I)) {
      if (Other != &Sum && mayNegateCheaply(Other, Block, 0)) return true;
    }
  }
  return false;
}

// What the blocks of one function share: the declarations of the fused multiply-add by type, and what is known of
// the constants that they read, which recur from block to block.
class FunctionFusion {
 public:
  explicit FunctionFusion(Module& M) : M(M) {}

  Function* getMultiplyAdd(Type* Ty) {
    Function*& Declaration = Declarations[Ty];
    if (!Declaration) Declaration = Intrinsic::getDeclaration(&M, Intrinsic::fma, {Ty});
    return Declaration;
  }

  bool isFolded(const Value* V, bool OfProduct) {
    if (!isa<Constant>(V)) return false;
    auto [Found, IsNew] = Folded.try_emplace(V);
    if (IsNew) Found->second = {isFoldedConstant(V, false), isFoldedConstant(V, true)};
    return OfProduct ? Found->second.InProduct : Found->second.InSum;
  }

 private:
  struct Folding {
    bool InSum = false, InProduct = false;
  };

  Module& M;
  SmallDenseMap<Type*, Function*, 4> Declarations;
  SmallDenseMap<const Value*, Folding, 16> Folded;
};

class BlockFusion {
 public:
  BlockFusion(BasicBlock& Block, bool IgnoresSignedZeros, FunctionFusion& Shared)
      : Block(Block), IgnoresSignedZeros(IgnoresSignedZeros), Shared(Shared) {}

  bool run() {
    countProducts();
    if (Products.empty()) return false;
    // Every sum is judged on the block as the DAG builder would see it, and fused after all are judged.
    SmallVector<std::pair<Instruction*, BinaryOperator*>, 16> Fusions;
    for (Instruction& I : Block) {
      if (I.getOpcode() != Instruction::FAdd) continue;
      if (BinaryOperator* Product = findFusedProduct(I)) Fusions.push_back({&I, Product});
    }
    for (auto [Sum, Product] : Fusions) fuse(*Sum, *Product);
    return !Fusions.empty();
  }

 private:
  // Products with equal operands are one node in the DAG, which then has the readers of all of them.
  void countProducts() {
    for (Instruction& I : Block) {
      if (I.getOpcode() == Instruction::FMul) ++Products[getNodeOperands(I)];
    }
  }

  // The combiner fuses a product that allows contraction and that only the sum reads.
  bool isFusable(const Value* V) const {
    const auto* Product = dyn_cast<BinaryOperator>(V);
    if (!Product || Product->getOpcode() != Instruction::FMul || Product->getParent() != &Block) return false;
    return Product->hasAllowContract() && Product->hasOneUse() && Products.lookup(getNodeOperands(*Product)) == 1;
  }

  // The product that the combiner fuses into `Sum` when it visits it first, if it does nothing else to the two before.
  BinaryOperator* findFusedProduct(const Instruction& Sum) const {
    if (!Sum.getType()->isFloatingPointTy() || !Sum.hasAllowContract()) return nullptr;
    auto [First, Second] = getNodeOperands(Sum);
    // The first operand is tried first.
    Value* Product = isFusable(First) ? First : isFusable(Second) ? Second : nullptr;
    if (!Product) return nullptr;
    constexpr bool OfSum = false, OfProduct = true;
    if (Shared.isFolded(First, OfSum) || Shared.isFolded(Second, OfSum)) return nullptr;
    auto* Fused = cast<BinaryOperator>(Product);
    auto [Left, Right] = getNodeOperands(*Fused);
    if (Shared.isFolded(Left, OfProduct) || Shared.isFolded(Right, OfProduct)) return nullptr;
    bool MayNegateSum = IgnoresSignedZeros || Sum.hasNoSignedZeros();
    auto GetConstants = [this]() -> ConstantNegations& {
      if (!Constants) Constants.emplace(Block);
      return *Constants;
    };
    if (MayNegateSum && mayBeNegatedByReader(Sum, Product == First ? Second : First, GetConstants)) return nullptr;
    // The combiner would take the cheaper negation of an operand and make the sum a difference.
    if (mayNegateCheaply(Second, &Block, 0) || mayNegateCheaply(First, &Block, 0)) return nullptr;
    return Fused;
  }

  void fuse(Instruction& Sum, BinaryOperator& Product) {
    Value* Addend = Sum.getOperand(0) == &Product ? Sum.getOperand(1) : Sum.getOperand(0);
    auto [Left, Right] = getNodeOperands(Product);
    CallInst* Fused = CallInst::Create(Shared.getMultiplyAdd(Sum.getType()), {Left, Right, Addend}, "", &Sum);
    Fused->copyFastMathFlags(&Sum);
    Fused->setDebugLoc(Sum.getDebugLoc());
    Fused->takeName(&Sum);
    Sum.replaceAllUsesWith(Fused);
    Sum.eraseFromParent();
    Product.eraseFromParent();
  }

  BasicBlock& Block;
  bool IgnoresSignedZeros;
  FunctionFusion& Shared;
  SmallDenseMap<Operands, unsigned, 32> Products;
  // Found at the first sum whose reader's search might negate a constant addend, before any sum is fused.
  mutable std::optional<ConstantNegations> Constants;
};

}  // namespace

bool formFusedMultiplyAdds(Function& F, FPOpFusion::FPOpFusionMode Fusion) {
  // There the combiner fuses what does not allow contraction too, and reassociates sums first.
  if (Fusion == FPOpFusion::Fast || F.getFnAttribute("unsafe-fp-math").getValueAsBool()) return false;
  bool IgnoresSignedZeros = F.getFnAttribute("no-signed-zeros-fp-math").getValueAsBool();
  FunctionFusion Shared(*F.getParent());
  bool Changed = false;
  for (BasicBlock& Block : F) Changed |= BlockFusion(Block, IgnoresSignedZeros, Shared).run();
  return Changed;
}

}  // namespace llvm
