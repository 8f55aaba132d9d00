// The running of a pass list: function and loop managers, the keeping and releasing of analysis results, the verifier
// after each changing pass on request, and LLVM's printing and timing options.

#include "compiler/codegen/pass_manager.h"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/LoopPass.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/CodeGen/TargetPassConfig.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/LegacyPassManagers.h>
#include <llvm/IR/PrintPasses.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/Timer.h>
#include <llvm/Target/TargetMachine.h>

#include <atomic>
#include <mutex>

#include "compiler/program/payload.h"
#include "compiler/target/registries.h"
#include "cutils/assert.h"
#include "cutils/scope_guard.h"

using namespace llvm;

namespace quor {
namespace {

Vestrel::Option<bool> verifiesEach(
    "quor-verify-each", cl::Hidden,
    cl::desc("Verify the IR after each pass that changes it, and machine code after each machine pass"));

// LLVM names a pass from its own registry, which does not hold the driver's passes; a pass that names itself neither
// goes by its registry argument.
constexpr StringLiteral kUnnamedPass = "Unnamed pass";

StringRef getDisplayName(const Pass& pass) {
  StringRef name = pass.getPassName();
  if (!name.startswith(kUnnamedPass)) return name;
  const PassInfo* info = Vestrel::findPassInfo(pass.getPassID());
  return info ? info->getPassArgument() : name;
}

// LLVM's passes find their analyses through an `AnalysisResolver` of the framework, which looks in a PMDataManager
// under a PMTopLevelManager for `getAnalysisIfAvailable`. These two exist to be found there; they run nothing.
class AnalysisTable : public PMDataManager {
 public:
  Pass* shown = nullptr;  // What the directory shows as its passes.

 private:
  Pass* getAsPass() override { return shown; }
  PassManagerType getPassManagerType() const override { return PMT_ModulePassManager; }
};

class AnalysisDirectory : public PMTopLevelManager {
 public:
  AnalysisDirectory() : PMTopLevelManager(new AnalysisTable) { activeStack.pop(); }
  AnalysisTable& table() { return static_cast<AnalysisTable&>(*PassManagers.front()); }

 private:
  PMDataManager* getAsPMDataManager() override { return &table(); }
  PassManagerType getTopLevelPassManagerType() override { return PMT_ModulePassManager; }
};

// The times of the passes of every manager, reported together when the process ends. It exists from the first run that
// finds LLVM's -time-passes on, and from then on every run is timed.
class QuorPassTimingInfo {
 public:
  ~QuorPassTimingInfo() { instance_ = nullptr; }

  static QuorPassTimingInfo* get() { return instance_; }
  static void create() {
    static QuorPassTimingInfo info;
    instance_ = &info;
  }

  Timer& getTimer(const Pass& pass) {
    std::scoped_lock lock(mutex_);
    std::unique_ptr<Timer>& timer = timers_[&pass];
    if (!timer) timer = std::make_unique<Timer>("QuorPM", getDisplayName(pass), group_);
    return *timer;
  }
  // Keeps the figures of a pass that is about to be destroyed for the report.
  static void forget(const Pass& pass) {
    QuorPassTimingInfo* info = instance_;
    if (!info) return;
    std::scoped_lock lock(info->mutex_);
    info->timers_.erase(&pass);
  }
  // Counts the time of a pass that takes the place of another on the same timer.
  static void replace(const Pass& old, const Pass& fresh) {
    QuorPassTimingInfo* info = instance_;
    if (!info) return;
    std::scoped_lock lock(info->mutex_);
    auto found = info->timers_.find(&old);
    if (found == info->timers_.end()) return;
    std::unique_ptr<Timer> timer = std::move(found->second);
    info->timers_.erase(found);
    info->timers_[&fresh] = std::move(timer);
  }

 private:
  QuorPassTimingInfo() = default;

  static inline std::atomic<QuorPassTimingInfo*> instance_ = nullptr;
  std::mutex mutex_;
  TimerGroup group_{"QuorPM", "... Pass execution timing report ..."};
  DenseMap<const Pass*, std::unique_ptr<Timer>> timers_;  // Destroyed first, so that the group reports their times.
};

// Routes the errors that passes report to their module's context into the error state of the run.
class ErrorCollector : public DiagnosticHandler {
 public:
  explicit ErrorCollector(std::optional<std::string>& error) : error_(error) {}

  bool handleDiagnostics(const DiagnosticInfo& diagnostic) override {
    if (diagnostic.getSeverity() != DS_Error) return true;
    raw_string_ostream stream(error_.emplace());
    DiagnosticPrinterRawOStream printer(stream);
    diagnostic.print(printer);
    return true;
  }

 private:
  std::optional<std::string>& error_;
};

StringRef getArgument(const QuorPassEntry& entry) { return entry.info ? entry.info->getPassArgument() : ""; }

// The loop passes that search the conditions above each loop, through the loops before it: the deletion of dead loops
// does so for each loop when it asks for the loop's number of runs.
constexpr StringLiteral kGuardSearchingLoopPasses[] = {"indvars", "loop-deletion"};

bool searchesGuards(const QuorPassEntry& entry) { return is_contained(kGuardSearchingLoopPasses, getArgument(entry)); }

// The instructions of a function that are not debug intrinsics, as LLVM counts them, up to
// `kLargeFunctionInstructions`. The count is asked for at each release of a pass that is renewed in large runs, and
// LLVM's own count, which takes each instruction through a filter of its debug intrinsics, costs several times this
// loop.
unsigned countInstructions(const Function& function) {
  unsigned count = 0;
  for (const BasicBlock& block : function) {
    for (const Instruction& instruction : block) {
      count += !isa<DbgInfoIntrinsic>(instruction);
      if (count >= kLargeFunctionInstructions) return count;
    }
  }
  return count;
}

// Of this thread's managers; see getTransformRunNumber.
thread_local uint64_t transformRuns = 0;

// Before each call into a pass that may change the module: a run of a pass that is not an analysis, and the readying
// and finishing of any pass for a module.
void noteTransformRun() { ++transformRuns; }

}  // namespace

// The results that are available to the passes of one list, and the caller's rules for keeping and releasing them.
class QuorAnalysisResolver {
 public:
  std::optional<AnalysisReleaseMap> ReleaseAfter;
  RetainedAnalysisSet KeptPasses;
  RenewedPassMap RenewedPasses;
  SettlingPassSet SettlingPasses;
  bool IsLargeRun = false;                    // Whether the run has met a large function.
  const Function* CurrentFunction = nullptr;  // The function that a function manager runs on.

