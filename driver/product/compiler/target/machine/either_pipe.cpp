// The table of the instructions that may run on either pipe, with the checks of the operands for which the other
// pipe's form computes the same, such as the exponent of a power-of-two factor.

#include "compiler/target/machine/either_pipe.h"

#include <bit>

#include <llvm/ADT/STLExtras.h>

#include "compiler/target/machine/operands.h"
#include "cutils/bits.h"

namespace llvm::Vestrel {
namespace {

struct EitherPipeRow {
  unsigned Base;
  unsigned Pseudo;
};

constexpr EitherPipeRow EitherPipeRows[] = {
    {FMUL_F32, FMUL_F32_EITHER_PIPE},     {FMUL_V2F16, FMUL_V2F16_EITHER_PIPE}, {MUX_I32, MUX_I32_EITHER_PIPE},
    {MUX_V2I16, MUX_V2I16_EITHER_PIPE},   {FMIN_F32, FMIN_F32_EITHER_PIPE},     {FMAX_F32, FMAX_F32_EITHER_PIPE},
    {FMIN_V2F16, FMIN_V2F16_EITHER_PIPE}, {FMAX_V2F16, FMAX_V2F16_EITHER_PIPE},
};

// Enough of a binary float to read the exponent of a power of two.
struct FloatLayout {
  unsigned FractionBits;
  unsigned ExponentBits;
  int32_t Bias;
  // Halves are read widened to singles, in which their subnormals are normal too.
  bool SubnormalsAreNormalWidened;
};
constexpr FloatLayout SingleLayout{23, 8, 127, false};
constexpr FloatLayout HalfLayout{10, 5, 15, true};
constexpr unsigned HalfBits = 16;

// The k of a positive 2^k that is normal, as its layout reads it, by its bits.
std::optional<int32_t> getPowerOfTwoExponent(uint32_t Bits, const FloatLayout& Layout) {
  uint32_t Fraction = Bits & quor::low_mask(Layout.FractionBits);
  uint32_t Biased = Bits >> Layout.FractionBits;
  // Negative numbers, infinities and NaNs.
  if (Biased >= quor::low_mask(Layout.ExponentBits)) return std::nullopt;
  if (Biased != 0) return Fraction == 0 ? std::optional(int32_t(Biased) - Layout.Bias) : std::nullopt;
  if (!Layout.SubnormalsAreNormalWidened || !std::has_single_bit(Fraction)) return std::nullopt;
  int32_t SmallestNormalExponent = 1 - Layout.Bias;
  return SmallestNormalExponent - int32_t(Layout.FractionBits) + std::countr_zero(Fraction);
}

}  // namespace

std::optional<uint32_t> getScaleExponents(uint32_t Factor, bool Halves) {
  if (!Halves) return getPowerOfTwoExponent(Factor, SingleLayout);
  std::optional<int32_t> Low = getPowerOfTwoExponent(Factor & quor::low_mask(HalfBits), HalfLayout);
  std::optional<int32_t> High = getPowerOfTwoExponent(Factor >> HalfBits, HalfLayout);
  if (!Low || !High) return std::nullopt;
  return (uint32_t(*Low) & quor::low_mask(HalfBits)) | uint32_t(*High) << HalfBits;
}

std::optional<unsigned> getEitherPipeOpcode(unsigned Base) {
  const EitherPipeRow* Row = find_if(EitherPipeRows, [&](const EitherPipeRow& Each) { return Each.Base == Base; });
  return Row == std::end(EitherPipeRows) ? std::nullopt : std::optional(Row->Pseudo);
}

std::optional<unsigned> getEitherPipeBase(unsigned Opcode) {
  const EitherPipeRow* Row = find_if(EitherPipeRows, [&](const EitherPipeRow& Each) { return Each.Pseudo == Opcode; });
  return Row == std::end(EitherPipeRows) ? std::nullopt : std::optional(Row->Base);
}

}  // namespace llvm::Vestrel
