// A hash of everything in a function that a pass of LLVM's IR reads, so that a pass that has brought a function to a
// point where it finds nothing more can tell, at its next run, whether anything has changed since.
#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/IR/Function.h>

#include <cstdint>

namespace quor {

// Hashes the function's attributes and, in the order of its blocks, each instruction: its opcode, type, flags, the
// settings that it keeps outside its operands (predicates, alignments, orderings and scopes, masks, attributes,
// metadata), and its operands by identity, with the initialiser and constness of each global variable that it names.
// Values are compared by address, so two fingerprints compare only within one LLVM context that has lived between them.
uint64_t fingerprintFunction(const llvm::Function& function);

// The functions on which a pass that runs more than once in a list has nothing left to do, each with its fingerprint
// then. The pass must read nothing beyond the function that may change: a later run that finds a function with the
// same fingerprint would find nothing to change either. Fingerprints compare only within one module's run, so the
// pass forgets them as it begins and ends one.
class UnchangedFunctions {
 public:
  // Whether a run left `function` with nothing more to do, and nothing has changed it since.
  bool contains(const llvm::Function& function) const {
    const auto found = fingerprints_.find(&function);
    return found != fingerprints_.end() && found->second == fingerprintFunction(function);
  }
  // Notes whether the run that has just ended changed `function`, for a pass that may find more to do after a change.
  void note(const llvm::Function& function, bool changed) {
    if (changed) {
      forget(function);
    } else {
      finish(function);
    }
  }
  // Notes `function` as it stands, for a run that has just ended where a run after it would find nothing.
  void finish(const llvm::Function& function) { fingerprints_[&function] = fingerprintFunction(function); }
  // For a run that has just ended where a run after it may find something.
  void forget(const llvm::Function& function) { fingerprints_.erase(&function); }
  // For doInitialization and doFinalization, which it answers: the module has not changed.
  bool forget() {
    fingerprints_.clear();
    return false;
  }

 private:
  llvm::DenseMap<const llvm::Function*, uint64_t> fingerprints_;
};

}  // namespace quor
