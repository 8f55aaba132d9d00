// How the pass manager runs the explicit lists that it is given, and how a list is made from the passes to run.

#include <gmock/gmock.h>
#include <llvm/Analysis/CallGraphSCCPass.h>
#include <llvm/Analysis/LoopPass.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/PassInfo.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Transforms/Utils/LoopUtils.h>

#include <set>

#include "compiler/codegen/pass_manager.h"
#include "compiler/codegen/passes.h"
#include "compiler/codegen/pipelines/pass_list.h"
#include "compiler/codegen/tests/test_module.h"
#include "compiler/program/payload.h"
#include "compiler/target/registries.h"

namespace quor {
namespace {

using namespace llvm;
using Log = std::vector<std::string>;

// A pass that writes down where it ran; with `Error`, it also reports an error naming itself on the function @f.
template <char Tag, bool Error = false>
struct LoggingFunctionPass : FunctionPass {
  static inline char ID = 0;
  static constexpr char name[] = {Tag, 0};
  explicit LoggingFunctionPass(Log& log) : FunctionPass(ID), log(log) {}
  StringRef getPassName() const override { return name; }
  bool runOnFunction(Function& function) override {
    log.push_back(std::string(1, Tag) + ":" + function.getName().str());
    if (Error && function.getName() == "f") function.getContext().emitError(std::string("stopped by ") + Tag);
    return false;
  }
  Log& log;
};

template <char Tag>
struct LoggingModulePass : ModulePass {
  static inline char ID = 0;
  explicit LoggingModulePass(Log& log) : ModulePass(ID), log(log) {}
  bool runOnModule(Module&) override {
    log.push_back(std::string(1, Tag));
    return false;
  }
  Log& log;
};

// An analysis whose result is a count of its runs, and which logs when its result is released.
struct CountingAnalysis : FunctionPass {
  static inline char ID = 0;
  static inline const PassInfo info{"Counting analysis", "counting", &ID, nullptr, false, /*isAnalysis=*/true};
  explicit CountingAnalysis(Log& log, std::string label = "") : FunctionPass(ID), log(log), label(std::move(label)) {}
  bool runOnFunction(Function& function) override {
    log.push_back("A:" + function.getName().str());
    ranOn = function.getName().str();
    return false;
  }
  void releaseMemory() override {
    log.push_back("released");
    ranOn.clear();
  }
  Log& log;
  std::string label;
  std::string ranOn;
};

// Writes down the function that the analysis it gets was computed for.
template <typename Analysis>
struct AnalysisReader : FunctionPass {
  static inline char ID = 0;
  explicit AnalysisReader(Log& log) : FunctionPass(ID), log(log) {}
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<Analysis>();
    usage.setPreservesAll();
  }
  bool runOnFunction(Function& function) override {
    const Analysis& result = getAnalysis<Analysis>();
    log.push_back(function.getName().str() + " reads " + result.label + result.ranOn);
    return false;
  }
  Log& log;
};
using CountingReader = AnalysisReader<CountingAnalysis>;

// A transform that says that it preserves nothing, or everything.
template <bool PreservesAll>
struct LoggingTransform : LoggingFunctionPass<'T'> {
  using LoggingFunctionPass::LoggingFunctionPass;
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    if (PreservesAll) usage.setPreservesAll();
  }
};

struct LoggingLoopPass : LoopPass {
  static inline char ID = 0;
  explicit LoggingLoopPass(Log& log) : LoopPass(ID), log(log) {}
  void getAnalysisUsage(AnalysisUsage& usage) const override { getLoopAnalysisUsage(usage); }
  bool runOnLoop(Loop* loop, LPPassManager&) override {
    log.push_back("loop:" + loop->getHeader()->getName().str());
    return false;
  }
  Log& log;
};

template <typename PassType>
QuorPassEntry entry(Log& log) {
  return QuorPassEntry::adopt(new PassType(log));
}

// The immutable passes that LLVM's passes expect of a target, for lists that have no target machine.
void addGenericTargetPasses(QuorPassManager& manager) {
  manager.add(createTargetTransformInfoWrapperPass(TargetIRAnalysis()));
  manager.add(new TargetLibraryInfoWrapperPass());
}

std::string describe(const QuorPassManager& manager) {
  std::string text;
  raw_string_ostream out(text);
  manager.printPassStructure(out);
  return out.str();
}

constexpr const char* kTwoFunctions = R"(
    declare void @external()
    define void @f() {
      ret void
    }
    define void @g() {
      ret void
    })";