  // Runs `call` on the pass's timer when passes are timed.
  template <typename Call>
  auto timed(Pass& pass, Call&& call) {
    QuorPassTimingInfo* timing = QuorPassTimingInfo::get();
    if (!timing || isManager(pass)) return call();
    TimeRegion region(timing->getTimer(pass));
    return call();
  }

  // A run's functions are new, though one may take the place in memory of one that went before.
  void beginRun() {
    IsLargeRun = false;
    selected_ = {};
    printsBefore_ = shouldPrintBeforeSomePass();
    printsAfter_ = shouldPrintAfterSomePass();
  }

  // What the bookkeeping around an entry of a list does, as the kept set and the release-after rows say. A manager
  // works it out for its entries once, and again only after the lists, the rows or the sets have changed other than by
  // a renewal (`generation`): a renewal puts a pass made from the same registration in every place, row and set of the
  // old one, so the same facts hold of the new pass.
  struct EntryFacts {
    enum class Result : uint8_t {
      None,      // A manager: its passes see to their own results.
      Kept,      // An immutable pass, or one of the kept set: available once it has run.
      Released,  // Released as soon as it has run.
    };
    Result result = Result::None;
    bool isImmutable = false;
    bool isReusable = false;    // An analysis or an immutable pass, which is not run again while its result is there.
    bool isFirstPlace = false;  // The first place of its pass in the lists, where the pass is readied for a module.
    bool isRenewed = false;     // Of the passes that are made anew once released.
    unsigned place = 0;         // Of the pass's identifier.
    unsigned held = 0;          // The record of the results that the resolver of the pass holds.
    SmallVector<unsigned, 4> releases;  // The places that its row of the release-after map releases.
  };
  EntryFacts describe(const QuorPassEntry& entry) {
    Pass& pass = *entry.pass;
    EntryFacts facts;
    facts.isImmutable = pass.getAsImmutablePass();
    const bool isAnalysis = entry.info && entry.info->isAnalysis();
    facts.isReusable = facts.isImmutable || isAnalysis;
    facts.place = placeOf(pass.getPassID());
    facts.held = heldRecordOf(pass);
    facts.isFirstPlace = isFirstSeen(pass);
    facts.isRenewed = RenewedPasses.count(&pass);
    if (isManager(pass)) return facts;
    facts.result =
        facts.isImmutable || KeptPasses.contains(&pass) ? EntryFacts::Result::Kept : EntryFacts::Result::Released;
    if (facts.isReusable || !ReleaseAfter) return facts;
    auto row = ReleaseAfter->find(&pass);
    if (row == ReleaseAfter->end()) return facts;
    for (Pass* released : row->second) {
      if (!released->getAsImmutablePass()) facts.releases.push_back(placeOf(released->getPassID()));
    }
    return facts;
  }
  // The managers describe their entries in the order of the lists, as the top one readies its entries, and each
  // manager among them its own, when a run begins in a new generation. A manager of loops readies none of its passes.
  bool isFirstSeen(const Pass& pass) {
    if (seenGeneration_ != generation_) {
      seen_.clear();
      seenGeneration_ = generation_;
    }
    return seen_.insert(&pass).second;
  }
  // Changes whenever facts described before may no longer hold.
  unsigned generation() const { return generation_; }
  void noteListsChanged() { ++generation_; }

  // The pass whose result is available under `id`; there must be one.
  Pass& findImplPass(AnalysisID id) {
    Pass* pass = getAnalysisIfAvailable(id);
    QUOR_ASSERT(pass && "an analysis is used before its place in the list");
    return *pass;
  }
  Pass* getAnalysisIfAvailable(AnalysisID id) { return available().lookup(id); }
  void releaseAt(unsigned place) {
    if (!available_.test(place)) return;
    Pass& pass = *results_[place];
    record(place, nullptr);
    release(pass);
  }
  // LLVM keeps its -debug-pass option to itself, but its top-level manager heeds it when asked to show its passes.
  void dumpStructure(Pass& moduleManager) {
    directory_.table().shown = &moduleManager;
    directory_.dumpPasses();
    directory_.table().shown = nullptr;
  }

  void releaseAll() {
    for (unsigned place : available_.set_bits()) release(*std::exchange(*slots_[place], nullptr));
    available_.reset();
  }

  // Gives a pass that enters a list the framework's resolver, through which it finds the available results.
  void attach(Pass& pass) {
    if (!pass.getResolver()) pass.setResolver(new AnalysisResolver(directory_.table()));
  }
  // Lets `getAnalysis` of a pass of the lists that is about to run find every result that is available now. The same
  // results stand before a pass at each run, so its resolver is only brought up to date: the results that have become
  // available since are added to it, while those that have gone may stay, as no pass gets a result that is not
  // available where it runs. Only where another pass has taken the place of the one that it holds is it filled anew.
  void prepare(Pass& pass, const EntryFacts& facts) {
    AnalysisResolver& resolver = *pass.getResolver();
    if (&resolver.getPMDataManager() != &directory_.table()) return fill(resolver);
    HeldResults& held = held_[facts.held];
    if (held.current.size() != ids_.size()) held.resize(ids_.size());
    const ArrayRef<uintptr_t> available = available_.getData();
    const ArrayRef<uintptr_t> current = held.current.getData();
    const ArrayRef<uintptr_t> superseded = held.superseded.getData();
    bool isMissing = false;
    bool isShadowed = false;
    for (size_t word = 0; word < available.size(); ++word) {
      const uintptr_t missing = available[word] & ~current[word];
      isMissing |= missing != 0;
      isShadowed |= (missing & superseded[word]) != 0;
    }
    if (isMissing) addMissing(resolver, held, isShadowed);
  }
  // The passes released since the last call that are to be renewed, each once.
  SmallVector<Pass*, 8> takeReleasedToRenew() { return std::exchange(releasedToRenew_, {}); }
  // The same, but for those that `isKept` names, which stay for a later call.
  SmallVector<Pass*, 8> takeReleasedToRenew(function_ref<bool(const Pass&)> isKept) {
    SmallVector<Pass*, 8> taken;
    erase_if(releasedToRenew_, [&](Pass* pass) {
      if (isKept(*pass)) return false;
      taken.push_back(pass);
      return true;
    });
    return taken;
  }
  bool hasReleasedToRenew() const { return !releasedToRenew_.empty(); }
  // Before released passes of the lists are destroyed, while the manager goes on. The resolvers of other passes may
  // still hold them, but only for `getAnalysis`, which finds results in a resolver and asks only for those available
  // where its pass runs: when a renewed pass gives its result again, every resolver that holds the old one is filled
  // afresh before its pass runs. `getAnalysisIfAvailable` looks in the available results themselves.
  void forget(ArrayRef<Pass*> passes) {
    for (const Pass* pass : passes) {
      auto place = placeOf_.find(pass->getPassID());
      if (place != placeOf_.end() && results_[place->second] == pass) results_[place->second] = nullptr;
    }
  }

