// LLVM's constant folder does not know the GPU's intrinsics. This pass folds their calls on constants, with the model
// of the GPU's arithmetic, to the very bits that running them would give.

#include <llvm/Analysis/ConstantFolding.h>

#include "compiler/codegen/optimisers/conversions.h"
#include "gpu/arith/math_functions.h"

using namespace llvm;

namespace quor {
namespace {

using namespace gpu;
using Id = VestrelIntrinsic;
using Folded = std::optional<uint64_t>;

// A call on one lane of constants, which are given as their bits.
struct ScalarCall {
  Id id;
  // One entry for each argument, in the order of the call, each in its own width.
  SmallVector<APInt, 4> operands;
  // The width of one lane of the result, not of the whole vector.
  unsigned resultBits;

  // Zero-extends. Code that needs the sign of an integer has to go to `operands` and extend it
  // from there.
  uint64_t operator[](unsigned index) const { return operands[index].getZExtValue(); }
  // The first operand decides the format. In a conversion this is the width of the source, which
  // may differ from `resultBits`.
  unsigned operandBits() const { return operands.front().getBitWidth(); }
};

// Takes and returns the bits of 32-bit floats. The functions that are handed `model` depend on the
// target's features, so the same call may fold to other bits for another GPU.
Folded foldSingle(const ScalarCall& call, GpuAluModel model) {
  F32 x = call[0];
  switch (call.id) {
    case Id::Acos: return gpualu_acos(x);
    case Id::Asin: return gpualu_asin(x);
    case Id::Atan: return gpualu_atan(x);
    case Id::Atan2: return gpualu_atan2(x, call[1]);
    case Id::Cos:
    // The flag is true for the plain id and false for the fast one, which share a function here
    // and for the sine.
    case Id::CosFast: return gpualu_cos(x, call.id == Id::Cos);
    case Id::Sin:
    case Id::SinFast: return gpualu_sin(x, call.id == Id::Sin);
    case Id::CosPi:
    case Id::SinPi: return gpualu_sinpi_cospi(x, call.id == Id::SinPi);
    case Id::Cbrt: return gpualu_cbrt(x);
    case Id::Exp: return gpualu_model_exp(x, model);
    case Id::ExpFast: return gpualu_exp_fast(x);
    case Id::Exp2Precise: return gpualu_exp2_poly(x);
    case Id::Exp2Fast: return gpualu_exp2_fast(x);
    case Id::Exp2: return gpualu_model_exp2(x, model);
    case Id::Log: return gpualu_model_ln(x, model);
    case Id::LogFast: return gpualu_ln_fast(x);
    case Id::Log2: return gpualu_model_log2(x, model);
    case Id::Log2Fast: return gpualu_log2_fast(x);
    case Id::Pow: return gpualu_pow(x, call[1]);
    case Id::Powr: return gpualu_powr(x, call[1]);
    case Id::RsqrtFast: return gpualu_rsqrt_fast(x);
    case Id::SqrtFast: return gpualu_sqrt_fast(x);
    case Id::ReciprocalPrecise: return gpualu_rcp_newton(x);
    case Id::Reciprocal: return gpualu_model_rcp(x, model);
    case Id::RsqrtPrecise: return gpualu_rsqrt_newton(x);
    case Id::Rsqrt: return gpualu_model_rsqrt(x, model);
    case Id::SqrtPrecise: return gpualu_sqrt(x);
    // No value means that the call stays as it is.
    default: return std::nullopt;
  }
}

// Both reciprocals fold alike in this width. The fast forms have no case and stay calls.
Folded foldHalf(const ScalarCall& call) {
  switch (call.id) {
    case Id::ReciprocalPrecise:
    case Id::Reciprocal: return gpualu_f16_rcp(call[0]);
    case Id::RsqrtPrecise: return gpualu_f16_rsqrt(call[0], /*for_rsqrt=*/true);
    case Id::SqrtPrecise: return gpualu_f16_sqrt(call[0]);
    default: return std::nullopt;
  }
}

// Handles first what soft-float arithmetic does alike in each format, then leaves the rest to the
// function for the width. In a format other than kF32 and kF16 the rest is not folded.
Folded foldFloat(const ScalarCall& call, GpuAluModel model) {
  FloatFormat format = float_format(call.operandBits());
  // The four fused operations differ in nothing but the rounding mode.
  auto fuse = [&](Rounding mode) {
    return soft_fma(format, call[0], call[1], call[2], {format, mode}, format.product_word(), format.sum_word());
  };
  switch (call.id) {
    case Id::FrexpExponent: return soft_frexp_exponent(format, call[0]);
    case Id::FrexpMantissa: return soft_frexp_mantissa(format, call[0]);
    case Id::RoundEven: return soft_round_integral(format, call[0], Rounding::NearestEven);
    // The magnitude of the first operand with the sign of the second: 0x3F800000 (1.0) and
    // 0xC0000000 (-2.0) give 0xBF800000 (-1.0).
    case Id::CopySign: return format.magnitude(call[0]) | (call[1] & format.sign_bit());
    case Id::AddTowardZero:
      return soft_add(format, call[0], call[1], {format, Rounding::TowardZero}, format.sum_word());
    case Id::MulTowardZero:
      return soft_mul(format, call[0], call[1], {format, Rounding::TowardZero}, format.product_word());
    case Id::MulZeroWins:
      // Has to come before the multiplication, which would make a NaN of zero times infinity. The
      // zero still gets the sign of a product: 0x80000000 and 0x7F800000 give 0x80000000, a
      // negative zero.
      if (format.is_zero(call[0]) || format.is_zero(call[1])) return (call[0] ^ call[1]) & format.sign_bit();
      return soft_mul(format, call[0], call[1], {format}, format.product_word());
    case Id::FmaDown: return fuse(Rounding::Down);
    case Id::FmaNearest: return fuse(Rounding::NearestEven);
    case Id::FmaTowardZero: return fuse(Rounding::TowardZero);
    case Id::FmaUp: return fuse(Rounding::Up);
    default: return format == kF32 ? foldSingle(call, model) : format == kF16 ? foldHalf(call) : std::nullopt;
  }
}

// One more bit than the operands have keeps the carry of the sum, and reading from bit 1 up halves
// it. For unsigned bytes 255 and 254 the sum 509 gives 254, or 255 when rounding up. Signed halves
// go down without `roundsUp`: -3 and 0 give -2, with it -1.
uint64_t average(const ScalarCall& call, bool isSigned, bool roundsUp) {
  auto widen = [&](const APInt& value) {
    return isSigned ? value.sext(value.getBitWidth() + 1) : value.zext(value.getBitWidth() + 1);
  };
  return (widen(call.operands[0]) + widen(call.operands[1]) + roundsUp).extractBitsAsZExtValue(call.resultBits, 1);
}

// A field that reaches past the top of the value ends there.
uint64_t extractField(const ScalarCall& call, bool isSigned) {
  // The offset wraps at the width: 40 in a 32-bit value is 8. The count is then cut to what is
  // left above it, so offset 28 with count 8 reads 4 bits.
  unsigned offset = call[1] % call.resultBits;
  unsigned count = std::min<uint64_t>(call[2], call.resultBits - offset);
  // extractBits needs a width of at least one bit.
  if (count == 0) return 0;
  APInt field = call.operands[0].extractBits(count, offset);
  // A signed field is extended to 64 bits here, and foldLane keeps the low `resultBits` of it.
  return isSigned ? field.getSExtValue() : field.getZExtValue();
}

// `a` and `b` are the first and the last operand: one and the same for a call with one operand,
// and the pair for a call with two. Cases with more operands index `call` instead.
Folded foldInteger(const ScalarCall& call) {
  const APInt &a = call.operands.front(), &b = call.operands.back();
  switch (call.id) {
    // The lowest value has no positive counterpart and comes back unchanged: 0x80000000 stays
    // 0x80000000.
    case Id::Abs: return a.abs().getZExtValue();
    // Zero gives all ones rather than the width of the operand, which countLeadingZeros would
    // return.
    case Id::LeadingZerosOrOnes: return a.isZero() ? ~uint64_t{0} : a.countLeadingZeros();
    // Comparing first keeps the difference from being negative. It may need the top bit, so it
    // reads as unsigned: for the bytes 127 and -128 it is 255.
    case Id::AbsDiffSigned: return (a.sgt(b) ? a - b : b - a).getZExtValue();
    case Id::AbsDiffUnsigned: return (a.ugt(b) ? a - b : b - a).getZExtValue();
    case Id::HalvingAddSigned:
    case Id::HalvingAddUnsigned: return average(call, call.id == Id::HalvingAddSigned, false);
    case Id::RoundingAddSigned:
    case Id::RoundingAddUnsigned: return average(call, call.id == Id::RoundingAddSigned, true);
    // Adds 64-bit words, each operand zero-extended, so the two need not have the same width.
    case Id::HandleAdd: return call[0] + call[1];
    // The amount is taken modulo the width: 33 turns a 32-bit value by 1.
    case Id::RotateLeft: return a.rotl(b).getZExtValue();
    case Id::BitExtractSigned:
    case Id::BitExtractUnsigned: return extractField(call, call.id == Id::BitExtractSigned);
    case Id::BitInsert: {
      unsigned offset = call[2] % call.resultBits;
      // With offset 8 and count 4 the mask is 0xF00, so inserting 0x5 into 0xFFFFFFFF gives
      // 0xFFFFF5FF. What the shift pushes past the top of the result is dropped in foldLane.
      uint64_t mask = maskTrailingOnes<uint64_t>(std::min<uint64_t>(call[3], call.resultBits)) << offset;
      return (call[0] & ~mask) | (call[1] << offset & mask);
    }
    default: return std::nullopt;
  }
}

uint64_t foldConversion(const ScalarCall& call, Conversion conversion) {
  // Has a meaning only when the source is a float, as `to` has only when the result is one. The
  // integer side of a conversion uses its width alone.
  FloatFormat from = float_format(call.operandBits());
  SoftResult to{float_format(call.resultBits), conversion.rounding};
  switch (conversion.kind) {
    case Conversion::Kind::ToSigned: return soft_to_signed(from, call[0], call.resultBits, conversion.rounding);
    case Conversion::Kind::ToUnsigned: return soft_to_unsigned(from, call[0], call.resultBits, conversion.rounding);
    // The sign has to be extended from the operand's own width: the 16 bits 0xFFFF are -1 here but
    // 65535 through `call[0]`.
    case Conversion::Kind::FromSigned: return soft_from_signed(call.operands[0].getSExtValue(), to);
    case Conversion::Kind::FromUnsigned: return soft_from_unsigned(call[0], to);
    default: return soft_convert(from, call[0], to);
  }
}

// Folds one lane, or returns null when an operand is no plain number or no model knows the call.
Constant* foldLane(const CallInst& instruction, unsigned lane, GpuAluModel model) {
  Type* type = instruction.getType()->getScalarType();
  ScalarCall call{getVestrelIntrinsic(&instruction), {}, type->getScalarSizeInBits()};
  for (Value* operand : instruction.args()) {
    // A scalar argument of a vector call serves each lane. A lane that cannot be read comes back
    // as null, which the casts below let through to the last branch, where undef and poison end as
    // well.
    Value* scalar = operand->getType()->isVectorTy() ? cast<Constant>(operand)->getAggregateElement(lane) : operand;
    if (auto* real = dyn_cast_or_null<ConstantFP>(scalar)) {
      call.operands.push_back(real->getValueAPF().bitcastToAPInt());
    } else if (auto* integer = dyn_cast_or_null<ConstantInt>(scalar)) {
      call.operands.push_back(integer->getValue());
    } else {
      return nullptr;
    }
  }
  // Conversions are asked for first, since the type of the operand would send them to foldFloat or
  // foldInteger, which have no case for them.
  std::optional<Conversion> conversion = getConversion(&instruction);
  bool isOnFloats = instruction.getArgOperand(0)->getType()->isFPOrFPVectorTy();
  Folded bits = conversion   ? foldConversion(call, *conversion)
                : isOnFloats ? foldFloat(call, model)
                             : foldInteger(call);
  // The bits are made an integer constant and then reinterpreted, so that no float arithmetic
  // touches them and a NaN keeps its payload.
  return bits ? ConstantExpr::getBitCast(ConstantInt::get(type->getContext(), APInt(call.resultBits, *bits)), type)
              : nullptr;
}

Constant* foldCall(const CallInst& call, GpuAluModel model) {
  // HandleAdd is let in by name beside the lanewise calls. For other calls, lane i of the result
  // need not come from lane i of the operands.
  if (!isLanewiseCall(&call) && !asIntrinsicCall(&call, Id::HandleAdd)) return nullptr;
  SmallVector<Constant*, 4> lanes;
  for (unsigned lane = 0; lane < getLaneCount(call.getType()); ++lane) {
    // One lane that does not fold keeps the whole call.
    if (!lanes.emplace_back(foldLane(call, lane, model))) return nullptr;
  }
  return call.getType()->isVectorTy() ? ConstantVector::get(lanes) : lanes.front();
}

struct FoldIntrinsics : QuorPass<FoldIntrinsics, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<TargetPassConfig>();
    usage.setPreservesCFG();
    preserveAliasResults(usage);
  }

  bool runOnFunction(Function& function) override {
    // Made once for each function, as it depends on the target's features.
    const GpuAluModel model = gpualu_model_create(TargetGpu(*this).features());
    bool changed = false;
    // Outside of loops' back edges, this order visits a definition before its uses. A folded
    // operand is thus already a constant when its user is reached, and one walk folds a whole
    // chain.
    for (BasicBlock* block : getReversePostOrder(function)) {
      for (Instruction& instruction : make_early_inc_range(*block)) {
        // The operands of a call include its callee, which is a constant too when the call is
        // direct, so such calls pass this test.
        if (instruction.use_empty() ||
            !all_of(instruction.operands(), [](Value* operand) { return isa<Constant>(operand); }))
          continue;
        // What stands between two calls is folded on the way.
        Constant* folded = getVestrelIntrinsic(&instruction) == Id::None
                               ? ConstantFoldInstruction(&instruction, function.getParent()->getDataLayout())
                               : foldCall(cast<CallInst>(instruction), model);
        if (!folded) continue;
        replaceAndErase(instruction, folded);
        changed = true;
      }
    }
    return changed;
  }
};

}  // namespace

Pass* createQuorFoldIntrinsicsPass() { return new FoldIntrinsics; }

}  // namespace quor