// A function manager takes its functions one after another; a module pass between two managers runs once, when the
// functions have been through the passes before it. Each run starts afresh.
TEST(PassManager, RunsTheListInOrderAndEachFunctionManagerFunctionByFunction) {
  Log log;
  QuorPassManager manager;
  manager.add(
      manager.createFunctionPassManager({entry<LoggingFunctionPass<'a'>>(log), entry<LoggingFunctionPass<'b'>>(log)}));
  manager.add(entry<LoggingModulePass<'M'>>(log));
  manager.add(manager.createFunctionPassManager({entry<LoggingFunctionPass<'c'>>(log)}));
  EXPECT_EQ(describe(manager),
            "Quor ModulePass Manager\n"
            "  Quor FunctionPass Manager\n"
            "    a\n"
            "    b\n"
            "  Unnamed pass: implement Pass::getPassName()\n"
            "  Quor FunctionPass Manager\n"
            "    c\n");
  TestModule module(kTwoFunctions);
  for (int run = 0; run < 2; ++run) {
    log.clear();
    manager.run(*module);
    EXPECT_THAT(log, testing::ElementsAre("a:f", "b:f", "a:g", "b:g", "M", "c:f", "c:g"));
  }
}

// An analysis that stands twice runs once while its result is there. A row of the release-after map ends the result,
// so its next place computes it again; the end of each function ends it too. A pass that is not kept is released at
// once.
TEST(PassManager, KeepsAndReleasesResultsAsTheCallerSays) {
  Log log;
  QuorPassManager manager;
  QuorPassEntry analysis = QuorPassEntry::adopt(new CountingAnalysis(log), &CountingAnalysis::info);
  QuorPassEntry first = entry<LoggingFunctionPass<'x'>>(log);
  QuorPassEntry second = entry<LoggingFunctionPass<'y'>>(log);
  manager.add(manager.createFunctionPassManager({analysis, first, analysis, second, analysis}));
  manager.setReleaseAfter({{second.pass, {analysis.pass}}});
  manager.setKeptPasses({analysis.pass});
  EXPECT_EQ(analysis.owner.use_count(), 4);

  TestModule module(R"(
    define void @f() {
      ret void
    })");
  manager.run(*module);
  EXPECT_THAT(log, testing::ElementsAre("A:f", "x:f", "y:f", "released", "A:f", "released"));

  // Without the kept set the result is released as soon as it has been computed, and so computed at every place.
  log.clear();
  manager.setKeptPasses({});
  manager.run(*module);
  EXPECT_THAT(log, testing::ElementsAre("A:f", "released", "x:f", "A:f", "released", "y:f", "A:f", "released"));

  // Each run follows the set, the rows and the lists as they stand when it starts.
  log.clear();
  manager.setKeptPasses({analysis.pass});
  manager.run(*module);
  EXPECT_THAT(log, testing::ElementsAre("A:f", "x:f", "y:f", "released", "A:f", "released"));
  log.clear();
  manager.setReleaseAfter({{first.pass, {analysis.pass}}});
  manager.run(*module);
  EXPECT_THAT(log, testing::ElementsAre("A:f", "x:f", "released", "A:f", "y:f", "released"));
  log.clear();
  manager.add(manager.createFunctionPassManager({analysis, entry<LoggingFunctionPass<'z'>>(log)}));
  manager.run(*module);
  EXPECT_THAT(log, testing::ElementsAre("A:f", "x:f", "released", "A:f", "y:f", "released", "A:f", "z:f", "released"));
}

// A pass that writes down when it is readied for a module.
struct ReadiedPass : LoggingFunctionPass<'r'> {
  using LoggingFunctionPass::LoggingFunctionPass;
  bool doInitialization(Module& module) override {
    log.push_back("ready:" + module.getName().str());
    return false;
  }
};

// A pass that stands in several places, of one function manager and of others, is readied once for each module.
TEST(PassManager, ReadiesAPassOnceAModuleWhereverItStands) {
  Log log;
  QuorPassManager manager;
  QuorPassEntry readied = entry<ReadiedPass>(log);
  manager.add(manager.createFunctionPassManager({readied, entry<LoggingFunctionPass<'x'>>(log), readied}));
  manager.add(entry<LoggingModulePass<'M'>>(log));
  manager.add(manager.createFunctionPassManager({readied}));
  TestModule module(R"(
    define void @f() {
      ret void
    })");
  for (int run = 0; run < 2; ++run) {
    log.clear();
    manager.run(*module);
    EXPECT_THAT(log, testing::ElementsAre("ready:" + module->getName().str(), "r:f", "x:f", "r:f", "M", "r:f"));
  }
}

