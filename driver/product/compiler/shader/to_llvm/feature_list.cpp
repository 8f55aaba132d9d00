// The list of the GPU's features that a module carries for code generation.

#include "compiler/shader/to_llvm/translator.h"

#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

using namespace llvm;

namespace quor::to_llvm {

// The node of each feature's name is the same in every module of a context: the context keeps it, as making it anew
// costs a hash of the name and two lookups in the context's tables, for each of some twenty features of every compile.
void addFeatureList(Module& module, const gpu::cmpbep_hw_features& features) {
  QuorContext& context = QuorContext::of(module.getContext());
  NamedMDNode* list = module.getOrInsertNamedMetadata("vestrel.features");
  unsigned position = 0;
  while (const char* name = gpu::cmpbep_hw_next_llvm_feature_name(features, position)) {
    // The position has passed the feature that the name is of.
    MDNode*& node = context.featureNode(position - 1);
    if (!node) node = MDNode::get(context, MDString::get(context, name));
    list->addOperand(node);
  }
}

}  // namespace quor::to_llvm
