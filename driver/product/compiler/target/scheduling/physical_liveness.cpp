// The lists of registers live into each block and the kill flags of a block, over sets of registers with one bit a
// register: a read makes a register and its sub-registers live, a definition ends every register that shares a unit
// with it, and a register mask ends each live register that it clobbers.

#include "compiler/target/scheduling/physical_liveness.h"

#include <llvm/CodeGen/LivePhysRegs.h>
#include <llvm/CodeGen/MachineFrameInfo.h>
#include <llvm/CodeGen/MachineInstrBundle.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>

#include <vector>

#include "compiler/target/scheduling/register_file_cache.h"
#include "compiler/target/scheduling/register_set.h"

namespace llvm::Vestrel {
namespace {

// The sets of a register that the walks take, found once in the process for each register that a compile names.
struct RegisterSets {
  FewRegisters Within;       // the register and its sub-registers
  FewRegisters Overlapping;  // the registers that share a unit with the register, itself among them
  FewRegisters Containing;   // the registers that the register lies in, without it
};

RegisterSets findRegisterSets(const TargetRegisterInfo& TRI, MCRegister Reg) {
  assert(TRI.getNumRegs() == Vestrel::NUM_TARGET_REGS && "the sets hold the target's registers");
  RegisterSet Within, Overlapping, Containing;
  for (MCSubRegIterator Each(Reg, &TRI, /*IncludeSelf=*/true); Each.isValid(); ++Each) Within.set(*Each);
  for (MCRegAliasIterator Each(Reg, &TRI, /*IncludeSelf=*/true); Each.isValid(); ++Each) Overlapping.set(*Each);
  for (MCPhysReg Super : TRI.superregs(Reg)) Containing.set(Super);
  return {FewRegisters(Within), FewRegisters(Overlapping), FewRegisters(Containing)};
}

using SharedRegisterSets = RegisterFileCache<RegisterSets, findRegisterSets>;

bool isPhysicalRegister(const MachineOperand& MO) { return MO.isReg() && !MO.isDebug() && MO.getReg().isPhysical(); }

// Calls `Visit` with each operand of the instruction, and of the instructions of the bundle that it heads.
template <typename Visitor>
void forEachBundleOperand(const MachineInstr& MI, Visitor Visit) {
  if (!MI.isBundled()) {
    for (const MachineOperand& MO : MI.operands()) Visit(MO);
    return;
  }
  for (const MachineOperand& MO : const_mi_bundle_ops(MI)) Visit(MO);
}

// Ends each register of `Live` that the mask clobbers.
void endClobbered(RegisterSet& Live, const MachineOperand& Mask) {
  Live.forEach([&](unsigned Reg) {
    if (MachineOperand::clobbersPhysReg(Mask.getRegMask(), Reg)) Live.reset(Reg);
  });
}

// What is live before a block, from what is live after it, and the list that names it.
class BlockLiveness {
 public:
  explicit BlockLiveness(MachineFunction& MF)
      : MF(MF),
        TRI(*MF.getSubtarget().getRegisterInfo()),
        Reserved(RegisterSet::of(MF.getRegInfo().getReservedRegs())),
        Sets(SharedRegisterSets::of(TRI)) {}

 protected:
  struct Entry {
    MCPhysReg Reg;
    LaneBitmask Lanes;
    auto operator<=>(const Entry& Other) const {
      return std::pair(Reg, Lanes.getAsInteger()) <=> std::pair(Other.Reg, Other.Lanes.getAsInteger());
    }
    bool operator==(const Entry&) const = default;
  };
  // Ascending.
  using List = std::vector<Entry>;

  // Into `Live`. The block's own list counts as forgotten, as when LLVM recomputes it: `AddList` adds the list of
  // each successor other than the block itself.
  template <typename AddSuccessorList>
  void findLiveBefore(const MachineBasicBlock& Block, AddSuccessorList AddList) {
    Live.clear();
    for (const MachineBasicBlock* Successor : Block.successors()) {
      if (Successor != &Block) AddList(*Successor);
    }
    const MachineFrameInfo& Frame = MF.getFrameInfo();
    if (Block.isReturnBlock() && Frame.isCalleeSavedInfoValid()) {
      for (const CalleeSavedInfo& Saved : Frame.getCalleeSavedInfo()) {
        if (Saved.isRestored()) Live |= getWithin(Saved.getReg());
      }
    }
    for (const MachineInstr& MI : reverse(Block)) stepBackward(MI);
  }