// A pass that stands in two places gets in each the result available there, also when another pass has given the
// result under the same identifier since, and on every function and run.
TEST(PassManager, GivesAPassInTwoPlacesTheResultOfEach) {
  Log log;
  QuorPassManager manager;
  QuorPassEntry first = QuorPassEntry::adopt(new CountingAnalysis(log, "first "), &CountingAnalysis::info);
  QuorPassEntry second = QuorPassEntry::adopt(new CountingAnalysis(log, "second "), &CountingAnalysis::info);
  QuorPassEntry reader = entry<CountingReader>(log);
  QuorPassEntry transform = entry<LoggingFunctionPass<'x'>>(log);
  manager.add(manager.createFunctionPassManager({first, reader, transform, second, reader}));
  manager.setReleaseAfter({{transform.pass, {first.pass}}});
  manager.setKeptPasses({first.pass, second.pass});
  TestModule module(kTwoFunctions);
  for (int run = 0; run < 2; ++run) {
    log.clear();
    manager.run(*module);
    EXPECT_THAT(
        log, testing::ElementsAre("A:f", "f reads first f", "x:f", "released", "A:f", "f reads second f", "released",
                                  "A:g", "g reads first g", "x:g", "released", "A:g", "g reads second g", "released"));
  }
}

// One of many analyses, each under an identifier of its own, whose result is the function that it ran on.
template <unsigned Index>
struct NumberedAnalysis : FunctionPass {
  static inline char ID = 0;
  static inline const PassInfo info{"Numbered analysis", "numbered", &ID, nullptr, false, /*isAnalysis=*/true};
  NumberedAnalysis() : FunctionPass(ID) {}
  bool runOnFunction(Function& function) override {
    ranOn = function.getName().str();
    return false;
  }
  std::string ranOn;
};

// Writes down the function that the first numbered analysis ran on, as LLVM's passes find it in the framework's table.
struct FirstNumberedReader : FunctionPass {
  static inline char ID = 0;
  explicit FirstNumberedReader(Log& log) : FunctionPass(ID), log(log) {}
  bool runOnFunction(Function& function) override {
    const auto* first = getAnalysisIfAvailable<NumberedAnalysis<0>>();
    log.push_back(function.getName().str() + " finds " + (first ? first->ranOn : "nothing"));
    return false;
  }
  Log& log;
};

// Enough identifiers that the table in which LLVM's passes find results grows while the list is described: the
// results of the first ones still reach it.
TEST(PassManager, RecordsEveryResultWhereLLVMsPassesFindItInAListOfManyAnalyses) {
  constexpr unsigned kAnalyses = 100;
  Log log;
  QuorPassManager manager;
  std::vector<QuorPassEntry> entries;
  RetainedAnalysisSet kept;
  [&]<unsigned... Index>(std::integer_sequence<unsigned, Index...>) {
    (entries.push_back(QuorPassEntry::adopt(new NumberedAnalysis<Index>, &NumberedAnalysis<Index>::info)), ...);
  }
  (std::make_integer_sequence<unsigned, kAnalyses>());
  for (const QuorPassEntry& analysis : entries) kept.insert(analysis.pass);
  entries.push_back(entry<FirstNumberedReader>(log));
  manager.add(manager.createFunctionPassManager(entries));
  manager.setKeptPasses(std::move(kept));
  TestModule module(kTwoFunctions);
  for (int run = 0; run < 2; ++run) {
    log.clear();
    manager.run(*module);
    EXPECT_THAT(log, testing::ElementsAre("f finds f", "g finds g"));
  }
}

// A pass that its registration makes, which writes down when an object of it is made, runs, is released and is
// destroyed. The analysis gives the name of the function it ran on as its result.
template <bool IsAnalysis>
struct RenewablePass : FunctionPass {
  static inline char ID = 0;
  static inline Log* log = nullptr;
  static constexpr char tag = IsAnalysis ? 'A' : 'T';
  static Pass* create() { return new RenewablePass; }
  static inline const PassInfo info{IsAnalysis ? "Renewable analysis" : "Renewable transform",
                                    IsAnalysis ? "renewable-analysis" : "renewable-transform",
                                    &ID,
                                    create,
                                    false,
                                    IsAnalysis};
  RenewablePass() : FunctionPass(ID) { note("made"); }
  ~RenewablePass() override { note("gone"); }
  bool runOnFunction(Function& function) override {
    ranOn = function.getName().str();
    note(ranOn);
    return false;
  }
  void releaseMemory() override { note("released"); }
  void note(const std::string& what) { log->push_back(std::string(1, tag) + " " + what); }
  std::string label;
  std::string ranOn;
};
using RenewableAnalysis = RenewablePass<true>;
using RenewableTransform = RenewablePass<false>;

// A function of `kLargeFunctionInstructions` instructions, which makes a run large.
std::string largeFunction(const std::string& name) {
  std::string text = "define void @" + name + "(i32 %v0) {\n";
  for (unsigned index = 1; index < kLargeFunctionInstructions; ++index)
    text += "  %v" + std::to_string(index) + " = add i32 %v" + std::to_string(index - 1) + ", 1\n";
  return text + "  ret void\n}\n";
}