  // A renewed pass takes the record of the one that it replaces, as it takes its places in the lists, and its
  // resolver holds nothing yet.
  void handOverRecord(const Pass& old, const Pass& fresh) {
    auto record = heldRecordOf_.find(&old);
    if (record == heldRecordOf_.end()) return;
    const unsigned index = record->second;
    heldRecordOf_.erase(record);
    held_[index] = {};
    heldRecordOf_[&fresh] = index;
  }

  // What happens to the result of an entry once it has run, in every manager.
  void afterPass(const QuorPassEntry& entry, const EntryFacts& facts) {
    switch (facts.result) {
      case EntryFacts::Result::None: return;
      case EntryFacts::Result::Kept: record(facts.place, entry.pass); break;
      case EntryFacts::Result::Released: release(*entry.pass); break;
    }
    for (unsigned place : facts.releases) releaseAt(place);
  }

  // An analysis or immutable pass whose result is still there is not run again.
  bool isAvailable(const EntryFacts& facts) const { return facts.isReusable && available_.test(facts.place); }

  // Prints the unit before or after an entry when LLVM's options ask for it. `run` runs the printer on the unit.
  // The test of the options stands apart, so that it is made where the passes run, before and after each of them.
  void dump(const QuorPassEntry& entry, bool isAfter, function_ref<void(Pass&)> run) {
    if (isAfter ? printsAfter_ : printsBefore_) dumpIfAsked(entry, isAfter, run);
  }
  void dumpIfAsked(const QuorPassEntry& entry, bool isAfter, function_ref<void(Pass&)> run) {
    if (!entry.info || entry.info->isAnalysis()) return;
    if (!(isAfter ? shouldPrintAfterPass : shouldPrintBeforePass)(entry.info->getPassArgument())) return;
    std::string banner = std::string(isAfter ? "*** IR Dump After " : "*** IR Dump Before ") +
                         getDisplayName(*entry.pass).str() + " ***";
    std::unique_ptr<Pass> printer(entry.pass->createPrinterPass(dbgs(), banner));
    attach(*printer);
    fill(*printer->getResolver());
    run(*printer);
  }

  // The machine code of a function, once instruction selection has made it.
  MachineFunction* findMachineFunction(const Function& function) {
    Pass* holder = getAnalysisIfAvailable(&MachineModuleInfoWrapperPass::ID);
    return holder ? static_cast<MachineModuleInfoWrapperPass&>(*holder).getMMI().getMachineFunction(function) : nullptr;
  }

  static bool isManager(const Pass& pass);

 private:
  AnalysisDirectory directory_;
  // Each identifier that has had a result keeps one place from then on: its identifier, the pass that last gave a
  // result under it, and whether that result is available now. They are `available()` in an order that does not
  // change.
  SmallVector<AnalysisID, 0> ids_;
  SmallVector<Pass*, 0> results_;
  SmallVector<Pass**, 0> slots_;  // The entry of each place in the framework's table.
  BitVector available_;
  DenseMap<AnalysisID, unsigned> placeOf_;

  // The places for which the resolver of a pass holds the pass of `results_`, and those for which it holds one that
  // has been superseded, and which shadows any added after it.
  struct HeldResults {
    BitVector current;
    BitVector superseded;

    void resize(unsigned places) {
      current.resize(places);
      superseded.resize(places);
    }
  };
  SmallVector<HeldResults, 0> held_;
  DenseMap<const Pass*, unsigned> heldRecordOf_;  // The place in `held_` of the record of each pass.
  unsigned heldRecordOf(const Pass& pass) {
    auto [found, isNew] = heldRecordOf_.try_emplace(&pass, held_.size());
    if (isNew) held_.emplace_back();
    return found->second;
  }
  // Out of the way of the usual case, in which the resolver of a pass holds all that it needs.
  void addMissing(AnalysisResolver& resolver, HeldResults& held, bool isShadowed) {
    if (isShadowed) {
      fill(resolver);
      held.current = available_;
      held.superseded.reset();
      return;
    }
    BitVector missing = available_;
    missing.reset(held.current);
    for (unsigned place : missing.set_bits()) resolver.addAnalysisImplsPair(ids_[place], results_[place]);
    held.current |= missing;
  }
  SmallVector<Pass*, 8> releasedToRenew_;
  // Whether LLVM's options ask for a dump before, or after, any pass: read once a run rather than at each pass.
  bool printsBefore_ = false;
  bool printsAfter_ = false;
  unsigned generation_ = 1;
  DenseSet<const Pass*> seen_;  // The passes described since the generation `seenGeneration_` began.
  unsigned seenGeneration_ = 0;
  // The instructions of the last function that had machine code when it was counted.
  struct {
    const Function* function = nullptr;
    unsigned size = 0;
  } selected_;

