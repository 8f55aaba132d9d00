#include "compiler/codegen/pass_manager.h"

#include <llvm/Analysis/LoopPass.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/CodeGen/TargetPassConfig.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/LegacyPassManagers.h>
#include <llvm/IR/PrintPasses.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/Timer.h>
#include <llvm/Target/TargetMachine.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "compiler/program/payload.h"
#include "compiler/target/registries.h"
#include "cutils/assert.h"

using namespace llvm;

namespace quor {
namespace {

Vestrel::Option<bool> verifiesEach(
    "quor-verify-each", cl::Hidden,
    cl::desc("Verify the IR after each pass that changes it, and machine code after each machine pass"));

// `getAnalysisIfAvailable` and LLVM's loop manager look for results in a PMDataManager under a PMTopLevelManager. These
// two exist to be found there; they schedule and run nothing.
class AnalysisTable : public PMDataManager {
  Pass* getAsPass() override { return nullptr; }
  PassManagerType getPassManagerType() const override { return PMT_ModulePassManager; }
};

class AnalysisDirectory : public PMTopLevelManager {
 public:
  AnalysisDirectory() : PMTopLevelManager(new AnalysisTable) { activeStack.pop(); }
  PMDataManager& table() { return *PassManagers.front(); }

 private:
  PMDataManager* getAsPMDataManager() override { return &table(); }
  PassManagerType getTopLevelPassManagerType() override { return PMT_ModulePassManager; }
};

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

  Timer& getTimer(const Pass& pass, StringRef name) {
    std::scoped_lock lock(mutex_);
    std::unique_ptr<Timer>& timer = timers_[&pass];
    if (!timer) timer = std::make_unique<Timer>("QuorPM", name, group_);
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

// LLVM's preparation for code generation keeps the branch probabilities of the last function that it ran on until it
// runs on the next, and its `releaseMemory` leaves them: they watch the blocks of that function through value handles.
// A manager outlives the modules that it runs on, and a module may be destroyed on its own thread while the manager
// runs on another, where those handles would update an analysis in use. Such a pass is made anew at the end of each
// run, while its module still exists and no other run can begin.
constexpr StringLiteral kPassesKeepingFunctionState[] = {"codegenprepare"};

// A pass object and what the manager knows of it.
struct QuorPassEntry {
  std::unique_ptr<Pass> pass;
  const PassInfo* info = nullptr;
  AnalysisUsage usage;
  SmallVector<QuorPassEntry*, 8> required;
  SmallVector<QuorPassEntry*, 8> resultRefersTo;  // Analyses without which its result must not live on.
  bool isMachinePass = false;
  bool isAvailable = false;
  Timer* timer = nullptr;

  StringRef argument() const { return info ? info->getPassArgument() : pass->getPassName(); }
  // LLVM finds no name for a pass that has none of its own and is not in its registry.
  StringRef name() const { return pass->getPassName().startswith("Unnamed pass") ? argument() : pass->getPassName(); }
  bool isAnalysis() const { return info && info->isAnalysis(); }
  bool isImmutable() const { return pass->getAsImmutablePass(); }
  bool isModuleLevel() const { return pass->getPassKind() == PT_Module; }
  bool keepsFunctionState() const { return info && is_contained(kPassesKeepingFunctionState, argument()); }
  bool preserves(const QuorPassEntry& other) const {
    return usage.getPreservesAll() || is_contained(usage.getPreservedSet(), other.pass->getPassID());
  }
};

// An item of the list that a run goes through: a module pass, or a group of passes that run on each function in turn.
struct TopLevelItem {
  QuorPassEntry* modulePass = nullptr;  // Null for a group.
  std::vector<QuorPassEntry*> group;
};

}  // namespace

class QuorPassManagerImpl {
 public:
  std::optional<std::string> error;
  std::vector<TopLevelItem> items;

  ~QuorPassManagerImpl() {
    // Passes may use the target's immutable passes until they are gone.
    while (!entries_.empty()) {
      QuorPassTimingInfo::forget(*entries_.back().pass);
      entries_.pop_back();
    }
  }

  void append(Pass* pass) {
    if (pass->getPassKind() == PT_Loop) return appendLoopPass(pass);
    append(adopt(pass));
  }

