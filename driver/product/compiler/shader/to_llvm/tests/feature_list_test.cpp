#include <gtest/gtest.h>

#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include <vector>

#include "compiler/shader/to_llvm/translator.h"

namespace quor::to_llvm {
namespace {

// The list holds a node of the module's own context for each feature, in order, in every module of the context, and
// in those of another context that lives beside it.
TEST(FeatureList, NamesEachFeatureWithANodeOfTheModulesContext) {
  gpu::cmpbep_hw_features features;
  gpu::cmpbep_hw_init_features(features, gpu::kDefaultGpuId, nullptr);
  std::vector<const char*> names;
  unsigned position = 0;
  while (const char* name = gpu::cmpbep_hw_next_llvm_feature_name(features, position)) names.push_back(name);
  ASSERT_FALSE(names.empty());

  QuorContext contexts[2];
  for (QuorContext& context : contexts) {
    for (const char* moduleName : {"first", "second"}) {
      SCOPED_TRACE(testing::Message() << "context " << &context - contexts << ", module " << moduleName);
      llvm::Module module(moduleName, context);
      addFeatureList(module, features);
      const llvm::NamedMDNode* list = module.getNamedMetadata("vestrel.features");
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->getNumOperands(), names.size());
      for (unsigned index = 0; index < names.size(); ++index) {
        EXPECT_EQ(list->getOperand(index), llvm::MDNode::get(context, llvm::MDString::get(context, names[index])));
      }
    }
  }
}

}  // namespace
}  // namespace quor::to_llvm
