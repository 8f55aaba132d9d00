// A hash of everything in a function that a pass of LLVM's IR reads, so that a pass that has brought a function to a
// point where it finds nothing more can tell, at its next run, whether anything has changed since.
#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/IR/Function.h>

#include <cstdint>
#include <optional>

namespace quor {

// Hashes the function's attributes and, in the order of its blocks, each instruction: its opcode, type, flags, the
// settings that it keeps outside its operands (predicates, alignments, orderings and scopes, masks, attributes,
// metadata), and its operands by identity, with the initialiser and constness of each global variable that it names.
// Values are compared by address, so two fingerprints compare only within one LLVM context that has lived between them.
uint64_t fingerprintFunction(const llvm::Function& function);

// The fingerprint of `function` as it stands: the one that the transform before the running one left it with, where
// that transform noted it as below and nothing ran in between, and otherwise a walk over the function.
uint64_t fingerprintNow(const llvm::Function& function);
// The fingerprint that the transform before the running one noted for `function`, where nothing ran in between.
std::optional<uint64_t> findFingerprintLeft(const llvm::Function& function);
// Notes for the transform after the running one that `function` has `fingerprint` and that this run changes it no
// further. One function is noted at a time, for the thread's managers.
void noteFingerprintLeft(const llvm::Function& function, uint64_t fingerprint);

// The functions on which a pass that runs more than once in a list has nothing left to do, each with its fingerprint
// then. The pass must read nothing beyond the function that may change: a later run that finds a function with the
// same fingerprint would find nothing to change either. Fingerprints compare only within one module's run, so the
// pass forgets them as it begins and ends one. Each run asks `contains` first; the fingerprint that it takes or finds
// then serves its end, where the run changes nothing, and passes on to the transform after it.
class UnchangedFunctions {
 public:
  // Whether a run left `function` with nothing more to do, and nothing has changed it since. When it did, the run that
  // asks leaves the function as it is.
  bool contains(const llvm::Function& function) {
    const auto found = fingerprints_.find(&function);
    if (found == fingerprints_.end()) {
      start_ = {&function, findFingerprintLeft(function)};
      return false;
    }
    const uint64_t now = fingerprintNow(function);
    start_ = {&function, now};
    if (found->second != now) return false;
    noteFingerprintLeft(function, now);
    return true;
  }
  // Notes whether the run that has just ended changed `function`, for a pass that may find more to do after a change.
  void note(const llvm::Function& function, bool changed) {
    if (changed) {
      forget(function);
    } else {
      finish(function, /*changed=*/false);
    }
  }
  // Notes `function` as it stands, for a run that has just ended where a run after it would find nothing; `changed`
  // says whether this run changed it.
  void finish(const llvm::Function& function, bool changed) {
    const bool isAsFound = !changed && start_.function == &function && start_.fingerprint;
    const uint64_t fingerprint = isAsFound ? *start_.fingerprint : fingerprintFunction(function);
    fingerprints_[&function] = fingerprint;
    noteFingerprintLeft(function, fingerprint);
  }
  // For a run that has just ended where a run after it may find something.
  void forget(const llvm::Function& function) { fingerprints_.erase(&function); }
  // For doInitialization and doFinalization, which it answers: the module has not changed.
  bool forget() {
    fingerprints_.clear();
    start_ = {};
    return false;
  }

 private:
  struct Start {
    const llvm::Function* function = nullptr;
    std::optional<uint64_t> fingerprint;  // As the running pass found the function, where it is known.
  };

  llvm::DenseMap<const llvm::Function*, uint64_t> fingerprints_;
  Start start_;  // Of the latest run.
};

}  // namespace quor