// Registers a pass that the manager makes anew from its registration, once for the process.
void registerOnce(const PassInfo& info) {
  static std::set<const PassInfo*> registered;
  if (registered.insert(&info).second) Vestrel::getOwnPassRegistry().registerPass(info);
}

// Writes the events of a renewable pass to `log` while it lives.
template <typename PassType>
struct RenewalLog {
  explicit RenewalLog(Log& log) {
    registerOnce(PassType::info);
    PassType::log = &log;
  }
  ~RenewalLog() { PassType::log = nullptr; }
};

// A pass that is always renewed is made anew as soon as it is released, by its own run, by a row or by the end of a
// function, and the new one takes its places in the list, the kept set and the rows, as key and as released pass: it
// is what the next places run and read, in this run and the next.
TEST(PassManager, RenewsAReleasedPassInEveryPlace) {
  registerOnce(RenewableAnalysis::info);
  registerOnce(RenewableTransform::info);
  Log log;
  RenewableAnalysis::log = &log;
  RenewableTransform::log = &log;
  {
    QuorPassManager manager;
    Pass* analysis = new RenewableAnalysis;
    Pass* transform = new RenewableTransform;
    QuorPassEntry analysisEntry = QuorPassEntry::adopt(analysis);
    QuorPassEntry reader = entry<AnalysisReader<RenewableAnalysis>>(log);
    manager.add(manager.createFunctionPassManager(
        {analysisEntry, reader, QuorPassEntry::adopt(transform), analysisEntry, reader}));
    analysisEntry = {};
    manager.setReleaseAfter({{transform, {analysis}}});
    manager.setKeptPasses({analysis});
    manager.setRenewedPasses({{analysis, Renewal::Always}, {transform, Renewal::Always}});
    TestModule module(kTwoFunctions);
    log.clear();
    manager.run(*module);
    Log expected;
    for (std::string function : {"f", "g"}) {
      append_range(expected, Log{"A " + function, function + " reads " + function, "T " + function, "T released",
                                 "A released", "T made", "A made", "T gone", "A gone", "A " + function,
                                 function + " reads " + function, "A released", "A made", "A gone"});
    }
    EXPECT_EQ(log, expected);
    // The next run finds the new passes in the same places.
    TestModule next(kTwoFunctions);
    log.clear();
    manager.run(*next);
    EXPECT_EQ(log, expected);
    log.clear();
  }
  EXPECT_THAT(log, testing::UnorderedElementsAre("A gone", "T gone"));
  RenewableAnalysis::log = nullptr;
  RenewableTransform::log = nullptr;
}

// In a run that has met a large function, a renewed transform that stands again further on, in another list too, runs
// there on the same object and is renewed once it has run at its last place, for each function.
TEST(PassManager, RenewsATransformOnlyAfterItsLastPlaceInALargeRun) {
  Log log;
  const RenewalLog<RenewableTransform> logged(log);
  {
    QuorPassEntry transform = QuorPassEntry::adopt(new RenewableTransform);
    QuorPassManager manager;
    manager.add(manager.createFunctionPassManager({transform, entry<LoggingFunctionPass<'x'>>(log)}));
    manager.add(entry<LoggingModulePass<'M'>>(log));
    manager.add(manager.createFunctionPassManager({transform}));
    manager.setRenewedPasses({{transform.pass, Renewal::InLargeRuns}});
    transform = {};
    TestModule module(largeFunction("large") + "define void @small() {\n  ret void\n}\n");
    log.clear();
    manager.run(*module);
    EXPECT_THAT(log, testing::ElementsAre("T large", "T released", "x:large", "T small", "T released", "x:small", "M",
                                          "T large", "T released", "T made", "T gone", "T small", "T released",
                                          "T made", "T gone"));
    log.clear();
  }
  EXPECT_THAT(log, testing::ElementsAre("T gone"));
}

// A pass that reads the counting analysis and is made from its registration.
struct RenewableReader : FunctionPass {
  static inline char ID = 0;
  static inline Log* log = nullptr;
  static Pass* create() { return new RenewableReader; }
  static inline const PassInfo info{"Renewable reader", "renewable-reader", &ID, create, false, false};
  RenewableReader() : FunctionPass(ID) {}
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<CountingAnalysis>();
    usage.setPreservesAll();
  }
  bool runOnFunction(Function& function) override {
    log->push_back(function.getName().str() + " reads " + getAnalysis<CountingAnalysis>().ranOn);
    return false;
  }
};

