// Builds texture lookups and varying loads with their operation words, and reads back what the words and the index
// operands say, for the passes that shorten or combine those instructions.

#include "compiler/program/intrinsic_builder.h"

#include <llvm/IR/PatternMatch.h>

#include "compiler/program/payload.h"
#include "cutils/assert.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using gpu::InterpolationMode;
using gpu::LodMode;
using gpu::TextureOperation;
using gpu::TextureWord;

// Both limits are inclusive, since argsWithinLimits refuses an index only when it is greater: 7
// passes here and 8 does not.
constexpr uint32_t kShortFormIndexLimit = 7;
constexpr uint32_t kFusedIndexLimit = 3;

// A constant index, or the offset from the index of a separate or combined resource.
std::optional<uint32_t> getIndexOrOffset(const Value* index, VestrelIntrinsic separate) {
  // For a symbolic index the result is just the constant added to it, 0 if there is none, so a
  // limit checked against it bounds the offset and not the final index.
  if (auto* constant = dyn_cast<ConstantInt>(index)) return constant->getZExtValue();
  if (auto match = matchIntrinsicOffset(index, {separate, VestrelIntrinsic::CombinedIndexOf})) return match.offset;
  return std::nullopt;
}

}  // namespace

// A plain sample with LodMode::Zero gives false, as does any operation other than these two,
// whatever its mode. Both the separate and the combined texture calls choose their intrinsic by
// this.
bool needsImplicitLod(TextureWord word) {
  TextureOperation operation = word.get(TextureWord::kOperation);
  LodMode mode = word.get(TextureWord::kLodMode);
  return operation == TextureOperation::GradientsComputed ||
         (operation == TextureOperation::Sample && (mode == LodMode::Bias || mode == LodMode::Computed));
}

// `operands` come without the operation word, which is put in at its own position here. The
// builder's fast-math flags are cleared for the call, which would otherwise take them on when its
// result is floating-point, and the guard restores them on return.
CallInst* QuorIntrinsicBuilder::createTextureCall(Type* resultType, TextureWord word, ArrayRef<Value*> operands,
                                                  const Twine& name) {
  FastMathFlagGuard guard(*this);
  clearFastMathFlags();
  SmallVector<Value*, 12> all(operands.begin(), operands.end());
  // Operands from this position on move up by one, so the caller must pass at least as many as
  // stand before the word.
  all.insert(all.begin() + TextureOperand::Word, getInt64(word.bits));
  return createCall(needsImplicitLod(word) ? VestrelIntrinsic::TextureImplicitLod : VestrelIntrinsic::Texture, all,
                    resultType, name);
}

// The call takes the varying and the texture as constant numbers and has no coordinate operands.
CallInst* QuorIntrinsicBuilder::createTextureCombineCall(Type* resultType, uint32_t varying, uint32_t texture,
                                                         TextureWord word) {
  return createCall(
      needsImplicitLod(word) ? VestrelIntrinsic::VaryingTextureImplicitLod : VestrelIntrinsic::VaryingTexture,
      {getInt32(varying), getInt32(texture), getInt64(word.bits)}, resultType);
}

// For every mode but Center, which has no sample operand and goes through createLoad1522Call. The
// sample stands at operand 1 and the index last, where matchCombinableFetch looks for them.
CallInst* QuorIntrinsicBuilder::createLoad1519Call(Type* resultType, gpu::InterpolationWord word, Value* sample,
                                                   Value* index, const Twine& name) {
  QUOR_ASSERT(word.get(gpu::InterpolationWord::kMode) != InterpolationMode::Center);
  return createCall(VestrelIntrinsic::LoadVaryingAt, {getInt32(word.bits), sample, index}, resultType, name);
}

CallInst* QuorIntrinsicBuilder::createLoad1522Call(Type* resultType, gpu::InterpolationWord word, Value* index,
                                                   const Twine& name) {
  QUOR_ASSERT(word.get(gpu::InterpolationWord::kMode) == InterpolationMode::Center);
  return createCall(VestrelIntrinsic::LoadVarying, {getInt32(word.bits), index}, resultType, name);
}

