// The varying unit remembers where it last interpolated. This gathers the varying loads of a block that share a place,
// so that only the first computes it, and leaves the first two of a shader to the GPU, which does them before the
// shader starts. HiddenReg stands for what the unit remembers.

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/CodeGen/MachineDominators.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>

#include "compiler/target/machine/function_info.h"
#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/passes/passes.h"
#include "gpu/descriptors/renderer_state.h"

namespace llvm::Vestrel {
namespace {

using quor::gpu::MessagePreload;

constexpr unsigned PreloadCount = 2;
constexpr unsigned RegistersOfPreload = 4;

// Where a load interpolates.
struct ModeInfo {
  Mod Location;
  bool AtSampleWord = false;  // as the GPU preloaded it
  int64_t Sample = 0;

  auto operator<=>(const ModeInfo&) const = default;
};

struct ModeRecord {
  MachineInstr* MI;
  ModeInfo Mode;
};

bool hasUpdateMode(const MachineInstr& MI) { return isOneOf(MI.getOpcode(), LD_VAR, LD_VAR_IMM); }
bool isLookupAtVarying(const MachineInstr& MI) { return getInstrClassCode(MI) == ISA::MessageKind::VaryingTexture; }

bool isSampleWord(const MachineOperand& Operand) {
  const MachineRegisterInfo& MRI = Operand.getParent()->getMF()->getRegInfo();
  return Operand.isReg() &&
         MRI.getLiveInPhysReg(Operand.getReg()) == getSpecialPurposeReg(SpecialPurposeRegs::SampleWord);
}

// Where the instruction interpolates: its location modifier.
Mod getModeClass(const MachineInstr& MI) { return ISA::getModifier(getModifiers(MI), FamId::location); }

// Whether the place and the varying are known before the shader runs: a lookup at a varying, or a load of a numbered
// varying at a numbered sample or at the sample that the GPU preloaded.
bool isModeCandidate(const MachineInstr& MI) {
  if (isLookupAtVarying(MI)) return true;
  if (!hasUpdateMode(MI) || getSource(MI, 1).isReg()) return false;
  const MachineOperand& Sample = getSource(MI, 0);
  return Sample.isImm() || isSampleWord(Sample);
}

// The place of a candidate.
ModeInfo initModeInfo(const MachineInstr& MI) {
  if (isLookupAtVarying(MI)) return ModeInfo{Mod::center};
  const MachineOperand& Sample = getSource(MI, 0);
  return Sample.isImm() ? ModeInfo{getModeClass(MI), false, Sample.getImm()} : ModeInfo{getModeClass(MI), true};
}

std::optional<ModeInfo> getModeInfo(const MachineInstr& MI) {
  return isModeCandidate(MI) ? std::optional(initModeInfo(MI)) : std::nullopt;
}

std::optional<MessagePreload> describePreload(const MachineInstr& MI) {
  Modifiers List = getModifiers(MI);
  MessagePreload Preload;
  if (isLookupAtVarying(MI)) {
    return Preload.set(MessagePreload::kKind, MessagePreload::Kind::TextureAtVarying)
        .set(MessagePreload::kHalfResult, MI.getOpcode() == VAR_TEX_F16)
        .set(MessagePreload::kCoordinateVarying, getSource(MI, 0).getImm())
        .set(MessagePreload::kTextureAndSampler, getSource(MI, 1).getImm())
        .set(MessagePreload::kSkipHelpers, List.has(Mod::skip))
        .set(MessagePreload::kZeroLod, List.has(Mod::zero_lod));
  }
  if (MI.getOpcode() != LD_VAR_IMM) return std::nullopt;
  return Preload.set(MessagePreload::kKind, MessagePreload::Kind::Varying)
      .set(MessagePreload::kHalfResult, List.has(Mod::f16))
      .set(MessagePreload::kVarying, getSource(MI, 1).getImm())
      .set(MessagePreload::kComponentsMinus1, List.has(Mod::v4)   ? 3
                                              : List.has(Mod::v3) ? 2
                                                                  : List.has(Mod::v2));
}

void replaceByPreload(MachineInstr& MI, unsigned Index) {
  MachineBasicBlock& Entry = *MI.getParent();
  const VestrelSubtarget& Subtarget = getSubtarget(*MI.getMF());
  Register Result = MI.getOperand(0).getReg();
  const TargetRegisterClass* Class = MI.getMF()->getRegInfo().getRegClass(Result);
  MCRegister Delivered = getGeneralReg(Index * RegistersOfPreload);
  if (!Class->contains(Delivered))
    Delivered = Subtarget.getRegisterInfo()->getMatchingSuperReg(Delivered, getSubRegIndexOfWords(0), Class);

  MI.eraseFromParent();
  Entry.addLiveIn(Delivered);
  BuildMI(Entry, Entry.begin(), DebugLoc(), Subtarget.getInstrInfo()->get(COPY), Result).addReg(Delivered);
}

// Takes the records that become preloads out of `Records`, and returns the place that the unit keeps from them, if
// any became one. Lookups go first, since they take longest.
std::optional<ModeInfo> convertToPreloads(MachineFunction& MF, SmallVectorImpl<ModeRecord>& Records) {
  const VestrelSubtarget& Subtarget = getSubtarget(MF);
  if (!Subtarget.features().MessagePreloadDescriptor || !isShaderKind2(MF)) return std::nullopt;
  ModeInfo Preloaded =
      Subtarget.features().IsaSampleLocationMessagePreloads ? ModeInfo{Mod::sample, true} : ModeInfo{Mod::center};

  unsigned Count = 0;
  for (bool Lookups : {true, false}) {
    erase_if(Records, [&](const ModeRecord& Record) {
      if (Count == PreloadCount || Record.Mode != Preloaded || isLookupAtVarying(*Record.MI) != Lookups) return false;
      std::optional<MessagePreload> Preload = describePreload(*Record.MI);
      if (!Preload) return false;
      quor::cmpbe_chunk_PDSC& Descriptor = MF.getInfo<VestrelMachineFunctionInfo>()->getPreloadDescriptor();
      (Count ? Descriptor.varying1 : Descriptor.varying0) = Preload->bits;
      replaceByPreload(*Record.MI, Count++);
      return true;
    });
  }
  return Count ? std::optional(Preloaded) : std::nullopt;
}

void setUpdateMode(MachineInstr& MI, Mod Update) {
  setModifiers(MI, ISA::setModifier(getModifiers(MI), FamId::update, Update));
  MI.addOperand(MachineOperand::CreateReg(HiddenReg, /*isDef=*/Update != Mod::retrieve, /*isImp=*/true));
}

// The instruction computes its place, and the unit keeps it.
void markStateSetter(MachineInstr& MI) { setUpdateMode(MI, Mod::store); }

// The instruction keeps its place only conditionally (see isConditionalAfter).
void rewriteWithValue69(MachineInstr& MI) { setUpdateMode(MI, Mod::conditional); }

// The instruction interpolates where the unit last kept a place, so it needs no sample of its own.
void rewriteAsReuse(MachineInstr& MI) {
  setUpdateMode(MI, Mod::retrieve);
  getSource(MI, 0).ChangeToImmediate(0);
}

// The place where the copies of preloaded registers end.
MachineBasicBlock::iterator skipInputs(MachineBasicBlock& Block) {
  return std::find_if_not(Block.getFirstNonPHI(), Block.end(),
                          [](const MachineInstr& MI) { return MI.isCopy() && MI.getOperand(1).getReg().isPhysical(); });
}

// After a load at the centre, a load at the centroid of the preloaded sample word updates the kept place
// conditionally, and later loads at that centroid retrieve it. A GPU that cannot take the sample position from its
// special register has no such update.
bool isConditionalAfter(const ModeInfo& Before, const ModeInfo& Mode, const VestrelSubtarget& Subtarget) {
  return Before.Location == Mod::center && Mode.Location == Mod::centroid && Mode.AtSampleWord &&
         !Subtarget.has(HwIssue::NoSampleModeReuse);
}

// Sorted by place, the first of each place keeps it and the others take it over. `Kept` is the place that the unit
// holds before the first, from the preloads. The first stores its own place even when the preloads kept the same
// one, since the loads of later blocks retrieve what the entry block's first stored.
void chainModeRecords(ArrayRef<ModeRecord> Records, std::optional<ModeInfo> Kept, const VestrelSubtarget& Subtarget) {
  for (size_t Index = 0; Index < Records.size(); ++Index) {
    MachineInstr& MI = *Records[Index].MI;
    const ModeInfo& Mode = Records[Index].Mode;
    std::optional<ModeInfo> Before = Index > 0 ? std::optional(Records[Index - 1].Mode) : Kept;
    bool IsReused = Index + 1 < Records.size() && Records[Index + 1].Mode == Mode;
    if (Index > 0 && Before == Mode) {
      rewriteAsReuse(MI);
    } else if (Before && isConditionalAfter(*Before, Mode, Subtarget)) {
      rewriteWithValue69(MI);
    } else if (IsReused) {
      markStateSetter(MI);
    }
  }
}

// The candidates move to the top of their block, after the copies of preloaded registers, in sorted order. Their
// sources are constants or such copies, which stay above them.
void hoistModeRecords(MachineBasicBlock& Block, ArrayRef<ModeRecord> Records) {
  MachineBasicBlock::iterator Top = skipInputs(Block);
  for (const ModeRecord& Record : Records) {
    MachineInstr& MI = *Record.MI;
    if (getSource(MI, 0).isReg()) Block.getParent()->getRegInfo().clearKillFlags(getSource(MI, 0).getReg());
    if (Top == MI) {
      ++Top;
    } else {
      Block.splice(Top, &Block, MI);
    }
  }
}

// On GPUs with the issue, a lookup at a varying that some exit of the shader does not pass through must be split
// into the load of the coordinates and the lookup:
//
//   VAR_TEX_F32 r0, 1, 2   =>   LD_VAR_IMM.v2.clobber r4, 0, 1
//                                TEXS_2D_F32 r0, r4, r5, 2, 2
//
// `Exits` are the blocks of the function that have no successor.
bool needsKind13Split(const MachineInstr& MI, const MachineDominatorTree& Tree,
                      ArrayRef<const MachineBasicBlock*> Exits) {
  if (!isLookupAtVarying(MI)) return false;
  return any_of(Exits, [&](const MachineBasicBlock* Exit) { return !Tree.dominates(MI.getParent(), Exit); });
}

void splitLookupAtVarying(MachineInstr& MI) {
  constexpr unsigned VaryingSource = 0, TextureSource = 1;
  MachineRegisterInfo& MRI = MI.getMF()->getRegInfo();
  Register Coordinates = MRI.createVirtualRegister(&GP64RegsRegClass);
  VestrelMIBuilder B(MI);
  B.build(LD_VAR_IMM, Coordinates, {0u, Source(getSource(MI, VaryingSource))}, {Mod::v2, Mod::clobber});
  auto Word = [&](unsigned Index) {
    return Source(MachineOperand::CreateReg(Coordinates, /*isDef=*/false, /*isImp=*/false, /*isKill=*/false,
                                            /*isDead=*/false, /*isUndef=*/false, /*isEarlyClobber=*/false,
                                            getSubRegIndexOfWords(Index)));
  };
  Source Texture(getSource(MI, TextureSource));
  B.build(MI.getOpcode() == VAR_TEX_F16 ? TEXS_2D_F16 : TEXS_2D_F32, MI.getOperand(0).getReg(),
          {Word(0), Word(1), Texture, Texture}, getModifiers(MI));
  MI.eraseFromParent();
}

bool interpolates(const MachineInstr& MI) {
  return hasUpdateMode(MI) || isLookupAtVarying(MI) || MI.getOpcode() == LD_VAR_SPECIAL;
}

// The instructions of a function that the pass looks at, in its order: the calls and the interpolations, until the
// function changes. Most instructions are neither, and the blocks without an interpolation, which no step of the pass
// gives one, are left as they are.
struct Interpolations {
  SmallVector<MachineInstr*, 8> CallsAndInterpolations;
  SmallPtrSet<const MachineBasicBlock*, 8> Blocks;  // that interpolate