// Each new object of a renewed pass finds the results that it reads, however often the pass has been renewed.
TEST(PassManager, GivesEveryRenewalOfAPassTheResultsThatItReads) {
  registerOnce(RenewableReader::info);
  Log log;
  RenewableReader::log = &log;
  {
    QuorPassManager manager;
    QuorPassEntry analysis = QuorPassEntry::adopt(new CountingAnalysis(log), &CountingAnalysis::info);
    Pass* reader = new RenewableReader;
    manager.add(manager.createFunctionPassManager({analysis, QuorPassEntry::adopt(reader)}));
    manager.setKeptPasses({analysis.pass});
    manager.setRenewedPasses({{reader, Renewal::Always}});
    TestModule module(R"(
      define void @f() {
        ret void
      }
      define void @g() {
        ret void
      }
      define void @h() {
        ret void
      })");
    manager.run(*module);
    EXPECT_THAT(log, testing::ElementsAre("A:f", "f reads f", "released", "A:g", "g reads g", "released", "A:h",
                                          "h reads h", "released"));
  }
  RenewableReader::log = nullptr;
}

// A pass whose capacity is worth giving back only after a large function keeps it until the run meets one; from then
// on it is renewed at every release, at the end of the function too, until the run ends.
TEST(PassManager, RenewsAPassForItsCapacityInARunWithALargeFunction) {
  Log log;
  const RenewalLog<RenewableAnalysis> logged(log);
  {
    QuorPassManager manager;
    Pass* analysis = new RenewableAnalysis;
    QuorPassEntry analysisEntry = QuorPassEntry::adopt(analysis);
    QuorPassEntry reader = entry<AnalysisReader<RenewableAnalysis>>(log);
    QuorPassEntry transform = entry<LoggingFunctionPass<'x'>>(log);
    manager.add(manager.createFunctionPassManager({analysisEntry, reader, transform, analysisEntry, reader}));
    analysisEntry = {};
    manager.setReleaseAfter({{transform.pass, {analysis}}});
    manager.setKeptPasses({analysis});
    manager.setRenewedPasses({{analysis, Renewal::InLargeRuns}});
    TestModule module("define void @small() {\n  ret void\n}\n" + largeFunction("large"));
    log.clear();
    manager.run(*module);
    EXPECT_THAT(log, testing::ElementsAre("A small", "small reads small", "x:small", "A released", "A small",
                                          "small reads small", "A released", "A large", "large reads large", "x:large",
                                          "A released", "A made", "A gone", "A large", "large reads large",
                                          "A released", "A made", "A gone"));
    // The next run begins without a large function.
    TestModule small("define void @small() {\n  ret void\n}\n");
    log.clear();
    manager.run(*small);
    EXPECT_THAT(log, testing::Not(testing::Contains("A made")));
    log.clear();
  }
  EXPECT_THAT(log, testing::ElementsAre("A gone"));
}

// A variant clone names the pass after which its passes begin; a name that no pass has leaves it to no pass.
TEST(PassManager, GivesAFunctionOnlyThePassesAfterItsResumeName) {
  Log log;
  QuorPassManager manager;
  manager.add(
      manager.createFunctionPassManager({entry<LoggingFunctionPass<'a'>>(log), entry<LoggingFunctionPass<'b'>>(log),
                                         entry<LoggingFunctionPass<'c'>>(log)}));
  TestModule module(R"(
    define void @whole() {
      ret void
    }
    define void @clone() {
      ret void
    }
    define void @lost() {
      ret void
    })");
  for (auto [function, resumeAfter] : {std::pair{"clone", "a"}, {"lost", "z"}}) {
    QuorFunctionPayloadRef payload = getOrCreateFunctionPayload(*module->getFunction(function));
    payload.metadata().late_codegen = payload.pool.copyString(resumeAfter);
  }
  manager.run(*module);
  EXPECT_THAT(log, testing::ElementsAre("a:whole", "b:whole", "c:whole", "b:clone", "c:clone"));
}

// The analyses before the resume name still run on the function, so that the passes after it read the function's own
// results and not those of another function.
TEST(PassManager, ComputesTheAnalysesBeforeTheResumeNameForThePassesAfterIt) {
  Log log;
  QuorPassManager manager;
  QuorPassEntry analysis = QuorPassEntry::adopt(new CountingAnalysis(log), &CountingAnalysis::info);
  manager.add(
      manager.createFunctionPassManager({analysis, entry<LoggingFunctionPass<'a'>>(log), entry<CountingReader>(log)}));
  manager.setKeptPasses({analysis.pass});
  TestModule module(R"(
    define void @whole() {
      ret void
    }
    define void @clone() {
      ret void
    })");
  QuorFunctionPayloadRef payload = getOrCreateFunctionPayload(*module->getFunction("clone"));
  payload.metadata().late_codegen = payload.pool.copyString("a");
  manager.run(*module);
  EXPECT_THAT(log, testing::Contains("clone reads clone"));
  EXPECT_THAT(log, testing::Not(testing::Contains("a:clone")));
}

