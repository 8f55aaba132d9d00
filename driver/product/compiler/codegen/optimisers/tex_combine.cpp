// Merges messages, now that the indices are known: two lookups at the same coordinates become one dual lookup, and a
// lookup at the coordinates of a varying takes over their interpolation.

#include "compiler/codegen/passes/tex_combine_analysis.h"

using namespace llvm;

namespace quor {
namespace {

using gpu::TextureWord;
using Id = VestrelIntrinsic;

constexpr uint64_t kMaxTextureIndex = 3;
constexpr uint64_t kMaxVaryingIndex = 7;

// Unsigned and inclusive: with a limit of 3, the constants 0 to 3 pass, while 4 or an index known
// only at run time fails.
bool isAtMost(const Value* value, uint64_t limit) {
  return isa<ConstantInt>(value) && cast<ConstantInt>(value)->getValue().ule(limit);
}

bool hasSmallIndices(const CallInst* lookup) {
  return isAtMost(lookup->getArgOperand(TextureOperand::Sampler), kMaxTextureIndex) &&
         isAtMost(lookup->getArgOperand(TextureOperand::Texture), kMaxTextureIndex);
}

// `second` supplies the coordinates, both table fields and the choice of intrinsic for the two, so
// the caller must pair lookups that agree on these. Helpers are skipped only if both words allow
// it, since one call now serves both.
void combinePair(CallInst& first, CallInst& second) {
  TextureWord model = getTextureWord(second);
  TextureWord word = TextureWord()
                         .set(TextureWord::kSamplerTable, model.get(TextureWord::kSamplerTable))
                         .set(TextureWord::kTextureTable, model.get(TextureWord::kTextureTable))
                         .set(TextureWord::kSkipHelpers, model.get(TextureWord::kSkipHelpers) &&
                                                             getTextureWord(first).get(TextureWord::kSkipHelpers));
  Id id = getVestrelIntrinsic(&second) == Id::TextureImplicitLod ? Id::DualTextureImplicitLod : Id::DualTexture;
  // The call goes before the earlier lookup, so that its results precede the uses of both.
  // comesBefore needs the two in one block.
  IRBuilder<> builder(first.comesBefore(&second) ? &first : &second);
  Value* both =
      builder.CreateCall(declareIntrinsic(*first.getModule(), id, {first.getType(), second.getType()}),
                         {second.getArgOperand(TextureOperand::S), second.getArgOperand(TextureOperand::T),
                          builder.getInt32(makeTextureCombineWord(first, second).bits), builder.getInt64(word.bits)});
  // Both extracts are built before either lookup is erased, because the builder inserts at one of
  // the two.
  std::array results = {builder.CreateExtractValue(both, 0), builder.CreateExtractValue(both, 1)};
  replaceAndErase(first, results[0]);
  replaceAndErase(second, results[1]);
}

void fuseWithVarying(CallInst& lookup, const CallInst& varying) {
  Value* index = varying.getArgOperand(varying.arg_size() - 1);
  // The fused call is given one index for sampler and texture, so they must be equal. Equal
  // constants of one type are one object in LLVM, so comparing pointers is enough.
  if (!isAtMost(index, kMaxVaryingIndex) || !hasSmallIndices(&lookup) ||
      lookup.getArgOperand(TextureOperand::Sampler) != lookup.getArgOperand(TextureOperand::Texture)) {
    return;
  }
  // The fused message interpolates with perspective, at the centre of the pixel.
  if (getInterpolationWord(varying).bits != gpu::InterpolationWord().bits) return;
  QuorIntrinsicBuilder builder(&lookup);
  replaceAndErase(lookup, builder.createTextureCombineCall(lookup.getType(), cast<ConstantInt>(index)->getZExtValue(),
                                                           getConstantOperand(lookup, TextureOperand::Texture),
                                                           getTextureWord(lookup)));
}

struct TexCombine : QuorPass<TexCombine, ModulePass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<TexCombineAnalysis>();
    usage.setPreservesCFG();
  }

  bool runOnModule(Module&) override {
    const auto& analysis = getAnalysis<TexCombineAnalysis>();
    for (TexCombineAnalysis::Group group : analysis.groups) {
      // Filtering before pairing closes the gaps: of five lookups with the third unfit, the other
      // four still form two pairs. Of three, the last stays single.
      erase_if(group, std::not_fn(hasSmallIndices));
      for (size_t i = 0; i + 1 < group.size(); i += 2) combinePair(*group[i + 1], *group[i]);
    }
    // This relies on `fusions` naming no lookup that was paired above, as those calls are erased
    // by now.
    for (const CombinableFetch& fetch : analysis.fusions) fuseWithVarying(*fetch.lookup, *fetch.varying);
    return true;
  }
};

}  // namespace

Pass* createQuorTexCombinePass() { return new TexCombine; }

}  // namespace quor