  void release(Pass& pass) {
    timed(pass, [&] { pass.releaseMemory(); });
    if (isRenewedNow(pass) && !is_contained(releasedToRenew_, &pass)) releasedToRenew_.push_back(&pass);
  }
  bool isRenewedNow(Pass& pass) {
    auto renewal = RenewedPasses.find(&pass);
    if (renewal == RenewedPasses.end()) return false;
    return renewal->second == Renewal::Always || isLargeRun();
  }
  // A function is large by its instructions or, once selected, by its machine instructions, of which one instruction
  // may make hundreds.
  bool isLargeRun() {
    if (IsLargeRun || !CurrentFunction) return IsLargeRun;
    const MachineFunction* code = findMachineFunction(*CurrentFunction);
    unsigned size = code ? getSelectedSize(*CurrentFunction) : countInstructions(*CurrentFunction);
    if (code) size = std::max(size, code->getInstructionCount());
    IsLargeRun = size >= kLargeFunctionInstructions;
    return IsLargeRun;
  }
  // Counting walks every instruction. Once its machine code is selected, no pass changes a function, which is counted
  // once.
  unsigned getSelectedSize(const Function& function) {
    if (selected_.function != &function) selected_ = {&function, countInstructions(function)};
    return selected_.size;
  }

  DenseMap<AnalysisID, Pass*>& available() { return *directory_.table().getAvailableAnalysis(); }

  unsigned placeOf(AnalysisID id) {
    auto [found, isNew] = placeOf_.try_emplace(id, ids_.size());
    if (isNew) {
      ids_.push_back(id);
      results_.push_back(nullptr);
      available_.push_back(false);
      addSlot(id);
    }
    return found->second;
  }
  // The framework's table holds every identifier that has a place, under a null pass while no result is available
  // (as good as no entry: its search then finds nothing in the same table), so that a result is recorded without a
  // search. No entry is ever erased, so the table leaves no tombstones, and its entries move only when an identifier
  // added here makes it grow: then the entry of every place is found again.
  void addSlot(AnalysisID id) {
    DenseMap<AnalysisID, Pass*>& table = available();
    const void* buckets = table.getPointerIntoBucketsArray();
    Pass** slot = &table.try_emplace(id, nullptr).first->second;
    if (table.getPointerIntoBucketsArray() != buckets) {
      for (unsigned place = 0; place < slots_.size(); ++place) slots_[place] = &table.find(ids_[place])->second;
    }
    slots_.push_back(slot);
  }
  // The framework's table, which LLVM's passes search, holds a result under an identifier exactly where `available_`
  // is set at its place, so a result that stays as it was needs no search of the table.
  void record(unsigned place, Pass* result) {
    const bool isAvailable = result != nullptr;
    if (available_[place] == isAvailable && (!isAvailable || results_[place] == result)) return;
    *slots_[place] = result;
    available_[place] = isAvailable;
    if (!result || results_[place] == result) return;
    results_[place] = result;
    for (HeldResults& held : held_) {
      if (place >= held.current.size() || !held.current.test(place)) continue;
      held.current.reset(place);
      held.superseded.set(place);
    }
  }
  void fill(AnalysisResolver& resolver) const {
    resolver.clearAnalysisImpls();
    for (unsigned place : available_.set_bits()) resolver.addAnalysisImplsPair(ids_[place], results_[place]);
  }
};

class QuorMPPassManager;

// What every manager of one pass list shares.
struct QuorPassManagerImpl {
  QuorPassManagerImpl();
  ~QuorPassManagerImpl();

  std::optional<std::string> ErrorMessage;  // What `QuorPassManager::getErrorState` answers.
  std::unique_ptr<QuorAnalysisResolver> Resolver;
  std::unique_ptr<QuorMPPassManager> ModuleManager;

  // Makes each pass that has been released and is to be renewed anew, in every list, row and set that names it, but
  // one that is to run again in this run. Called once the bookkeeping after a pass is done, as that pass may be one of
  // those renewed. The test stands inline, as it is made after every pass and seldom finds a pass to renew.
  void renewReleasedPasses() {
    if (Resolver->hasReleasedToRenew()) renewPasses();
  }
  // After the entry of a renewed pass has run in a run that has met a large function. A pass that is released as soon
  // as it has run, as no other reads its result, and that stands again further on in the run, such as global value
  // numbering, runs there again on the tables that it emptied when released, and is renewed only after its last place:
  // a new pass would grow its tables again from nothing, each growth copying them into memory never touched before. A
  // result that other passes read, which their resolvers may hold, is renewed at once.
  void noteRun(const QuorPassEntry& entry, bool isReleasedAtOnce);
  // At the end of a run, which renews every released pass.
  void endRun() { RunsAgain.clear(); }
  // Whenever the lists or the rows change, other than by a renewal.
  void forgetRenewedPlaces() { RenewedPlacesOf.reset(); }

 private:
  // Where a pass that is to be renewed stands: its entries in the lists, and the rows that name it, by the key of each
  // row and the place in it.
  struct RenewedPlaces {
    SmallVector<QuorPassEntry*, 2> entries;
    SmallVector<std::pair<Pass*, unsigned>, 4> rows;
  };
  // Found at the first renewal, and kept up to date by the renewals, the only changes to the lists and the rows once
  // the manager runs.
  std::optional<DenseMap<Pass*, RenewedPlaces>> RenewedPlacesOf;
  // The released passes to renew that run again further on in this run.
  SmallPtrSet<const Pass*, 4> RunsAgain;

  DenseMap<Pass*, RenewedPlaces>& findRenewedPlaces();
  void renewPasses();
  void renameRow(Pass* old, Pass* fresh);
};

// The state and list that the three managers have in common.
template <typename PassKind>
class QuorPMDataManager {
 public:
  explicit QuorPMDataManager(QuorPassManagerImpl& impl) : Impl(impl), SharedResolver(*impl.Resolver) {}
  virtual ~QuorPMDataManager() {
    while (!Passes.empty()) {
      if (Passes.back().owner.use_count() == 1) QuorPassTimingInfo::forget(*Passes.back().pass);
      Passes.pop_back();
    }
  }

