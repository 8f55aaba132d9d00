#include "compiler/target/machine/either_pipe.h"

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
};
constexpr FloatLayout SingleLayout{23, 8, 127};
constexpr FloatLayout HalfLayout{10, 5, 15};
constexpr unsigned HalfBits = 16;

// The k of a positive normal 2^k, by its bits.
std::optional<int32_t> getPowerOfTwoExponent(uint32_t Bits, const FloatLayout& Layout) {
  uint32_t Fraction = Bits & quor::low_mask(Layout.FractionBits);
  uint32_t Biased = Bits >> Layout.FractionBits;
  if (Fraction != 0 || Biased == 0 || Biased >= quor::low_mask(Layout.ExponentBits)) return std::nullopt;
  return int32_t(Biased) - Layout.Bias;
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
