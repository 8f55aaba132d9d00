// Gathers a module's description and linked code into the chunks of a QBS2 object: the stages, the registers that
// the GPU preloads for the features the code uses, the code's figures, and the chunks that only the object carries.

#include "compiler/target/object/gather.h"

#include <llvm/IR/Constants.h>

#include <array>

#include "compiler/program/symbols.h"
#include "compiler/target/mc/qbs2_builder.h"
#include "compiler/target/object/gather_symbols.h"

using namespace llvm;

namespace quor {
namespace {

using gpu::ShaderFeature;
using gpu::ShaderFlag;
using gpu::ShaderVariant;

// A feature of the code, and the register that the GPU must preload for it.
struct Preload {
  ShaderFeature feature;
  // Has to lie in 48 to 63, the range that a 16-bit preload mask can express.
  unsigned reg;
};

// The register that bit 0 of a preload mask stands for.
constexpr unsigned kFirstPreloadedRegister = 48;
constexpr unsigned kGraphicsFragmentRegister = 55;  // Preloaded for every fragment shader of a graphics language.

// The meaning of a register depends on the stage: 57 holds the primitive id here and the
// workgroup's X in kComputePreloads. Register 55 is missing because it depends on the language and
// not on a feature; gatherFragmentPreload adds it.
constexpr Preload kFragmentPreloads[] = {{ShaderFeature::Calls, 54},
                                         {ShaderFeature::PrimitiveId, 57},
                                         {ShaderFeature::Facing, 58},
                                         {ShaderFeature::PixelPosition, 59},
                                         {ShaderFeature::SampleWord, 61}};
// Added to kVertexPreloads, not used in its place, when the variant is a position shader.
constexpr Preload kPositionShaderPreloads[] = {{ShaderFeature::PositionAddressLow, 58},
                                               {ShaderFeature::PositionAddressHigh, 59}};
constexpr Preload kVertexPreloads[] = {{ShaderFeature::VertexId, 61}, {ShaderFeature::InstanceId, 62}};
// Also serves the tessellation control and geometry stages, which share gatherComputePreload.
constexpr Preload kComputePreloads[] = {
    {ShaderFeature::Calls, 54},        {ShaderFeature::LocalIdXy, 55},    {ShaderFeature::LocalIdZ, 56},
    {ShaderFeature::WorkgroupIdX, 57}, {ShaderFeature::WorkgroupIdY, 58}, {ShaderFeature::WorkgroupIdZ, 59},
    {ShaderFeature::GlobalIdX, 60},    {ShaderFeature::GlobalIdY, 61},    {ShaderFeature::GlobalIdZ, 62}};

// Register 48 gives bit 0 and register 61 gives bit 13, 0x2000. A register below 48 would make the
// shift count wrap around, and one above 63 would be cut off by the 16-bit result.
constexpr uint16_t preloadBit(unsigned reg) { return 1u << (reg - kFirstPreloadedRegister); }

// Starts from the registers that the module asks for in each of its functions and adds those of
// the features in `preloads`. A vertex function that uses VertexId and InstanceId gets bits 13 and
// 14, 0x6000, on top of the module's own.
uint16_t getPreloadMask(const Function& function, ArrayRef<Preload> preloads) {
  uint16_t mask = getModuleData(*function.getParent()).reg_preloads;
  for (auto [feature, reg] : preloads) {
    if (getFunctionFeatures(function).has(feature)) mask |= preloadBit(reg);
  }
  return mask;
}

// Whether the code is one clause of two no-operations that ends the thread, and the padding after it.
bool isEmptyShader(ArrayRef<uint8_t> code) {
  constexpr size_t kSize = 128;
  constexpr uint8_t kBytes[] = {0x49, 0x00, 0x00, 0x00, 0x44, 0x18, 0xCB, 0x80,
                                0x93, 0x65, 0x07, 0x00, 0x00, 0,    0,    0x00};
  // Byte 11 may hold either of two values, and bytes 13 and 14 are not compared, so the loop stops
  // before 13 and byte 15 is tested on its own.
  constexpr size_t kFlowByte = 11, kFirstFreeByte = 13, kLastByte = 15;
  constexpr uint8_t kOtherFlow = 0x0C;
  // The size is tested first, which keeps the indexing below in range for empty or short code.
  if (code.size() != kSize || code[kLastByte] != kBytes[kLastByte]) return false;
  for (size_t i = 0; i < kFirstFreeByte; ++i) {
    if (code[i] != kBytes[i] && !(i == kFlowByte && code[i] == kOtherFlow)) return false;
  }
  return true;
}

// The deferred fills: what linking tells, written into the chunk tree when the object is written.

// The linked code, which an attribute shader or a vertex piece that does nothing leaves out.
void fillCode(cmpbe_chunk_EBIN& entry, ArrayRef<uint8_t> code, bool mayBeLeftOut, LinearMemoryPool& pool) {
  // When the code is left out, the entry's objc keeps what the payload gave it.
  if (!mayBeLeftOut || !isEmptyShader(code)) pool.assign(entry.objc.data, entry.objc.size, code);
}

void fillDataSectionOffset(cmpbe_chunk_EBIN& entry, uint32_t offset) { entry.data_section_offset = offset; }

// The addresses in the code that the loader completes, in the entry's section.
void fillRelocations(cmpbe_chunk_EBIN& entry, ArrayRef<QBS2Relocation> relocations, LinearMemoryPool& pool) {
  // An entry without relocations gets no GREL chunk.
  if (relocations.empty()) return;
  entry.grel = pool.create<cmpbe_chunk_GREL>();
  for (auto [offset, is32] : relocations) {
    auto kind = is32 ? cmpbe_chunk_RELO_kind::Address32 : cmpbe_chunk_RELO_kind::Address64;
    // Each place repeats the entry's render target number, narrowed to a byte.
    pool.append(entry.grel->relo, entry.grel->nof_global_relo, {offset, kind, static_cast<u8>(entry.rt_num)});
  }
}

// Where the fragment shader goes on after the blend shader of render target `target`: the offset of its return label
// in the linked entry. Left as it is when the entry does not hold the label.
void fillReturnAddress(cmpbe_chunk_SPDf& preload, uint32_t target, std::optional<uint32_t> offset) {
  if (offset) preload.return_addr[target] = *offset;
}

// Completes one module's payload in place. What linking decides is left to callbacks in the
// builder, which capture the chunks and the pool by reference and never the Gatherer, so the
// Gatherer may be gone when they run. The chunks may not move or be freed before then.
class Gatherer {
 public:
  Gatherer(QBS2Builder& builder, const Module& module, cmpbe_chunk_QBS2& root)
      : builder_(builder),
        module_(module),
        root_(root),
        pool_(getMetadataPool(module)),
        language_(getStageLanguage(module)) {}