  // An entry of a list.
  void addLive(MCPhysReg Reg, LaneBitmask Lanes) {
    if (Lanes.all()) {
      Live |= getWithin(Reg);
      return;
    }
    MCSubRegIndexIterator Part(Reg, &TRI);
    if (!Part.isValid()) {
      Live |= getWithin(Reg);
      return;
    }
    for (; Part.isValid(); ++Part) {
      if ((Lanes & TRI.getSubRegIndexLaneMask(Part.getSubRegIndex())).any()) Live |= getWithin(Part.getSubReg());
    }
  }

  // The list of `Live`, into `Registers`.
  void makeList(List& Registers) {
    Listed = Live;
    Listed.reset(Reserved);
    Registers.clear();
    Listed.forEach([&](unsigned Reg) {
      if (!Listed.anyCommon(Sets.get(TRI, Reg).Containing))
        Registers.push_back({MCPhysReg(Reg), LaneBitmask::getAll()});
    });
  }

  MachineFunction& MF;

 private:
  // Definitions and register masks end what is live above them, then reads begin it. The reads are found as the
  // definitions are met, and begin their values after all of them.
  void stepBackward(const MachineInstr& MI) {
    Reads.clear();
    forEachBundleOperand(MI, [&](const MachineOperand& MO) {
      if (MO.isRegMask()) {
        endClobbered(Live, MO);
        return;
      }
      if (!isPhysicalRegister(MO)) return;
      if (MO.isDef()) Live.reset(getOverlapping(MO.getReg()));
      if (MO.readsReg()) Reads.push_back(MO.getReg());
    });
    for (MCRegister Reg : Reads) Live |= getWithin(Reg);
  }

  const FewRegisters& getWithin(MCRegister Reg) { return Sets.get(TRI, Reg).Within; }
  const FewRegisters& getOverlapping(MCRegister Reg) { return Sets.get(TRI, Reg).Overlapping; }

  const TargetRegisterInfo& TRI;
  const RegisterSet Reserved;
  SharedRegisterSets& Sets;
  RegisterSet Live, Listed;          // for the block being computed
  SmallVector<MCRegister, 8> Reads;  // of the instruction being stepped over
};

// A list names each live register that is not reserved and lies in no live register that is not reserved.
//
// A block's list depends only on its instructions and on the lists of its successors other than itself, whose own
// list is forgotten while it is computed: a block none of whose successors' lists changed since it was last computed
// would come out the same, and is not computed again. A round after the first computes only the blocks that a changed
// list reaches, mostly the heads of loops and the blocks above them.
class LiveInLists : BlockLiveness {
 public:
  explicit LiveInLists(MachineFunction& MF) : BlockLiveness(MF) {
    Lists.resize(MF.getNumBlockIDs());
    ComputedAt.assign(MF.getNumBlockIDs(), NotComputed);
    ChangedAt.assign(MF.getNumBlockIDs(), NotComputed);
    for (const MachineBasicBlock& Block : MF) {
      List& Registers = Lists[Block.getNumber()];
      for (const MachineBasicBlock::RegisterMaskPair& Pair : Block.liveins())
        Registers.push_back({Pair.PhysReg, Pair.LaneMask});
      sort(Registers);
    }
  }

  void compute() {
    unsigned Step = NotComputed;
    auto AddList = [&](const MachineBasicBlock& Successor) {
      for (const Entry& Each : Lists[Successor.getNumber()]) addLive(Each.Reg, Each.Lanes);
    };
    for (bool Changed = true; std::exchange(Changed, false);) {
      for (const MachineBasicBlock& Block : reverse(MF)) {
        if (!mayChange(Block)) continue;
        const unsigned Number = Block.getNumber();
        findLiveBefore(Block, AddList);
        makeList(Fresh);
        ComputedAt[Number] = ++Step;
        if (Fresh == Lists[Number]) continue;
        std::swap(Lists[Number], Fresh);
        ChangedAt[Number] = Step;
        Changed = true;
      }
    }
    for (MachineBasicBlock& Block : MF) {
      Block.clearLiveIns();
      for (const Entry& Each : Lists[Block.getNumber()]) Block.addLiveIn(Each.Reg, Each.Lanes);
    }
  }

