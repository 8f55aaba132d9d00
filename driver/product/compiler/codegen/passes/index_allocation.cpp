// Gives every attribute, varying, texture and sampler that the code uses its index, notes it as the symbol's address,
// and replaces the calls that ask for it:
//
//   AttributeIndexOf(!colour) + 1   =>   3
//
// The smallest indices go to the lookups that have a shorter form with them.

#include <llvm/Analysis/ConstantFolding.h>

#include "compiler/codegen/passes/index_group.h"
#include "compiler/codegen/passes/tex_combine_analysis.h"

using namespace llvm;

namespace quor {
namespace {

using Id = VestrelIntrinsic;

constexpr Id kIndexIntrinsics[] = {Id::AttributeIndexOf, Id::TextureIndexOf, Id::SamplerIndexOf, Id::CombinedIndexOf};
constexpr Id kSamplerIndices[] = {Id::SamplerIndexOf, Id::CombinedIndexOf};

constexpr uint32_t kPositionIndex = 1;
constexpr uint32_t kShortFormIndexLimit = 7;
constexpr uint32_t kTextureSizeBytes = 16;
constexpr uint32_t kTextureSizesSemantics = 4;
constexpr uint32_t kTextureSizesFixedAddress = 3 * kUniformBufferSpan;

// The array starts with one element of 16 bytes, since the combined indices are not known yet;
// sizeTextureSizes later rewrites its type and size.
void createTextureSizes(Module& module) {
  LinearMemoryPool& pool = getMetadataPool(module);
  cmpbe_chunk_TYPE type = makeArrayType(pool, makeWordVectorType(pool, cmpbe_chunk_TPGE_scalar_type::Float, 4), 1);
  QuorSymbolBuilder::begin(module)
      .setName(getTextureSizesName(getStageIndex(module)))
      .setAddressSpace(AddressSpace::Uniform)
      .setAddress(getModuleData(module).gfx_hal ? kTextureSizesFixedAddress : kNoSymbolAddress)
      .setDataSize(kTextureSizeBytes)
      .setDataAlignment(kTextureSizeBytes)
      .setSemantics(kTextureSizesSemantics)
      .setBlock(&type);
}

// Replaces `instruction` by `value`, and folds what becomes constant through that.
void replaceAndFold(Instruction& instruction, Constant* value) {
  // A fold further down can erase a user that is still to come, and a user that reads the value
  // twice is listed twice. The weak handles turn null when their user is erased, so such an entry
  // is skipped. For an index of 2 in `index + 1`, the call becomes 2 and the addition then folds
  // to 3.
  SmallVector<WeakVH, 8> users(instruction.users());
  const DataLayout& layout = instruction.getModule()->getDataLayout();
  replaceAndErase(instruction, value);
  for (Value* user : users) {
    auto* next = cast_or_null<Instruction>(user);
    if (Constant* folded = next ? ConstantFoldInstruction(next, layout) : nullptr) replaceAndFold(*next, folded);
  }
}

bool isBlendedDirectly(const Value& lookup) {
  auto isBlend = [](const User* user) {
    return asIntrinsicCall(user, kBlends) || asIntrinsicCall(user, Id::StoreBlended);
  };
  return any_of(lookup.users(), [&](const User* user) {
    return isBlend(user) || (isa<ShuffleVectorInst>(user) && any_of(user->users(), isBlend));
  });
}

class IndexAllocator {
 public:
  IndexAllocator(Module& module, const TexCombineAnalysis& lookups)
      : module_(module), lookups_(lookups), calls_(collectIntrinsicCalls(module, kIndexIntrinsics)) {}

  void run() {
    // Every call gets its candidate before anything else, because getCandidate dereferences what
    // find returns and would meet null otherwise.
    for (CallInst* call : calls_) getGroup(*call).addCandidate(getSymbolOperand(*call));
    forgetUnusedResources();
    // This writes an address that applyPresets then reads as a preset, so it comes first.
    fixPositionIndex();
    applyPresets();

    // The samplers are settled before the textures, as preferLowSlot compares a sampler's final
    // index with the limit. The later round over all groups passes over candidates that already
    // have an index.
    weighSamplers();
    for (auto& [key, group] : groups_) {
      if (is_contained(kSamplerIndices, key.first)) group.allocateGroup();
    }
    placeFusedVaryings();
    for (CallInst* lookup : lookups_.cubeLookups) preferLowSlot(*lookup, kLowIndexLimit);
    for (CallInst* lookup : lookups_.indexedLookups) preferLowSlot(*lookup, kShortFormIndexLimit);
    for (auto& [key, group] : groups_) group.allocateGroup();

    sizeTextureSizes();
    // Resolving replaces the calls, so it waits until the last step that looks candidates up
    // through them.
    for (CallInst* call : calls_) resolve(*call);
  }