  // Lists the entry functions and hands over to the one stage that the payload describes. The
  // chunks are tested in a fixed order and the first one present decides.
  Error gatherStage() {
    for (const Function& function : module_) {
      if (function.isDeclaration()) continue;
      // A blend shader has a single entry binary, so the first function with a body is taken and
      // the rest of the module is not looked at.
      if (root_.cble) return gatherBlendStage(function);
      if (!getFunctionMetadata(function).is_other_function) entries_.push_back(&function);
    }
    if (root_.ccom) return gatherComputeStage(root_.ccom->cmmn);
    if (root_.cfra) return gatherFragmentStage(root_.cfra->cmmn);
    if (root_.cver) return gatherVertexStage(root_.cver->cmmn);
    if (root_.ctsc) return gatherTessControlStage(root_.ctsc->cmmn);
    if (root_.ctse) return gatherTessEvalStage(root_.ctse->cmmn);
    if (root_.cgeo) return gatherGeometryStage(root_.cgeo->cmmn);
    return Error::success();
  }

 private:
  using PreloadGatherer = void (Gatherer::*)(cmpbe_chunk_BFRE&, const Function&);

  QBS2Builder& builder_;
  const Module& module_;
  cmpbe_chunk_QBS2& root_;
  LinearMemoryPool& pool_;
  cmpbe_chunk_VELA_lang language_;
  // In module order. A function's position here is also its index in the stage's ebin array, which
  // findPilotIndex relies on.
  SmallVector<const Function*, 8> entries_;

  Error gatherFragmentStage(cmpbe_chunk_CMMN& stage) {
    // The spaces are the reverse of the vertex stage's: a fragment shader reads from Varying, and
    // its outputs lie in Attribute.
    return gatherStageRecord(stage, &Gatherer::gatherFragmentPreload,
                             InterfaceSpaces{AddressSpace::Varying, AddressSpace::Attribute});
  }

  Error gatherVertexStage(cmpbe_chunk_CMMN& stage) {
    return gatherStageRecord(stage, &Gatherer::gatherVertexPreload, getGraphicsSpaces());
  }

  Error gatherComputeStage(cmpbe_chunk_CMMN& stage) {
    if (Error error = gatherStageRecord(stage, &Gatherer::gatherComputePreload, getGraphicsSpaces())) return error;
    // Only the first entry's metadata describes the kernel. The test for an empty list guards
    // front().
    if (isKernelLanguage(language_) && !entries_.empty()) gatherKernel(root_.ccom->kern, *entries_.front());
    return Error::success();
  }

