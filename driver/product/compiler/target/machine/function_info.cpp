// The target's information about a function: its shader kind and what the kind implies, the trade between
// registers and threads, and the preloaded registers that it forwards to its callees.

#include "compiler/target/machine/function_info.h"

#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/ValueTracking.h>

#include "compiler/target/machine/subtarget.h"

namespace llvm {

using namespace Vestrel;

namespace {

// Classifies a function from its module's metadata, or from its name where that does not settle
// the matter, and looks up in a constant table what the kind implies. The per-function object
// fixes its kind and register budget when it is constructed. Its later queries fill caches or
// create metadata on demand, so even const methods can change the module.
constexpr ShaderKindTraits Stage{.IsEntryPoint = true};
constexpr ShaderKindTraits Kernel{.IsEntryPoint = true, .TakesUniformArguments = true};

// By shader kind.
constexpr ShaderKindTraits ShaderKindTable[] = {
    Kernel,                                            // Kernel
    Stage,                                             // Vertex
    Stage,                                             // Fragment
    Stage,                                             // Geometry
    Stage,                                             // TessControl
    Stage,                                             // TessEval
    Stage,                                             // Compute
    Kernel,                                            // PlainEntry
    {},                                                // Blend
    {.ReturnsToCaller = true},                         // PreservingBlend
    {.IsEntryPoint = true, .ReturnsValues = true},     // VertexPiece
    {.ReturnsValues = true, .ReturnsToCaller = true},  // Callable
};
// Checks only the number of rows: a new kind also needs its row at the position of its enumerator,
// since the table is indexed by value.
static_assert(std::size(ShaderKindTable) == unsigned(ShaderKind::Callable) + 1);

}  // namespace

const ShaderKindTraits& Vestrel::getTraits(ShaderKind Kind) { return ShaderKindTable[unsigned(Kind)]; }

// The order of the tests matters: the flags of the single function come before the language and
// stage, which hold for the whole module. Thus a helper in a kernel module is Callable, not
// Kernel. The name decides only without a module payload or with stage None.
ShaderKind Vestrel::getShaderKind(const Function& F) {
  const Module& M = *F.getParent();
  ShaderKind ByName = F.getName().startswith("__entry") ? ShaderKind::PlainEntry : ShaderKind::Callable;
  if (!quor::getModulePayload(M)) return ByName;

  const quor::cmpbe_chunk_FNMD& Metadata = quor::getFunctionMetadata(F);
  if (Metadata.is_other_function) return ShaderKind::Callable;
  if (Metadata.is_vertex_piece) return ShaderKind::VertexPiece;
  if (quor::isKernelLanguage(quor::getStageLanguage(M))) return ShaderKind::Kernel;

  switch (quor::getStageIndex(M)) {
    case quor::Stage::Vertex: return ShaderKind::Vertex;
    case quor::Stage::Fragment: return ShaderKind::Fragment;
    case quor::Stage::Compute: return ShaderKind::Compute;
    case quor::Stage::TessControl: return ShaderKind::TessControl;
    case quor::Stage::TessEvaluation: return ShaderKind::TessEval;
    case quor::Stage::Geometry: return ShaderKind::Geometry;
    case quor::Stage::Blend:
      return quor::getModuleData(M).ble_preserve_registers ? ShaderKind::PreservingBlend : ShaderKind::Blend;
    case quor::Stage::None: break;
  }
  return ByName;
}

VestrelMachineFunctionInfo::VestrelMachineFunctionInfo(MachineFunction& MF)
    : Kind(getShaderKind(MF.getFunction())), KeepsRegisterBudget(computeRegisterThreadTradeOff(MF)), MF(MF) {}

// Without the subtarget feature the answer is true for every function; with it, only for entry
// points, so blend shaders and callable functions get false.
bool VestrelMachineFunctionInfo::computeRegisterThreadTradeOff(const MachineFunction& MF) {
  if (!getSubtarget(MF).features().NumRegsVsNumThreads) return true;
  return getTraits(getShaderKind(MF.getFunction())).IsEntryPoint;
}

// Masks accumulate over the functions of the module: 0x0003 and then 0x0010 leave 0x0013.
void VestrelMachineFunctionInfo::recordForwardedPreloads(uint16_t Mask) const {
  quor::getOrCreateModuleData(*MF.getFunction().getParent()).reg_preloads |= Mask;
}

// Creates the missing levels in the payload's pool, so later calls return the same descriptor and
// changes made through the reference persist.
quor::cmpbe_chunk_PDSC& VestrelMachineFunctionInfo::getPreloadDescriptor() const {
  quor::QuorFunctionPayloadRef Payload = quor::getOrCreateFunctionPayload(MF.getFunction());
  if (!Payload->bfre) Payload->bfre = Payload.pool.create<quor::cmpbe_chunk_BFRE>();
  if (!Payload->bfre->pdsc) Payload->bfre->pdsc = Payload.pool.create<quor::cmpbe_chunk_PDSC>();
  return *Payload->bfre->pdsc;
}

// A block that selection splits keeps its first machine block first in the function.
MachineBasicBlock* VestrelMachineFunctionInfo::getBlockEntry(const BasicBlock& Block) const {
  // The map is filled on the first call and then kept, so machine blocks added later are not seen.
  // A block without an entry yields null.
  if (BlockEntries.empty()) {
    for (MachineBasicBlock& Each : MF) {
      if (Each.getBasicBlock()) BlockEntries.try_emplace(Each.getBasicBlock(), &Each);
    }
  }
  return BlockEntries.lookup(&Block);
}

VestrelMachineFunctionInfo::PlaceInObject VestrelMachineFunctionInfo::getPlaceInObject(const Value& Address) const {
  if (const auto Known = PlacesInObjects.find(&Address); Known != PlacesInObjects.end()) return Known->second;
  int64_t Offset = 0;
  const Value* Base = GetPointerBaseWithConstantOffset(&Address, Offset, MF.getDataLayout());
  // An address 16 bytes into an alloca gives the alloca and 16. With a variable index the walk
  // stops at that address computation, which is no identified object, so the place is unknown.
  // That answer is cached too.
  const PlaceInObject Place = isIdentifiedObject(Base) ? PlaceInObject(std::pair(Base, Offset)) : std::nullopt;
  PlacesInObjects.try_emplace(&Address, Place);
  return Place;
}

}  // namespace llvm
