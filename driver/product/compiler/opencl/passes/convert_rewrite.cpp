// Rewrites explicit conversions into casts, compares and selects, and saturating conversions from floating point into
// the GPU's converting intrinsics:
//
//   %r = call i8 @_Z16convert_uchar_sati(i32 %x)   =>   %c = icmp slt i32 255, %x
//                                                        %h = select i1 %c, i32 255, i32 %x
//                                                        %d = icmp sgt i32 0, %h
//                                                        %l = select i1 %d, i32 0, i32 %h
//                                                        %r = trunc i32 %l to i8
//
// Conversions whose rounding plain IR cannot express stay calls, for the built-in library.
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/passes/builtin_calls.h"

namespace quor {
namespace {

// Rewrites a list of calls to one conversion built-in. rewriteConvertCalls derives the types,
// signs, saturation and rounding once, from the first call and the name, and then handles the
// calls one by one. A conversion that changes nothing is replaced by its operand; the others go
// through convert, which branches on integer or floating point at each end. A null from convert
// leaves that call in place and the loop goes on with the next.
constexpr llvm::StringLiteral kConvertPrefix = "convert_";

// The signs are kept beside the types because an LLVM integer type has none; they decide between
// signed and unsigned compares, extensions and casts.
struct ConversionTypes {
  llvm::Type* source;
  llvm::Type* destination;
  bool sourceUnsigned;
  ConversionName name;
};

struct SaturatingIntrinsics {
  Rounding rounding;
  VestrelIntrinsic toSigned;
  VestrelIntrinsic toUnsigned;
};

// The row for no rounding equals the one for rounding toward zero, since OpenCL C truncates by
// default when it converts to an integer.
constexpr SaturatingIntrinsics kSaturatingIntrinsics[] = {
    {Rounding::None, VestrelIntrinsic::ToSignedTowardZeroSat, VestrelIntrinsic::ToUnsignedTowardZeroSat},
    {Rounding::TowardZero, VestrelIntrinsic::ToSignedTowardZeroSat, VestrelIntrinsic::ToUnsignedTowardZeroSat},
    {Rounding::NearestEven, VestrelIntrinsic::ToSignedNearestSat, VestrelIntrinsic::ToUnsignedNearestSat},
    {Rounding::Down, VestrelIntrinsic::ToSignedDownSat, VestrelIntrinsic::ToUnsignedDownSat},
    {Rounding::Up, VestrelIntrinsic::ToSignedUpSat, VestrelIntrinsic::ToUnsignedUpSat},
};

VestrelIntrinsic saturating_intrinsic(Rounding rounding, bool toUnsigned) {
  for (const SaturatingIntrinsics& row : kSaturatingIntrinsics) {
    if (row.rounding == rounding) return toUnsigned ? row.toUnsigned : row.toSigned;
  }
  return VestrelIntrinsic::None;
}

// The rounding that an LLVM intrinsic does before a truncating conversion; none for rounding toward zero.
llvm::Intrinsic::ID rounding_before_truncation(Rounding rounding) {
  switch (rounding) {
    case Rounding::NearestEven: return llvm::Intrinsic::nearbyint;
    case Rounding::Down: return llvm::Intrinsic::floor;
    case Rounding::Up: return llvm::Intrinsic::ceil;
    default: return llvm::Intrinsic::not_intrinsic;
  }
}

// x clamped into the destination's range, still in the source's type.
llvm::Value* saturate_integer(BuiltinBuilder& builder, llvm::Value* x, const ConversionTypes& types) {
  unsigned sourceBits = scalarOf(types.source)->getScalarSizeInBits();
  unsigned destinationBits = scalarOf(types.destination)->getScalarSizeInBits();
  bool sourceSigned = !types.sourceUnsigned;
  bool destinationSigned = !types.name.destinationUnsigned;
  bool narrowing = destinationBits < sourceBits;
  llvm::APInt maximum =
      destinationSigned ? llvm::APInt::getSignedMaxValue(destinationBits) : llvm::APInt::getMaxValue(destinationBits);
  llvm::APInt minimum =
      destinationSigned ? llvm::APInt::getSignedMinValue(destinationBits) : llvm::APInt::getZero(destinationBits);
  bool upper = false;
  bool lower = false;
  // A limit is tested only where the source can pass it. int to uint can be negative but never too
  // large, uint to int the reverse, and uchar to short needs no test, as 255 fits.
  if (sourceSigned && destinationSigned) {
    upper = lower = narrowing;
  } else if (sourceSigned) {
    upper = narrowing;
    lower = true;
  } else if (destinationSigned) {
    upper = destinationBits <= sourceBits;
  } else {
    upper = narrowing;
  }
  // The destination's limits in the source's width: signed bounds are sign-extended, unsigned ones zero-extended.
  auto widen = [&](const llvm::APInt& value, bool signExtend) {
    // This cut loses nothing. An upper limit is used only if the destination is no wider than the
    // source, and the one lower limit of a wider destination is the 0 of signed to unsigned.
    if (value.getBitWidth() >= sourceBits) return value.trunc(sourceBits);
    return signExtend ? value.sext(sourceBits) : value.zext(sourceBits);
  };
  llvm::Value* value = x;
  if (upper) {
    llvm::Constant* limit = llvm::ConstantInt::get(types.source, widen(maximum, destinationSigned));
    // The source's sign picks the compare. For uint 0x90000000 to int the limit is 0x7FFFFFFF; a
    // signed compare would see a negative number and let it through.
    llvm::Value* above = sourceSigned ? builder.CreateICmpSLT(limit, value) : builder.CreateICmpULT(limit, value);
    value = builder.CreateSelect(above, limit, value);
  }
  // Set only for signed sources, which is why the compare is signed without a check.
  if (lower) {
    llvm::Constant* limit = llvm::ConstantInt::get(types.source, widen(minimum, destinationSigned));
    value = builder.CreateSelect(builder.CreateICmpSGT(limit, value), limit, value);
  }
  return value;
}

// The clamp works in the source's type, so it comes before the change of width. The source's sign
// picks the extension: char -1 to uint without saturation becomes 0xFFFFFFFF.
llvm::Value* convert_integer(BuiltinBuilder& builder, llvm::Value* x, const ConversionTypes& types) {
  llvm::Value* value = types.name.saturate ? saturate_integer(builder, x, types) : x;
  unsigned sourceBits = scalarOf(types.source)->getScalarSizeInBits();
  unsigned destinationBits = scalarOf(types.destination)->getScalarSizeInBits();
  if (destinationBits > sourceBits) {
    return types.sourceUnsigned ? builder.CreateZExt(value, types.destination)
                                : builder.CreateSExt(value, types.destination);
  }
  if (destinationBits < sourceBits) return builder.CreateTrunc(value, types.destination);
  return value;
}

llvm::Value* convert_float_to_integer(BuiltinBuilder& builder, llvm::CallInst& call, llvm::Value* x,
                                      const ConversionTypes& types) {
  llvm::Module& module = *call.getModule();
  bool toUnsigned = types.name.destinationUnsigned;
  // LLVM's plain casts define no result for a value outside the destination's range, so saturation
  // needs the intrinsics, which round and clamp in one call.
  if (types.name.saturate) {
    BuiltinIntrinsic id = saturating_intrinsic(types.name.rounding, toUnsigned);
    return builder.CreateCall(getDeclaration(module, id, {types.destination, types.source}), {x});
  }
  // The casts below truncate, so other modes round to a whole number first: 2.1 rounded up becomes
  // 3.0 and then 3, and 2.5 to nearest even becomes 2.0 and then 2.
  llvm::Intrinsic::ID rounding = rounding_before_truncation(types.name.rounding);
  if (rounding != llvm::Intrinsic::not_intrinsic)
    x = builder.CreateCall(llvm::Intrinsic::getDeclaration(&module, rounding, {types.source}), {x});
  return toUnsigned ? builder.CreateFPToUI(x, types.destination) : builder.CreateFPToSI(x, types.destination);
}

// The conversion of x, or none when the rounding needs the library.
llvm::Value* convert(BuiltinBuilder& builder, llvm::CallInst& call, llvm::Value* x, const ConversionTypes& types) {
  bool sourceFloat = scalarOf(types.source)->isFloatingPointTy();
  bool destinationFloat = scalarOf(types.destination)->isFloatingPointTy();
  Rounding rounding = types.name.rounding;
  bool nearest = rounding == Rounding::None || rounding == Rounding::NearestEven;
  if (!sourceFloat && !destinationFloat) return convert_integer(builder, x, types);
  if (!sourceFloat) {
    // The integer casts round to nearest, so a directed mode is declined even where the value
    // would be exact.
    if (!nearest) return nullptr;
    return types.sourceUnsigned ? builder.CreateUIToFP(x, types.destination)
                                : builder.CreateSIToFP(x, types.destination);
  }
  if (!destinationFloat) return convert_float_to_integer(builder, call, x, types);
  // Each value of the narrower type is exact in the wider one, so the rounding mode is ignored
  // here; it counts only for the truncation below.
  if (types.destination->getScalarSizeInBits() >= types.source->getScalarSizeInBits())
    return builder.CreateFPExt(x, types.destination);
  return nearest ? builder.CreateFPTrunc(x, types.destination) : nullptr;
}

}  // namespace

ConversionName parseConversionName(llvm::StringRef base) {
  ConversionName result;
  llvm::StringRef type = base;
  type.consume_front(kConvertPrefix);
  // The unsigned type names start with u, apart from size_t, which must match as a whole. For
  // convert_uchar_sat_rtz the text tested is uchar_sat_rtz.
  result.destinationUnsigned = type.startswith("u") || type == "size_t";
  result.saturate = base.contains("_sat");
  size_t position = base.find("_rt");
  if (position != llvm::StringRef::npos && position + 3 < base.size()) {
    switch (base[position + 3]) {
      case 'e': result.rounding = Rounding::NearestEven; break;
      case 'z': result.rounding = Rounding::TowardZero; break;
      case 'p': result.rounding = Rounding::Up; break;
      case 'n': result.rounding = Rounding::Down; break;
      default: break;
    }
  }
  return result;
}

// The list must not be empty, and its calls must share one callee, because the types of the first
// are used for all.
bool rewriteConvertCalls(llvm::ArrayRef<llvm::CallInst*> calls, const clcc_builtin_name& name) {
  ConversionTypes types{calls.front()->getArgOperand(0)->getType(), calls.front()->getType(), name.firstParamUnsigned(),
                        parseConversionName(name.base())};
  bool sameSign = types.sourceUnsigned == types.name.destinationUnsigned;
  bool changed = false;
  for (llvm::CallInst* call : calls) {
    llvm::Value* x = call->getArgOperand(0);
    // Equal types do not always mean equal values: int to a saturated uint is i32 on both sides,
    // yet it still has to raise negative values to 0.
    if (types.source == types.destination && (!types.name.saturate || sameSign)) {
      replaceCall(*call, x);
      changed = true;
      continue;
    }
    BuiltinBuilder builder(*call);
    llvm::Value* result = convert(builder, *call, x, types);
    if (!result) continue;
    // Folding can turn the result into a constant, which has no flags or metadata to receive. An
    // operand that comes back unchanged must keep its own name. In a chain of new instructions
    // only the last one inherits from the call.
    if (auto* instruction = llvm::dyn_cast<llvm::Instruction>(result); instruction && result != x) {
      instruction->takeName(call);
      instruction->copyIRFlags(call);
      instruction->copyMetadata(*call);
    }
    replaceCall(*call, result);
    changed = true;
  }
  return changed;
}

}  // namespace quor