  Error gatherTessControlStage(cmpbe_chunk_CMMN& stage) {
    // The output space also takes in symbols in Varying; belongsTo makes that match.
    return gatherStageRecord(stage, &Gatherer::gatherComputePreload,
                             InterfaceSpaces{AddressSpace::Attribute, AddressSpace::TessControlOutput});
  }

  Error gatherTessEvalStage(cmpbe_chunk_CMMN& stage) {
    // Symbols in Attribute count as inputs here too, again through belongsTo.
    return gatherStageRecord(stage, &Gatherer::gatherVertexPreload,
                             InterfaceSpaces{AddressSpace::TessEvaluationInput, AddressSpace::Varying});
  }

  Error gatherGeometryStage(cmpbe_chunk_CMMN& stage) {
    return gatherStageRecord(stage, &Gatherer::gatherComputePreload, getGraphicsSpaces());
  }

  // The interface of a vertex, compute or geometry stage; a kernel has none.
  std::optional<InterfaceSpaces> getGraphicsSpaces() const {
    // Without spaces, gatherSymbols leaves the input and output lists alone and still gathers the
    // uniforms and resources.
    if (language_ == cmpbe_chunk_VELA_lang::OpenClC) return std::nullopt;
    return InterfaceSpaces{AddressSpace::Attribute, AddressSpace::Varying};
  }

  // One entry binary for each listed function, then the stage's interface.
  Error gatherStageRecord(cmpbe_chunk_CMMN& stage, PreloadGatherer gatherPreload,
                          std::optional<InterfaceSpaces> spaces) {
    stage.nof_ebin = entries_.size();
    // Allocated once at its full size, because the fills registered below keep references to its
    // elements.
    stage.ebin = pool_.createArray<cmpbe_chunk_EBIN>(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
      cmpbe_chunk_EBIN& entry = stage.ebin[i];
      if (Error error = gatherEntryBinary(entry, *entries_[i])) return error;
      // Only a vertex piece keeps its function description in the object. The entry is a copy of
      // the payload, so the payload's own pointer is not touched.
      if (entry.fnmd && !entry.fnmd->is_vertex_piece) entry.fnmd = nullptr;
      // Without a BFRE record there is nowhere to put preloads.
      if (!entry.bfre) continue;
      entry.bfre->allow_merging_workgroups =
          getFunctionFeatures(*entries_[i]).has(ShaderFeature::IndependentWorkgroups);
      (this->*gatherPreload)(*entry.bfre, *entries_[i]);
    }
    // Has to follow the loop: it writes register locations into the entry binaries, which
    // gatherEntryBinary would overwrite with the payload. Transform feedback comes last because it
    // reads the output list that this call fills.
    if (Error error = gatherSymbols(builder_, module_, stage, spaces)) return error;
    gatherTransformFeedback(module_, stage);
    return Error::success();
  }

  Error gatherBlendStage(const Function& function) {
    cmpbe_chunk_EBIN& entry = root_.cble->ebin;
    if (Error error = gatherEntryBinary(entry, function)) return error;
    // Replaces whatever record the payload had with one that holds only an SPDb, and no preload
    // mask is worked out for it.
    entry.bfre = pool_.create(cmpbe_chunk_BFRE{.spdb = pool_.create<cmpbe_chunk_SPDb>()});
    return Error::success();
  }

  // Copies the function's payload into `entry`, completes what is known now, and registers the
  // three fills for what linking tells.
  Error gatherEntryBinary(cmpbe_chunk_EBIN& entry, const Function& function) {
    const QuorFunctionPayload* payload = getFunctionPayload(function);
    if (!payload) {
      return createStringError(inconvertibleErrorCode(), "Function '" + function.getName() + "' is no entry point");
    }
    // Overwrites the whole entry, so each field set by hand has to come after it.
    entry = *payload;
    const cmpbe_chunk_FNMD& metadata = getFunctionMetadata(function);
    Flags<ShaderVariant> variant = currentVariantFlags(function);
    if (isKernelLanguage(language_) || metadata.is_vertex_piece) {
      // Only kernels and vertex pieces carry an entry point name.
      entry.entrypoint_name = pool_.create(cmpbe_chunk_STRI::of(function.getName()));
    }
    entry.fsha.variant = variant.bits();
    entry.fsha.offset = 0;
    entry.fsha.nof_rmu = getFAUSlotCount(module_);
    entry.aux_idx = findPilotIndex(toStringRef(metadata.pilot_name));
    // Only these two kinds may end up without code; any other shader keeps its code even when it
    // does nothing.
    bool mayBeLeftOut = variant.has(ShaderVariant::AttributeShader) || metadata.is_vertex_piece;
    // The builder knows functions by name, so this finds the same symbol that beginFunction opened
    // the section with.
    QBS2Builder::SymbolId symbol = builder_.symbol(function.getName());
    registerCodeFill(symbol, entry, mayBeLeftOut);
    registerRelocationFill(symbol, entry);
    registerDataSectionOffsetFill(symbol, entry);
    return Error::success();
  }

