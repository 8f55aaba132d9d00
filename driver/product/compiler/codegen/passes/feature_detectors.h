// The rules behind the feature bits of the functions of a module.

#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/IR/Module.h>

#include <memory>

#include "compiler/program/intrinsics.h"

namespace quor {

// Looks at the whole module and adds its features to the functions that show them, in their payloads. The declarations
// of the intrinsics that the module calls are found once for all detectors.
class QuorFeatureDetector {
 public:
  virtual ~QuorFeatureDetector() = default;
  virtual void detect(llvm::Module& module, llvm::ArrayRef<IntrinsicDeclaration> intrinsics) const = 0;
};

// The detectors in the order in which they run, made at the first call.
llvm::ArrayRef<std::unique_ptr<QuorFeatureDetector>> getFeatureDetectors();

// Runs every detector over the module, in a fixed order. Features that the functions had before are kept.
void runFeatureDetectors(llvm::Module& module);

// Whether the subroutine `function` is one whose features its callers take on.
bool isSubroutine(const llvm::Function& function);

}  // namespace quor