  explicit Interpolations(MachineFunction& MF) {
    for (MachineBasicBlock& Block : MF) {
      for (MachineInstr& MI : Block) {
        const bool Interpolates = interpolates(MI);
        if (Interpolates) Blocks.insert(&Block);
        if (Interpolates || MI.isCall()) CallsAndInterpolations.push_back(&MI);
      }
    }
  }
};

// Splitting a lookup leaves an interpolation in its block.
bool expandKind13Messages(MachineFunction& MF, const Interpolations& Found) {
  if (!getSubtarget(MF).has(HwIssue::SplitSkippedMessages)) return false;
  SmallVector<MachineInstr*, 4> Lookups;
  copy_if(Found.CallsAndInterpolations, std::back_inserter(Lookups),
          [](const MachineInstr* MI) { return isLookupAtVarying(*MI); });
  if (Lookups.empty()) return false;
  MachineDominatorTree Tree;
  Tree.getBase().recalculate(MF);
  SmallVector<const MachineBasicBlock*, 4> Exits;
  for (const MachineBasicBlock& Block : MF) {
    if (Block.succ_empty()) Exits.push_back(&Block);
  }
  SmallVector<MachineInstr*, 4> Split;
  copy_if(Lookups, std::back_inserter(Split),
          [&](const MachineInstr* MI) { return needsKind13Split(*MI, Tree, Exits); });
  for (MachineInstr* MI : Split) splitLookupAtVarying(*MI);
  return !Split.empty();
}

// The place at which every interpolation of the function happens, if they all share one and nothing else can make
// the unit forget it.
std::optional<ModeInfo> findFunctionMode(const Interpolations& Found) {
  std::optional<ModeInfo> Shared;
  for (const MachineInstr* MI : Found.CallsAndInterpolations) {
    if (MI->isCall()) return std::nullopt;
    std::optional<ModeInfo> Mode = getModeInfo(*MI);
    if (!hasUpdateMode(*MI) || !Mode || (Shared && *Shared != *Mode)) return std::nullopt;
    Shared = Mode;
  }
  return Shared;
}

void removeHiddenStateOperands(MachineInstr& MI) {
  for (unsigned Index = MI.getNumOperands(); Index-- > MI.getNumExplicitOperands();) {
    if (MI.getOperand(Index).isReg() && MI.getOperand(Index).getReg() == HiddenReg) MI.RemoveOperand(Index);
  }
}

// When all interpolations share their place, the first of the entry block keeps it for all blocks, which it
// dominates:
//
//   entry:  LD_VAR.sample v0        =>  LD_VAR.sample.store v0
//   then:   LD_VAR.sample v1        =>  LD_VAR.sample.retrieve v1
void applyUniformMode(MachineFunction& MF, const Interpolations& Found) {
  MachineBasicBlock& Entry = MF.front();
  auto Setter = find_if(Entry, [](const MachineInstr& MI) { return hasUpdateMode(MI); });
  if (Setter == Entry.end()) return;
  // One that retrieves the preloads' place leaves it as it was.
  bool Keeps =
      Setter->readsRegister(HiddenReg) || (Setter->definesRegister(HiddenReg) && !Setter->registerDefIsDead(HiddenReg));
  if (!Keeps) {
    removeHiddenStateOperands(*Setter);
    markStateSetter(*Setter);
  }
  for (MachineBasicBlock& Block : drop_begin(MF)) {
    if (!Found.Blocks.contains(&Block)) continue;
    for (MachineInstr& MI : Block) {
      if (!hasUpdateMode(MI) || MI.readsRegister(HiddenReg)) continue;
      removeHiddenStateOperands(MI);
      rewriteAsReuse(MI);
    }
  }
}

class VestrelUpdateMode : public CFGPreservingPass {
 public:
  VestrelUpdateMode() : CFGPreservingPass(VestrelUpdateModeID, "VestrelUpdateMode") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    const Interpolations Found(MF);
    std::optional<ModeInfo> FunctionMode = findFunctionMode(Found);
    expandKind13Messages(MF, Found);
    for (MachineBasicBlock& Block : MF) {
      if (!Found.Blocks.contains(&Block)) continue;
      SmallVector<ModeRecord, 8> Records;
      for (MachineInstr& MI : Block) {
        if (std::optional<ModeInfo> Mode = getModeInfo(MI)) Records.push_back({&MI, *Mode});
      }
      std::optional<ModeInfo> Kept = Block.isEntryBlock() ? convertToPreloads(MF, Records) : std::nullopt;
      erase_if(Records, [](const ModeRecord& Record) { return !hasUpdateMode(*Record.MI); });
      stable_sort(Records, [](const ModeRecord& A, const ModeRecord& B) { return A.Mode < B.Mode; });
      chainModeRecords(Records, Kept, getSubtarget(MF));
      hoistModeRecords(Block, Records);

      // Every other interpolation makes the unit forget.
      for (MachineInstr& MI : Block) {
        if (interpolates(MI) && !MI.readsRegister(HiddenReg) && !MI.definesRegister(HiddenReg))
          MI.addOperand(
              MachineOperand::CreateReg(HiddenReg, /*isDef=*/true, /*isImp=*/true, /*isKill=*/false, /*isDead=*/true));
      }
    }
    if (FunctionMode && MF.size() > 1) applyUniformMode(MF, Found);
    return true;
  }
};

}  // namespace

char VestrelUpdateModeID;
Pass* createVestrelUpdateModePass() { return new VestrelUpdateMode(); }

}  // namespace llvm::Vestrel