  // With the entries "main" and "early", the name "early" gives 1. An empty name, or one that is
  // not listed, gives kNoEntryIndex.
  uint32_t findPilotIndex(StringRef name) const {
    auto pilot = find_if(entries_, [&](const Function* function) { return function->getName() == name; });
    return name.empty() || pilot == entries_.end() ? kNoEntryIndex : pilot - entries_.begin();
  }

  void registerCodeFill(QBS2Builder::SymbolId symbol, cmpbe_chunk_EBIN& entry, bool mayBeLeftOut) {
    // try_emplace keeps the first callback of a symbol; registering the same symbol again changes
    // nothing. The entry is captured by reference, the flag by value.
    builder_.fills().codeCallbacks.try_emplace(symbol, [&entry, &pool = pool_, mayBeLeftOut](ArrayRef<uint8_t> code) {
      fillCode(entry, code, mayBeLeftOut, pool);
    });
  }

  void registerDataSectionOffsetFill(QBS2Builder::SymbolId symbol, cmpbe_chunk_EBIN& entry) {
    builder_.fills().dataSectionOffsetCallbacks.try_emplace(
        symbol, [&entry](uint32_t offset) { fillDataSectionOffset(entry, offset); });
  }

  void registerRelocationFill(QBS2Builder::SymbolId symbol, cmpbe_chunk_EBIN& entry) {
    builder_.fills().relocationCallbacks.try_emplace(
        symbol,
        [&entry, &pool = pool_](ArrayRef<QBS2Relocation> relocations) { fillRelocations(entry, relocations, pool); });
  }

  void gatherVertexPreload(cmpbe_chunk_BFRE& record, const Function& function) {
    record.spdv = pool_.create(cmpbe_chunk_SPDv{getPreloadMask(function, kVertexPreloads)});
    if (currentVariantFlags(function).has(ShaderVariant::PositionShader)) {
      // Both masks hold the module's own registers, which the OR merges harmlessly. VertexId
      // together with PositionAddressLow gives bits 13 and 10, 0x2400.
      record.spdv->preload_vertex |= getPreloadMask(function, kPositionShaderPreloads);
    }
  }

  void gatherComputePreload(cmpbe_chunk_BFRE& record, const Function& function) {
    // Calls and LocalIdXy, for example, give bits 6 and 7, 0xC0.
    record.spdc = pool_.create(cmpbe_chunk_SPDc{getPreloadMask(function, kComputePreloads)});
  }

  void gatherFragmentPreload(cmpbe_chunk_BFRE& record, const Function& function) {
    record.allow_forward_pixel_kill = getFunctionFeatures(function).has(ShaderFeature::AllowsForwardPixelKill);
    // A record that came with the payload is kept, since its rt_count and rt_index steer the loop
    // below.
    if (!record.spdf) record.spdf = pool_.create<cmpbe_chunk_SPDf>();
    cmpbe_chunk_SPDf& preload = *record.spdf;
    preload.preload_fragment = getPreloadMask(function, kFragmentPreloads);
    // Register 55 is bit 7, 0x80.
    if (!isKernelLanguage(language_)) preload.preload_fragment |= preloadBit(kGraphicsFragmentRegister);
    // Has to come before the loop: with a count of 0, no return address is registered and no type
    // is set.
    if (getShaderFlags(function).has_any(ShaderFlag::WritesLocalStorage | ShaderFlag::Pilot)) preload.rt_count = 0;

    RenderTargetTypes types = gatherRenderTargetSymbols();
    for (uint32_t i = 0; i < preload.rt_count; ++i) {
      // Comes before the tests that skip the type, so a target without a type can still get its
      // return address.
      registerReturnAddressFill(preload, i, function);
      // `i` is a position in the shader's list of targets, and rt_index[i] is the target itself.
      // The second test keeps the lookup in `types` within its bounds.
      if (language_ == cmpbe_chunk_VELA_lang::Essl100 || preload.rt_index[i] >= kMaxRenderTargets) continue;
      // The type's innermost tpge is not null here, because gatherRenderTargetSymbols passes over
      // outputs without one.
      if (const cmpbe_chunk_TYPE* type = types[preload.rt_index[i]])
        preload.type[i] = type->innermost().tpge->scalar_type;
    }
  }

