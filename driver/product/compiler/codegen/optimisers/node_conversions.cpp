// Removes conversions that undo each other, or that one conversion can do.

#include "compiler/codegen/optimisers/conversions.h"
#include "compiler/codegen/optimisers/node_rewrites.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using Id = VestrelIntrinsic;
using gpu::Rounding;

constexpr unsigned kHalfBits = 16;

// Rounds to nearest even.
float toSingleFloat(APFloat value) {
  bool losesInfo;
  value.convert(APFloat::IEEEsingle(), APFloat::rmNearestTiesToEven, &losesInfo);
  return value.convertToFloat();
}

// For a vector this is the width of one lane, so the width checks below serve vectors and scalars
// alike.
unsigned bitsOf(const Value* value) { return value->getType()->getScalarSizeInBits(); }
// Works for casts and for conversion intrinsics, as the first argument of a call is its operand 0.
Value* sourceOf(const Value* conversion) { return cast<Instruction>(conversion)->getOperand(0); }

Value* createFromInteger(IRBuilder<>& builder, Value* integer, Type* type, bool isSigned) {
  return isSigned ? builder.CreateSIToFP(integer, type) : builder.CreateUIToFP(integer, type);
}

// sext(ToSigned(half) to i16)   =>   ToSigned(half) to i32
Value* widenThroughExtension(IRBuilder<>& builder, CastInst& extension) {
  Value* narrow = extension.getOperand(0);
  std::optional<Conversion> conversion = getConversion(narrow);
  // The signs must agree: a signed conversion giving -1 followed by a zero extension yields 65535,
  // which the wide conversion would not. The forms can still differ for a half such as 40000.0,
  // which does not fit 16 signed bits but fits 32, and rewriteConversion comes here only when
  // isRelaxed is set.
  if (!conversion || !conversion->isToInteger() || conversion->isSigned() != isa<SExtInst>(extension) ||
      bitsOf(sourceOf(narrow)) != kHalfBits || bitsOf(narrow) != kHalfBits || bitsOf(&extension) != kRegisterBits) {
    return nullptr;
  }
  return createLike(builder, *cast<Instruction>(narrow), extension.getType(), sourceOf(narrow));
}

// Whether rounding gives back every integer of `bits` bits after `offset` was added to it.
bool isRoundedAway(APFloat offset, unsigned bits, Conversion conversion) {
  // The largest integer leaves the fewest digits to the offset, so the sum is rounded furthest there.
  APFloat largest = scalbn(APFloat(offset.getSemantics(), 1), bits, APFloat::rmNearestTiesToEven);
  // `effective` is what remains of the offset once the sum has been rounded at 2^bits. For 23 bits
  // and 0.75 in single precision, the sum 8388608.75 becomes 8388609, so `effective` is 1 and the
  // offset is not rounded away.
  float effective = toSingleFloat((largest + abs(offset)) - largest), given = toSingleFloat(offset);
  // Exactly 0.5 is excluded because ties go to even: 3 + 0.5 would become 4.
  if (conversion.rounding == Rounding::NearestEven) return std::max(effective, std::abs(given)) < 0.5f;
  // Truncation moves negative sums up: -3 + 0.25 is -2.75 and would give -2.
  if (conversion.rounding == Rounding::TowardZero && conversion.isSigned()) return false;
  // Rounding up tolerates offsets in (-1, 0], the remaining modes offsets in [0, 1). Unsigned
  // truncation belongs to the latter, as its integers are not negative.
  return effective < 1 && (conversion.rounding == Rounding::Up ? given <= 0 && given > -1 : given >= 0 && given < 1);
}

