#include "compiler/codegen/variants/variant_support.h"

#include <llvm/Transforms/Utils/Cloning.h>

using namespace llvm;

namespace quor {

Function& cloneWithPayload(Function& function) {
  ValueToValueMapTy counterparts;
  Function& clone = *CloneFunction(&function, counterparts);
  copyFunctionPayload(function, clone);
  return clone;
}

bool isVariantRequested(const Function& function, gpu::ShaderVariant property) {
  return any_of(targetVariantFlags(function), [&](uint32_t variant) { return variant & to_underlying(property); });
}

Function* splitOffOtherVariants(Function& function, gpu::ShaderVariant property, StringRef suffix) {
  SmallVector<uint32_t, 8> with, without;
  for (uint32_t variant : targetVariantFlags(function))
    (variant & to_underlying(property) ? with : without).push_back(variant);
  if (without.empty()) return nullptr;

  Function& others = cloneWithPayload(function);
  others.takeName(&function);
  function.setName(others.getName() + suffix);
  getOrCreateFunctionPayload(function).setTargetVariantFlags(with);
  getOrCreateFunctionPayload(others).setTargetVariantFlags(without);
  return &others;
}

}  // namespace quor