// A pass that settles: it finds work on a function only where the making pass left some, and does all of it.
struct SettlingPass : FunctionPass {
  static inline char ID = 0;
  SettlingPass(Log& log, std::set<std::string>& work) : FunctionPass(ID), log(log), work(work) {}
  bool runOnFunction(Function& function) override {
    log.push_back("S:" + function.getName().str());
    return work.erase(function.getName().str());
  }
  Log& log;
  std::set<std::string>& work;
};

// Leaves work for the settling pass on each function, and says that it changed it.
struct WorkMaker : FunctionPass {
  static inline char ID = 0;
  WorkMaker(Log& log, std::set<std::string>& work) : FunctionPass(ID), log(log), work(work) {}
  bool runOnFunction(Function& function) override {
    log.push_back("M:" + function.getName().str());
    work.insert(function.getName().str());
    return true;
  }
  Log& log;
  std::set<std::string>& work;
};

// A settling pass is left out where it has run on the function and no other pass since has reported a change, whether
// its own run found work or not; another pass's change has it run again. Each function starts with no run behind it.
TEST(PassManager, LeavesOutASettlingPassWhereNoOtherPassChangedTheFunctionSinceItRan) {
  Log log;
  std::set<std::string> work;
  QuorPassManager manager;
  QuorPassEntry settling = QuorPassEntry::adopt(new SettlingPass(log, work));
  QuorPassEntry maker = QuorPassEntry::adopt(new WorkMaker(log, work));
  manager.add(manager.createFunctionPassManager(
      {settling, entry<LoggingFunctionPass<'n'>>(log), settling, maker, settling, settling, settling}));
  manager.setSettlingPasses({&SettlingPass::ID});
  TestModule module(kTwoFunctions);
  manager.run(*module);
  EXPECT_THAT(log, testing::ElementsAre("S:f", "n:f", "M:f", "S:f", "S:g", "n:g", "M:g", "S:g"));
}

// No pass runs after one that reports an error, in any manager; the message of the last report is kept.
TEST(PassManager, StopsTheRunAfterAnError) {
  Log log;
  QuorPassManager manager;
  manager.add(manager.createFunctionPassManager({entry<LoggingFunctionPass<'a', true>>(log),
                                                 entry<LoggingFunctionPass<'b', true>>(log),
                                                 entry<LoggingFunctionPass<'c'>>(log)}));
  manager.add(entry<LoggingModulePass<'M'>>(log));
  TestModule module(kTwoFunctions);
  manager.run(*module);
  EXPECT_THAT(log, testing::ElementsAre("a:f"));
  EXPECT_EQ(manager.getErrorState(), "stopped by a");

  // A later run over a module on which no pass fails starts without the error, and runs every pass.
  log.clear();
  TestModule quiet(R"(
    define void @g() {
      ret void
    })");
  manager.run(*quiet);
  EXPECT_THAT(log, testing::ElementsAre("a:g", "b:g", "c:g", "M"));
  EXPECT_EQ(manager.getErrorState(), std::nullopt);
}

// A list made from the passes to run places the analyses that they get before them, and groups loop passes in a row
// under one loop manager.
TEST(PassListAssembly, PlacesTheAnalysesThatThePassesGet) {
  cmpbep_codegen_init();
  Log log;
  QuorPassManager manager;
  addGenericTargetPasses(manager);
  PassListAssembly list(manager);
  for (StringRef argument : {"instcombine", "licm", "loop-rotate"}) list.add(Vestrel::createPassNamed(argument));
  list.add(new LoggingModulePass<'M'>(log));
  list.add(Vestrel::createPassNamed("licm"));
  list.finish();
  const std::string structure = describe(manager);
  EXPECT_THAT(structure, testing::HasSubstr("    instcombine\n"));
  EXPECT_THAT(structure, testing::HasSubstr("    Quor Loop Pass Manager\n      licm\n      loop-rotate\n"));
  // The analyses are placed again after the module pass, whose managers end the results of their functions.
  EXPECT_THAT(structure, testing::ContainsRegex("  Quor FunctionPass Manager\n    domtree\n(    [^\n]*\n)*    loops\n"
                                                "(    [^\n]*\n)*    Quor Loop Pass Manager\n      licm\n$"));

  TestModule module(R"(
    define i32 @count(i32 %n, i32 %k) {
    entry:
      br label %loop
    loop:
      %i = phi i32 [ 0, %entry ], [ %next, %loop ]
      %sum = phi i32 [ 0, %entry ], [ %added, %loop ]
      %step = mul i32 %k, 3
      %added = add i32 %sum, %step
      %next = add i32 %i, 1
      %done = icmp sge i32 %next, %n
      br i1 %done, label %exit, label %loop
    exit:
      ret i32 %added
    })");
  manager.run(*module);
  EXPECT_EQ(manager.getErrorState(), std::nullopt);
  EXPECT_FALSE(verifyModule(*module, &errs()));
  EXPECT_THAT(log, testing::ElementsAre("M"));
  // The loop managers ran: the product that does not change in the loop was taken out of it.
  for (const BasicBlock& block : *module->getFunction("count")) {
    if (block.getName() != "loop") continue;
    for (const Instruction& instruction : block) EXPECT_NE(instruction.getOpcode(), Instruction::Mul);
  }
}

