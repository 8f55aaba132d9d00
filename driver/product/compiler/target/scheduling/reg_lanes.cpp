// Register lanes: the sets of 32-bit lanes of all virtual and physical registers of a function, and the scan of each
// block for the lanes that it defines before reading and those that it reads from above.

#include "compiler/target/scheduling/reg_lanes.h"

#include <llvm/ADT/BitVector.h>
#include <llvm/ADT/PostOrderIterator.h>

namespace llvm::Vestrel {
namespace {

unsigned countLanes(const TargetRegisterInfo& TRI, const MachineRegisterInfo& MRI) {
  return TRI.getNumRegUnits() + LanesPerVirtualReg * MRI.getNumVirtRegs();
}

// The local scan of a block, walking up from its end: a definition hides the lanes from above, a use exposes them. So a
// lane ends in the live-in set when its first mention in the block is a read, and among the first written when it is
// a write. The scan keeps the latest mention of each lane met, as plain bytes over the universe, and fills the block's
// sparse sets once at the end, in ascending order, where setting and clearing them at each mention would search them
// and make and free their nodes. One scan serves all blocks of a flow: it forgets the lanes that it met at each end.
class BlockScan {
 public:
  explicit BlockScan(unsigned UniverseSize) : LastMention(UniverseSize, Mention::None) {}

  void scan(const MachineBasicBlock& Block, VestrelBlockLiveInfo& Info) {
    for (const MachineInstr& MI : reverse(Block)) {  // bundle heads only
      for (const MachineOperand& Operand : MI.operands()) {
        if (!Operand.isReg() || !Operand.getReg()) continue;
        mention(Info.LiveIn.getRange(Operand), Operand.isDef() ? Mention::Write : Mention::Read);
      }
    }
    llvm::sort(Met);
    for (unsigned Lane : Met) {
      (LastMention[Lane] == Mention::Read ? Info.LiveIn : Info.FirstWritten).bits().set(Lane);
      LastMention[Lane] = Mention::None;
    }
    Met.clear();
  }

 private:
  enum class Mention : uint8_t { None, Read, Write };

  void mention(LaneRange Range, Mention Kind) {
    if (Range.End > LastMention.size()) LastMention.resize(Range.End, Mention::None);
    for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) {
      if (LastMention[Lane] == Mention::None) Met.push_back(Lane);
      LastMention[Lane] = Kind;
    }
  }

  std::vector<Mention> LastMention;  // by lane
  std::vector<unsigned> Met;         // the lanes mentioned in the block
};

}  // namespace

VestrelRegLaneSet::VestrelRegLaneSet(const TargetRegisterInfo& TRI, const MachineRegisterInfo& MRI)
    : TRI(&TRI), MRI(&MRI), UniverseSize(countLanes(TRI, MRI)) {}

void VestrelRegLaneSet::set(LaneRange Range) {
  for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) Bits.set(Lane);
}

void VestrelRegLaneSet::reset(LaneRange Range) {
  for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) Bits.reset(Lane);
}

LaneRange VestrelRegLaneSet::getRange(Register Reg, unsigned SubReg) const {
  if (Reg.isPhysical()) {
    MCRegUnitIterator Unit(Reg.asMCReg(), TRI);
    if (!Unit.isValid()) return {};
    unsigned First = *Unit, Last = First;
    for (; Unit.isValid(); ++Unit) Last = std::max(Last, unsigned(*Unit));
    return {First, Last + 1};
  }
  if (!Reg.isVirtual()) return {};
  unsigned Base = getNumRegUnits() + LanesPerVirtualReg * Reg.virtRegIndex();
  if (!SubReg) return {Base, Base + std::min(getWords(Reg), LanesPerVirtualReg)};
  uint64_t Mask = TRI->getSubRegIndexLaneMask(SubReg).getAsInteger();
  if (!Mask) return {};
  return {Base + unsigned(countTrailingZeros(Mask)), Base + unsigned(Log2_64(Mask)) + 1};
}

