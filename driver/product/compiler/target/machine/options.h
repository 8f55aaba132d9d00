// The back-end's switches, as options of LLVM's command-line library.

#pragma once

#include <llvm/Support/CommandLine.h>

namespace llvm::Vestrel::Options {

extern cl::opt<bool> SubRegLiveness;
extern cl::opt<bool> NoInitSP;
extern cl::opt<bool> GlobalModifiers;
extern cl::opt<bool> ConstantsToFau;
extern cl::opt<unsigned> SolveFauConflicts;
extern cl::opt<bool> PipeBalancer;
extern cl::opt<bool> ClusterScheduling;
extern cl::opt<bool> PreRAScheduling;
extern cl::opt<bool> GatherStaticData;
extern cl::opt<bool> DumpMachineCode;
extern cl::opt<bool> DisableLoadStoreVectorizer;
extern cl::opt<bool> SimpleClauses;

}  // namespace llvm::Vestrel::Options