// A pass that preserves nothing releases the results before it, so that the next pass that gets one has it computed
// afresh; one that preserves everything leaves them to the end of the function.
TEST(PassListAssembly, ComputesAgainWhatAPassDoesNotPreserve) {
  cmpbep_codegen_init();
  static const bool isRegistered = [] {
    Vestrel::getOwnPassRegistry().registerPass(CountingAnalysis::info);
    return true;
  }();
  ASSERT_TRUE(isRegistered);
  struct Case {
    Pass* (*createTransform)(Log&);
    Log expected;
  } cases[] = {
      {[](Log& log) -> Pass* { return new LoggingTransform<false>(log); },
       {"A:f", "f reads f", "T:f", "released", "A:f", "f reads f", "released"}},
      {[](Log& log) -> Pass* { return new LoggingTransform<true>(log); },
       {"A:f", "f reads f", "T:f", "f reads f", "released"}},
  };
  for (const Case& row : cases) {
    Log log;
    QuorPassManager manager;
    addGenericTargetPasses(manager);
    PassListAssembly list(manager);
    list.add(new CountingAnalysis(log));
    list.add(new CountingReader(log));
    list.add(row.createTransform(log));
    list.add(new CountingReader(log));
    list.finish();
    TestModule module(R"(
      define void @f() {
        ret void
      })");
    manager.run(*module);
    EXPECT_EQ(log, row.expected);
  }
}

// A pass over the call graph, a kind that the managers do not run.
struct CallGraphPass : CallGraphSCCPass {
  static inline char ID = 0;
  CallGraphPass() : CallGraphSCCPass(ID) {}
  bool runOnSCC(CallGraphSCC&) override { return false; }
};

// The managers run module, function and loop passes; a pass of any other kind is refused when the list is made.
TEST(PassListAssembly, RefusesAPassOfAnotherKind) {
  cmpbep_codegen_init();
  QuorPassManager manager;
  addGenericTargetPasses(manager);
  PassListAssembly list(manager);
  list.add(new CallGraphPass);
  EXPECT_DEATH(list.finish(), "only module, function, loop and immutable passes");
}

// Gives the manager the pass of the name and, behind it, one that logs each loop that it runs on.
void addLoggedAfter(QuorPassManager& manager, const char* name, Log& log) {
  addGenericTargetPasses(manager);
  PassListAssembly list(manager);
  list.add(Vestrel::createPassNamed(name));
  list.add(new LoggingLoopPass(log));
  list.finish();
}

// A loop pass that deletes its loop is the last one that runs on it; the other loops still get every pass.
TEST(PassListAssembly, RunsNoPassOnADeletedLoop) {
  cmpbep_codegen_init();
  Log log;
  QuorPassManager manager;
  addLoggedAfter(manager, "loop-deletion", log);
  TestModule module(R"(
    define i32 @loops(i32 %n) {
    entry:
      br label %dead
    dead:
      %i = phi i32 [ 0, %entry ], [ %next, %dead ]
      %next = add nuw i32 %i, 1
      %done = icmp uge i32 %next, 8
      br i1 %done, label %middle, label %dead
    middle:
      br label %live
    live:
      %j = phi i32 [ 0, %middle ], [ %after, %live ]
      %after = add i32 %j, 1
      %stop = icmp sge i32 %after, %n
      br i1 %stop, label %exit, label %live
    exit:
      ret i32 %after
    })");
  manager.run(*module);
  EXPECT_EQ(manager.getErrorState(), std::nullopt);
  EXPECT_THAT(log, testing::ElementsAre("loop:live"));
}

