#include "compiler/target/machine/options.h"

namespace llvm::Vestrel::Options {

cl::opt<bool> SubRegLiveness("vestrel-sub-reg-liveness", cl::desc("Enable subregister liveness in vestrel."));
cl::opt<bool> NoInitSP("vestrel-no-init-sp", cl::Hidden, cl::desc("do not initialize stack pointer to 0 for entry points"));
cl::opt<bool> ConstantsToFau(
    "vestrel-c2f-prop", cl::Hidden, cl::init(true),
    cl::desc("Enable constant 2 FAU for VestrelGlobalConstProp. Only done if solve-fau-conflicts is set"));
cl::opt<bool> GlobalModifiers("vestrel-global-mods", cl::Hidden, cl::init(true), cl::desc("Vestrel propagate modifiers"));
cl::opt<unsigned> SolveFauConflicts(
    "quor-solve-fau-conflicts", cl::init(3),
    cl::desc("Solve FAU access conflicts while scheduling [0 = off, 1 = nopilot, 2 = pilot, 3 = uniform]"));
cl::opt<bool> PipeBalancer("pipe-balancer", cl::Hidden, cl::init(true), cl::desc("Enable vestrel-pipe-balancer"));
cl::opt<bool> ClusterScheduling("vestrel-clustsched", cl::Hidden, cl::init(true), cl::desc("Don't run preRA machine scheduler"));
cl::opt<bool> PreRAScheduling("vestrel-presched", cl::Hidden, cl::init(true), cl::desc("Enable Vestrel pre-RA scheduling"));
cl::opt<bool> GatherStaticData("gather-static-data", cl::Hidden, cl::desc("Gather static numbers of the compiled shader"));
cl::opt<bool> DumpMachineCode("vestrel-mc-dump", cl::Hidden, cl::desc("generate MC debug dump"));
cl::opt<bool> DisableLoadStoreVectorizer("vestrel-disable-load-store-vectorizer", cl::Hidden,
                                         cl::desc("Disable load/store vectorizer"));
cl::opt<bool> SimpleClauses("vestrel-simple-clauses", cl::Hidden,
                            cl::desc("Keep the order of the instructions, and give each a clause of its own."));

namespace {

// Accepted so that command lines that name them parse; they change nothing.
cl::opt<bool> ViewGraph("vestrel-view-graph-mi", cl::Hidden, cl::desc("View machine-instruction level graph"));
cl::opt<bool> ViewCounts("vestrel-instr-count-cfg", cl::Hidden,
                         cl::desc("enable static instruction counts and view the annotated CFG"));
cl::opt<bool> ViewMessages("vestrel-msg-passing-cfg", cl::Hidden,
                           cl::desc("View annotated CFG with message passing information."));
cl::opt<bool> PrintMessages("vestrel-msg-passing", cl::Hidden,
                            cl::desc("Print text to output with message passing information."));
cl::opt<bool> ConstantsToFauInScheduler(
    "vestrel-c2f-sched", cl::Hidden, cl::init(true),
    cl::desc("Enable constant 2 FAU for CustomPostRASched. Only done if solve-fau-conflicts is set"));
cl::opt<std::string> ViewBlock("vestrel-view-sched-graph-block", cl::Hidden, cl::value_desc("block name"),
                               cl::desc("View scheduling graph for block."));
cl::opt<bool> RunAntiDepBreaker("vestrel-run-anti-dep-breaker", cl::Hidden, cl::init(true),
                                cl::desc("Run the AntiDepBreaker."));
cl::opt<std::string> BreakAntiDependencies(
    "vestrel-break-anti-dependencies", cl::Hidden, cl::init("none"),
    cl::desc("Break post-RA scheduling anti-dependencies: \"critical\", \"all\", or \"none\""));
cl::opt<int> ScheduleDivisor("vestrel-postra-sched-debugdiv", cl::Hidden, cl::desc("Debug control MBBs that are scheduled"));
cl::opt<int> ScheduleRemainder("vestrel-postra-sched-debugmod", cl::Hidden, cl::desc("Debug control MBBs that are scheduled"));
cl::opt<int> BreakerDivisor("agg-antidep-debugdiv-cpy", cl::Hidden, cl::desc("Debug control for aggressive anti-dep breaker"));
cl::opt<int> BreakerRemainder("agg-antidep-debugmod-cpy", cl::Hidden, cl::desc("Debug control for aggressive anti-dep breaker"));

}  // namespace
}  // namespace llvm::Vestrel::Options