CallInst* QuorIntrinsicBuilder::createLoad1526Call(Type* resultType, gpu::InterpolationWord word, Value* sample,
                                                   const Twine& name) {
  QUOR_ASSERT(word.get(gpu::InterpolationWord::kMode) != InterpolationMode::Center);
  return createCall(VestrelIntrinsic::LoadSpecialVaryingAt, {getInt32(word.bits), sample}, resultType, name);
}

CallInst* QuorIntrinsicBuilder::createLoad1527Call(Type* resultType, gpu::InterpolationWord word, const Twine& name) {
  QUOR_ASSERT(word.get(gpu::InterpolationWord::kMode) == InterpolationMode::Center);
  return createCall(VestrelIntrinsic::LoadSpecialVarying, getInt32(word.bits), resultType, name);
}

CallInst* QuorIntrinsicBuilder::createLoad1524Call(Type* resultType, uint32_t word, Value* index, const Twine& name) {
  return createCall(VestrelIntrinsic::LoadVaryingFlat, {getInt32(word), index}, resultType, name);
}

CallInst* QuorIntrinsicBuilder::createLoad1528Call(Type* resultType, uint32_t word, Value* index, const Twine& name) {
  return createCall(VestrelIntrinsic::LoadVaryingFlatUnsigned, {getInt32(word), index}, resultType, name);
}

// Takes the low 64 bits of the constant. The minimum keeps the extraction within the value's
// width: an i32 gives its 32 bits zero-extended, an i128 loses its upper half.
gpu::TileAddress getTileAddress(const ConstantInt& place) {
  constexpr unsigned kReadBits = 64;
  const APInt& value = place.getValue();
  return gpu::TileAddress::from_bits(value.extractBitsAsZExtValue(std::min(value.getBitWidth(), kReadBits), 0));
}

// The number of dimensions is not looked at; isSimpleTextureLodCall adds that condition.
bool isPlainLookup(TextureWord word) {
  LodMode mode = word.get(TextureWord::kLodMode);
  gpu::TextureResultFormat format = word.get(TextureWord::kResultFormat);
  return word.get(TextureWord::kOperation) == TextureOperation::Sample &&
         (mode == LodMode::Zero || mode == LodMode::Computed) &&
         (format == gpu::TextureResultFormat::F16 || format == gpu::TextureResultFormat::F32) &&
         !word.get(TextureWord::kHasOffsets) && !word.get(TextureWord::kCompare) && !word.get(TextureWord::kArray);
}

bool isSimpleTextureLodCall(const CallInst& lookup) {
  TextureWord word = getTextureWord(lookup);
  return lookup.arg_size() <= TextureOperand::FirstExtra && isPlainLookup(word) &&
         word.get(TextureWord::kDimensions) == 2;
}

// The exclusive or leaves a bit set where the two words differ, and the mask keeps the fields that
// both lookups must share. Words that differ elsewhere, as in the result format, still pass.
bool canCombineTextureCalls(const CallInst& first, const CallInst& second) {
  constexpr uint64_t kShared =
      TextureWord::kLodMode.mask() | TextureWord::kSamplerTable.mask() | TextureWord::kTextureTable.mask();
  TextureWord word = getTextureWord(first);
  if ((word.bits ^ getTextureWord(second).bits) & kShared) return false;
  // The dual message has no level-of-detail field: it computes the level in a fragment shader, and takes 0 elsewhere.
  bool isFragment = getStageIndex(*first.getModule()) == Stage::Fragment;
  // Testing the first word is enough, as the modes are known to be equal by now.
  if (word.get(TextureWord::kLodMode) == (isFragment ? LodMode::Zero : LodMode::Computed)) return false;
  // Coordinates are compared as IR values, so equal ones that were computed twice do not match.
  return first.getArgOperand(TextureOperand::S) == second.getArgOperand(TextureOperand::S) &&
         first.getArgOperand(TextureOperand::T) == second.getArgOperand(TextureOperand::T);
}

