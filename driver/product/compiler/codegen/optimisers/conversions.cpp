// Sees LLVM's casts and the GPU's conversion intrinsics as one family.
#include "compiler/codegen/optimisers/conversions.h"

using namespace llvm;

namespace quor {

std::optional<Conversion> getConversion(const Value* value) {
  // Only a call has its intrinsic looked up. Other values pass None, as the overload requires.
  return getConversion(value, isa<CallInst>(value) ? getVestrelIntrinsic(value) : VestrelIntrinsic::None);
}

std::optional<Conversion> getConversion(const Value* value, VestrelIntrinsic id) {
  using Id = VestrelIntrinsic;
  using enum Conversion::Kind;
  using enum gpu::Rounding;
  // A cast has no rounding operand, so its rounding follows from its class: to an integer it cuts
  // the fraction off, to a float it takes the nearest, ties to even.
  if (isa<FPToSIInst>(value)) return Conversion{ToSigned, TowardZero};
  if (isa<FPToUIInst>(value)) return Conversion{ToUnsigned, TowardZero};
  if (isa<SIToFPInst>(value)) return Conversion{FromSigned, NearestEven};
  if (isa<UIToFPInst>(value)) return Conversion{FromUnsigned, NearestEven};
  if (isa<FPTruncInst>(value)) return Conversion{Narrow, NearestEven};
  if (!isa<CallInst>(value)) return std::nullopt;

  // The intrinsics of each kind are numbered in the order of these roundings; those to integers come in pairs.
  constexpr gpu::Rounding kToInteger[] = {Down, Down, NearestEven, NearestEven, TowardZero, TowardZero, Up, Up};
  // Only the conversions to floats have Odd, and each rounding stands once, so index 2 is
  // NearestEven here as in the paired table.
  constexpr gpu::Rounding kToFloat[] = {Down, Odd, NearestEven, TowardZero, Up};
  struct Family {
    Conversion::Kind kind;
    Id first;
    ArrayRef<gpu::Rounding> roundings;
  };
  const Family families[] = {{ToSigned, Id::ToSignedDown, kToInteger},
                             {ToUnsigned, Id::ToUnsignedDown, kToInteger},
                             {FromSigned, Id::FromSignedDown, kToFloat},
                             {FromUnsigned, Id::FromUnsignedDown, kToFloat},
                             {Narrow, Id::NarrowDown, kToFloat}};
  for (const auto& [kind, first, roundings] : families) {
    // An id before `first` gives a negative difference, which as a size_t is huge, so this one
    // comparison checks both ends of the family. Two past `FromSignedDown`, for example, is index
    // 2, NearestEven.
    if (size_t index = to_underlying(id) - to_underlying(first); index < roundings.size())
      return Conversion{kind, roundings[index]};
  }
  return std::nullopt;
}

}  // namespace quor
