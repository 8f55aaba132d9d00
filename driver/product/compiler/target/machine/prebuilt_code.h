// The stores of a vertex shader's position come as finished machine code: the viewport transform of the clip
// coordinates, then the store of the window coordinates and 1/w. The STORE_POSITION pseudos stand for it until the
// post-RA scheduler puts its clauses in their place.

#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/CodeGen/MachineInstr.h>

#include "gpu/isa/clause.h"

namespace llvm {

class VestrelSubtarget;

namespace Vestrel {

namespace ISA = quor::gpu::isa;

// Makes the cache of assembled code, which the first compile that asks for some would otherwise make.
void makePrebuiltCodeCache();

// Those that store at the address that a position shader finds preloaded.
bool isPrebuiltLow(unsigned Opcode);
// Those that store at an output of the vertex, whose address they compute from the vertex and instance.
bool isPrebuiltHigh(unsigned Opcode);
inline bool isPrebuilt(unsigned Opcode) { return isPrebuiltLow(Opcode) || isPrebuiltHigh(Opcode); }

// The pseudo for `Components` (2 to 4) clip coordinates: x and y, then z (else 0) and w (else 1).
unsigned getPositionStoreOpcode(bool AtPreloadedAddress, unsigned Components);
// The outputs that the pseudos of `isPrebuiltHigh` can name.
constexpr unsigned PrebuiltOutputLimit = 16;

// The code of a pseudo of `isPrebuilt` for the subtarget's GPU, assembled on first use; may be called from any thread.
// A GPU without the reciprocal of `table2` takes 1/w in a clause of its own. Empty for any other opcode.
ArrayRef<uint8_t> getPrebuiltCode(unsigned Opcode, const VestrelSubtarget& Subtarget);
// The same for a GPU that has `Features`, and that must keep a w of 1 away from a window far from the origin
// (HwIssue::FarFragCoordW) when `NudgesFarW`.
ArrayRef<uint8_t> getPrebuiltCode(unsigned Opcode, bool NudgesFarW, ISA::Features Features);

// The clauses of `MI`'s code, ready to join the function's: its output index placed, the runs of staging registers at
// their widths, and the headers left to the passes that write them. Empty where `getPrebuiltCode` is.
std::vector<ISA::VestrelClause> expandPrebuiltCode(const MachineInstr& MI);

}  // namespace Vestrel
}  // namespace llvm
