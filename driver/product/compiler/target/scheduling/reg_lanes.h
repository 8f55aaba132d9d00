// Register pressure before allocation is counted in 32-bit lanes. The lanes of one function form one universe: the
// physical register units first, then eight lanes for each virtual register, lane k standing for its k-th word.
//
// The liveness engines compute, once a function, the lanes live into each block: a backward engine of lanes read
// before they are written, a forward engine of lanes written on some path from the entry, and `LiveInsEngine`, which
// keeps only the live lanes that some path defines and collects the others as undefined.
//
// Sets are sparse: a function of many blocks and many registers holds a set for each block, and each of them names only
// the few lanes live there. The forward engine follows a lane only through blocks where it is live, which is all that
// `LiveInsEngine` asks of it, so its cost grows with the live sets and not with blocks times registers.

#pragma once

#include <llvm/ADT/SparseBitVector.h>
#include <llvm/CodeGen/MachineFunction.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/CodeGen/TargetRegisterInfo.h>

#include <vector>

namespace llvm::Vestrel {

constexpr unsigned LanesPerVirtualReg = 8;
constexpr unsigned BitsPerLane = 32;

// A half-open range of lane indexes.
struct LaneRange {
  unsigned Begin = 0, End = 0;
  bool empty() const { return Begin >= End; }
};

class VestrelRegLaneSet {
 public:
  VestrelRegLaneSet(const TargetRegisterInfo& TRI, const MachineRegisterInfo& MRI);

  // The lanes of operand `Reg` through `SubReg`: a virtual register's words from the lowest to the highest that the
  // sub-register covers, or a physical register's units.
  LaneRange getRange(Register Reg, unsigned SubReg = 0) const;
  LaneRange getRange(const MachineOperand& Operand) const { return getRange(Operand.getReg(), Operand.getSubReg()); }
  unsigned getNumRegUnits() const { return TRI->getNumRegUnits(); }
  // Lanes from this on, of virtual registers made after the set, are absent to `anyIn` and `allIn`.
  unsigned getUniverseSize() const { return UniverseSize; }
  // The register that lane `Lane` belongs to: the first root of a unit, or the virtual register.
  Register getRegOfLane(unsigned Lane) const;

  void set(LaneRange Range);
  void reset(LaneRange Range);
  bool anyIn(LaneRange Range) const;
  bool allIn(LaneRange Range) const;

  // The physical units present, ascending.
  SmallVector<unsigned, 8> physicalUnits() const;
  // (virtual register, mask of its lanes present), ascending.
  SmallVector<std::pair<Register, uint8_t>, 8> virtualRegs() const;
  // Each physical unit alone, and each maximal run of set lanes within one virtual register.
  SmallVector<LaneRange, 8> entries() const;
  // In 32-bit registers: a unit for each root of a unit present, and a virtual register's whole class for any of its
  // lanes.
  unsigned weight() const;
  // The class size of a virtual register in words. Every virtual register of the function has a class, made by
  // instruction selection; LLVM's size of any register would first look for a type, which none here has, at each
  // operand of each walk.
  unsigned getWords(Register Reg) const { return TRI->getRegSizeInBits(*MRI->getRegClass(Reg)) / BitsPerLane; }
  void print(raw_ostream& OS) const;

  using Lanes = SparseBitVector<>;
  Lanes& bits() { return Bits; }
  const Lanes& bits() const { return Bits; }
  bool operator==(const VestrelRegLaneSet& Other) const { return Bits == Other.Bits; }

 private:
  const TargetRegisterInfo* TRI;
  const MachineRegisterInfo* MRI;
  unsigned UniverseSize;
  Lanes Bits;
};

// The lanes that a block reads before it writes them, and those whose first mention in the block is a write: these do
// not pass through it.
struct VestrelBlockLiveInfo {
  VestrelBlockLiveInfo(const MachineBasicBlock& Block, const VestrelRegLaneSet& Empty);
  virtual ~VestrelBlockLiveInfo() = default;

  const MachineBasicBlock* Block;
  VestrelRegLaneSet LiveIn, FirstWritten;
};

// Of the lanes live into a block, those defined on some path from the entry to its start.
struct VestrelBlockDefInfo {
  VestrelBlockDefInfo(const MachineBasicBlock& Block, const VestrelRegLaneSet& Empty);
  virtual ~VestrelBlockDefInfo() = default;

  const MachineBasicBlock* Block;
  VestrelRegLaneSet Reached;
};

// The blocks that the entry reaches, each once, every block after its predecessors but those of a loop back to it;
// unreachable blocks are missing. Without loops, a forward flow settles in one walk of this order and a backward one
// in one walk of its reverse; a second walk finds nothing to change.
std::vector<const MachineBasicBlock*> getReversePostOrder(const MachineFunction& MF);

class VestrelBackwardDataFlow {
 public:
  explicit VestrelBackwardDataFlow(const MachineFunction& MF);
  virtual ~VestrelBackwardDataFlow() = default;

  virtual void print(raw_ostream& OS) const;
  virtual void solve();

  // After `solve`.
  const VestrelBlockLiveInfo& getLiveInfo(const MachineBasicBlock& Block) const { return *InfoOf[Block.getNumber()]; }
  // A set of no lanes over the function's universe.
  const VestrelRegLaneSet& getEmpty() const { return Empty; }

 protected:
  const MachineFunction& MF;
  VestrelRegLaneSet Empty;
  // The flows look a block's record up for each edge: by its number, not in a map that would wait on memory at each
  // step of its search in a function of many blocks.
  std::vector<VestrelBlockLiveInfo> Records;  // in the function's order
  std::vector<VestrelBlockLiveInfo*> InfoOf;  // by block number
};

class VestrelForwardDataFlow {
 public:
  VestrelForwardDataFlow(const MachineFunction& MF, const VestrelBackwardDataFlow& Liveness);
  virtual ~VestrelForwardDataFlow() = default;

  virtual void print(raw_ostream& OS) const;
  virtual void solve();

  // The lanes live into `Block` that some path from the entry defines before its start.
  const VestrelRegLaneSet& getReached(const MachineBasicBlock& Block) const {
    return InfoOf[Block.getNumber()]->Reached;
  }

 private:
  const MachineFunction& MF;
  const VestrelBackwardDataFlow& Liveness;
  std::vector<VestrelBlockDefInfo> Records;  // in the function's order
  std::vector<VestrelBlockDefInfo*> InfoOf;  // by block number
};

class LiveInsEngine : public VestrelBackwardDataFlow {
 public:
  explicit LiveInsEngine(const MachineFunction& MF);

  // Solves both engines; afterwards every block's live-in set is final and the undefined lanes are known.
  void compute();
  void print(raw_ostream& OS) const override;

  // Lanes read somewhere that no path defines before; they never count as live.
  const VestrelRegLaneSet& getUndefs() const { return Undefs; }

 private:
  VestrelForwardDataFlow Definitions;
  VestrelRegLaneSet Undefs;
};

}  // namespace llvm::Vestrel