 private:
  // The step of a block that has not been computed, or whose list has not changed; computations count from 1.
  static constexpr unsigned NotComputed = 0;

  bool mayChange(const MachineBasicBlock& Block) const {
    const unsigned Computed = ComputedAt[Block.getNumber()];
    if (Computed == NotComputed) return true;
    return any_of(Block.successors(), [&](const MachineBasicBlock* Successor) {
      return Successor != &Block && ChangedAt[Successor->getNumber()] > Computed;
    });
  }

  std::vector<List> Lists;           // by block number
  std::vector<unsigned> ComputedAt;  // by block number: the step that last computed the block's list
  std::vector<unsigned> ChangedAt;   // by block number: the step that last changed the block's list
  List Fresh;                        // the list of the block being computed
};

}  // namespace

void recomputeLiveInLists(MachineFunction& MF) { LiveInLists(MF).compute(); }

class LiveInListsFromBelow::Maker : public BlockLiveness {
 public:
  using BlockLiveness::BlockLiveness;

  void recompute(MachineBasicBlock& Block) {
    findLiveBefore(Block, [&](const MachineBasicBlock& Successor) {
      for (const MachineBasicBlock::RegisterMaskPair& Pair : Successor.liveins()) addLive(Pair.PhysReg, Pair.LaneMask);
    });
    makeList(Fresh);
    Block.clearLiveIns();
    for (const Entry& Each : Fresh) Block.addLiveIn(Each.Reg, Each.Lanes);
  }

 private:
  List Fresh;
};

LiveInListsFromBelow::LiveInListsFromBelow(MachineFunction& MF) : Lists(std::make_unique<Maker>(MF)) {}
LiveInListsFromBelow::~LiveInListsFromBelow() = default;
void LiveInListsFromBelow::recompute(MachineBasicBlock& Block) { Lists->recompute(Block); }

// LLVM finds whether a register is live after a read through the register file's list of its aliases, and adds and
// ends a register through its lists of sub-registers and aliases; here each is one operation on a set of registers.
// The walk skips the same instructions and visits the same operands, in the same order: of two reads of one register
// by one instruction, only the first is a kill.
bool fixupKillFlags(MachineBasicBlock& Block) {
  if (any_of(Block.instrs(), [](const MachineInstr& MI) { return MI.isBundled(); })) return false;
  const TargetRegisterInfo& TRI = *Block.getParent()->getSubtarget().getRegisterInfo();
  const RegisterSet Reserved = RegisterSet::of(Block.getParent()->getRegInfo().getReservedRegs());
  SharedRegisterSets& Sets = SharedRegisterSets::of(TRI);

  LivePhysRegs LiveOut(TRI);
  LiveOut.addLiveOuts(Block);
  RegisterSet Live;
  for (MCPhysReg Reg : LiveOut) Live.set(Reg);

  // The reads of an instruction are found as its definitions end what is live, and met after all of them.
  SmallVector<MachineOperand*, 8> Reads;
  for (MachineInstr& MI : reverse(Block)) {
    if (MI.isDebugOrPseudoInstr()) continue;
    Reads.clear();
    for (MachineOperand& MO : MI.operands()) {
      if (MO.isRegMask()) {
        endClobbered(Live, MO);
        continue;
      }
      if (!MO.isReg() || !MO.getReg()) continue;
      if (MO.isDef()) Live.reset(Sets.get(TRI, MO.getReg()).Overlapping);
      if (MO.readsReg()) Reads.push_back(&MO);
    }
    for (MachineOperand* Read : Reads) {
      MachineOperand& MO = *Read;
      const Register Reg = MO.getReg();
      const RegisterSets& Own = Sets.get(TRI, Reg);
      MO.setIsKill(!Reserved.test(Reg) && !Live.anyCommon(Own.Overlapping));
      Live |= Own.Within;
    }
  }
  return true;
}

}  // namespace llvm::Vestrel
