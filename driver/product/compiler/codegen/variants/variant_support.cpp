// Splits a function that stands for several variants of a shader until each function is one.
#include "compiler/codegen/variants/variant_support.h"

#include <llvm/Transforms/Utils/Cloning.h>

using namespace llvm;

namespace quor {

// CloneFunction copies the body only as far as LLVM knows it, so the payload is copied separately.
Function& cloneWithPayload(Function& function) {
  ValueToValueMapTy counterparts;
  Function& clone = *CloneFunction(&function, counterparts);
  copyFunctionPayload(function, clone);
  return clone;
}

VariantWords splitVariantWords(const Function& function, gpu::ShaderVariant property) {
  VariantWords words;
  // Any bit in common with the property puts a word among `with`.
  for (uint32_t variant : targetVariantFlags(function))
    (variant & to_underlying(property) ? words.with : words.without).push_back(variant);
  return words;
}

Function* splitOffOtherVariants(Function& function, ArrayRef<uint32_t> with, ArrayRef<uint32_t> without,
                                StringRef suffix) {
  if (without.empty()) return nullptr;

  Function& others = cloneWithPayload(function);
  // The old name must be free before the suffix is added, and the clone must own it before it is
  // read back: main becomes main__pilotee, and the clone is main.
  others.takeName(&function);
  function.setName(others.getName() + suffix);
  getOrCreateFunctionPayload(function).setTargetVariantFlags(with);
  getOrCreateFunctionPayload(others).setTargetVariantFlags(without);
  return &others;
}

}  // namespace quor