// Of outermost loops in turn dead and live, each deleted one is left at once, the loops after it have moved up a place,
// and the live ones still get every pass, the last first.
TEST(PassListAssembly, RunsNoPassOnTheDeletedLoopsOfMany) {
  constexpr int kLoops = 6;
  cmpbep_codegen_init();
  Log log;
  QuorPassManager manager;
  addLoggedAfter(manager, "loop-deletion", log);
  std::string text = "define i32 @loops(i32 %n) {\nentry:\n  br label %loop0\n";
  std::string sum = "0";
  std::vector<std::string> live;
  for (int index = 0; index < kLoops; ++index) {
    const std::string loop = "loop" + std::to_string(index), count = std::to_string(index);
    const std::string next = index + 1 == kLoops ? "exit" : "loop" + std::to_string(index + 1);
    const std::string from = index == 0 ? "entry" : "loop" + std::to_string(index - 1);
    const bool isLive = index % 2 == 1;
    text += loop + ":\n  %i" + count + " = phi i32 [ 0, %" + from + " ], [ %n" + count + ", %" + loop + " ]\n  %n" +
            count + " = add nuw i32 %i" + count + ", 1\n  %d" + count + " = icmp " +
            (isLive ? "slt i32 %n" + count + ", %n" : "ult i32 %n" + count + ", 8") + "\n  br i1 %d" + count +
            ", label %" + loop + ", label %" + next + "\n";
    if (isLive) live.push_back("loop:" + loop);
  }
  text += "exit:\n";
  for (int index = 1; index < kLoops; index += 2) {
    text += "  %s" + std::to_string(index) + " = add i32 " + sum + ", %n" + std::to_string(index) + "\n";
    sum = "%s" + std::to_string(index);
  }
  TestModule module(text + "  ret i32 " + sum + "\n}\n");
  manager.run(*module);
  EXPECT_EQ(manager.getErrorState(), std::nullopt);
  EXPECT_THAT(log, testing::ElementsAreArray(live.rbegin(), live.rend()));
}

// Loops one after another, each counting to 8 and handing its count on to the next: @chain returns the sum, or
// nothing that the loops compute.
std::string loopChain(size_t count, bool isUsed = true) {
  std::string text = "define i32 @chain() {\nentry:\n  br label %loop0\n";
  std::string sum = "0";
  for (size_t index = 0; index < count; ++index) {
    const std::string loop = "loop" + std::to_string(index);
    const std::string next = index + 1 == count ? "exit" : "loop" + std::to_string(index + 1);
    const std::string from = index == 0 ? "entry" : "loop" + std::to_string(index - 1);
    text += loop + ":\n  %i" + std::to_string(index) + " = phi i32 [ 0, %" + from + " ], [ %n" + std::to_string(index) +
            ", %" + loop + " ]\n  %n" + std::to_string(index) + " = add nuw nsw i32 %i" + std::to_string(index) +
            ", 1\n  %d" + std::to_string(index) + " = icmp ult i32 %n" + std::to_string(index) + ", 8\n  br i1 %d" +
            std::to_string(index) + ", label %" + loop + ", label %" + next + "\n";
  }
  text += "exit:\n";
  if (!isUsed) return text + "  ret i32 0\n}\n";
  for (size_t index = 0; index < count; ++index) {
    text += "  %s" + std::to_string(index) + " = add i32 " + sum + ", %n" + std::to_string(index) + "\n";
    sum = "%s" + std::to_string(index);
  }
  return text + "  ret i32 " + sum + "\n}\n";
}

// LLVM's simplification of induction variables, whose search of the conditions above a loop climbs through the loops
// before it, runs on a function up to a budget of loops; past it the function's loops still get every other pass.
TEST(PassListAssembly, LeavesTheGuardSearchOutOfAFunctionOfTooManyLoops) {
  cmpbep_codegen_init();
  struct Case {
    size_t loops;
    bool isSimplified;
  } cases[] = {{kMaxLoopsForGuardSearch, true}, {kMaxLoopsForGuardSearch + 1, false}};
  for (const Case& row : cases) {
    Log log;
    QuorPassManager manager;
    addLoggedAfter(manager, "indvars", log);
    TestModule module(loopChain(row.loops));
    manager.run(*module);
    EXPECT_EQ(manager.getErrorState(), std::nullopt);
    EXPECT_FALSE(verifyModule(*module, &errs()));
    EXPECT_EQ(log.size(), row.loops);
    // The count that leaves a loop is known to be 8: simplified, the sum no longer reads it from the loop.
    const Instruction& first = module->getFunction("chain")->back().front();
    EXPECT_EQ(isa<Constant>(first.getOperand(1)), row.isSimplified) << row.loops << " loops";
  }
}

// LLVM's deletion of dead loops asks for the number of runs of each loop, whose bounds are also sought in the
// conditions above it: past the same budget the dead loops stay.
TEST(PassListAssembly, LeavesTheDeletionOfDeadLoopsOutOfAFunctionOfTooManyLoops) {
  cmpbep_codegen_init();
  for (size_t loops : {kMaxLoopsForGuardSearch, kMaxLoopsForGuardSearch + 1}) {
    Log log;
    QuorPassManager manager;
    addLoggedAfter(manager, "loop-deletion", log);
    TestModule module(loopChain(loops, /*isUsed=*/false));
    manager.run(*module);
    EXPECT_EQ(manager.getErrorState(), std::nullopt);
    EXPECT_FALSE(verifyModule(*module, &errs()));
    EXPECT_EQ(log.size(), loops > kMaxLoopsForGuardSearch ? loops : 0) << loops << " loops";
  }
}

}  // namespace
}  // namespace quor
