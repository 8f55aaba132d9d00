// What the target keeps about each machine function: its shader kind, what that kind implies, and the trade between
// registers and threads.
#pragma once

#include <llvm/CodeGen/MachineFunction.h>

#include <optional>
#include <utility>

#include "compiler/program/payload.h"
#include "compiler/target/scheduling/function_code.h"
#include "compiler/target/target.h"

namespace llvm {
namespace Vestrel {

struct ShaderKindTraits {
  bool IsEntryPoint;           // entered by the hardware
  bool TakesUniformArguments;  // in the fast-access uniforms rather than in registers
  bool ReturnsValues;
  bool ReturnsToCaller;  // rather than ending its thread
};

const ShaderKindTraits& getTraits(ShaderKind Kind);

}  // namespace Vestrel

class VestrelMachineFunctionInfo : public MachineFunctionInfo {
 public:
  explicit VestrelMachineFunctionInfo(MachineFunction& MF);

  const Vestrel::ShaderKindTraits& traits() const { return Vestrel::getTraits(Kind); }
  // Whether the function shares its registers and its stack with a caller.
  bool usesCalleeSaves() const { return Kind == Vestrel::ShaderKind::Callable; }

  // Tells the driver that the module passes on the preloads R48 + each bit of `Mask`.
  void recordForwardedPreloads(uint16_t Mask) const;

  // What the GPU does before the first clause. Created when absent.
  quor::cmpbe_chunk_PDSC& getPreloadDescriptor() const;

  // Whether the function of `MF` always has the full register budget: on a GPU that trades registers for threads, a
  // function that is not an entry point may be entered by a thread that has only half of them.
  static bool computeRegisterThreadTradeOff(const MachineFunction& MF);

  const Vestrel::ShaderKind Kind;
  // computeRegisterThreadTradeOff, and cleared while registers are renamed after allocation in a function that keeps
  // to the halved budget, so that renaming does not take it out.
  bool KeepsRegisterBudget;
  // Of calls that return.
  bool MakesCalls = false;
  // The stack object that holds the caller's frame pointer, set when the function keeps a frame pointer, and how far
  // the frame pointer lies past the stack pointer that the function was entered with.
  int FramePointerSpillSlot = -1;
  int32_t FramePointerOffset = 0;
  // How many bytes of stack the named arguments of a variadic function take.
  unsigned varArgStackOffset = 0;
  // Once the post-RA scheduler has run, this is the code of the function.
  Vestrel::FunctionCode Code;

  // The machine block in which `Block` of the function's IR begins, during instruction selection, which makes one for
  // each block before it selects any. Null when there is none.
  MachineBasicBlock* getBlockEntry(const BasicBlock& Block) const;

  // An identified object of the function (an alloca, a global or a no-alias argument) with the offset in bytes at which
  // `Address` points into it, when the address is the object's at a constant offset. Found once for each address: the
  // schedulers ask of many pairs of accesses into one object, such as the elements of a long initialiser, and taking
  // an address apart costs far more than the question.
  using PlaceInObject = std::optional<std::pair<const Value*, int64_t>>;
  PlaceInObject getPlaceInObject(const Value& Address) const;

 private:
  MachineFunction& MF;
  // Of getBlockEntry, made at its first call: a function of many blocks whose addresses are taken would otherwise
  // search its blocks once for each address.
  mutable DenseMap<const BasicBlock*, MachineBasicBlock*> BlockEntries;
  // Of getPlaceInObject. The function's IR, whose values are the keys, stays as it is while its machine code is made.
  mutable DenseMap<const Value*, PlaceInObject> PlacesInObjects;
};

namespace Vestrel {

inline ShaderKind getShaderKind(const MachineFunction& MF) { return MF.getInfo<VestrelMachineFunctionInfo>()->Kind; }
// Whether `MF` is a fragment shader, whose kind is 2. The function's target information is made on first use.
inline bool isShaderKind2(const MachineFunction& MF) { return getShaderKind(MF) == ShaderKind::Fragment; }
inline FunctionCode& getFunctionCode(MachineFunction& MF) { return MF.getInfo<VestrelMachineFunctionInfo>()->Code; }

}  // namespace Vestrel
}  // namespace llvm
