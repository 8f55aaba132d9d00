// Translates a function: its blocks in an order in which every value is made before it is used, and then its phis.

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/node_prefetch.h"
#include "compiler/shader/to_llvm/translator.h"

using namespace llvm;

namespace quor::to_llvm {
namespace {

// The result must have the shape that translateReturn builds: void for no result, the plain type
// for one, and for more a struct with a member for each.
FunctionType* getFunctionType(Translator& translator, const cmpbep_function& source) {
  auto getTypes = [&](std::span<const cmpbep_type> types) {
    SmallVector<Type*, 4> result;
    for (cmpbep_type type : types) result.push_back(translator.typeOf(type));
    return result;
  };
  SmallVector<Type*, 4> results = getTypes(source.result_types);
  Type* result = results.empty() ? translator.builder.getVoidTy() : results.front();
  if (results.size() > 1) result = StructType::get(translator.module.getContext(), results);
  return FunctionType::get(result, getTypes(source.parameter_types), /*isVarArg=*/false);
}

Value* translateReturn(Translator& translator, Node* node) {
  QuorIntrinsicBuilder& builder = translator.builder;
  // The function's type decides, not the node: in a void function the operands of a return are
  // left unread.
  if (builder.getCurrentFunctionReturnType()->isVoidTy()) return builder.CreateRetVoid();
  SmallVector<Value*, 4> results;
  for (unsigned i = 0; i < node->operands.size(); ++i) results.push_back(translator.operand(node, i));
  return results.size() == 1 ? builder.CreateRet(results.front())
                             : builder.CreateAggregateRet(results.data(), results.size());
}

Value* translateControl(Translator& translator, Node* node) {
  switch (node->op) {
    case CMPBE_OP_RETURN: return translateReturn(translator, node);
    // Created without incoming values, as a loop's phi takes one from a block that comes later in
    // the order. fillPhi adds them once all blocks are translated.
    case CMPBE_OP_PHI: return translator.builder.CreatePHI(translator.typeOf(node), node->operands.size());
    case CMPBE_OP_PARAMETER: return translator.function->getArg(node->payload.index);
    default: return nullptr;
  }
}

Value* lir2llvm_translate_node(Translator& translator, Node* node) {
  // A translator returns null for an operation that it does not handle, and the first value found
  // ends the search. A void value, such as a store, has no result to convert.
  for (auto visit : {translateLanes, translateFloat, translateInteger, translateConversion, translateMemory,
                     translateStageAccess, translateStageOperation, translateTexture, translateControl}) {
    Value* value = visit(translator, node);
    if (value) return value->getType()->isVoidTy() ? value : translator.conform(value, translator.typeOf(node));
  }
  return translator.fail(node, "it should have been lowered");
}

using BlockMap = DenseMap<const cmpbep_block*, BasicBlock*>;

// `nodes` are the block's, in the order of its list.
void lir2llvm_translate_block(Translator& translator, const cmpbep_block& block, std::span<cmpbep_node* const> nodes,
                              const BlockMap& blocks) {
  QuorIntrinsicBuilder& builder = translator.builder;
  BasicBlock* target = blocks.lookup(&block);
  builder.SetInsertPoint(target);
  translator.lir_block = &block;
  Node* exit = block.terminator == CMPBE_TERM_KIND_EXIT ? cmpbep_block_get_terminator_node(&block) : nullptr;
  for (Node* node : lir::prefetched(nodes)) {
    // The return has to be the block's last instruction, so it is passed over here and translated
    // after the position stores have been moved.
    if (node == exit) continue;
    Value* value = lir2llvm_translate_node(translator, node);
    translator.setValue(node, value);
  }
  // The block has no terminator yet, so the stores can go to its very end, in their order, and the
  // branch or return then follows them. The list is emptied so that the next block does not move
  // them again.
  for (Instruction* store : translator.positionStores) store->moveBefore(*target, target->end());
  translator.positionStores.clear();

  if (exit) {
    translateReturn(translator, exit);
  } else if (block.terminator == CMPBE_TERM_KIND_EXIT) {
    builder.CreateRetVoid();
  } else if (block.is_conditional()) {
    Value* condition = translator.conform(translator.operand(block.anchor, 0), builder.getInt1Ty());
    builder.CreateCondBr(condition, blocks.lookup(block.if_true()), blocks.lookup(block.if_false()));
  } else if (block.successors().empty()) {
    builder.CreateUnreachable();
  } else {
    builder.CreateBr(blocks.lookup(block.successors().front()));
  }
}

void fillPhi(Translator& translator, Node* node, const BlockMap& blocks) {
  auto& phi = *cast<PHINode>(translator.valueOf(node));
  for (unsigned i = 0; i < node->operands.size(); ++i) {
    BasicBlock* predecessor = blocks.lookup(node->incoming[i]);
    // Blocks that cannot be reached are not in the map. Their operands are dropped, as a phi must
    // have entries for exactly the predecessors that its block has in LLVM.
    if (!predecessor) continue;
    // A conversion of the operand belongs at the end of the predecessor, since nothing may stand
    // before a phi in its own block. All terminators must therefore exist by now.
    translator.builder.SetInsertPoint(predecessor->getTerminator());
    phi.addIncoming(translator.conform(translator.operand(node, i), phi.getType()), predecessor);
  }
}

}  // namespace

void lir2llvm_translate_function(Translator& translator, cmpbep_function& source) {
  LLVMContext& context = translator.module.getContext();
  translator.cur_lir_function = &source;
  cmpbep_function_compute_dominators(&source);
  translator.function = Function::Create(getFunctionType(translator, source), Function::ExternalLinkage,
                                         StringRef(source.name), translator.module);
  for (Argument& parameter : translator.function->args()) parameter.setName("param_" + Twine(parameter.getArgNo()));
  // These maps hold values of the function translated before, and LLVM does not let one function
  // use the instructions of another.
  translator.clearValues();
  translator.cubeFaces.clear();
  translator.queries.clear();
  translator.sums.clear();
  translator.extractions.clear();
  translator.squares.clear();
  translator.extensions.clear();

  // A block of its own, since LLVM allows no branch to a function's first block, while the
  // source's entry may head a loop. Its branch is added after the other blocks are translated, so
  // that code appended here until then stays ahead of it.
  translator.entry_block = BasicBlock::Create(context, "entry", translator.function);
  cmpbep_block_iter walk;
  // Reverse post-order visits a block after those that dominate it, so operands are ready when
  // asked for, except those of phis. The LLVM blocks are all made up front because branches lead
  // forward.
  cmpbep_block_iter_init_rpo(&source, walk);
  const std::vector<cmpbep_block*>& order = walk.blocks;
  BlockMap blocks;
  for (const cmpbep_block* block : order)
    blocks[block] = BasicBlock::Create(context, "bb" + Twine(block->number), translator.function);
  // The lists of many blocks are followed at once: those of a long shader lie far beyond the caches.
  const std::vector<cmpbep_node*> nodes = cmpbep_block_iter_node_array(walk);
  size_t start = 0;
  for (const cmpbep_block* block : order) {
    // The array holds the blocks' nodes end to end in this same order: with counts of 3 and 5, the
    // second block takes nodes 3 to 7.
    lir2llvm_translate_block(translator, *block, std::span(nodes).subspan(start, block->node_count), blocks);
    start += block->node_count;
  }
  BranchInst::Create(blocks.lookup(source.entry), translator.entry_block);

  for (const cmpbep_block* block : order) {
    for (Node* phi : block->phis()) fillPhi(translator, phi, blocks);
  }
  // Comes after the phis, as filling them still looks values up by node.
  translator.eraseFoldedAway();
  formSwitches(*translator.function);
  describeFunction(translator);
}

}  // namespace quor::to_llvm
