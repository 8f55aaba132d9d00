// The pass manager of code generation: it runs an explicit list of legacy passes, in the order given, over one module
// after another, and keeps or releases analysis results as the list's caller says.
#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/LegacyPassManager.h>

#include <memory>
#include <optional>
#include <string>

namespace llvm {
class LLVMTargetMachine;
class MCContext;
class PassInfo;
class TargetPassConfig;
class TargetLibraryInfoImpl;
}  // namespace llvm

namespace quor {

struct QuorPassManagerImpl;

// LLVM's simplification of induction variables proves the comparisons of a loop from the conditions of the branches
// above it, climbing through every loop before it while each block has one predecessor, and keeps what it derives from
// each pair of loops: over a function of thousands of loops one after another, its time and memory grow with their
// square. Its deletion of dead loops climbs so for the number of runs of each loop. On a function with more loops than
// this, the loop managers leave both out; the target's own rewrites of counters still run.
inline constexpr size_t kMaxLoopsForGuardSearch = 256;

// One place in a pass list. Copies share the pass, which dies with the last of them.
struct QuorPassEntry {
  llvm::Pass* pass = nullptr;
  std::shared_ptr<llvm::Pass> owner;
  const llvm::PassInfo* info = nullptr;  // Null for a pass that is not registered.

  // Takes ownership of `pass`. Without `info`, the registration of the pass's identity is looked up.
  static QuorPassEntry adopt(llvm::Pass* pass, const llvm::PassInfo* info = nullptr);
};

// After the key pass has run, the results of the listed passes are released, so that their next places compute them
// afresh. The passes are those of the manager's lists; the map holds no share of them.
using AnalysisReleaseMap = llvm::DenseMap<llvm::Pass*, llvm::SmallVector<llvm::Pass*, 8>>;
// The passes whose results stay available after they run, until a release-after row or the end of their function lets
// them go. Every other pass releases its memory as soon as it has run.
using RetainedAnalysisSet = llvm::DenseSet<llvm::Pass*>;
// When a pass is made anew from its registration once its result is released, in every place of the lists, so that
// what it held goes back before the passes after it run. Such a pass must be what its registration makes, and must
// keep nothing of the module from one function to the next.
enum class Renewal : uint8_t {
  // Each time: the pass keeps state of the function that it last ran on.
  Always,
  // Once the run has met a function of at least `kLargeFunctionInstructions` instructions, or machine instructions once
  // they have been selected: the pass empties its tables when released but keeps their capacity, which only a large
  // function makes worth giving back. Before, the capacity serves the next function.
  InLargeRuns,
};
using RenewedPassMap = llvm::DenseMap<llvm::Pass*, Renewal>;
inline constexpr unsigned kLargeFunctionInstructions = 4096;
// The passes, by identifier, that only look through the code for their work and do it, again and again until a walk
// finds nothing, as LLVM's removal of dead machine instructions does: on a function that no other pass has changed
// since one of them last ran on it, it would find nothing again, whether its last run changed the function or not, and
// its run is left out. A pass that edits a function tells so by its result; one that only adds kill and dead flags or
// implicit reads, as LLVM's live variables do, may say nothing, and must leave such a pass nothing more to find.
using SettlingPassSet = llvm::DenseSet<llvm::AnalysisID>;

// The number of calls that this thread's managers have made into passes that may change the module: runs of passes
// that are not analyses, and the readying and finishing of passes for a module, each counted as it begins. A pass that
// notes the number while it runs can tell in the pass after it that nothing else has run in between: the number is
// then one more. Under other managers it stays as it is, and nothing is ever found to be the pass after another.
uint64_t getTransformRunNumber();

// Runs an explicit list of legacy passes over one module after another. It schedules nothing: every analysis that a
// pass gets stands earlier in the list, and which results stay available and when they are released is the caller's
// kept set and release-after map. A function manager runs its passes on each defined function of the module in turn,
// a loop manager its passes on each loop of a function. An analysis whose result is still available is not run again.
//
// A function whose payload names a pass in `late_codegen` is only given to the passes after that one. A pass stops the
// whole run by reporting an error to the module's context; the manager then holds its message.
//
// LLVM's options -print-before, -print-after, their -all forms, -time-passes and -debug-pass=Structure are honoured.
class QuorPassManager : public llvm::legacy::PassManagerBase {
 public:
  QuorPassManager();
  ~QuorPassManager() override;

  struct TargetPasses {
    llvm::TargetPassConfig& configuration;
    llvm::MCContext& context;  // What the target's assembly printer needs.
  };
  // Adds the immutable passes that describe a target. The target's pass configuration adds the passes of code
  // generation to `listed` when asked; without it, the configuration is complete as it stands.
  TargetPasses addTargetPasses(llvm::LLVMTargetMachine& machine, const llvm::TargetLibraryInfoImpl* library = nullptr,
                               llvm::legacy::PassManagerBase* listed = nullptr);
  // Appends an entry to the module-level list.
  void add(QuorPassEntry entry);
  // Appends a pass of any kind to the module-level list and takes ownership of it.
  void add(llvm::Pass* pass) override;
  // A module-level entry of a new manager that runs `entries` on each function in turn.
  QuorPassEntry createFunctionPassManager(llvm::ArrayRef<QuorPassEntry> entries);
  // A function-level entry of a new manager that runs `entries` on each loop in turn.
  QuorPassEntry createLoopPassManager(llvm::ArrayRef<QuorPassEntry> entries);
  // Each replaces what the manager held before, and must be in place before the first run.
  void setReleaseAfter(AnalysisReleaseMap&& releaseAfter);
  void setKeptPasses(RetainedAnalysisSet&& keptPasses);
  void setRenewedPasses(RenewedPassMap&& renewedPasses);
  void setSettlingPasses(SettlingPassSet&& settlingPasses);

  // True when any pass changed something. After an error the passes are in no state to run again.
  bool run(llvm::Module& module);
  // The error of the latest run: engaged once a pass has asked to stop it, with the message of the last pass that
  // asked.
  const std::optional<std::string>& getErrorState() const;

  // The managers and their passes, one a line, each nested level two spaces further in.
  void printPassStructure(llvm::raw_ostream& out) const;

 private:
  std::unique_ptr<QuorPassManagerImpl> impl_;
};

}  // namespace quor
