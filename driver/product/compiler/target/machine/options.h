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
extern Option<bool> GatherStaticData;
extern Option<bool> DumpMachineCode;
extern Option<bool> DisableLoadStoreVectorizer;
extern Option<bool> SimpleClauses;

}  // namespace llvm::Vestrel::Options