Register VestrelRegLaneSet::getRegOfLane(unsigned Lane) const {
  if (Lane < getNumRegUnits()) return *MCRegUnitRootIterator(Lane, TRI);
  return Register::index2VirtReg((Lane - getNumRegUnits()) / LanesPerVirtualReg);
}

bool VestrelRegLaneSet::anyIn(LaneRange Range) const {
  for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) {
    if (Lane < UniverseSize && Bits.test(Lane)) return true;
  }
  return false;
}

bool VestrelRegLaneSet::allIn(LaneRange Range) const {
  for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) {
    if (Lane >= UniverseSize || !Bits.test(Lane)) return false;
  }
  return true;
}

SmallVector<unsigned, 8> VestrelRegLaneSet::physicalUnits() const {
  SmallVector<unsigned, 8> Units;
  for (unsigned Lane : Bits) {
    if (Lane >= getNumRegUnits()) break;
    Units.push_back(Lane);
  }
  return Units;
}

SmallVector<std::pair<Register, uint8_t>, 8> VestrelRegLaneSet::virtualRegs() const {
  SmallVector<std::pair<Register, uint8_t>, 8> Regs;
  for (unsigned Lane : Bits) {
    if (Lane < getNumRegUnits()) continue;
    Register Reg = getRegOfLane(Lane);
    if (Regs.empty() || Regs.back().first != Reg) Regs.emplace_back(Reg, 0);
    Regs.back().second |= 1 << ((Lane - getNumRegUnits()) % LanesPerVirtualReg);
  }
  return Regs;
}

SmallVector<LaneRange, 8> VestrelRegLaneSet::entries() const {
  SmallVector<LaneRange, 8> Entries;
  for (unsigned Lane : Bits) {
    bool Continues = !Entries.empty() && Entries.back().End == Lane && Lane > getNumRegUnits() &&
                     (Lane - getNumRegUnits()) % LanesPerVirtualReg != 0;
    if (Continues)
      ++Entries.back().End;
    else
      Entries.push_back({Lane, Lane + 1});
  }
  return Entries;
}

unsigned VestrelRegLaneSet::weight() const {
  unsigned Weight = 0;
  for (unsigned Unit : physicalUnits()) {
    MCRegUnitRootIterator Root(Unit, TRI);
    ++Root;
    Weight += 1 + Root.isValid();
  }
  for (auto [Reg, Lanes] : virtualRegs()) Weight += getWords(Reg);
  return Weight;
}

void VestrelRegLaneSet::print(raw_ostream& OS) const {
  for (unsigned Unit : physicalUnits()) {
    for (MCRegUnitRootIterator Root(Unit, TRI); Root.isValid(); ++Root) OS << " " << printReg(*Root, TRI);
  }
  for (auto [Reg, Lanes] : virtualRegs()) OS << " %vreg" << Reg.virtRegIndex() << "(" << getWords(Reg) << ")";
}

VestrelBlockLiveInfo::VestrelBlockLiveInfo(const MachineBasicBlock& Block, const VestrelRegLaneSet& Empty)
    : Block(&Block), LiveIn(Empty), FirstWritten(Empty) {}

VestrelBlockDefInfo::VestrelBlockDefInfo(const MachineBasicBlock& Block, const VestrelRegLaneSet& Empty)
    : Block(&Block), Reached(Empty) {}

std::vector<const MachineBasicBlock*> getReversePostOrder(const MachineFunction& MF) {
  std::vector<const MachineBasicBlock*> Order;
  if (MF.empty()) return Order;
  for (const MachineBasicBlock* Block : post_order(&MF.front())) Order.push_back(Block);
  std::reverse(Order.begin(), Order.end());
  return Order;
}

VestrelBackwardDataFlow::VestrelBackwardDataFlow(const MachineFunction& MF)
    : MF(MF), Empty(*MF.getSubtarget().getRegisterInfo(), MF.getRegInfo()) {}

