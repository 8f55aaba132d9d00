// Sees LLVM's casts and the GPU's conversion intrinsics as one family.

#pragma once

#include <optional>

#include "compiler/codegen/passes/pass_support.h"
#include "gpu/arith/soft_float.h"

namespace quor {

struct Conversion {
  enum class Kind { ToSigned, ToUnsigned, FromSigned, FromUnsigned, Narrow };

  Kind kind;
  gpu::Rounding rounding;

  bool isToInteger() const { return kind == Kind::ToSigned || kind == Kind::ToUnsigned; }
  bool isFromInteger() const { return kind == Kind::FromSigned || kind == Kind::FromUnsigned; }
  bool isSigned() const { return kind == Kind::ToSigned || kind == Kind::FromSigned; }
};

// What `value` does to its operand 0, if it is an instruction that converts.
std::optional<Conversion> getConversion(const llvm::Value* value);
// The same for a value whose intrinsic, if it calls one, the caller has read: `id` is None for any other value.
std::optional<Conversion> getConversion(const llvm::Value* value, VestrelIntrinsic id);

inline bool isNarrowing(const llvm::Value* value) {
  std::optional<Conversion> conversion = getConversion(value);
  return conversion && conversion->kind == Conversion::Kind::Narrow;
}

}  // namespace quor