 private:
  Module& module_;
  const TexCombineAnalysis& lookups_;
  SmallVector<CallInst*, 8> calls_;
  std::map<std::pair<Id, uint32_t>, QuorIndexGroup> groups_;  // By intrinsic and resource table.

  QuorIndexGroup& getGroup(const CallInst& call) {
    return groups_[{getVestrelIntrinsic(&call), getSymbolSrtIndex(getSymbolOperand(call))}];
  }
  QuorIndexCandidate& getCandidate(const CallInst& call) { return *getGroup(call).find(getSymbolOperand(call)); }

  void forgetUnusedResources() {
    SmallPtrSet<MDNode*, 16> used;
    for (CallInst* call : calls_) used.insert(getSymbolOperand(*call).node());
    for (SymbolRef symbol : getSymbols(module_)) {
      bool isIndexed =
          symbol.addressSpace() >= AddressSpace::Attribute && symbol.addressSpace() <= AddressSpace::Sampler;
      if (isIndexed && !used.contains(symbol.node())) symbol->address = kNoSymbolAddress;
    }
  }

  // The pre-built position store has its index built in.
  void fixPositionIndex() {
    for (CallInst* store : collectIntrinsicCalls(module_, kPositionStores)) {
      if (IntrinsicOffset index =
              matchIntrinsicOffset(store->getArgOperand(store->arg_size() - 1), Id::AttributeIndexOf)) {
        // The store reads the symbol's index plus the offset, and that sum must be 1: with an
        // offset of 1 the symbol gets address 0.
        getSymbolOperand(*index.call)->address = kPositionIndex - index.offset;
      }
    }
  }

  void applyPresets() {
    for (auto& [key, group] : groups_) {
      for (QuorIndexCandidate& candidate : group.candidates()) {
        if (!candidate.symbol.hasAddress()) continue;
        // Outside the sampler groups a preset is kept even where another candidate holds the
        // index. In a sampler group the one that appeared first keeps it, and a later one is left
        // without an index for allocateGroup to place.
        group.presetIndex(candidate, candidate.symbol->address, !is_contained(kSamplerIndices, key.first));
      }
    }
  }

  // The candidate of a lookup's sampler, made heavier; null when the index is not a symbol's.
  QuorIndexCandidate* favourSampler(const CallInst& lookup, int weight, Flags<IndexWish> wishes) {
    IntrinsicOffset index = matchIntrinsicOffset(lookup.getArgOperand(TextureOperand::Sampler), kSamplerIndices);
    if (!index) return nullptr;
    QuorIndexCandidate& candidate = getCandidate(*index.call);
    // The weight grows with each lookup, but a wish is held once: a sampler of two paired lookups
    // goes from 1 to 5, and giving the wish up takes back only 2.
    candidate.weight += weight;
    candidate.wishes |= wishes;
    return &candidate;
  }

  void weighSamplers() {
    SmallVector<SmallVector<QuorIndexCandidate*, 4>, 4> sets;
    for (const TexCombineAnalysis::Group& group : lookups_.groups) {
      sets.emplace_back();
      for (CallInst* lookup : group) {
        QuorIndexCandidate* candidate =
            favourSampler(*lookup, isBlendedDirectly(*lookup) ? 1 : kPairWeight, IndexWish::Paired);
        // Partners are placed from the free ranges of one group, so a set admits only candidates
        // from the group of its first.
        if (candidate && (sets.back().empty() || sharesGroup(*candidate, *sets.back().front())))
          sets.back().push_back(candidate);
      }
    }
    for (const CombinableFetch& fusion : lookups_.fusions)
      favourSampler(*fusion.lookup, kLowIndexWeight, IndexWish::Fused);
    // These lookups make the sampler heavier without a wish, so it is placed earlier but is not
    // held to a low index for their sake.
    for (CallInst* lookup : lookups_.indexedLookups) favourSampler(*lookup, kPairWeight, {});
    for (CallInst* lookup : lookups_.cubeLookups) favourSampler(*lookup, kLowIndexWeight, IndexWish::CubeLookup);
    pairCandidates(sets);
  }