namespace {

// The blocks of a flow that are still to be walked, first in the order given, then each block again whose inputs
// grew: the sets only grow, so walking a block whose inputs stayed as they were changes nothing, and the flow comes to
// the same sets as walks of the whole order repeated until one changes nothing. Blocks outside the order are never
// walked.
class BlockWorklist {
 public:
  BlockWorklist(const MachineFunction& MF, ArrayRef<const MachineBasicBlock*> Order)
      : InOrder(MF.getNumBlockIDs()), Waiting(MF.getNumBlockIDs()) {
    for (const MachineBasicBlock* Block : reverse(Order)) {
      InOrder.set(Block->getNumber());
      push(*Block);
    }
  }

  bool empty() const { return Pending.empty(); }
  const MachineBasicBlock& pop() {
    const MachineBasicBlock& Block = *Pending.pop_back_val();
    Waiting.reset(Block.getNumber());
    return Block;
  }
  void push(const MachineBasicBlock& Block) {
    if (!InOrder.test(Block.getNumber()) || Waiting.test(Block.getNumber())) return;
    Waiting.set(Block.getNumber());
    Pending.push_back(&Block);
  }

 private:
  BitVector InOrder, Waiting;                         // by block number
  SmallVector<const MachineBasicBlock*, 64> Pending;  // the next last
};

// Gives each block its record, in the function's order, once: a later solve goes on from what the records hold.
template <typename Info>
void makeRecords(const MachineFunction& MF, const VestrelRegLaneSet& Empty, std::vector<Info>& Records,
                 std::vector<Info*>& InfoOf) {
  if (!Records.empty()) return;
  Records.reserve(MF.size());
  InfoOf.assign(MF.getNumBlockIDs(), nullptr);
  for (const MachineBasicBlock& Block : MF) InfoOf[Block.getNumber()] = &Records.emplace_back(Block, Empty);
}

}  // namespace

void VestrelBackwardDataFlow::solve() {
  BlockScan Scan(Empty.getUniverseSize());
  makeRecords(MF, Empty, Records, InfoOf);
  for (const MachineBasicBlock& Block : MF) Scan.scan(Block, *InfoOf[Block.getNumber()]);
  std::vector<const MachineBasicBlock*> Order = getReversePostOrder(MF);
  std::reverse(Order.begin(), Order.end());
  for (BlockWorklist Work(MF, Order); !Work.empty();) {
    const MachineBasicBlock& Block = Work.pop();
    VestrelBlockLiveInfo& Info = *InfoOf[Block.getNumber()];
    VestrelRegLaneSet::Lanes LiveOut;
    for (const MachineBasicBlock* Successor : Block.successors())
      LiveOut |= InfoOf[Successor->getNumber()]->LiveIn.bits();
    LiveOut.intersectWithComplement(Info.FirstWritten.bits());
    if (!(Info.LiveIn.bits() |= LiveOut)) continue;
    for (const MachineBasicBlock* Predecessor : Block.predecessors()) Work.push(*Predecessor);
  }
}

void VestrelBackwardDataFlow::print(raw_ostream& OS) const {
  OS << "Data Flow Analysis:\n";
  for (const MachineBasicBlock& Block : MF) {
    const VestrelBlockLiveInfo& Info = getLiveInfo(Block);
    OS << "BB#" << Block.getNumber() << ":\n  Gens : ";
    Info.LiveIn.print(OS);
    OS << "\n  Kills: ";
    Info.FirstWritten.print(OS);
    OS << "\n";
  }
}

VestrelForwardDataFlow::VestrelForwardDataFlow(const MachineFunction& MF, const VestrelBackwardDataFlow& Liveness)
    : MF(MF), Liveness(Liveness) {}

