// The fused multiply-adds that the DAG combiner would form, formed before selection.

#include "compiler/target/selection/fused_multiply_adds.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Intrinsics.h>

#include "compiler/target/machine/one_of.h"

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

// A value whose negation is a negation or a constant: what the search takes at its deepest. A difference from zero
// is taken for a negation too.
bool isNegationLeaf(const Value* V, const BasicBlock* Block) {
  if (isa<ConstantFP>(V) || isa<ConstantDataVector>(V) || isa<ConstantVector>(V)) return true;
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
bool mayBeNegatedByReader(const Instruction& Sum, const Value* Addend) {
  const BasicBlock* Block = Sum.getParent();
  for (const User* Reader : Sum.users()) {
    const auto* I = dyn_cast<Instruction>(Reader);
    if (!I || I->getParent() != Block) continue;
    if (isOneOf(I->getOpcode(), unsigned(Instruction::FNeg), unsigned(Instruction::FSub))) return true;
    if (!isSearchedThrough(*I)) continue;
    if (isNegationLeaf(Addend, Block)) return true;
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
    bool Changed = false;
    for (Instruction& I : make_early_inc_range(Block)) {
      if (I.getOpcode() != Instruction::FAdd) continue;
      if (BinaryOperator* Product = findFusedProduct(I)) {
        fuse(I, *Product);
        Changed = true;
      }
    }
    return Changed;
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
    if (MayNegateSum && mayBeNegatedByReader(Sum, Product == First ? Second : First)) return nullptr;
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