  void setError(const std::string& message) { Impl.ErrorMessage = message; }

  void append(QuorPassEntry entry) {
    SharedResolver.attach(*entry.pass);
    Passes.push_back(std::move(entry));
    SharedResolver.noteListsChanged();
  }

  // The manager's name, and then its passes one level further in.
  void printStructure(raw_ostream& out, unsigned level, StringRef name) const {
    out.indent(level * 2) << name << '\n';
    printContents(out, level + 1);
  }

 protected:
  using EntryFacts = QuorAnalysisResolver::EntryFacts;

  QuorPassManagerImpl& Impl;
  QuorAnalysisResolver& SharedResolver;
  SmallVector<QuorPassEntry, 16> Passes;
  SmallVector<EntryFacts, 16> Facts;  // Of the entry at the same place of `Passes`.
  unsigned FactsGeneration = 0;

  // Brings the facts of the entries up to date before a walk of the list; nothing changes them during a run.
  void describeEntries() {
    if (FactsGeneration == SharedResolver.generation()) return;
    Facts.clear();
    for (const QuorPassEntry& entry : Passes) Facts.push_back(SharedResolver.describe(entry));
    FactsGeneration = SharedResolver.generation();
  }
  // The entries with their facts, in the order of the list.
  auto described() {
    describeEntries();
    return zip(Passes, Facts);
  }

  static PassKind& as(const QuorPassEntry& entry) { return static_cast<PassKind&>(*entry.pass); }
  bool stopped() const { return Impl.ErrorMessage.has_value(); }

  void printContents(raw_ostream& out, unsigned level) const;

 public:
  // Visits the entries of this list and of the lists of the managers in it.
  void forEachEntry(function_ref<void(QuorPassEntry&)> visit);

 protected:
  // Immutable passes are available from the start of a run.
  // A pass that stands in several places is readied once for a module, at the first.
  bool initialisePasses(Module& module) {
    bool changed = false;
    for (auto [entry, facts] : described()) {
      if (facts.isFirstPlace) {
        noteTransformRun();
        changed |= SharedResolver.timed(*entry.pass, [&] { return entry.pass->doInitialization(module); });
      }
      if (facts.isImmutable) SharedResolver.afterPass(entry, facts);
    }
    return changed;
  }
  bool finalisePasses(Module& module) {
    bool changed = false;
    for (const QuorPassEntry& entry : reverse(Passes)) {
      if (stopped()) break;
      noteTransformRun();
      changed |= SharedResolver.timed(*entry.pass, [&] { return entry.pass->doFinalization(module); });
    }
    return changed;
  }

  // Releases what the passes of this list computed for the unit that they are done with.
  void releaseResults() {
    for (auto [entry, facts] : described()) {
      if (!facts.isImmutable) SharedResolver.releaseAt(facts.place);
    }
    Impl.renewReleasedPasses();
  }
  void finishPass(const QuorPassEntry& entry, const EntryFacts& facts) {
    SharedResolver.afterPass(entry, facts);
    if (facts.isRenewed && SharedResolver.IsLargeRun) Impl.noteRun(entry, facts.result == EntryFacts::Result::Released);
    Impl.renewReleasedPasses();
  }

  // Checks a unit after a pass when -quor-verify-each asks for it.
  void verify(const QuorPassEntry& entry, bool changed, Module& module, Function* function) {
    if (!verifiesEach) return;
    if (const MachineFunction* code = function ? SharedResolver.findMachineFunction(*function) : nullptr) {
      if (!code->verify(nullptr, nullptr, /*AbortOnErrors=*/false))
        setError("Broken machine code after " + getArgument(entry).str());
    } else if (changed && (function ? verifyFunction(*function, &errs()) : verifyModule(module, &errs()))) {
      setError("Broken IR after " + getArgument(entry).str());
    }
  }
};

// Runs loop passes on each loop of a function, the innermost loops first. It is LLVM's loop manager as well, because
// loop passes report the loops that they delete to that.
class QuorLPPassManager : public LPPassManager, public QuorPMDataManager<LoopPass> {
 public:
  explicit QuorLPPassManager(QuorPassManagerImpl& impl) : QuorPMDataManager(impl) {}

  StringRef getPassName() const override { return "Quor Loop Pass Manager"; }
  bool doInitialization(Module&) override { return false; }
  bool doFinalization(Module&) override { return false; }
  bool runOnFunction(Function& function) override;
  void releaseMemory() override { releaseResults(); }
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesAll(); }
  void dumpPassStructure(unsigned offset) override { printStructure(dbgs(), offset, getPassName()); }

 private:
  static void queueLoops(Loop& loop, std::vector<Loop*>& queue) {
    queue.push_back(&loop);
    for (Loop* inner : reverse(loop.getSubLoops())) queueLoops(*inner, queue);
  }
};

// Runs function passes on each defined function of the module in turn.
class QuorFPPassManager : public ModulePass, public QuorPMDataManager<FunctionPass> {
 public:
  static inline char ID = 0;
  explicit QuorFPPassManager(QuorPassManagerImpl& impl) : ModulePass(ID), QuorPMDataManager(impl) {}

  StringRef getPassName() const override { return "Quor FunctionPass Manager"; }
  bool doInitialization(Module& module) override { return initialisePasses(module); }
  bool doFinalization(Module& module) override { return finalisePasses(module); }
  bool runOnModule(Module& module) override;
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesAll(); }
  void releaseMemory() override { releaseResults(); }
  void dumpPassStructure(unsigned offset) override { printStructure(dbgs(), offset, getPassName()); }

 private:
  bool runOnFunction(Function& function, Module& module);
};

// Runs the module-level list once per module: module passes, function managers and immutable passes.
class QuorMPPassManager : public ModulePass, public QuorPMDataManager<ModulePass> {
 public:
  static inline char ID = 0;
  explicit QuorMPPassManager(QuorPassManagerImpl& impl) : ModulePass(ID), QuorPMDataManager(impl) {}

