// Lowers the conversions that the GPU's converting intrinsics do in one step, with their rounding:
//
//   %r = call float @_Z17convert_float_rtzj(i32 %x)   =>   %r = call float @llvm.vestrel.1651.f32.i32(i32 %x)
//
// and the integer conversions that need a clamp. Conversions from floating point to integers, widening ones between
// floating-point types and saturating ones to floating point are left to the rewriter of whole families.
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "compiler/opencl/passes/builtin_calls.h"

namespace quor {
namespace {

// Replaces one call of a convert built-in with casts, compares and selects, or GPU intrinsics.
// lowerConvert gathers types, widths, signs and saturation in a ConversionInfo, picks a helper by
// the scalar kinds of source and destination, and puts the helper's value in place of the call. A
// helper that declines returns null before it builds an instruction, so the call stays as it was.
// A conversion in two steps calls set_source between them, and the second step then reads the
// intermediate value from the same ConversionInfo.
constexpr unsigned kFifthEntry = 4;
constexpr unsigned kByteBits = 8;
constexpr unsigned kFloatBits = 32;
constexpr unsigned kDoubleBits = 64;

// The index is a position in the three intrinsic tables below, so these numbers and the order of
// those tables must change together.
struct RoundingSuffix {
  llvm::StringLiteral suffix;
  unsigned index;
};
constexpr RoundingSuffix kRoundingSuffixes[] = {{"_rte", 0}, {"_rtz", 1}, {"_rtp", 2}, {"_rtn", 3}};
constexpr unsigned kFloatDefaultIndex = 0;
constexpr unsigned kIntegerDefaultIndex = 1;

// By index: to nearest even, toward zero, toward positive and toward negative infinity, to odd.
constexpr VestrelIntrinsic kFromSigned[] = {VestrelIntrinsic::FromSignedNearest, VestrelIntrinsic::FromSignedTowardZero,
                                            VestrelIntrinsic::FromSignedUp, VestrelIntrinsic::FromSignedDown,
                                            VestrelIntrinsic::FromSignedOdd};
constexpr VestrelIntrinsic kFromUnsigned[] = {
    VestrelIntrinsic::FromUnsignedNearest, VestrelIntrinsic::FromUnsignedTowardZero, VestrelIntrinsic::FromUnsignedUp,
    VestrelIntrinsic::FromUnsignedDown, VestrelIntrinsic::FromUnsignedOdd};
constexpr VestrelIntrinsic kNarrowFloat[] = {VestrelIntrinsic::NarrowNearest, VestrelIntrinsic::NarrowTowardZero,
                                             VestrelIntrinsic::NarrowUp, VestrelIntrinsic::NarrowDown,
                                             VestrelIntrinsic::NarrowOdd};

llvm::Type* float_lanes(llvm::LLVMContext& context, unsigned lanes, bool vector) {
  llvm::Type* element = llvm::Type::getFloatTy(context);
  return vector ? llvm::FixedVectorType::get(element, lanes) : element;
}

// destBits must be set first, since both flags compare against it. The lanes and the source's sign
// are kept, because an intermediate value has the same shape as the original.
void set_source(ConversionInfo& info, llvm::Value* source) {
  info.source = source;
  info.sourceType = source->getType();
  info.sourceBits = info.sourceType->getScalarSizeInBits();
  info.narrowing = info.destBits < info.sourceBits;
  info.widening = info.sourceBits < info.destBits;
}

ConversionInfo conversion_info(llvm::CallInst& call, const clcc_builtin_name& name) {
  ConversionInfo info;
  info.name = name.base();
  info.destType = call.getType();
  info.destBits = info.destType->getScalarSizeInBits();
  set_source(info, call.getArgOperand(0));
  info.lanes = laneCount(info.sourceType);
  // LLVM's integer types carry no sign, so the source's comes from the mangled parameter and the
  // destination's from the type in the built-in's name.
  info.sourceSigned = !name.firstParamUnsigned();
  ConversionName parsed = parseConversionName(info.name);
  info.destSigned = !parsed.destinationUnsigned;
  info.saturate = parsed.saturate;
  info.nearestEven =
      scalarOf(info.destType)->isFloatingPointTy() && (!info.name.contains("_rt") || info.name.contains("_rte"));
  return info;
}

llvm::Value* convert_with(llvm::IRBuilderBase& builder, VestrelIntrinsic id, llvm::Type* result, llvm::Value* source) {
  llvm::Module& module = *builder.GetInsertBlock()->getModule();
  return builder.CreateCall(getDeclaration(module, id, {result, source->getType()}), {source});
}

// Into the destination's range, then to its width.
llvm::Value* saturate_narrowing(BuiltinBuilder& builder, const ConversionInfo& info) {
  auto widen = [&](const llvm::APInt& value, bool signedValue) {
    return llvm::ConstantInt::get(info.sourceType,
                                  signedValue ? value.sext(info.sourceBits) : value.zext(info.sourceBits));
  };
  // A negative lower limit needs both sides signed; otherwise it is 0. int to char gives -128 and
  // 127, int to uchar 0 and 255, uint to char 0 and 127.
  bool bothSigned = info.sourceSigned && info.destSigned;
  llvm::Constant* lower = bothSigned ? widen(llvm::APInt::getSignedMinValue(info.destBits), true)
                                     : widen(llvm::APInt(info.destBits, 0), false);
  llvm::Constant* upper = info.destSigned ? widen(llvm::APInt::getSignedMaxValue(info.destBits), true)
                                          : widen(llvm::APInt::getMaxValue(info.destBits), false);
  llvm::Value* source = info.source;
  // The compares follow the source's sign. Compared as unsigned, an int of -5 on its way to uchar
  // would count as large and end at 255 instead of 0.
  llvm::Value* above = info.sourceSigned ? builder.CreateICmpSGT(source, lower) : builder.CreateICmpUGT(source, lower);
  llvm::Value* raised = builder.CreateSelect(above, source, lower);
  llvm::Value* below = info.sourceSigned ? builder.CreateICmpSLT(raised, upper) : builder.CreateICmpULT(raised, upper);
  // The value fits by now, so the cut loses nothing: int 300 to uchar is 255 here, where a bare
  // trunc would leave 44.
  return builder.CreateTrunc(builder.CreateSelect(below, raised, upper), info.destType);
}

llvm::Value* integer_to_float(BuiltinBuilder& builder, ConversionInfo& info) {
  if (info.saturate) return nullptr;
  // These sources are exact in the destination, so the rounding mode cannot matter: 8 bits fit the
  // 11-bit significand of half, 16 bits the 24 of float and 32 bits the 53 of double.
  if (info.sourceBits == kByteBits || info.widening) {
    return info.sourceSigned ? builder.CreateSIToFP(info.source, info.destType)
                             : builder.CreateUIToFP(info.source, info.destType);
  }
  VestrelIntrinsic id =
      selectConversionIntrinsic(info.name, info.sourceType, info.sourceSigned, info.destType, false).id;
  // A half result is reached through float, so ulong to half needs the second step below. For long
  // to float the intermediate type already is the destination, and one call is enough.
  llvm::Type* intermediate =
      info.narrowing ? float_lanes(builder.getContext(), info.lanes, info.sourceType->isVectorTy()) : info.destType;
  llvm::Value* converted = convert_with(builder, id, intermediate, info.source);
  if (!info.narrowing || intermediate == info.destType) return converted;
  set_source(info, converted);
  return narrowFloatConversion(builder, info);
}

// Returns the source itself when the width stays and no clamp is needed, as for int to uint, which
// are both i32. Narrowing without saturation is declined.
llvm::Value* integer_to_integer(BuiltinBuilder& builder, llvm::CallInst& call, ConversionInfo& info) {
  bool signChange = info.sourceSigned != info.destSigned;
  if (info.narrowing) return info.saturate ? saturate_narrowing(builder, info) : nullptr;
  if (info.widening) {
    llvm::Value* source = info.source;
    // Signed to unsigned is the one widening case that can leave the range: char -5 to a saturated
    // uint must be 0. Clamping before the extension leaves a clear sign bit, so the SExt below
    // adds only zeros.
    if (info.saturate && info.sourceSigned && !info.destSigned) source = clampAtSignBoundary(call, source, true);
    return info.sourceSigned ? builder.CreateSExt(source, info.destType) : builder.CreateZExt(source, info.destType);
  }
  if (info.saturate && signChange) return clampAtSignBoundary(call, info.source, info.sourceSigned);
  return info.source;
}

}  // namespace

// fifthEntry overrides the suffix in the name. Without it, convert_float4_rtp gives index 2, and a
// name with no suffix takes the default for its kind of destination.
ConversionIntrinsic selectConversionIntrinsic(llvm::StringRef name, llvm::Type* sourceType, bool sourceSigned,
                                              llvm::Type* destType, bool fifthEntry) {
  bool toFloat = scalarOf(destType)->isFloatingPointTy();
  unsigned index = toFloat ? kFloatDefaultIndex : kIntegerDefaultIndex;
  if (fifthEntry) {
    index = kFifthEntry;
  } else {
    for (const RoundingSuffix& suffix : kRoundingSuffixes) {
      if (!name.contains(suffix.suffix)) continue;
      index = suffix.index;
      break;
    }
  }
  if (scalarOf(sourceType)->isIntegerTy() && toFloat)
    return {sourceSigned ? kFromSigned[index] : kFromUnsigned[index], index};
  return {kNarrowFloat[index], index};
}

// The call gives the place to insert and, for an unsigned source, the result width that sets the
// limit: uint 0x90000000 to int becomes 0x7FFFFFFF. For a signed source only negative values
// change, so -5 becomes 0 and 7 stays.
llvm::Value* clampAtSignBoundary(llvm::CallInst& call, llvm::Value* x, bool sourceSigned) {
  BuiltinBuilder builder(call);
  llvm::Type* type = x->getType();
  if (sourceSigned) {
    llvm::Constant* zero = llvm::Constant::getNullValue(type);
    return builder.CreateSelect(builder.CreateICmpSGT(x, zero), x, zero);
  }
  unsigned resultBits = call.getType()->getScalarSizeInBits();
  llvm::Constant* largest =
      llvm::ConstantInt::get(type, llvm::APInt::getSignedMaxValue(resultBits).zextOrTrunc(type->getScalarSizeInBits()));
  return builder.CreateSelect(builder.CreateICmpULT(x, largest), x, largest);
}

llvm::Value* narrowFloatConversion(llvm::IRBuilderBase& builder, ConversionInfo& info) {
  if (!info.narrowing || info.saturate) return nullptr;
  llvm::Value* result = nullptr;
  if (info.sourceBits == kDoubleBits && info.destBits < kFloatBits) {
    // Double to half goes through float, rounded to odd so that the second rounding is exact.
    llvm::Type* floats = float_lanes(builder.getContext(), info.lanes, info.sourceType->isVectorTy());
    // Odd is used only if the final rounding is to nearest even. Take 1 + 2^-11 + 2^-40: nearest
    // would give the float 1 + 2^-11, a tie that half rounds to 1, while odd sets the float's last
    // bit and half correctly gets 1 + 2^-10. The directed modes use their own mode in both steps,
    // which gives the same result as rounding once.
    VestrelIntrinsic id = selectConversionIntrinsic(info.name, floats, true, info.destType, info.nearestEven).id;
    result = convert_with(builder, id, floats, info.source);
    set_source(info, result);
  }
  if (info.destBits != info.sourceBits) {
    VestrelIntrinsic id =
        selectConversionIntrinsic(info.name, info.sourceType, info.sourceSigned, info.destType, false).id;
    result = convert_with(builder, id, info.destType, info.source);
  }
  return result;
}

// Returns whether the call was replaced. Floating point to integer matches no branch below, so its
// result stays null and the call is kept.
bool lowerConvert(llvm::CallInst& call, const clcc_builtin_name& name) {
  ConversionInfo info = conversion_info(call, name);
  bool sourceFloat = scalarOf(info.sourceType)->isFloatingPointTy();
  bool destFloat = scalarOf(info.destType)->isFloatingPointTy();
  bool sourceInteger = scalarOf(info.sourceType)->isIntegerTy();
  bool destInteger = scalarOf(info.destType)->isIntegerTy();
  BuiltinBuilder builder(call);
  llvm::Value* result = nullptr;
  if (sourceInteger && destFloat) {
    result = integer_to_float(builder, info);
  } else if (sourceInteger && destInteger) {
    result = integer_to_integer(builder, call, info);
  } else if (sourceFloat && destFloat) {
    result = narrowFloatConversion(builder, info);
  }
  if (!result) return false;
  replaceCall(call, result);
  return true;
}

}  // namespace quor