  bool append(const PassInfo* info) {
    if (!info || !info->getNormalCtor()) return false;
    if (QuorPassEntry* known = entryById_.lookup(info->getTypeInfo())) {
      append(*known);
    } else {
      append(info->createPass());
    }
    return true;
  }

  bool run(Module& module) {
    error.reset();
    LLVMContext& context = module.getContext();
    std::unique_ptr<DiagnosticHandler> callersHandler = context.getDiagnosticHandler();
    context.setDiagnosticHandler(std::make_unique<ErrorCollector>(error));

    bool changed = initialise(module);
    for (const TopLevelItem& item : items) {
      if (error) break;
      changed |= item.modulePass ? runEntry(*item.modulePass, module, nullptr) : runGroup(item.group, module);
    }
    changed |= finalise(module);

    context.setDiagnosticHandler(std::move(callersHandler));
    return changed;
  }

 private:
  AnalysisDirectory directory_;
  std::deque<QuorPassEntry> entries_;  // Each after those that it requires.
  DenseMap<AnalysisID, QuorPassEntry*> entryById_;
  SmallVector<QuorPassEntry*, 32> results_;  // Available and not immutable, oldest first.

  // Consecutive function passes share one group.
  void append(QuorPassEntry& entry) {
    if (entry.isImmutable()) return;
    if (entry.isModuleLevel()) {
      items.push_back({.modulePass = &entry});
      return;
    }
    if (items.empty() || items.back().modulePass) makeFunctionPassGroup();
    items.back().group.push_back(&entry);
  }

  TopLevelItem& makeFunctionPassGroup() { return items.emplace_back(); }

  QuorPassEntry& getAnalysisEntry(AnalysisID id) {
    if (QuorPassEntry* known = entryById_.lookup(id)) return *known;
    const PassInfo* info = Vestrel::findPassInfo(id);
    QUOR_ASSERT(info && "a required analysis is not registered");
    return adopt(info->createPass());
  }

  QuorPassEntry& adopt(Pass* pass) {
    QuorPassEntry entry{.pass = std::unique_ptr<Pass>(pass), .info = Vestrel::findPassInfo(pass->getPassID())};
    pass->getAnalysisUsage(entry.usage);
    pass->setResolver(new AnalysisResolver(directory_.table()));
    for (AnalysisID id : entry.usage.getRequiredSet()) require(entry, id);
    entry.isMachinePass = is_contained(entry.usage.getRequiredSet(), &MachineModuleInfoWrapperPass::ID);
    if (ImmutablePass* immutable = pass->getAsImmutablePass()) immutable->initializePass();

    QuorPassEntry& adopted = entries_.emplace_back(std::move(entry));
    entryById_.try_emplace(pass->getPassID(), &adopted);
    return adopted;
  }

  void require(QuorPassEntry& entry, AnalysisID id) {
    QuorPassEntry& analysis = getAnalysisEntry(id);
    QUOR_ASSERT(analysis.isModuleLevel() || !entry.isModuleLevel());
    entry.pass->getResolver()->addAnalysisImplsPair(id, analysis.pass.get());
    if (!analysis.isImmutable() && !is_contained(entry.required, &analysis)) entry.required.push_back(&analysis);
  }

  // Loop passes run under LLVM's loop manager, because they report new and deleted loops to it. Consecutive loop passes
  // share one.
  void appendLoopPass(Pass* pass) {
    const bool followsLoopPass = !items.empty() && !items.back().modulePass &&
                                 items.back().group.back()->pass->getPassID() == &LPPassManager::ID;
    QuorPassEntry& group = followsLoopPass ? *items.back().group.back() : makeLoopPassGroup();
    AnalysisUsage usage;
    pass->getAnalysisUsage(usage);
    for (AnalysisID id : usage.getRequiredSet()) require(group, id);
    static_cast<LPPassManager&>(*group.pass).add(pass, /*ProcessAnalysis=*/false);
  }

  // A loop manager at the end of the current function group. It requires nothing itself: its passes' requirements
  // become its own.
  QuorPassEntry& makeLoopPassGroup() {
    auto* manager = new LPPassManager;
    manager->setTopLevelManager(&directory_);
    QuorPassEntry& group = adopt(manager);
    group.usage = AnalysisUsage();
    append(group);
    return group;
  }

  void record(QuorPassEntry& entry) {
    entry.isAvailable = true;
    (*directory_.table().getAvailableAnalysis())[entry.pass->getPassID()] = entry.pass.get();
  }