  StringRef getPassName() const override { return "Quor ModulePass Manager"; }
  bool doInitialization(Module& module) override { return initialisePasses(module); }
  bool doFinalization(Module& module) override { return finalisePasses(module); }
  bool runOnModule(Module& module) override;
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesAll(); }
  void releaseMemory() override { releaseResults(); }
  // It stands at the top, wherever it is shown.
  void dumpPassStructure(unsigned) override { printStructure(dbgs(), 0, getPassName()); }
};

bool QuorAnalysisResolver::isManager(const Pass& pass) {
  AnalysisID id = pass.getPassID();
  return id == &QuorMPPassManager::ID || id == &QuorFPPassManager::ID || id == &LPPassManager::ID;
}

template <typename PassKind>
void QuorPMDataManager<PassKind>::printContents(raw_ostream& out, unsigned level) const {
  for (const QuorPassEntry& entry : Passes) {
    AnalysisID id = entry.pass->getPassID();
    if (id == &QuorFPPassManager::ID) {
      static_cast<const QuorFPPassManager&>(*entry.pass).printStructure(out, level, entry.pass->getPassName());
    } else if (id == &LPPassManager::ID) {
      static_cast<const QuorLPPassManager&>(*entry.pass).printStructure(out, level, entry.pass->getPassName());
    } else {
      StringRef argument = getArgument(entry);
      out.indent(level * 2) << (argument.empty() ? getDisplayName(*entry.pass) : argument) << '\n';
    }
  }
}

template <typename PassKind>
void QuorPMDataManager<PassKind>::forEachEntry(function_ref<void(QuorPassEntry&)> visit) {
  for (QuorPassEntry& entry : Passes) {
    AnalysisID id = entry.pass->getPassID();
    if (id == &QuorFPPassManager::ID) {
      static_cast<QuorFPPassManager&>(*entry.pass).forEachEntry(visit);
    } else if (id == &LPPassManager::ID) {
      static_cast<QuorLPPassManager&>(*entry.pass).forEachEntry(visit);
    } else {
      visit(entry);
    }
  }
}

DenseMap<Pass*, QuorPassManagerImpl::RenewedPlaces>& QuorPassManagerImpl::findRenewedPlaces() {
  if (RenewedPlacesOf) return *RenewedPlacesOf;
  DenseMap<Pass*, RenewedPlaces>& placesOf = RenewedPlacesOf.emplace();
  const RenewedPassMap& renewable = Resolver->RenewedPasses;
  ModuleManager->forEachEntry([&](QuorPassEntry& entry) {
    if (renewable.count(entry.pass)) placesOf[entry.pass].entries.push_back(&entry);
  });
  if (!Resolver->ReleaseAfter) return placesOf;
  for (auto& [key, passes] : *Resolver->ReleaseAfter) {
    for (unsigned place = 0; place < passes.size(); ++place) {
      if (renewable.count(passes[place])) placesOf[passes[place]].rows.emplace_back(key, place);
    }
  }
  return placesOf;
}

void QuorPassManagerImpl::noteRun(const QuorPassEntry& entry, bool isReleasedAtOnce) {
  const SmallVector<QuorPassEntry*, 2>& places = findRenewedPlaces()[entry.pass].entries;
  if (isReleasedAtOnce && !places.empty() && places.back() != &entry) {
    RunsAgain.insert(entry.pass);
  } else {
    RunsAgain.erase(entry.pass);
  }
}

void QuorPassManagerImpl::renewPasses() {
  SmallVector<Pass*, 8> released =
      RunsAgain.empty() ? Resolver->takeReleasedToRenew()
                        : Resolver->takeReleasedToRenew([&](const Pass& pass) { return RunsAgain.contains(&pass); });
  if (released.empty()) return;
  DenseMap<Pass*, RenewedPlaces>& placesOf = findRenewedPlaces();
  SmallVector<std::pair<Pass*, QuorPassEntry>, 8> renewed;
  for (Pass* old : released) {
    const PassInfo* info = Vestrel::findPassInfo(old->getPassID());
    QUOR_ASSERT(info && info->getNormalCtor() && "a renewed pass is made from its registration");
    QuorPassEntry fresh = QuorPassEntry::adopt(info->createPass(), info);
    Resolver->attach(*fresh.pass);
    Resolver->handOverRecord(*old, *fresh.pass);
    QuorPassTimingInfo::replace(*old, *fresh.pass);
    const Renewal renewal = Resolver->RenewedPasses.lookup(old);
    Resolver->RenewedPasses.erase(old);
    Resolver->RenewedPasses[fresh.pass] = renewal;
    if (Resolver->KeptPasses.erase(old)) Resolver->KeptPasses.insert(fresh.pass);
    renewed.emplace_back(old, std::move(fresh));
  }
  for (auto& [old, fresh] : renewed) {
    for (auto [key, place] : placesOf[old].rows) (*Resolver->ReleaseAfter)[key][place] = fresh.pass;
  }
  for (auto& [old, fresh] : renewed) renameRow(old, fresh.pass);
  Resolver->forget(released);
  // The lists hold the last shares of the old passes.
  for (auto& [old, fresh] : renewed) {
    RenewedPlaces places = std::move(placesOf[old]);
    placesOf.erase(old);
    for (QuorPassEntry* entry : places.entries) *entry = fresh;
    placesOf[fresh.pass] = std::move(places);
  }
}

// The row of a renewed pass goes under its new key, and so do the places in it of the passes that it releases.
void QuorPassManagerImpl::renameRow(Pass* old, Pass* fresh) {
  if (!Resolver->ReleaseAfter) return;
  AnalysisReleaseMap& releaseAfter = *Resolver->ReleaseAfter;
  auto row = releaseAfter.find(old);
  if (row == releaseAfter.end()) return;
  SmallVector<Pass*, 8> passes = std::move(row->second);
  releaseAfter.erase(row);
  releaseAfter[fresh] = std::move(passes);
  for (auto& [pass, places] : *RenewedPlacesOf) {
    for (auto& [key, place] : places.rows) {
      if (key == old) key = fresh;
    }
  }
}

