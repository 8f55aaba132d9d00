#pragma once

#include <llvm/IR/LegacyPassManager.h>

#include <memory>
#include <optional>
#include <string>

namespace llvm {
class LLVMTargetMachine;
class MCContext;
class TargetLibraryInfoImpl;
}  // namespace llvm

namespace quor {

class QuorPassManagerImpl;

// Runs a list of legacy passes over one module after another. Consecutive function passes are run on each function in
// turn, and consecutive loop passes on each loop. The analyses that a pass requires are computed just before it, and
// are released when a pass does not preserve them or their function is done.
//
// It differs from LLVM's manager in three ways: one pass object can stand at several places; a run stops after the pass
// that reports an error to the module's context; and a function whose payload names a pass in `late_codegen` is only
// given to the passes after that one.
//
// LLVM's options -print-before, -print-after, their -all forms and -time-passes are honoured.
class QuorPassManager : public llvm::legacy::PassManagerBase {
 public:
  QuorPassManager();
  ~QuorPassManager() override;

  // Adds the immutable passes that describe a target. Returns the context that its assembly printer needs.
  llvm::MCContext& addTargetPasses(llvm::LLVMTargetMachine& machine,
                                   const llvm::TargetLibraryInfoImpl* library = nullptr);
  // Appends a pass and takes ownership.
  void add(llvm::Pass* pass) override;
  // Appends the pass of a registry argument; all its places share one object. False when there is no such pass.
  bool add(llvm::StringRef argument);

  // True when any pass changed something. After an error the passes are in no state to run again.
  bool run(llvm::Module& module);
  // The last error that was reported during the latest run.
  const std::optional<std::string>& getErrorState() const;

  // The passes in their groups, one a line.
  void dumpPassStructure(llvm::raw_ostream& out) const;

 private:
  std::unique_ptr<QuorPassManagerImpl> impl_;
};

}  // namespace quor