  void forget(QuorPassEntry& entry) {
    entry.isAvailable = false;
    directory_.table().getAvailableAnalysis()->erase(entry.pass->getPassID());
    entry.pass->releaseMemory();
  }

  // Releases the results that are stale, and those that refer to one, the newest first.
  void releaseResults(function_ref<bool(const QuorPassEntry&)> isStale) {
    SmallVector<QuorPassEntry*, 16> released;
    erase_if(results_, [&](QuorPassEntry* result) {
      auto isReleased = [&](QuorPassEntry* other) { return is_contained(released, other); };
      if (!isStale(*result) && none_of(result->resultRefersTo, isReleased)) return false;
      released.push_back(result);
      return true;
    });
    for (QuorPassEntry* result : reverse(released)) forget(*result);
  }

  void keepResult(QuorPassEntry& entry) {
    entry.resultRefersTo.clear();
    if (entry.isAnalysis()) {
      copy_if(entry.required, std::back_inserter(entry.resultRefersTo),
              [](QuorPassEntry* other) { return other->isAnalysis(); });
      for (AnalysisID id : entry.usage.getUsedSet()) {
        if (QuorPassEntry* used = entryById_.lookup(id); used && used->isAvailable)
          entry.resultRefersTo.push_back(used);
      }
    }
    // Any other pass counts as a result too: the form that a transform establishes can be required and preserved, and
    // several analyses of machine code (SlotIndexes, LiveIntervals) are not registered as such.
    if (!entry.isAvailable) results_.push_back(&entry);
    record(entry);
  }

  bool initialise(Module& module) {
    bool changed = false;
    for (QuorPassEntry& entry : entries_) {
      if (entry.isImmutable()) record(entry);
      changed |= entry.pass->doInitialization(module);
    }
    return changed;
  }

  bool finalise(Module& module) {
    releaseResults([](const QuorPassEntry&) { return true; });
    bool changed = false;
    for (QuorPassEntry& entry : reverse(entries_)) {
      if (!error) changed |= entry.pass->doFinalization(module);
      if (entry.isImmutable()) forget(entry);
    }
    for (QuorPassEntry& entry : entries_) {
      if (entry.keepsFunctionState()) renew(entry);
    }
    return changed;
  }

  // Replaces the object of a pass with a new one that sees the same analyses.
  void renew(QuorPassEntry& entry) {
    std::unique_ptr<Pass> fresh(entry.info->createPass());
    fresh->setResolver(new AnalysisResolver(directory_.table()));
    for (AnalysisID id : entry.usage.getRequiredSet()) {
      fresh->getResolver()->addAnalysisImplsPair(id, entryById_.lookup(id)->pass.get());
    }
    QuorPassTimingInfo::replace(*entry.pass, *fresh);
    entry.pass = std::move(fresh);
  }

  bool runGroup(ArrayRef<QuorPassEntry*> group, Module& module) {
    bool changed = false;
    // A pass may append clones to the module; they are reached too.
    for (Function& function : module) {
      if (function.isDeclaration()) continue;
      StringRef resumeAfter = toStringRef(getFunctionMetadata(function).late_codegen);
      for (QuorPassEntry* entry : group) {
        if (error) break;
        if (resumeAfter.empty()) {
          changed |= runEntry(*entry, module, &function);
        } else if (entry->pass->getPassName() == resumeAfter) {
          resumeAfter = {};
        }
      }
      releaseResults([](const QuorPassEntry& result) { return !result.isModuleLevel(); });
    }
    return changed;
  }