// ToSignedDown(float(x) + 0.25)   =>   x
Value* convertOffsetInteger(IRBuilder<>& builder, Instruction& result, Conversion conversion) {
  Value *real, *integer;
  const APFloat* offset;
  if (!match(result.getOperand(0), m_FAdd(m_Value(real), m_APFloat(offset)))) return nullptr;
  bool isSigned = match(real, m_SIToFP(m_Value(integer)));
  if (!isSigned && !match(real, m_UIToFP(m_Value(integer)))) return nullptr;
  // An unsigned integer needs a spare bit in a signed result, since 65535 does not fit 16 signed
  // bits. A signed integer never fits an unsigned result, as it may be negative.
  bool fits = isSigned == conversion.isSigned() ? bitsOf(integer) <= bitsOf(&result)
                                                : !isSigned && bitsOf(integer) < bitsOf(&result);
  // The integer needs fewer bits than the significand, or the conversion to floating point could
  // already change it. Single precision has 24 bits, so a 16-bit integer passes and a 32-bit one
  // does not.
  if (!fits || bitsOf(integer) >= APFloat::semanticsPrecision(offset->getSemantics()) ||
      !isRoundedAway(*offset, bitsOf(integer), conversion)) {
    return nullptr;
  }
  return builder.CreateIntCast(integer, result.getType(), isSigned);
}

Value* rewriteToInteger(NodeRewriter& rewriter, Instruction& result, Conversion conversion) {
  if (Value* integer = convertOffsetInteger(rewriter.builder, result, conversion)) return integer;
  Value* wide;
  // Converting the wide value directly skips the rounding to half, which can change the result:
  // 2049.0 becomes 2048 as a half. Hence the need for isRelaxed.
  if (!rewriter.isRelaxed || !match(result.getOperand(0), m_FPTrunc(m_Value(wide))) || bitsOf(wide) != kRegisterBits ||
      bitsOf(&result) != kRegisterBits) {
    return nullptr;
  }
  return createLike(rewriter.builder, result, result.getType(), wide);
}

// An integer of 16 bits fits a float, so neither the extension nor the rounding matters.
Value* rewriteFromInteger(IRBuilder<>& builder, Instruction& result, Conversion conversion) {
  Value* narrow;
  if (!isa<CallInst>(result) || !match(result.getOperand(0), m_ZExtOrSExt(m_Value(narrow))) ||
      bitsOf(narrow) != kHalfBits || bitsOf(&result) != kRegisterBits) {
    return nullptr;
  }
  bool isSigned = match(result.getOperand(0), m_SExt(m_Value()));
  // A sign extension before an unsigned conversion has to stay, since it turns -1 into 4294967295
  // rather than -1. A zero extension before a signed conversion is fine, because values up to
  // 65535 stay positive in the wide register.
  return isSigned && !conversion.isSigned() ? nullptr : createFromInteger(builder, narrow, result.getType(), isSigned);
}

Value* rewriteNarrowing(NodeRewriter& rewriter, Instruction& narrowing) {
  Type* type = narrowing.getType();
  auto getUnextended = [&](Value* value) {
    Value* narrow;
    return match(value, m_FPExt(m_Value(narrow))) && narrow->getType() == type ? narrow : nullptr;
  };
  auto* phi = dyn_cast<PHINode>(narrowing.getOperand(0));
  // Moves the narrowing from the phi to its incoming edges. On the frequent ones it cancels
  // against an extension; the others get a narrowing of their own.
  if (phi && type->isHalfTy() && holdsOnFrequentEdges(*phi, rewriter.loops, [&](BasicBlock* from) {
        return getUnextended(phi->getIncomingValueForBlock(from));
      })) {
    return rebuildPhi(*phi, type, [&](IRBuilder<>& builder, BasicBlock* from) {
      Value* incoming = phi->getIncomingValueForBlock(from);
      return getUnextended(incoming) ? getUnextended(incoming) : createLike(builder, narrowing, type, incoming);
    });
  }
  if (Value* narrow = getUnextended(narrowing.getOperand(0))) return narrow;
  // A plain fptrunc ends in null here, so it is not replaced by a copy of itself.
  return asIntrinsicCall(&narrowing, Id::NarrowNearest) ? rewriter.builder.CreateFPTrunc(narrowing.getOperand(0), type)
                                                        : nullptr;
}

