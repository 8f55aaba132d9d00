// The back-end's command-line switches.

#include "compiler/target/machine/options.h"

namespace llvm::Vestrel::Options {

// Without cl::Hidden, a switch is listed by plain -help; the hidden ones appear only with
// -help-hidden.
Option<bool> SubRegLiveness("vestrel-sub-reg-liveness", cl::desc("Enable subregister liveness in vestrel."));
Option<bool> NoInitSP("vestrel-no-init-sp", cl::Hidden,
                      cl::desc("do not initialize stack pointer to 0 for entry points"));
// On by default, so naming it bare changes nothing and turning it off takes =false. The dependence
// on the FAU conflict switch is stated only in the text; nothing in this declaration enforces it.
// That switch defaults to 3, so both are on unless a command line says otherwise.
Option<bool> ConstantsToFau(
    "vestrel-c2f-prop", cl::Hidden, cl::init(true),
    cl::desc("Enable constant 2 FAU for VestrelGlobalConstProp. Only done if solve-fau-conflicts is set"));
Option<bool> GlobalModifiers("vestrel-global-mods", cl::Hidden, cl::init(true),
                             cl::desc("Vestrel propagate modifiers"));
// Its name begins with quor-, unlike the vestrel- switches around it. The value is a plain
// unsigned, and the range 0 to 3 is given only in the text, so the parser accepts larger numbers
// too.
Option<unsigned> SolveFauConflicts(
    "quor-solve-fau-conflicts", cl::init(3),
    cl::desc("Solve FAU access conflicts while scheduling [0 = off, 1 = nopilot, 2 = pilot, 3 = uniform]"));
Option<bool> PipeBalancer("pipe-balancer", cl::Hidden, cl::init(true), cl::desc("Enable vestrel-pipe-balancer"));
Option<bool> ClusterScheduling("vestrel-clustsched", cl::Hidden, cl::init(true),
                               cl::desc("Don't run preRA machine scheduler"));
Option<bool> PreRAScheduling("vestrel-presched", cl::Hidden, cl::init(true),
                             cl::desc("Enable Vestrel pre-RA scheduling"));
Option<bool> CheckPressureBounds(
    "vestrel-check-pressure-bounds", cl::Hidden,
    cl::desc("Compute the pre-RA pressure of every function, and stop where a block's bound falls below it; schedule "
             "every region that reaches the threshold, and stop where the bound of its peak is above the peak found"));
Option<bool> GatherStaticData("gather-static-data", cl::Hidden,
                              cl::desc("Gather static numbers of the compiled shader"));
Option<bool> DumpMachineCode("vestrel-mc-dump", cl::Hidden, cl::desc("generate MC debug dump"));
// A switch in the negative: giving it takes the vectorizer away.
Option<bool> DisableLoadStoreVectorizer("vestrel-disable-load-store-vectorizer", cl::Hidden,
                                        cl::desc("Disable load/store vectorizer"));
Option<bool> RunAntiDepBreaker("vestrel-run-anti-dep-breaker", cl::Hidden, cl::init(true),
                               cl::desc("Run the AntiDepBreaker."));
// Stored as a number, hence the cast of the enumerator. The meanings in the text are written by
// hand and have to be kept in step with ClauseDepKinds.
Option<unsigned> ClauseDepAnalysis(
    "vestrel-clause-dep-analysis", cl::Hidden, cl::init(unsigned(ClauseDepKinds::All)),
    cl::desc("Possiblity to only do the analysis for specific dependencies.[0 = Memory, 1 = Hidden Reg, 2 = Data , 3 = "
             "All]"));
Option<bool> ClauseDepLocalAnalysis("vestrel-clause-dep-local-analysis", cl::Hidden, cl::init(true),
                                    cl::desc("Enable local dependency analysis"));
Option<bool> DecorateFau("vestrel-decorate-fau", cl::desc("Decorate FAU names"));
Option<bool> SimpleClauses("vestrel-simple-clauses", cl::Hidden,
                           cl::desc("Keep the order of the instructions, and give each a clause of its own."));

namespace {

// Accepted so that command lines that name them parse; they change nothing.
Option<bool> ViewGraph("vestrel-view-graph-mi", cl::Hidden, cl::desc("View machine-instruction level graph"));
// LLVM registers a switch when its object is constructed, so the objects must exist although
// nothing reads them: without one, a command line that names it is rejected as having an unknown
// argument. The unnamed namespace keeps other files from referring to them.
Option<bool> ViewCounts("vestrel-instr-count-cfg", cl::Hidden,
                        cl::desc("enable static instruction counts and view the annotated CFG"));
Option<bool> ViewMessages("vestrel-msg-passing-cfg", cl::Hidden,
                          cl::desc("View annotated CFG with message passing information."));
Option<bool> PrintMessages("vestrel-msg-passing", cl::Hidden,
                           cl::desc("Print text to output with message passing information."));
// Close in name and text to vestrel-c2f-prop, but setting this one has no effect.
Option<bool> ConstantsToFauInScheduler(
    "vestrel-c2f-sched", cl::Hidden, cl::init(true),
    cl::desc("Enable constant 2 FAU for CustomPostRASched. Only done if solve-fau-conflicts is set"));
// The value_desc is only the placeholder that the help prints after the equals sign.
Option<std::string> ViewBlock("vestrel-view-sched-graph-block", cl::Hidden, cl::value_desc("block name"),
                              cl::desc("View scheduling graph for block."));
// Held as a string, so any word parses, not just the three in the text.
Option<std::string> BreakAntiDependencies(
    "vestrel-break-anti-dependencies", cl::Hidden, cl::init("none"),
    cl::desc("Break post-RA scheduling anti-dependencies: \"critical\", \"all\", or \"none\""));
// Still parsed as an integer, so a value that is not a number is an error even though the result
// goes unused.
Option<int> ScheduleDivisor("vestrel-postra-sched-debugdiv", cl::Hidden,
                            cl::desc("Debug control MBBs that are scheduled"));
Option<int> ScheduleRemainder("vestrel-postra-sched-debugmod", cl::Hidden,
                              cl::desc("Debug control MBBs that are scheduled"));
// The -cpy ending keeps this name and the next apart from the switches of LLVM's own aggressive
// breaker. Switch names are shared by the whole process, and LLVM stops with an error when one is
// registered twice.
Option<int> BreakerDivisor("agg-antidep-debugdiv-cpy", cl::Hidden,
                           cl::desc("Debug control for aggressive anti-dep breaker"));
Option<int> BreakerRemainder("agg-antidep-debugmod-cpy", cl::Hidden,
                             cl::desc("Debug control for aggressive anti-dep breaker"));

}  // namespace
}  // namespace llvm::Vestrel::Options