// A lane live into a block is reached when a predecessor writes it first, or passes on what reached it. A predecessor
// that the entry does not reach passes on nothing. Through any block between the write and the use the lane is live
// and not first written, so following the live lanes alone finds every path.
void VestrelForwardDataFlow::solve() {
  makeRecords(MF, Liveness.getEmpty(), Records, InfoOf);
  for (VestrelBlockDefInfo& Info : Records) Info.Reached.bits().clear();
  std::vector<const MachineBasicBlock*> Order = getReversePostOrder(MF);
  BitVector FromEntry(MF.getNumBlockIDs());  // by block number
  for (const MachineBasicBlock* Block : Order) FromEntry.set(Block->getNumber());
  for (const MachineBasicBlock& Block : MF) {
    if (!FromEntry.test(Block.getNumber())) Order.push_back(&Block);
  }
  for (BlockWorklist Work(MF, Order); !Work.empty();) {
    const MachineBasicBlock& Block = Work.pop();
    const VestrelRegLaneSet::Lanes& Live = Liveness.getLiveInfo(Block).LiveIn.bits();
    VestrelRegLaneSet::Lanes Arriving;
    // Each predecessor's share is cut to the block's live lanes before it joins the others, so that a block of many
    // predecessors gathers no more lanes than it has live. The cut starts from the live lanes, not from what the
    // predecessor passes: a block that writes thousands of lanes may branch to thousands of blocks that read a few.
    auto addShare = [&](const VestrelRegLaneSet::Lanes& Passed) {
      if (!Live.intersects(Passed)) return;
      VestrelRegLaneSet::Lanes Share = Live;
      Share &= Passed;
      Arriving |= Share;
    };
    for (const MachineBasicBlock* Predecessor : Block.predecessors()) {
      addShare(Liveness.getLiveInfo(*Predecessor).FirstWritten.bits());
      if (FromEntry.test(Predecessor->getNumber())) addShare(InfoOf[Predecessor->getNumber()]->Reached.bits());
    }
    // What reaches a block that the entry does not reach passes on to nothing.
    if (!(InfoOf[Block.getNumber()]->Reached.bits() |= Arriving) || !FromEntry.test(Block.getNumber())) continue;
    for (const MachineBasicBlock* Successor : Block.successors()) Work.push(*Successor);
  }
}

void VestrelForwardDataFlow::print(raw_ostream& OS) const {
  OS << "Data Flow Analysis:\n";
  for (const MachineBasicBlock& Block : MF) {
    OS << "BB#" << Block.getNumber() << ":\nGens: ";
    getReached(Block).print(OS);
    OS << "\n";
  }
}

LiveInsEngine::LiveInsEngine(const MachineFunction& MF)
    : VestrelBackwardDataFlow(MF), Definitions(MF, *this), Undefs(Empty) {}

void LiveInsEngine::compute() {
  solve();
  Definitions.solve();
  const TargetRegisterInfo& TRI = *MF.getSubtarget().getRegisterInfo();
  for (const MachineBasicBlock& Block : MF) {
    VestrelRegLaneSet& LiveIn = InfoOf[Block.getNumber()]->LiveIn;
    const VestrelRegLaneSet::Lanes& Reached = Definitions.getReached(Block).bits();
    VestrelRegLaneSet::Lanes Undefined = LiveIn.bits();
    Undefined.intersectWithComplement(Reached);
    for (unsigned Lane : Undefined) {
      if (Lane >= Empty.getNumRegUnits()) Undefs.bits().set(Lane);
    }
    LiveIn.bits() = Reached;
    for (const MachineBasicBlock::RegisterMaskPair& Pair : Block.liveins()) {
      for (MCRegUnitIterator Unit(Pair.PhysReg, &TRI); Unit.isValid(); ++Unit) LiveIn.bits().set(*Unit);
    }
  }
}

void LiveInsEngine::print(raw_ostream& OS) const {
  OS << "LiveInsEngine ";
  VestrelBackwardDataFlow::print(OS);
  OS << "Undefs: ";
  Undefs.print(OS);
  OS << "\n";
}

}  // namespace llvm::Vestrel