  bool sharesGroup(const QuorIndexCandidate& a, const QuorIndexCandidate& b) {
    // The pointers are compared, not just the symbols, because a symbol can have a candidate in
    // more than one group.
    return any_of(groups_,
                  [&](auto& entry) { return entry.second.find(a.symbol) == &a && entry.second.find(b.symbol) == &b; });
  }

  void placeFusedVaryings() {
    if (!isEsslModule(module_)) return;
    for (const CombinableFetch& fusion : lookups_.fusions) {
      if (fusion.varyingIndex)
        getGroup(*fusion.varyingIndex).assignUpTo(getCandidate(*fusion.varyingIndex), kLowIndexLimit);
    }
  }

  // Places the separate texture of a lookup early, if that gives the lookup its short form.
  void preferLowSlot(const CallInst& lookup, uint32_t limit) {
    IntrinsicOffset texture = matchIntrinsicOffset(lookup.getArgOperand(TextureOperand::Texture), Id::TextureIndexOf);
    // No index can make up for an offset above the limit, and the subtraction below would wrap.
    if (!texture || texture.offset > limit) return;
    IntrinsicOffset sampler = matchIntrinsicOffset(lookup.getArgOperand(TextureOperand::Sampler), kSamplerIndices);
    // The lookup reads index plus offset, so the sum is what must fit. A sampler still without an
    // index counts as too high, and 64 bits keep the sum from wrapping to a small number. A
    // sampler operand that matches no symbol does not hold the texture back.
    if (sampler && getCandidate(*sampler.call).index.value_or(kNoSymbolAddress) + uint64_t{sampler.offset} > limit)
      return;
    // With a limit of 7 and an offset of 2, the texture itself must start at 5 or lower.
    getGroup(*texture.call).assignUpTo(getCandidate(*texture.call), limit - texture.offset);
  }

  // The uniform of texture sizes has one element for each combined index.
  void sizeTextureSizes() {
    SymbolRef sizes = findTextureSizeSymbol(module_);
    if (!sizes || !sizes->type.tpar) return;
    // One element remains even when no combined index exists. A candidate at index 2 with size 3
    // reaches up to 5, which makes 5 elements and 80 bytes.
    uint32_t count = 1;
    for (CallInst* call : calls_) {
      const QuorIndexCandidate& candidate = getCandidate(*call);
      if (getVestrelIntrinsic(call) == Id::CombinedIndexOf && candidate.index)
        count = std::max(count, *candidate.index + candidate.size);
    }
    sizes->symd->size = count * kTextureSizeBytes;
    sizes->type = makeArrayType(getMetadataPool(module_), sizes->type.tpar->element_type, count);
    for (CallInst* offset : collectIntrinsicCalls(module_, Id::UniformOffsetOf)) {
      if (getSymbolOperand(*offset) == sizes) offset->setArgOperand(1, IRBuilder<>(offset).getInt32(sizes.size()));
    }
  }

  void resolve(CallInst& call) {
    const QuorIndexCandidate& candidate = getCandidate(call);
    // A candidate ends up without an index when no free range could hold it; its call then stays
    // in the code.
    if (!candidate.index) return module_.getContext().emitError("No index left for '" + candidate.symbol.name() + "'");
    candidate.symbol->address = *candidate.index;
    Function& function = *call.getFunction();
    if (candidate.symbol.addressSpace() == AddressSpace::Attribute && getFunctionMetadata(function).is_vertex_piece) {
      // The remainder binds before the shift, so index 33 sets bit 1.
      getOrCreateFunctionPayload(function).metadata().attrib_mask |= 1u << *candidate.index % 32;
    }
    replaceAndFold(call, ConstantInt::get(call.getType(), *candidate.index));
  }
};

struct IndexAllocation : QuorPass<IndexAllocation, ModulePass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<TexCombineAnalysis>();
    usage.addRequired<TargetPassConfig>();
    usage.addPreserved<TexCombineAnalysis>();
    usage.setPreservesCFG();
  }

  bool runOnModule(Module& module) override {
    // The symbol must exist before the allocator runs, which sizes it from the combined indices.
    if (TargetGpu(*this).hasIssue(gpu::HwIssue::NegativeTexelCoordinates) && isEsslModule(module) &&
        getStageIndex(module) == Stage::Fragment && !findTextureSizeSymbol(module)) {
      createTextureSizes(module);
    }
    IndexAllocator(module, getAnalysis<TexCombineAnalysis>()).run();
    return true;
  }
};

}  // namespace

Pass* createQuorIndexAllocationPass() { return new IndexAllocation; }

}  // namespace quor