  void registerReturnAddressFill(cmpbe_chunk_SPDf& preload, uint32_t target, const Function& function) {
    const cmpbe_chunk_FNMD& metadata = getFunctionMetadata(function);
    // The count is tested before the label is read. A target without a label keeps the return
    // address it has.
    if (target >= metadata.nof_rt || metadata.ret_labels[target].size == 0) return;
    // The key names the function along with the label, because the offset is counted within that
    // function's linked entry.
    auto key =
        std::pair(builder_.symbol(function.getName()), builder_.symbol(toStringRef(metadata.ret_labels[target])));
    builder_.fills().symbolOffsetCallbacks.try_emplace(
        key, [&preload, target](std::optional<uint32_t> offset) { fillReturnAddress(preload, target, offset); });
  }

  // The type of the output variable, or of the element of the output array, that each render target receives. An
  // array of outputs fills the targets from its own on; a target that no output names has none.
  using RenderTargetTypes = std::array<const cmpbe_chunk_TYPE*, kMaxRenderTargets>;
  RenderTargetTypes gatherRenderTargetSymbols() const {
    const cmpbe_chunk_MOMD& data = getModuleData(module_);
    std::array<SymbolRef, kMaxRenderTargets> outputs{};
    for (uint32_t i = 0; i < data.nof_syms; ++i) {
      SymbolRef output = findSymbol(module_, toStringRef(data.syms[i]));
      // When several symbols name one target, the last one found stays. A symbol with no match in
      // the module, or with a target out of range, is passed over.
      if (output && data.sym_rt[i] < kMaxRenderTargets) outputs[data.sym_rt[i]] = output;
    }
    RenderTargetTypes types{};
    // The header has no increment; each path through the body moves `target` on by at least one.
    for (uint32_t target = 0; target < kMaxRenderTargets;) {
      SymbolRef output = outputs[target];
      if (!output || !output->type.innermost().tpge) {
        ++target;
        continue;
      }
      // An array of 3 on target 2 fills targets 2, 3 and 4, and the walk goes on at 5, so an
      // output that names 3 or 4 itself is passed over. A size of 0 counts as 1, without which the
      // loop would not advance. The minimum below cuts off an array that runs past the last
      // target.
      uint32_t count = output->type.tpar ? std::max(output->type.tpar->array_size, 1u) : 1;
      for (uint32_t last = std::min(target + count, kMaxRenderTargets); target < last; ++target)
        types[target] = &output->type;
    }
    return types;
  }

  void gatherKernel(cmpbe_chunk_KERN& kernel, const Function& function) {
    // Without the metadata, or when its first operand is no integer constant, the hint stays as it
    // is.
    if (const MDNode* hint = function.getMetadata("oxu_thread_limit_hint"); hint && hint->getNumOperands()) {
      if (auto* limit = mdconst::dyn_extract_or_null<ConstantInt>(hint->getOperand(0))) {
        kernel.thread_limit_hint = limit->getLimitedValue();
      }
    }
    const MDNode* names = function.getMetadata("kernel_arg_name");
    // A kernel without the metadata gets no parameters. Each operand has to be a string, as the
    // cast below insists.
    for (unsigned i = 0; names && i < names->getNumOperands(); ++i) {
      std::string uniformName = "kernel_param_" + std::to_string(i);
      SymbolRef uniform = findSymbol(module_, uniformName);
      // The argument's name can point into the module's metadata, but uniformName is a local
      // string and has to be copied into the pool. An argument counts as used when its uniform has
      // an address.
      pool_.append(
          kernel.kpar, kernel.nof_kpar,
          {cmpbe_chunk_STRI::of(cast<MDString>(names->getOperand(i))->getString()), pool_.copyString(uniformName),
           uniform && uniform.hasAddress() ? cmpbe_chunk_KPAR_flags::Used : cmpbe_chunk_KPAR_flags::Unused});
    }
  }
};

}  // namespace

Expected<cmpbe_chunk_QBS2*> gatherQBS2Root(QBS2Builder& builder, const Module& module) {
  cmpbe_chunk_QBS2* root = getModulePayload(module);
  // A null root in the result is a success and differs from an error: the module simply has
  // nothing to write.
  if (!root || (!root->cble && !root->common())) return static_cast<cmpbe_chunk_QBS2*>(nullptr);
  // On an error the payload is left partly completed.
  if (Error error = Gatherer(builder, module, *root).gatherStage()) return error;
  return root;
}

}  // namespace quor
