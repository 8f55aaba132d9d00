// Moves the work that is the same for a whole draw into a pilot shader. The pilot runs once, before the draw, and
// leaves its results in the fast-access uniforms:
//
//   main:  y = x * sin(u)   =>   __aux_pilot__:  StorePilotOutput(32, sin(u))
//                                main__pilotee:  y = x * ReadFauLow(4)

#include <llvm/ADT/BitVector.h>

#include "compiler/codegen/passes/fau_packing.h"
#include "compiler/codegen/variants/pilot_builder.h"
#include "compiler/codegen/variants/pilot_candidates.h"
#include "compiler/codegen/variants/variant_support.h"

using namespace llvm;

namespace quor {
namespace {

using gpu::ShaderVariant;

// The bytes of the fast-access uniforms that the pilot may write.
class OutputArea {
 public:
  // One bit stands for each byte. The reserved bytes lie at the front, and a module that uses both
  // intrinsics gives up the sum of both sizes.
  explicit OutputArea(const Module& module) : layout_(module.getDataLayout()), taken_(getFauSize()) {
    constexpr uint32_t kViewportTransformBytes = 32;
    uint32_t reserved = (moduleUsesIntrinsic(module, VestrelIntrinsic::StorePosition) ? kViewportTransformBytes : 0) +
                        (moduleUsesIntrinsic(module, VestrelIntrinsic::TransformColour) ? kColourTransformBytes : 0);
    // BitVector does not accept a range beyond its end, so the reservation is cut to the size
    // there is.
    taken_.set(0, std::min(reserved, getFauSize()));
  }

  uint32_t sizeOf(Type* type) const { return layout_.getTypeStoreSize(type); }

  // Finds the lowest free place without claiming it; that is left to take. The step keeps a value
  // aligned: an i16 may start at any multiple of 2, three i16 (6 bytes) at a multiple of 4, and an
  // i64 at a multiple of 8.
  std::optional<uint32_t> findRoom(Type* type) const {
    uint32_t size = sizeOf(type);
    uint32_t step = std::max<uint32_t>(sizeOf(type->getScalarType()),
                                       size >= sizeof(uint32_t) ? sizeof(uint32_t) : sizeof(uint16_t));
    for (uint32_t offset = 0; offset + size <= taken_.size(); offset += step) {
      if (taken_.find_first_in(offset, offset + size) < 0) return offset;
    }
    return std::nullopt;
  }

  void take(uint32_t offset, Type* type) { taken_.set(offset, offset + sizeOf(type)); }