bool QuorMPPassManager::runOnModule(Module& module) {
  bool changed = false;
  for (auto [entry, facts] : described()) {
    if (SharedResolver.isAvailable(facts)) continue;
    ModulePass& pass = as(entry);
    auto print = [&](Pass& printer) { static_cast<ModulePass&>(printer).runOnModule(module); };
    SharedResolver.dump(entry, /*isAfter=*/false, print);
    SharedResolver.prepare(pass, facts);
    if (!facts.isReusable) noteTransformRun();
    const bool passChanged = SharedResolver.timed(pass, [&] { return pass.runOnModule(module); });
    SharedResolver.dump(entry, /*isAfter=*/true, print);
    verify(entry, passChanged, module, nullptr);
    finishPass(entry, facts);
    changed |= passChanged;
    if (stopped()) break;
  }
  return changed;
}

bool QuorFPPassManager::runOnModule(Module& module) {
  bool changed = false;
  // A pass may append clones to the module; they are reached too.
  for (Function& function : module) {
    if (function.isDeclaration()) continue;
    changed |= runOnFunction(function, module);
    if (stopped()) break;
  }
  return changed;
}

bool QuorFPPassManager::runOnFunction(Function& function, Module& module) {
  // A variant clone goes only through the passes after the one that made it. The analyses before that one still run
  // on it, because the passes after it find in the list the results that they expect to be there.
  StringRef resumeAfter = toStringRef(getFunctionMetadata(function).late_codegen);
  SharedResolver.CurrentFunction = &function;
  ScopeGuard leaveFunction([&] { SharedResolver.CurrentFunction = nullptr; });
  bool changed = false;
  // The settling passes that have run on the function with no change reported since, by another pass or by their own
  // run after it. It empties at every change, before any pass can run on what changed.
  SmallVector<AnalysisID, 2> settled;
  for (auto [entry, facts] : described()) {
    if (SharedResolver.isAvailable(facts)) continue;
    FunctionPass& pass = as(entry);
    if (!resumeAfter.empty() && !(entry.info && entry.info->isAnalysis())) {
      if (pass.getPassName() == resumeAfter) resumeAfter = {};
      continue;
    }
    auto print = [&](Pass& printer) { static_cast<FunctionPass&>(printer).runOnFunction(function); };
    if (resumeAfter.empty()) SharedResolver.dump(entry, /*isAfter=*/false, print);
    SharedResolver.prepare(pass, facts);
    if (!facts.isReusable) noteTransformRun();
    const bool isSettled = is_contained(settled, pass.getPassID());
    const bool passChanged = !isSettled && SharedResolver.timed(pass, [&] { return pass.runOnFunction(function); });
    if (passChanged) settled.clear();
    // A settling pass repeats its work until it finds none, so what it changed leaves it nothing to find either.
    if (!isSettled && SharedResolver.SettlingPasses.contains(pass.getPassID())) settled.push_back(pass.getPassID());
    if (resumeAfter.empty()) SharedResolver.dump(entry, /*isAfter=*/true, print);
    verify(entry, passChanged, module, &function);
    finishPass(entry, facts);
    changed |= passChanged;
    if (stopped()) break;
  }
  releaseResults();
  return changed;
}

bool QuorLPPassManager::runOnFunction(Function&) {
  LoopInfo& loops =
      static_cast<LoopInfoWrapperPass&>(SharedResolver.findImplPass(&LoopInfoWrapperPass::ID)).getLoopInfo();
  std::vector<Loop*> queue;
  for (Loop* loop : reverse(loops)) queueLoops(*loop, queue);
  if (queue.empty()) return false;

  bool changed = false;
  for (Loop* loop : queue) {
    for (const QuorPassEntry& entry : Passes) {
      noteTransformRun();
      changed |= SharedResolver.timed(*entry.pass, [&] { return as(entry).doInitialization(loop, *this); });
    }
  }
  // LLVM's loop passes tell the loop manager that they deleted a loop through members that it keeps to itself; a
  // deleted loop has left the loops of its parent, or the function's outermost loops, which its own pass may not
  // delete. A pass deletes no loop but the one that it runs on and those within it, and adds loops to a list at its
  // end, so a loop that stays is found at its place in the list or a little before it: the lists of a function of
  // thousands of loops are not searched once for each loop and pass.
  DenseMap<const Loop*, size_t> places;
  auto notePlaces = [&](const std::vector<Loop*>& siblings) {
    for (size_t place = 0; place < siblings.size(); ++place) places[siblings[place]] = place;
  };
  notePlaces(loops.getTopLevelLoops());
  for (const Loop* loop : queue) notePlaces(loop->getSubLoops());
  auto isInTree = [&](const Loop* loop, const Loop* parent) {
    const std::vector<Loop*>& siblings = parent ? parent->getSubLoops() : loops.getTopLevelLoops();
    for (size_t place = std::min(places.lookup(loop) + 1, siblings.size()); place > 0; --place) {
      if (siblings[place - 1] == loop) return true;
    }
    return is_contained(siblings, loop);
  };
  const bool isOverGuardSearchBudget = queue.size() > kMaxLoopsForGuardSearch;
  while (!queue.empty() && !stopped()) {
    Loop* loop = queue.back();
    const Loop* parent = loop->getParentLoop();
    for (auto [entry, facts] : described()) {
      if (isOverGuardSearchBudget && searchesGuards(entry)) continue;
      LoopPass& pass = as(entry);
      auto print = [&](Pass& printer) { static_cast<LoopPass&>(printer).runOnLoop(loop, *this); };
      SharedResolver.dump(entry, /*isAfter=*/false, print);
      SharedResolver.prepare(pass, facts);
      if (!facts.isReusable) noteTransformRun();
      changed |= SharedResolver.timed(pass, [&] { return pass.runOnLoop(loop, *this); });
      const bool isDeleted = !isInTree(loop, parent);
      if (!isDeleted) SharedResolver.dump(entry, /*isAfter=*/true, print);
      finishPass(entry, facts);
      if (isDeleted || stopped()) break;
    }
    releaseResults();
    queue.pop_back();
  }
  for (const QuorPassEntry& entry : Passes) {
    noteTransformRun();
    changed |= SharedResolver.timed(*entry.pass, [&] { return as(entry).doFinalization(); });
  }
  return changed;
}

