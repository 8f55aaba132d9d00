// Builds and inspects the intrinsics that carry a packed operation word: texture lookups and varying loads.

#pragma once

#include <optional>

#include "compiler/program/intrinsics.h"
#include "gpu/descriptors/shader_words.h"

namespace quor {

// The operands of Texture and TextureImplicitLod.
namespace TextureOperand {
enum : unsigned { S, T, Word, Sampler, Texture, FirstExtra };
}

// The control operand of LaneShuffle.
struct LaneShuffleWord : BitWord<LaneShuffleWord> {
  enum class Access : uint8_t { Direct, Xor, Accumulate, Shift };
  static constexpr BitField<Access> kAccess{0, 3};
  static constexpr BitField<uint8_t> kCluster{3, 3};  // Of 2 << kCluster lanes.
  static constexpr BitField<uint8_t> kIdentity{
      6, 4};  // What an inactive lane gives: a position in gpu::isa::kInactiveValues.
};

class QuorIntrinsicBuilder : public llvm::IRBuilder<> {
 public:
  using IRBuilder::IRBuilder;

  llvm::CallInst* createCall(VestrelIntrinsic id, llvm::ArrayRef<llvm::Value*> operands = {},
                             llvm::Type* resultType = nullptr, const llvm::Twine& name = "") {
    return createIntrinsic(*this, id, operands, resultType, name);
  }

  // `operands` are all but the word: s, t, sampler, texture and what the word asks for. No fast-math flags are set.
  llvm::CallInst* createTextureCall(llvm::Type* resultType, gpu::TextureWord word,
                                    llvm::ArrayRef<llvm::Value*> operands, const llvm::Twine& name = "");
  // A lookup at the coordinates that varying `varying` holds.
  llvm::CallInst* createTextureCombineCall(llvm::Type* resultType, uint32_t varying, uint32_t texture,
                                           gpu::TextureWord word);

  // Varying loads, one builder for each of the load intrinsics. `word` is operand 0 whole; `sample` is the
  // SampleWord that places the centroid or the sample, `index` the varying's index. Floating-point loads take the
  // builder's fast-math flags.
  //
  // LoadVaryingAt: interpolated in a mode other than Center.
  llvm::CallInst* createLoad1519Call(llvm::Type* resultType, gpu::InterpolationWord word, llvm::Value* sample,
                                     llvm::Value* index, const llvm::Twine& name = "");
  // LoadVarying: interpolated at the pixel's centre; the mode of `word` is Center.
  llvm::CallInst* createLoad1522Call(llvm::Type* resultType, gpu::InterpolationWord word, llvm::Value* index,
                                     const llvm::Twine& name = "");
  // LoadSpecialVaryingAt: the special varying of `word` in a mode other than Center.
  llvm::CallInst* createLoad1526Call(llvm::Type* resultType, gpu::InterpolationWord word, llvm::Value* sample,
                                     const llvm::Twine& name = "");
  // LoadSpecialVarying: the special varying of `word` at the pixel's centre.
  llvm::CallInst* createLoad1527Call(llvm::Type* resultType, gpu::InterpolationWord word, const llvm::Twine& name = "");
  // LoadVaryingFlat and LoadVaryingFlatUnsigned: the value of the provoking vertex, float or signed respectively
  // unsigned. No mode applies, so the word is taken as it stands.
  llvm::CallInst* createLoad1524Call(llvm::Type* resultType, uint32_t word, llvm::Value* index,
                                     const llvm::Twine& name = "");
  llvm::CallInst* createLoad1528Call(llvm::Type* resultType, uint32_t word, llvm::Value* index,
                                     const llvm::Twine& name = "");
};

inline constexpr VestrelIntrinsic kTextureIntrinsics[] = {VestrelIntrinsic::Texture,
                                                          VestrelIntrinsic::TextureImplicitLod};
inline constexpr VestrelIntrinsic kInterpolatingLoads[] = {VestrelIntrinsic::LoadVarying,
                                                           VestrelIntrinsic::LoadVaryingAt};

inline gpu::TextureWord getTextureWord(const llvm::CallInst& lookup) {
  return gpu::TextureWord::from_bits(getConstantOperand(lookup, TextureOperand::Word));
}
inline gpu::InterpolationWord getInterpolationWord(const llvm::CallInst& load) {
  return gpu::InterpolationWord::from_bits(getConstantOperand(load, 0));
}

// The fields of a constant tile address, the place operand of the tile loads and stores. Constants of any width are
// read by their low 64 bits.
gpu::TileAddress getTileAddress(const llvm::ConstantInt& place);
// The sample.
inline uint8_t constByte0(const llvm::ConstantInt& place) {
  return getTileAddress(place).get(gpu::TileAddress::kSample);
}
// The render target; the special targets begin at 128.
inline uint8_t constByte1(const llvm::ConstantInt& place) {
  return getTileAddress(place).get(gpu::TileAddress::kTarget);
}
// Whether the place is in the thread's own pixel.
inline bool constTopByteIsFF(const llvm::ConstantInt& place) {
  return getTileAddress(place).get(gpu::TileAddress::kY) == gpu::TileAddress::kOwnPixel;
}
// Sample and target together, which name a place of the own pixel.
inline uint16_t constLow16(const llvm::ConstantInt& place) { return static_cast<uint16_t>(getTileAddress(place).bits); }

// Whether the lookup takes derivatives across its quad.
bool needsImplicitLod(gpu::TextureWord word);

// A filtered lookup of floats at level 0 or the computed level, without offsets, comparison or layer.
bool isPlainLookup(gpu::TextureWord word);
// A plain 2D lookup with no further operands.
bool isSimpleTextureLodCall(const llvm::CallInst& lookup);
// Whether two simple lookups can go out as one message.
bool canCombineTextureCalls(const llvm::CallInst& first, const llvm::CallInst& second);
// The sampler and texture operands of both must be constants of at most 3.
gpu::DualTextureWord makeTextureCombineWord(const llvm::CallInst& first, const llvm::CallInst& second);

// Whether the sampler and texture indices are constants, or offsets from a symbol's index, within the limits. With
// `sameConstant`, two constants must also be equal.
bool argsWithinLimits(const llvm::CallInst& lookup, uint32_t samplerLimit, uint32_t textureLimit, bool sameConstant);
// A simple lookup whose indices can fit the short form of the texture instruction.
bool isCombinableTexelAccess(const llvm::CallInst& lookup);

// A lookup whose coordinates are the only users of a varying load.
struct CombinableFetch {
  llvm::CallInst* lookup;
  llvm::CallInst* varying;
  llvm::CallInst* varyingIndex;  // The AttributeIndexOf call; null when the index is a constant.
};
// Bit m of `modes` admits a load of interpolation mode m.
std::optional<CombinableFetch> matchCombinableFetch(llvm::CallInst& lookup, uint32_t modes);

}  // namespace quor