 private:
  const DataLayout& layout_;
  BitVector taken_;
};

// A pilot is a job of its own, which a draw that has descriptors runs anyway.
bool isWorthAPilot(ArrayRef<QuorPilotCandidate> candidates, bool hasDescriptors) {
  // Without descriptors, four values of cost 1 to 4 justify a pilot and three do not; with them,
  // one is enough. A single lookup, buffer load or value above cost 4 decides at once.
  constexpr uint32_t kFewValues = 3, kCheapValue = 4;
  uint32_t computedValues = 0;
  for (const auto& [value, saving] : candidates) {
    if (saving.textureLookups || saving.bufferLoads || saving.aluCost > kCheapValue) return true;
    computedValues += saving.aluCost != 0;
  }
  return computedValues > (hasDescriptors ? 0 : kFewValues);
}

// Runs for each replaced value, so a function that already names its pilot is left as it is.
void linkToPilot(Function& function, const Function& pilot) {
  QuorFunctionPayloadRef payload = getOrCreateFunctionPayload(function);
  if (payload.metadata().pilot_name.size) return;
  payload.addVariant(ShaderVariant::Pilot);
  payload.metadata().pilot_name = payload.pool.copyString(pilot.getName());
}

void buildPilot(Module& module, QuorPilotSwitches switches, ArrayRef<QuorPilotCandidate> candidates,
                QuorPilotValueMap& values) {
  cmpbe_chunk_MOMD& data = getOrCreateModuleData(module);
  QuorPilotBuilder pilot(module, switches);
  OutputArea pilotOutputArea(module);
  DenseMap<Value*, uint32_t> offsets;
  // The originals stay in place until the pilot has copied all expressions, since one candidate
  // may be part of another. A WeakVH turns null when its value is erased.
  SmallVector<std::pair<WeakVH, uint32_t>, 16> replacements;
  for (const QuorPilotCandidate& candidate : candidates) {
    Type* type = candidate.value->getType();
    // Room is sought before the chain is separated, so a value that does not fit leaves the shader
    // as it was. The candidates come with the largest saving first, so the small ones go without.
    std::optional<uint32_t> room = pilotOutputArea.findRoom(type);
    if (!room) continue;
    Instruction& value = *values.separate(*candidate.value);
    // Two functions that both compute sin(u) get the same copy from materialize. The second then
    // reads the offset of the first, and the room just found stays free.
    auto [output, isNew] = offsets.try_emplace(pilot.materialize(value), *room);
    if (isNew) {
      u16 offset = *room, size = pilotOutputArea.sizeOf(type);
      pilotOutputArea.take(offset, type);
      pilot.storeOutput(offset, output->first);
      getMetadataPool(module).append(data.ploc, data.nof_ploc, {offset, size, offset});
      data.max_prealloc_addr = std::max<uint32_t>(data.max_prealloc_addr, offset + size);
    }
    replacements.emplace_back(&value, output->second);
    linkToPilot(*value.getFunction(), pilot.function());
  }
  // Replacing a vector also erases the extractions from it, which may be on the list.
  for (auto& [value, offset] : replacements) {
    if (value) rewriteUniformLoad(*cast<Instruction>(value), offset);
  }
}

struct PilotShader : QuorPass<PilotShader, ModulePass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.addRequired<TargetPassConfig>(); }

  bool runOnModule(Module& module) override {
    const cmpbe_chunk_MOMD& data = getModuleData(module);
    const QuorPilotSwitches switches{.remapBuffers = data.gfx_hal != 0, .robustBufferAccess = data.robustness != 0};
    // A layout that is given has no place for the pilot's results, or for their address.
    if (data.prealloc_fau || (data.prealloc_uni_buffers && !switches.remapBuffers)) return false;

    QuorPilotValueMap values(switches.remapBuffers,
                             TargetGpu(*this).has(gpu::Feature::ISA_implements_instructions_table2));
    SmallVector<QuorPilotCandidate, 16> candidates;
    bool changed = false;
    // The list is taken beforehand because splitting adds functions to the module during the walk.
    for (Function* function : to_vector<4>(make_pointer_range(module))) {
      if (function->isDeclaration() || currentVariantFlags(*function).has(ShaderVariant::Pilot)) continue;
      auto [pilotWords, otherWords] = splitVariantWords(*function, ShaderVariant::Pilot);
      if (pilotWords.empty()) continue;
      SmallVector<QuorPilotCandidate, 16> found = values.collectPilotCandidates(*function);
      // Collecting has already rewritten booleans and partly defined vectors, so the module may
      // have changed even if no pilot comes of it.
      changed = true;
      if (!isWorthAPilot(found, switches.remapBuffers)) continue;
      // The candidates point into `function`, which keeps the words that have a pilot. The clone
      // takes the others under the old name, and so never reads results that no pilot has written
      // for it.
      splitOffOtherVariants(*function, pilotWords, otherWords, "__pilotee");
      copy_if(found, std::back_inserter(candidates),
              [](const QuorPilotCandidate& candidate) { return !candidate.saving.isNothing(); });
    }
    // Candidates of all functions compete for the same uniforms. The stable sort keeps the order
    // of equal savings, and with it the output, the same from run to run.
    llvm::stable_sort(candidates,
                      [](const QuorPilotCandidate& a, const QuorPilotCandidate& b) { return a.saving > b.saving; });
    if (!candidates.empty()) buildPilot(module, switches, candidates, values);
    return changed;
  }
};

}  // namespace

Pass* createQuorPilotShaderPass() { return new PilotShader; }

}  // namespace quor