QuorPassEntry QuorPassEntry::adopt(Pass* pass, const PassInfo* info) {
  return {.pass = pass,
          .owner = std::shared_ptr<Pass>(pass),
          .info = info ? info : Vestrel::findPassInfo(pass->getPassID())};
}

QuorPassManagerImpl::QuorPassManagerImpl()
    : Resolver(std::make_unique<QuorAnalysisResolver>()), ModuleManager(std::make_unique<QuorMPPassManager>(*this)) {}

// Passes may use the target's immutable passes until they are gone, so the list goes from the back.
QuorPassManagerImpl::~QuorPassManagerImpl() { ModuleManager.reset(); }

QuorPassManager::QuorPassManager() : impl_(std::make_unique<QuorPassManagerImpl>()) {}

QuorPassManager::~QuorPassManager() = default;

const std::optional<std::string>& QuorPassManager::getErrorState() const { return impl_->ErrorMessage; }

QuorPassManager::TargetPasses QuorPassManager::addTargetPasses(LLVMTargetMachine& machine,
                                                               const TargetLibraryInfoImpl* library,
                                                               legacy::PassManagerBase* listed) {
  // The GPU has no C library, so no loop or call may become a call of one.
  TargetLibraryInfoImpl noLibrary(machine.getTargetTriple());
  noLibrary.disableAllFunctions();
  // Owned as soon as they are made, since making the next one may fail.
  QuorPassEntry moduleInfo = QuorPassEntry::adopt(new MachineModuleInfoWrapperPass(&machine));
  QuorPassEntry configuration = QuorPassEntry::adopt(machine.createPassConfig(listed ? *listed : *this));
  auto& targetConfiguration = static_cast<TargetPassConfig&>(*configuration.pass);
  if (!listed) targetConfiguration.setInitialized();

  add(createTargetTransformInfoWrapperPass(machine.getTargetIRAnalysis()));
  add(new TargetLibraryInfoWrapperPass(library ? *library : noLibrary));
  add(configuration);
  add(moduleInfo);
  return {.configuration = targetConfiguration,
          .context = static_cast<MachineModuleInfoWrapperPass&>(*moduleInfo.pass).getMMI().getContext()};
}

void QuorPassManager::add(QuorPassEntry entry) {
  if (ImmutablePass* immutable = entry.pass->getAsImmutablePass()) immutable->initializePass();
  impl_->forgetRenewedPlaces();
  impl_->ModuleManager->append(std::move(entry));
}

// Each pass that is not a module pass gets a function manager of its own.
void QuorPassManager::add(Pass* pass) {
  QuorPassEntry entry = QuorPassEntry::adopt(pass);
  if (pass->getPassKind() == PT_Loop) entry = createLoopPassManager({entry});
  if (pass->getPassKind() != PT_Module) entry = createFunctionPassManager({entry});
  add(std::move(entry));
}

// The manager is owned before its list is filled, which may fail.
QuorPassEntry QuorPassManager::createFunctionPassManager(ArrayRef<QuorPassEntry> entries) {
  auto* manager = new QuorFPPassManager(*impl_);
  QuorPassEntry owner = QuorPassEntry::adopt(manager);
  for (const QuorPassEntry& entry : entries) manager->append(entry);
  return owner;
}

QuorPassEntry QuorPassManager::createLoopPassManager(ArrayRef<QuorPassEntry> entries) {
  auto* manager = new QuorLPPassManager(*impl_);
  QuorPassEntry owner = QuorPassEntry::adopt(static_cast<LPPassManager*>(manager));
  for (const QuorPassEntry& entry : entries) manager->append(entry);
  return owner;
}

void QuorPassManager::setReleaseAfter(AnalysisReleaseMap&& releaseAfter) {
  impl_->forgetRenewedPlaces();
  impl_->Resolver->ReleaseAfter = std::move(releaseAfter);
  impl_->Resolver->noteListsChanged();
  releaseAfter.clear();
}

void QuorPassManager::setKeptPasses(RetainedAnalysisSet&& keptPasses) {
  impl_->Resolver->KeptPasses = std::move(keptPasses);
  impl_->Resolver->noteListsChanged();
  keptPasses.clear();
}

void QuorPassManager::setRenewedPasses(RenewedPassMap&& renewedPasses) {
  impl_->forgetRenewedPlaces();
  impl_->Resolver->RenewedPasses = std::move(renewedPasses);
  impl_->Resolver->noteListsChanged();
  renewedPasses.clear();
}

void QuorPassManager::setSettlingPasses(SettlingPassSet&& settlingPasses) {
  impl_->Resolver->SettlingPasses = std::move(settlingPasses);
  settlingPasses.clear();
}

uint64_t getTransformRunNumber() { return transformRuns; }

bool QuorPassManager::run(Module& module) {
  noteTransformRun();
  if (TimePassesIsEnabled) QuorPassTimingInfo::create();
  impl_->ErrorMessage.reset();
  impl_->Resolver->beginRun();
  impl_->Resolver->dumpStructure(*impl_->ModuleManager);

  LLVMContext& context = module.getContext();
  std::unique_ptr<DiagnosticHandler> collector = std::make_unique<ErrorCollector>(impl_->ErrorMessage);
  std::unique_ptr<DiagnosticHandler> callersHandler = context.getDiagnosticHandler();
  context.setDiagnosticHandler(std::move(collector));
  // The caller's handler comes back however the run ends: a pass that finds no memory ends it with an exception, and
  // the collector must not outlive the manager in the context.
  ScopeGuard restoreHandler([&] { context.setDiagnosticHandler(std::move(callersHandler)); });
  QuorMPPassManager& manager = *impl_->ModuleManager;
  bool changed = manager.doInitialization(module);
  changed |= manager.runOnModule(module);
  changed |= manager.doFinalization(module);
  impl_->Resolver->releaseAll();
  impl_->endRun();
  impl_->renewReleasedPasses();
  return changed;
}

void QuorPassManager::printPassStructure(raw_ostream& out) const {
  impl_->ModuleManager->printStructure(out, 0, impl_->ModuleManager->getPassName());
}

}  // namespace quor