// Sampler and texture must be integer constants in both lookups: getConstantOperand casts without
// a check, and argsWithinLimits also lets symbolic indices through. The width comes from the
// element type, so <4 x float> counts as 32-bit and <4 x half> does not.
gpu::DualTextureWord makeTextureCombineWord(const CallInst& first, const CallInst& second) {
  using Word = gpu::DualTextureWord;
  constexpr uint8_t kAllChannels = 0xF;
  return Word()
      .set(Word::kDual, true)
      .set(Word::kFirstSampler, getConstantOperand(first, TextureOperand::Sampler))
      .set(Word::kFirstTexture, getConstantOperand(first, TextureOperand::Texture))
      .set(Word::kFirstIs32Bit, first.getType()->getScalarSizeInBits() == 32)
      .set(Word::kFirstChannels, kAllChannels)
      .set(Word::kSecondSampler, getConstantOperand(second, TextureOperand::Sampler))
      .set(Word::kSecondTexture, getConstantOperand(second, TextureOperand::Texture))
      .set(Word::kSecondIs32Bit, second.getType()->getScalarSizeInBits() == 32)
      .set(Word::kSecondChannels, kAllChannels);
}

bool argsWithinLimits(const CallInst& lookup, uint32_t samplerLimit, uint32_t textureLimit, bool sameConstant) {
  const Value* sampler = lookup.getArgOperand(TextureOperand::Sampler);
  const Value* texture = lookup.getArgOperand(TextureOperand::Texture);
  std::optional<uint32_t> samplerIndex = getIndexOrOffset(sampler, VestrelIntrinsic::SamplerIndexOf);
  std::optional<uint32_t> textureIndex = getIndexOrOffset(texture, VestrelIntrinsic::TextureIndexOf);
  if (!samplerIndex || *samplerIndex > samplerLimit || !textureIndex || *textureIndex > textureLimit) return false;
  // Constants of one type and value are a single object in LLVM, so comparing pointers compares
  // indices. With `sameConstant`, sampler 2 and texture 2 pass, 2 and 1 do not; a pair with a
  // symbolic index is not compared.
  return !sameConstant || !isa<ConstantInt>(sampler) || !isa<ConstantInt>(texture) || sampler == texture;
}

bool isCombinableTexelAccess(const CallInst& lookup) {
  return isSimpleTextureLodCall(lookup) && argsWithinLimits(lookup, kShortFormIndexLimit, kShortFormIndexLimit, false);
}

// Bit n of `modes` admits the interpolation word whose bits equal n: with modes 0b0100, word 2 is
// accepted and word 1 is not.
std::optional<CombinableFetch> matchCombinableFetch(CallInst& lookup, uint32_t modes) {
  Value* coordinates;
  // The match of S must come first, because it binds `coordinates`, which the match of T then
  // requires as its own source.
  if (!argsWithinLimits(lookup, kFusedIndexLimit, kFusedIndexLimit, true) ||
      !match(lookup.getArgOperand(TextureOperand::S), m_OneUse(m_ExtractElt(m_Value(coordinates), m_Zero()))) ||
      !match(lookup.getArgOperand(TextureOperand::T), m_OneUse(m_ExtractElt(m_Specific(coordinates), m_One())))) {
    return std::nullopt;
  }
  CallInst* varying = asIntrinsicCall(coordinates, kInterpolatingLoads);
  // The two uses are the extracts matched above, so nothing but this lookup reads the load.
  if (!varying || !varying->hasNUses(2)) return std::nullopt;

  // The fused message has no field for the other bits of the word.
  gpu::InterpolationWord word = getInterpolationWord(*varying);
  // Testing for 32 first keeps the shift below the width of `modes`.
  if (word.bits >= 32 || !(modes >> word.bits & 1)) return std::nullopt;
  if (word.get(gpu::InterpolationWord::kMode) == InterpolationMode::Sample &&
      !asIntrinsicCall(varying->getArgOperand(1), VestrelIntrinsic::SampleWord)) {
    return std::nullopt;
  }

  // The index is the last operand with or without a sample before it.
  Value* index = varying->getArgOperand(varying->arg_size() - 1);
  // A null symbol tells the caller that the index is a constant, whose size is not checked here.
  if (isa<ConstantInt>(index)) return CombinableFetch{&lookup, varying, nullptr};
  IntrinsicOffset symbolIndex = matchIntrinsicOffset(index, VestrelIntrinsic::AttributeIndexOf);
  // The symbol plus 7 is accepted, plus 8 is not.
  if (!symbolIndex || symbolIndex.offset > kShortFormIndexLimit) return std::nullopt;
  return CombinableFetch{&lookup, varying, symbolIndex.call};
}

}  // namespace quor
