// The back-end's switches, as options of LLVM's command-line library.

#pragma once

#include "compiler/target/registries.h"

namespace llvm::Vestrel::Options {

extern Option<bool> SubRegLiveness;
extern Option<bool> NoInitSP;
extern Option<bool> GlobalModifiers;
extern Option<bool> ConstantsToFau;
extern Option<unsigned> SolveFauConflicts;
extern Option<bool> PipeBalancer;
extern Option<bool> ClusterScheduling;
extern Option<bool> PreRAScheduling;
// Whether the pre-RA scheduler computes the pressure of functions that the bound of their blocks passes over, and
// stops where a bound is below a block's pressure.
extern Option<bool> CheckPressureBounds;
extern Option<bool> GatherStaticData;
extern Option<bool> DumpMachineCode;
extern Option<bool> DisableLoadStoreVectorizer;
extern Option<bool> SimpleClauses;
// Whether reads of the uniforms name what the module placed there as well as the slot.
extern Option<bool> DecorateFau;
// Whether registers are renamed after allocation, so that the clause former may reorder more.
extern Option<bool> RunAntiDepBreaker;

// What the clause dependency analysis tracks; anything less is for finding faults, and makes wrong code.
enum class ClauseDepKinds : unsigned { Memory = 0, HiddenState = 1, Data = 2, All = 3 };
extern Option<unsigned> ClauseDepAnalysis;
// Whether a memory access may pass an earlier one of the same block that it cannot alias.
extern Option<bool> ClauseDepLocalAnalysis;

}  // namespace llvm::Vestrel::Options
