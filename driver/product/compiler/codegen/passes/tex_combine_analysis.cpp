// Walks each function for the lookups that the index allocation may favour: simple 2D and cube lookups, groups at the
// same coordinates, and lookups at the coordinates of a varying of a known interpolation mode.

#include "compiler/codegen/passes/tex_combine_analysis.h"

#include <llvm/PassInfo.h>
#include <llvm/PassRegistry.h>

#include <mutex>

#include "compiler/codegen/passes.h"
#include "compiler/target/registries.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

using gpu::TextureWord;

constexpr uint32_t kCubeIndexLimit = 3;

// Modes are collected as bits of one 32-bit word, so an enumerator's value must stay below 32:
// value 2 gives 4.
constexpr uint32_t modeBit(gpu::InterpolationMode mode) { return 1u << to_underlying(mode); }

// For each lookup that decides a discard, that discard. Merging it with one that does not would make the other run
// early.
DenseMap<const Value*, const CallInst*> mapLookupsToDiscards(Function& function) {
  DenseMap<const Value*, const CallInst*> roots;
  for (CallInst* discard : collectIntrinsicCalls(function, VestrelIntrinsic::Discard)) {
    // The set is also the worklist: it grows while it is walked, hence the index instead of an
    // iterator, and it takes each instruction once, so that a cycle through a phi ends.
    SmallSetVector<Instruction*, 16> inputs;
    inputs.insert(discard);
    for (size_t i = 0; i < inputs.size(); ++i) {
      // The walk goes on past a lookup, so one that supplies another's coordinates is mapped too.
      // Where several discards read the same lookup, the last one visited stays.
      if (asIntrinsicCall(inputs[i], kTextureIntrinsics)) roots[inputs[i]] = discard;
      for (Value* operand : inputs[i]->operands()) {
        if (auto* instruction = dyn_cast<Instruction>(operand)) inputs.insert(instruction);
      }
    }
  }
  return roots;
}

// S and T must be elements 0 and 1 of one CubeCoordinates result. The order of the tests matters:
// the match on S binds `coordinates`, which the match on T and the last test then read.
bool isSimpleCubeLookup(const CallInst& lookup) {
  TextureWord word = getTextureWord(lookup);
  Value* coordinates;
  return isPlainLookup(word) && word.get(TextureWord::kDimensions) == 0 && !word.get(TextureWord::kExtraCoordinate) &&
         argsWithinLimits(lookup, kCubeIndexLimit, kCubeIndexLimit, false) &&
         match(lookup.getArgOperand(TextureOperand::S), m_ExtractElt(m_Value(coordinates), m_Zero())) &&
         match(lookup.getArgOperand(TextureOperand::T), m_ExtractElt(m_Specific(coordinates), m_One())) &&
         asIntrinsicCall(coordinates, VestrelIntrinsic::CubeCoordinates);
}

}  // namespace

TexCombineAnalysis::TexCombineAnalysis() { initializeQuorTexCombineAnalysisPass(Vestrel::getOwnPassRegistry()); }

void TexCombineAnalysis::getAnalysisUsage(AnalysisUsage& usage) const {
  usage.addRequired<TargetPassConfig>();
  usage.setPreservesAll();
}

// Returns false on both paths, since the walk only fills the lists and leaves the module as it
// was.
bool TexCombineAnalysis::runOnModule(Module& module) {
  if (!moduleUsesIntrinsic(module, kTextureIntrinsics)) return false;
  uint32_t modes = modeBit(gpu::InterpolationMode::Center);
  if (TargetGpu(*this).has(gpu::Feature::ISA_implements_sample_location_message_preloads)) {
    modes |= modeBit(gpu::InterpolationMode::Sample);
  }
  for (Function& function : module) analyse(function, modes);
  return false;
}

// Appends to the lists, which thus gather the lookups of all functions of the module.
void TexCombineAnalysis::analyse(Function& function, uint32_t varyingModes) {
  DenseMap<const Value*, const CallInst*> roots = mapLookupsToDiscards(function);
  SmallVector<CallInst*, 8> simple;
  for (CallInst* lookup : collectIntrinsicCalls(function, kTextureIntrinsics)) {
    if (isCombinableTexelAccess(*lookup)) simple.push_back(lookup);
    if (isSimpleCubeLookup(*lookup)) cubeLookups.push_back(lookup);
  }
  // Copied before the loop below, which empties `simple`.
  indexedLookups.append(simple);

  while (!simple.empty()) {
    CallInst* leader = simple.front();
    Group group;
    // The leader always joins its own group, so each round shortens the list. With A, B, C where
    // only A and C combine, the first round takes A and C, and the second takes B alone, which is
    // then tried as a fusion.
    erase_if(simple, [&](CallInst* other) {
      // A lookup that decides no discard maps to null, so two such lookups agree here.
      bool joins =
          other == leader || (other->getParent() == leader->getParent() &&
                              roots.lookup(other) == roots.lookup(leader) && canCombineTextureCalls(*other, *leader));
      if (joins) group.push_back(other);
      return joins;
    });
    if (group.size() > 1) {
      groups.push_back(group);
    } else if (std::optional<CombinableFetch> fusion = matchCombinableFetch(*leader, varyingModes)) {
      fusions.push_back(*fusion);
    }
  }
}

// Without this, a further run would append to pointers left from the last one.
void TexCombineAnalysis::releaseMemory() {
  indexedLookups.clear();
  cubeLookups.clear();
  groups.clear();
  fusions.clear();
}

Pass* createQuorTexCombineAnalysisPass() { return new TexCombineAnalysis; }

void initializeQuorTexCombineAnalysisPass(PassRegistry& registry) {
  static std::once_flag once;
  // Every construction of the pass comes through here, but the registry must receive it only once.
  std::call_once(once, [&] {
    registry.registerPass(
        *new PassInfo("QuorTexCombineAnalysis Pass", "QuorTexCombineAnalysis", &TexCombineAnalysis::ID,
                      createQuorTexCombineAnalysisPass, /*isCFGOnly=*/false, /*is_analysis=*/true),
        /*ShouldFree=*/true);
  });
}

}  // namespace quor