// fpext(fptrunc(x))   =>   x, also for one lane of it
Value* skipNarrowing(IRBuilder<>& builder, Instruction& extension) {
  Value* narrow = extension.getOperand(0);
  std::optional<uint64_t> lane;
  // emplace() fills `lane` even when the match fails, which is why the other branch has to reset
  // it. An index beyond the vector is not followed either.
  if (Value * vector; match(narrow, m_ExtractElt(m_Value(vector), m_ConstantInt(lane.emplace()))) &&
                      *lane < getLaneCount(vector->getType())) {
    narrow = vector;
  } else {
    lane.reset();
  }
  std::optional<Conversion> conversion = getConversion(narrow);
  if (!conversion) return nullptr;
  Value* source = sourceOf(narrow);
  // The lane is extracted only once the checks have passed, so a refused rewrite leaves no stray
  // instruction behind.
  auto pick = [&] { return lane ? extractVectorLane(builder, source, *lane) : source; };
  if (conversion->kind == Conversion::Kind::Narrow) return bitsOf(source) == bitsOf(&extension) ? pick() : nullptr;
  // The operand of an fpext is floating point, so what is left here converts from an integer.
  // Going straight to the wider type also keeps integers a half cannot hold, such as 2049.
  if (!isa<CallInst>(narrow) || bitsOf(source) != kHalfBits || bitsOf(&extension) != kRegisterBits) return nullptr;
  return createFromInteger(builder, pick(), extension.getType(), conversion->isSigned());
}

// Looks through extractions and shuffles to the final users. A value without users passes as well,
// so widenTileLoad tests for that itself.
bool isOnlyWidened(const Value& value) {
  return all_of(value.users(), [](const User* user) {
    return isa<ExtractElementInst, ShuffleVectorInst>(user) ? isOnlyWidened(*user)
                                                            : isa<FPExtInst>(user) && bitsOf(user) == kRegisterBits;
  });
}

// The tile buffer converts to floats as well as to halves.
Value* widenTileLoad(IRBuilder<>& builder, CallInst& load) {
  using gpu::TileConversion;
  auto* format = dyn_cast<ConstantInt>(load.getArgOperand(2));
  if (!format || !load.getType()->getScalarType()->isHalfTy() || load.use_empty() || !isOnlyWidened(load))
    return nullptr;
  // Changes the register format alone and keeps the other fields of the constant, which is why the
  // format has to be known.
  TileConversion wide =
      TileConversion::from_bits(format->getZExtValue()).set(TileConversion::kRegisterFormat, gpu::RegisterFormat::F32);
  Value* floats = createLike(builder, load, load.getType()->getWithNewType(builder.getFloatTy()),
                             {load.getArgOperand(0), load.getArgOperand(1), builder.getInt32(wide.bits)});
  // Without its alias metadata the new load would seem to depend on accesses that the old one was
  // known not to touch.
  copyAliasMetadata(*cast<Instruction>(floats), load);
  // Returning halves keeps the type the users expect; skipNarrowing then cancels this truncation
  // against their extensions.
  return builder.CreateFPTrunc(floats, load.getType());
}

}  // namespace

Value* rewriteConversion(NodeRewriter& rewriter, Instruction& instruction) {
  if (std::optional<Conversion> conversion = getConversion(&instruction, rewriter.intrinsic)) {
    if (conversion->isToInteger()) return rewriteToInteger(rewriter, instruction, *conversion);
    return conversion->isFromInteger() ? rewriteFromInteger(rewriter.builder, instruction, *conversion)
                                       : rewriteNarrowing(rewriter, instruction);
  }
  // The rewrites below may skip a rounding or a range limit and so change results, whereas those
  // above check isRelaxed themselves where they need it.
  if (!rewriter.isRelaxed) return nullptr;
  if (isa<ZExtInst, SExtInst>(instruction)) return widenThroughExtension(rewriter.builder, cast<CastInst>(instruction));
  if (isa<FPExtInst>(instruction)) return skipNarrowing(rewriter.builder, instruction);
  if (rewriter.intrinsic != Id::LoadTile && rewriter.intrinsic != Id::LoadTileUnwritten) return nullptr;
  return widenTileLoad(rewriter.builder, cast<CallInst>(instruction));
}

}  // namespace quor
