#include "compiler/target/scheduling/reg_lanes.h"

namespace llvm::Vestrel {
namespace {

constexpr unsigned WordBits = 32;

unsigned getUniverseSize(const TargetRegisterInfo& TRI, const MachineRegisterInfo& MRI) {
  return TRI.getNumRegUnits() + LanesPerVirtualReg * MRI.getNumVirtRegs();
}

// Step 2 of the local scan: a definition hides the lanes from above, a use exposes them.
void scanBlock(const MachineBasicBlock& Block, VestrelBlockLiveInfo& Info) {
  for (const MachineInstr& MI : reverse(Block)) {  // bundle heads only
    for (const MachineOperand& Operand : MI.operands()) {
      if (!Operand.isReg() || !Operand.getReg()) continue;
      LaneRange Range = Info.LiveIn.getRange(Operand);
      if (Operand.isDef()) {
        Info.LiveIn.reset(Range);
        Info.PassThrough.reset(Range);
      } else {
        Info.LiveIn.set(Range);
        Info.PassThrough.set(Range);
      }
    }
  }
}

}  // namespace

VestrelRegLaneSet::VestrelRegLaneSet(const TargetRegisterInfo& TRI, const MachineRegisterInfo& MRI)
    : TRI(&TRI), MRI(&MRI), Bits(getUniverseSize(TRI, MRI)) {}

unsigned VestrelRegLaneSet::getWords(Register Reg) const { return TRI->getRegSizeInBits(Reg, *MRI) / WordBits; }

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
    if (Lane < Bits.size() && Bits.test(Lane)) return true;
  }
  return false;
}

bool VestrelRegLaneSet::allIn(LaneRange Range) const {
  for (unsigned Lane = Range.Begin; Lane < Range.End; ++Lane) {
    if (Lane >= Bits.size() || !Bits.test(Lane)) return false;
  }
  return true;
}

SmallVector<unsigned, 8> VestrelRegLaneSet::physicalUnits() const {
  SmallVector<unsigned, 8> Units;
  for (unsigned Lane : Bits.set_bits()) {
    if (Lane >= getNumRegUnits()) break;
    Units.push_back(Lane);
  }
  return Units;
}

SmallVector<std::pair<Register, uint8_t>, 8> VestrelRegLaneSet::virtualRegs() const {
  SmallVector<std::pair<Register, uint8_t>, 8> Regs;
  for (unsigned Lane : Bits.set_bits()) {
    if (Lane < getNumRegUnits()) continue;
    Register Reg = getRegOfLane(Lane);
    if (Regs.empty() || Regs.back().first != Reg) Regs.emplace_back(Reg, 0);
    Regs.back().second |= 1 << ((Lane - getNumRegUnits()) % LanesPerVirtualReg);
  }
  return Regs;
}

SmallVector<LaneRange, 8> VestrelRegLaneSet::entries() const {
  SmallVector<LaneRange, 8> Entries;
  for (unsigned Lane : Bits.set_bits()) {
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
    : Block(&Block), LiveIn(Empty), PassThrough(Empty) {
  PassThrough.bits().set();
}

VestrelBlockDefInfo::VestrelBlockDefInfo(const MachineBasicBlock& Block, const VestrelRegLaneSet& Empty)
    : Block(&Block), Defined(Empty) {}

std::vector<const MachineBasicBlock*> getBreadthFirstOrder(const MachineFunction& MF) {
  std::vector<const MachineBasicBlock*> Order;
  if (MF.empty()) return Order;
  SmallPtrSet<const MachineBasicBlock*, 16> Seen{&MF.front()};
  Order.push_back(&MF.front());
  for (size_t Next = 0; Next < Order.size(); ++Next) {
    for (const MachineBasicBlock* Successor : Order[Next]->successors()) {
      if (Seen.insert(Successor).second) Order.push_back(Successor);
    }
  }
  return Order;
}

VestrelBackwardDataFlow::VestrelBackwardDataFlow(const MachineFunction& MF)
    : MF(MF), Empty(*MF.getSubtarget().getRegisterInfo(), MF.getRegInfo()) {}

void VestrelBackwardDataFlow::solve() {
  for (const MachineBasicBlock& Block : MF) scanBlock(Block, Records.try_emplace(&Block, Block, Empty).first->second);
  std::vector<const MachineBasicBlock*> Order = getBreadthFirstOrder(MF);
  std::reverse(Order.begin(), Order.end());
  for (bool Changed = true; Changed;) {
    Changed = false;
    for (const MachineBasicBlock* Block : Order) {
      VestrelBlockLiveInfo& Info = Records.at(Block);
      BitVector LiveOut(Empty.bits().size());
      for (const MachineBasicBlock* Successor : Block->successors()) LiveOut |= Records.at(Successor).LiveIn.bits();
      LiveOut &= Info.PassThrough.bits();
      BitVector Before = Info.LiveIn.bits();
      Info.LiveIn.bits() |= LiveOut;
      Changed |= Before != Info.LiveIn.bits();
    }
  }
}

void VestrelBackwardDataFlow::print(raw_ostream& OS) const {
  OS << "Data Flow Analysis:\n";
  for (const MachineBasicBlock& Block : MF) {
    const VestrelBlockLiveInfo& Info = Records.at(&Block);
    VestrelRegLaneSet Kills = Info.PassThrough;
    Kills.bits().flip();
    OS << "BB#" << Block.getNumber() << ":\n  Gens : ";
    Info.LiveIn.print(OS);
    OS << "\n  Kills: ";
    Kills.print(OS);
    OS << "\n";
  }
}

VestrelForwardDataFlow::VestrelForwardDataFlow(const MachineFunction& MF, const VestrelBackwardDataFlow& Liveness)
    : MF(MF), Liveness(Liveness) {}

void VestrelForwardDataFlow::solve() {
  for (const MachineBasicBlock& Block : MF) {
    const VestrelBlockLiveInfo& Live = Liveness.getLiveInfo(Block);
    VestrelBlockDefInfo& Info = Records.try_emplace(&Block, Block, Live.LiveIn).first->second;
    Info.Defined.bits() = Live.PassThrough.bits();
    Info.Defined.bits().flip();  // a BitVector keeps the bits beyond its size clear
  }
  std::vector<const MachineBasicBlock*> Order = getBreadthFirstOrder(MF);
  for (bool Changed = true; Changed;) {
    Changed = false;
    for (const MachineBasicBlock* Block : Order) {
      BitVector& Defined = Records.at(Block).Defined.bits();
      BitVector Before = Defined;
      for (const MachineBasicBlock* Predecessor : Block->predecessors()) Defined |= getDefined(*Predecessor).bits();
      Changed |= Before != Defined;
    }
  }
}

void VestrelForwardDataFlow::print(raw_ostream& OS) const {
  OS << "Data Flow Analysis:\n";
  for (const MachineBasicBlock& Block : MF) {
    OS << "BB#" << Block.getNumber() << ":\nGens: ";
    getDefined(Block).print(OS);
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
    VestrelRegLaneSet& LiveIn = Records.at(&Block).LiveIn;
    BitVector ReachIn(Empty.bits().size());
    for (const MachineBasicBlock* Predecessor : Block.predecessors())
      ReachIn |= Definitions.getDefined(*Predecessor).bits();
    BitVector Undefined = LiveIn.bits();
    Undefined.reset(ReachIn);
    Undefined.reset(0, Empty.getNumRegUnits());
    Undefs.bits() |= Undefined;
    LiveIn.bits() &= ReachIn;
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
