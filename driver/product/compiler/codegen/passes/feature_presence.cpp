// Records in each entry point's payload what its code uses. The preload masks and the shader flags follow from that.

#include "compiler/codegen/passes/feature_detectors.h"
#include "compiler/codegen/passes/pass_support.h"
#include "compiler/target/target.h"

using namespace llvm;

namespace quor {
namespace {

using gpu::ShaderFeature;
using Features = Flags<ShaderFeature>;

struct FeaturePresence : QuorPass<FeaturePresence, ModulePass> {
  StringRef getPassName() const override { return "Quor Feature Presence"; }

  // An entry point that calls subroutines takes on all their features; the subroutines keep none.
  bool runOnModule(Module& module) override {
    runFeatureDetectors(module);
    Features ofSubroutines;
    for (Function& function : make_filter_range(module, isSubroutine)) {
      ofSubroutines |= getFunctionFeatures(function);
      getOrCreateFunctionPayload(function).metadata().feature_set = 0;
    }
    for (Function& function : module) {
      if (function.isDeclaration() || isSubroutine(function)) continue;
      Features features = getFunctionFeatures(function);
      if (features.has(ShaderFeature::Calls)) features |= ofSubroutines;
      addFunctionFeature(function, features);
      computeShaderFlags(function, features);
    }
    return true;
  }
};

}  // namespace

Pass* createQuorFeaturePresencePass() { return new FeaturePresence; }

}  // namespace quor