  // `function` is null for a module pass.
  bool runEntry(QuorPassEntry& entry, Module& module, Function* function) {
    if (entry.isAvailable && entry.isAnalysis()) return false;
    bool changed = false;
    // A required transform can release an analysis that was required before it, so go round until all are there.
    auto isMissing = [](QuorPassEntry* other) { return !other->isAvailable; };
    while (any_of(entry.required, isMissing)) {
      for (QuorPassEntry* other : entry.required) {
        if (isMissing(other)) changed |= runEntry(*other, module, function);
      }
    }

    if (entry.isAvailable) entry.pass->releaseMemory();
    dump(entry, "Before", shouldPrintBeforePass, module, function);
    bool passChanged = runTimed(entry, *entry.pass, module, function);
    dump(entry, "After", shouldPrintAfterPass, module, function);
    if (verifiesEach && passChanged && !entry.isMachinePass &&
        (function ? verifyFunction(*function, &errs()) : verifyModule(module, &errs()))) {
      module.getContext().emitError("Broken IR after " + entry.argument());
    }
    if (verifiesEach && entry.isMachinePass && function) {
      const MachineFunction* code = findMachineFunction(*function);
      if (code && !code->verify(nullptr, nullptr, /*AbortOnErrors=*/false))
        module.getContext().emitError("Broken machine code after " + entry.argument());
    }

    // Machine passes are not held to their result: several of LLVM's change the code and say that they did not.
    if (!entry.isAnalysis() && (passChanged || entry.isMachinePass)) {
      releaseResults([&](const QuorPassEntry& result) { return !entry.preserves(result); });
    }
    keepResult(entry);
    return changed || passChanged;
  }

  bool runTimed(QuorPassEntry& entry, Pass& pass, Module& module, Function* function) {
    if (TimePassesIsEnabled) QuorPassTimingInfo::create();
    QuorPassTimingInfo* timing = QuorPassTimingInfo::get();
    if (timing && !entry.timer) entry.timer = &timing->getTimer(pass, entry.name());
    TimeRegion region(entry.timer);
    return entry.isModuleLevel() ? static_cast<ModulePass&>(pass).runOnModule(module)
                                 : static_cast<FunctionPass&>(pass).runOnFunction(*function);
  }

  void dump(QuorPassEntry& entry, StringRef when, bool (*isSelected)(StringRef), Module& module, Function* function) {
    if (entry.isAnalysis() || !isSelected(entry.argument())) return;
    dbgs() << "*** IR Dump " << when << ' ' << entry.name() << " ***\n";
    if (!function) {
      dbgs() << module;
    } else if (const MachineFunction* code = entry.isMachinePass ? findMachineFunction(*function) : nullptr) {
      code->print(dbgs());
    } else {
      dbgs() << *function;
    }
  }

  const MachineFunction* findMachineFunction(const Function& function) {
    Pass& holder = *entryById_.lookup(&MachineModuleInfoWrapperPass::ID)->pass;
    return static_cast<MachineModuleInfoWrapperPass&>(holder).getMMI().getMachineFunction(function);
  }
};

QuorPassManager::QuorPassManager() : impl_(std::make_unique<QuorPassManagerImpl>()) {}

QuorPassManager::~QuorPassManager() = default;

MCContext& QuorPassManager::addTargetPasses(LLVMTargetMachine& machine, const TargetLibraryInfoImpl* library) {
  // The GPU has no C library, so no loop or call may become a call of one.
  TargetLibraryInfoImpl noLibrary(machine.getTargetTriple());
  noLibrary.disableAllFunctions();
  auto* moduleInfo = new MachineModuleInfoWrapperPass(&machine);
  TargetPassConfig* configuration = machine.createPassConfig(*this);
  configuration->setInitialized();

  add(createTargetTransformInfoWrapperPass(machine.getTargetIRAnalysis()));
  add(new TargetLibraryInfoWrapperPass(library ? *library : noLibrary));
  add(configuration);
  add(moduleInfo);
  return moduleInfo->getMMI().getContext();
}

void QuorPassManager::add(Pass* pass) { impl_->append(pass); }

bool QuorPassManager::add(StringRef argument) { return impl_->append(Vestrel::findPassInfo(argument)); }

bool QuorPassManager::run(Module& module) { return impl_->run(module); }

const std::optional<std::string>& QuorPassManager::getErrorState() const { return impl_->error; }

void QuorPassManager::dumpPassStructure(raw_ostream& out) const {
  out << "Quor ModulePass Manager\n";
  for (const TopLevelItem& item : impl_->items) {
    if (item.modulePass) {
      out.indent(2) << item.modulePass->argument() << '\n';
      continue;
    }
    out << "  Quor FunctionPass Manager\n";
    for (QuorPassEntry* entry : item.group) {
      out.indent(4) << (entry->pass->getPassID() == &LPPassManager::ID ? StringRef("Quor Loop Pass Manager")
                                                                       : entry->argument())
                    << '\n';
    }
  }
}

}  // namespace quor
