// LLVM stays loaded when the driver is unloaded, and its registries of targets and passes cannot forget an entry. So
// the targets are in none, the passes have one of their own, and the options take themselves off LLVM's list.

#pragma once

#include <llvm/PassInfo.h>
#include <llvm/PassRegistry.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/ErrorHandling.h>

namespace llvm {

class Target;

namespace Vestrel {

// The targets of the triples "vestrel" (64-bit pointers) and "vestrel32", made on first use.
Target& getTheVestrelTarget();
Target& getTheVestrel32Target();

// Holds the driver's passes, and none of LLVM's.
PassRegistry& getOwnPassRegistry();

// One of the driver's passes or of LLVM's, by its identity or its registry argument. Null when there is none.
template <typename Key>
const PassInfo* findPassInfo(Key Wanted) {
  const PassInfo* Own = getOwnPassRegistry().getPassInfo(Wanted);
  return Own ? Own : PassRegistry::getPassRegistry()->getPassInfo(Wanted);
}

// A new pass of the driver's own or of LLVM's, by its registry argument. A pipeline that names a pass that nobody
// registered is a fault of the driver, which ends the process.
inline Pass* createPassNamed(StringRef Argument) {
  const PassInfo* Info = findPassInfo(Argument);
  if (!Info || !Info->getNormalCtor()) report_fatal_error("There is no pass '" + Argument + "'");
  return Info->createPass();
}

// To be used in place of cl::opt.
template <typename T>
class Option : public cl::opt<T> {
 public:
  using cl::opt<T>::opt;
  using cl::opt<T>::operator=;
  ~Option() override { this->removeArgument(); }
};

}  // namespace Vestrel
}  // namespace llvm
