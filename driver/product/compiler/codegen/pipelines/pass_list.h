// The assembly of an explicit pass list from the passes that a pipeline adds, with the analyses that each one needs.
#pragma once

#include <llvm/ADT/DenseSet.h>
#include <llvm/IR/LegacyPassManager.h>

#include <deque>
#include <vector>

#include "compiler/codegen/pass_manager.h"

namespace quor {

// Makes the explicit list of a pass manager from the passes that it is to run. Each pass stands after the analyses
// that it gets, placed again where their results are not available any more; one pass object serves every place of
// its registry argument. The results that a later pass gets or may use are kept, and each pass releases the results
// that it does not preserve, so that their next places compute them afresh. A function manager releases what it
// computed at the end of each function, so a module pass ends the results of the functions before it.
//
// The manager must hold the target's passes (`addTargetPasses`) by the time the list is handed over; a pass of one of
// them that is added here is dropped.
class PassListAssembly : public llvm::legacy::PassManagerBase {
 public:
  explicit PassListAssembly(QuorPassManager& manager);
  ~PassListAssembly() override;

  // Places a pass, and takes ownership of it.
  void add(llvm::Pass* pass) override;

  // Hands the list to the manager: module passes alone, each run of function passes as one function manager, and each
  // run of loop passes among them as one loop manager; then the release-after map, the kept set and the passes that
  // are renewed once released, and those that settle.
  void finish();

 private:
  struct PassObject;

  QuorPassManager& manager_;
  llvm::DenseSet<llvm::AnalysisID> targetPasses_;
  std::deque<PassObject> objects_;
  llvm::DenseMap<llvm::AnalysisID, PassObject*> objectById_;
  llvm::SmallVector<PassObject*, 8> immutables_;
  std::vector<PassObject*> sequence_;
  llvm::SmallVector<PassObject*, 32> valid_;  // Available results, oldest first.
  AnalysisReleaseMap releaseAfter_;
  RetainedAnalysisSet keptPasses_;
  RenewedPassMap renewedPasses_;
  SettlingPassSet settlingPasses_;

  PassObject& getObject(llvm::AnalysisID id, llvm::function_ref<QuorPassEntry()> create);
  PassObject& getAnalysis(llvm::AnalysisID id);
  void place(PassObject& object);
  void placeImmutable(PassObject& object);
  void placeRequirements(PassObject& object);
  void keep(PassObject& object);
  void markValid(PassObject& object);
  llvm::SmallVector<PassObject*, 16> invalidate(llvm::function_ref<bool(const PassObject&)> isStale);
  void releaseNotPreserved(PassObject& object);
  void endFunctionResults();
};

}  // namespace quor
