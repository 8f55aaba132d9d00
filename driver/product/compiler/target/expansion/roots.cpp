// Reciprocals, quotients and roots. The tables work on the mantissa and the exponent is put back last, so that no
// intermediate value overflows or underflows.

#include "compiler/target/expansion/routines.h"
#include "compiler/target/machine/fau_budget.h"
#include "gpu/arith/estimates.h"
#include "gpu/arith/primitives.h"
#include "gpu/arith/soft_float.h"

namespace llvm::Vestrel {
namespace {

// Added with upward rounding, it gives the next float.
constexpr uint32_t SmallestDenormal = 1;

// A Newton step for the reciprocal of the mantissa: it is Estimate + Error * Estimate.
struct NewtonStep {
  Source Mantissa, Estimate, Error;

  Source refined(const SequenceBuilder& B) const { return B.fma(Error, Estimate, Estimate); }
};

NewtonStep expandNewtonStep(const SequenceBuilder& B, Source X) {
  Source Estimate = B.emit(FRCP_APPROX_F32, {X});
  Source Mantissa = B.mantissa(X);
  return {Mantissa, Estimate, B.fmaScaled(Mantissa, -Estimate, 1.0f, 0, {Mod::n})};
}

// The bits of a source that is a constant, with its sign modifiers applied; nothing for another source.
std::optional<uint32_t> getConstantBits(const SequenceBuilder& B, const Source& X) {
  if (!X.Applied.without(Mod::abs).without(Mod::neg).empty()) return std::nullopt;
  const MachineOperand* Value = &X.Operand;
  if (Value->isReg()) {
    const MachineInstr* Definition = X.Operand.getReg().isVirtual() && !X.Operand.getSubReg()
                                         ? B.getFunction().getRegInfo().getUniqueVRegDef(X.Operand.getReg())
                                         : nullptr;
    Value = Definition ? getConstantValue(Definition->getOperand(0)) : nullptr;
  }
  if (!Value || !Value->isImm()) return std::nullopt;
  uint32_t Bits = uint32_t(Value->getImm());
  if (X.Applied.has(Mod::abs)) Bits &= ~SequenceBuilder::SignBit;
  if (X.Applied.has(Mod::neg)) Bits ^= SequenceBuilder::SignBit;
  return Bits;
}

// The reciprocal of the mantissa of `X`, refined by a Newton step, and the exponent that scales it back to that of
// 1 / X.
struct ReciprocalParts {
  Source Mantissa;
  Source Exponent;
};

ReciprocalParts expandReciprocalParts(const SequenceBuilder& B, Source X) {
  Source Exponent = B.exponent(X, {Mod::neg});
  NewtonStep Step = expandNewtonStep(B, X);
  return {Step.refined(B), Exponent};
}

// The same of a constant: the bits that the GPU would compute.
struct ConstantReciprocalParts {
  uint32_t Mantissa;
  int32_t Exponent;
};

// The steps of `expandReciprocalParts`, in the model of the GPU's arithmetic. Of them only the refining FMA is subject
// to the clause's suppression of infinities and NaNs, which turns the refined reciprocal of a zero's mantissa into the
// largest finite value.
ConstantReciprocalParts evalReciprocalParts(uint32_t X, bool SuppressesInfAndNan) {
  using namespace quor::gpu;
  F32 Estimate = gpualu_f32_rcp_estimate(X);
  F32 Mantissa = gpualu_f32_frexp_mantissa(X);
  F32 Error = gpualu_f32_fma_scale_zero(Mantissa, Estimate ^ kF32SignBit, kF32One, 0);
  F32 Refined = gpualu_f32_fma(Error, Estimate, Estimate);
  return {F32(soft_suppress(kF32, Refined, SuppressesInfAndNan, SuppressesInfAndNan)), gpualu_f32_exponent_negated(X)};
}

// The steps of `expandReciprocalOfLowHalf` on the half in the low 16 bits of `X`, in the model of the GPU's arithmetic.
// None of them is subject to the clause's suppression of infinities and NaNs.
uint32_t evalReciprocalOfLowHalf(uint32_t X) {
  using namespace quor::gpu;
  F32 Half = gpualu_f16_to_f32(F16(X));
  F32 Estimate = gpualu_f32_rcp_estimate(Half);
  F32 Mantissa = gpualu_f32_frexp_mantissa(Half);
  F32 Error = gpualu_f32_fma_scale_zero(Mantissa, Estimate ^ kF32SignBit, kF32One, 0);
  return gpualu_f32_fma_scale(Error, Estimate, Estimate, gpualu_f32_exponent_negated(Half));
}

Source buildSqrt(const SequenceBuilder& B, Source X, Mod Rounding) {
  Source Inverse = B.emit(FRSQ_APPROX_F32, {X});
  Source Mantissa = B.mantissa(X, {Mod::sqrt});
  Source Root = B.emitScaledProduct(Mantissa, Inverse, 0, {Mod::left});
  Source HalfExcess = B.fmaScaled(Root, Root, -Mantissa, -1);
  return B.fmaScaled(abs(Inverse), -HalfExcess, Root, B.exponent(X, {Mod::sqrt}), {Mod::n, Rounding});
}

}  // namespace

Source expandReciprocal(const SequenceBuilder& B, Source X) {
  NewtonStep Step = expandNewtonStep(B, X);
  return B.fmaScaled(Step.Error, Step.Estimate, Step.Estimate, B.exponent(X, {Mod::neg}));
}

Source expandReciprocalOfLowHalf(const SequenceBuilder& B, Source X) { return expandReciprocal(B, X.with(Mod::h0)); }

Source expandReciprocalMaybeFast(const SequenceBuilder& B, Source X) {
  return B.hasTable2() ? B.emit(FRCP_F32, {X}) : expandReciprocal(B, X);
}

Source expandReciprocalEstimate(const SequenceBuilder& B, Source X) {
  return B.ldexp(B.emit(FRCP_APPROX_F32, {X}), B.exponent(X, {Mod::neg}));
}

Source expandRsqrt(const SequenceBuilder& B, Source X) {
  Source Estimate = B.emit(FRSQ_APPROX_F32, {X});
  Source HalfError = B.fmaScaled(B.mantissa(X, {Mod::sqrt}), -B.mul(Estimate, Estimate), 1.0f, -1, {Mod::n});
  return B.fmaScaled(HalfError, Estimate, Estimate, B.exponent(X, {Mod::sqrt, Mod::neg}), {Mod::n});
}

Source expandRsqrtMaybeFast(const SequenceBuilder& B, Source X) {
  return B.hasTable2() ? B.emit(FRSQ_F32, {X}) : expandRsqrt(B, X);
}

Source expandRsqrtEstimate(const SequenceBuilder& B, Source X) {
  return B.ldexp(B.emit(FRSQ_APPROX_F32, {X}), B.exponent(X, {Mod::sqrt, Mod::neg}));
}

Source expandSqrt(const SequenceBuilder& B, Source X) { return buildSqrt(B, X, Mod::none); }

Source expandSqrtMaybeFast(const SequenceBuilder& B, Source X) {
  if (!B.hasTable2()) return expandSqrt(B, X);
  Source Mantissa = B.mantissa(X, {Mod::sqrt});
  return B.emitScaledProduct(Mantissa, B.emit(FRSQ_F32, {Mantissa}), B.exponent(X, {Mod::sqrt}), {Mod::left});
}

Source expandSqrtEstimate(const SequenceBuilder& B, Source X) {
  return B.emitScaledProduct(X, B.emit(FRSQ_APPROX_F32, {X}), B.exponent(X, {Mod::sqrt, Mod::neg}), {Mod::left});
}

// The root lies between a truncated value and the next float, and nearer to the latter when their product is below x.
Source expandSqrtExact(const SequenceBuilder& B, Source X) {
  Source Below = buildSqrt(B, X, Mod::round_zero);
  Source Above = B.add(Below, SmallestDenormal, {Mod::round_up});
  return B.selectIfNegative(B.fma(Above, Below, -X), Above, Below);
}

Source expandSqrtOfHalf(const SequenceBuilder& B, Source X) {
  return B.emit(FMUL_RSCALE_V2F16, {X, B.emit(FRSQ_F16, {X}), 0}, {Mod::left});
}

Source expandCbrt(const SequenceBuilder& B, Source X) {
  Source Inverse = B.mul(B.emit(FRCBRT_APPROX, {X}), B.emit(FRCBRT_FACTOR, {X}));
  Source Exponent = B.emit(FRCBRT_EXPONENT, {X});
  Source Twice = B.integerAdd(Exponent, Exponent);
  Source Root = B.emitScaledProduct(X, B.mul(Inverse, Inverse), Twice, {Mod::left});

  Source ScaledInverse = B.ldexp(Inverse, Exponent);
  Source Slope = B.emitScaledProduct(B.mul(ScaledInverse, ScaledInverse), OneThird, B.integerSub(0, Twice));
  Source Residual = B.fma(Root, B.fmaScaled(Root, -Root, 0.0f, Twice), B.ldexp(X, Twice));
  return B.fmaScaled(Slope, Residual, Root, 0, {Mod::n});
}

// X * Mantissa * 2^Exponent, from the reciprocal parts of the divisor. A constant divisor's parts are computed here,
// with the same bits as the GPU would give.
Source expandDivide(const SequenceBuilder& B, Source X, Source Y) {
  if (std::optional<uint32_t> Divisor = getConstantBits(B, Y)) {
    ConstantReciprocalParts Parts = evalReciprocalParts(*Divisor, getSubtarget(B.getFunction()).suppressesInfAndNan());
    return B.emitScaledProduct(X, Parts.Mantissa, Parts.Exponent);
  }
  ReciprocalParts Parts = expandReciprocalParts(B, Y);
  return B.emitScaledProduct(X, Parts.Mantissa, Parts.Exponent);
}

Source emitHalfProduct(const SequenceBuilder& B, Source X, Source Reciprocal) {
  Source Product = B.mul(X.with(Mod::h0), Reciprocal);
  return B.emit(V2F32_TO_V2F16, {Product, Product});
}

// A constant divisor's reciprocal is computed here, with the same bits as the GPU would give.
Source expandDivideOfHalves(const SequenceBuilder& B, Source X, Source Y) {
  if (std::optional<uint32_t> Divisor = getConstantBits(B, Y))
    return emitHalfProduct(B, X, evalReciprocalOfLowHalf(*Divisor));
  return emitHalfProduct(B, X, expandReciprocalOfLowHalf(B, Y));
}

Source expandDivideEstimate(const SequenceBuilder& B, Source X, Source Y) {
  return B.emitScaledProduct(X, B.emit(FRCP_APPROX_F32, {Y}), B.exponent(Y, {Mod::neg}));
}

// Two corrections from exact residuals. Their sum is rounded to odd, so that the last addition rounds only once.
Source expandDivideExact(const SequenceBuilder& B, Source X, Source Y) {
  NewtonStep Divisor = expandNewtonStep(B, Y);
  Source Reciprocal = Divisor.refined(B);
  Source Dividend = B.mantissa(X);
  Source Quotient = B.mul(Dividend, Reciprocal);

  Source Residual = B.fmaScaled(Divisor.Mantissa, -Quotient, Dividend, 0, {Mod::n});
  Source First = B.emit(FMUL_ZERO_WINS_F32, {Residual, Reciprocal});
  Source Second =
      B.emit(FMUL_ZERO_WINS_F32, {B.fmaScaled(Divisor.Mantissa, -First, Residual, 0, {Mod::n}), Reciprocal});
  Source Corrected =
      B.addScaled(Quotient, B.add(First, Second, {Mod::round_odd}), B.integerSub(B.exponent(X), B.exponent(Y)));

  // A quotient of mantissas that is zero, infinite or no number is the result as it stands.
  Source OfFinite = B.selectIf(Quotient, Mod::eq, 0.0f, Quotient, Corrected);
  return B.selectIf(abs(Quotient), Mod::lt, INFINITY, OfFinite, Quotient);
}

}  // namespace llvm::Vestrel
