// What the IR passes have in common.
#include "compiler/codegen/passes/pass_support.h"

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/BasicAliasAnalysis.h>
#include <llvm/Analysis/VectorUtils.h>
#include <llvm/Target/TargetMachine.h>

#include <array>

using namespace llvm;

namespace quor {
namespace {

// Rebuilds a call through one of two routes: a GPU intrinsic goes back through its own builder
// under the same id, and everything else is taken to be an LLVM intrinsic.
Value* createCallLike(IRBuilderBase& builder, const CallInst& model, Type* resultType, ArrayRef<Value*> operands) {
  if (VestrelIntrinsic id = getVestrelIntrinsic(&model); id != VestrelIntrinsic::None) {
    return createIntrinsic(builder, id, operands, resultType);
  }
  // LLVM mangles an intrinsic's name from its overloaded types, result first. A scalar operand
  // with a type of its own must be listed too: powi on <4 x float> with an i32 exponent needs {<4
  // x float>, i32}.
  SmallVector<Type*, 2> overloads = {resultType};
  for (unsigned i = 0; i < operands.size(); ++i) {
    if (hasVectorInstrinsicOverloadedScalarOpd(model.getIntrinsicID(), i)) overloads.push_back(operands[i]->getType());
  }
  return builder.CreateIntrinsic(model.getIntrinsicID(), overloads, operands);
}

// Only calls and casts use `resultType`; elsewhere the type follows from the operands. The last
// line takes unary and binary operators alone. The builder may fold constants, so the result need
// not be an instruction.
Value* createUnflagged(IRBuilderBase& builder, const Instruction& model, Type* resultType, ArrayRef<Value*> operands) {
  if (auto* call = dyn_cast<CallInst>(&model)) return createCallLike(builder, *call, resultType, operands);
  if (auto* cast = dyn_cast<CastInst>(&model)) return builder.CreateCast(cast->getOpcode(), operands[0], resultType);
  if (auto* compare = dyn_cast<CmpInst>(&model))
    return builder.CreateCmp(compare->getPredicate(), operands[0], operands[1]);
  if (isa<SelectInst>(model)) return builder.CreateSelect(operands[0], operands[1], operands[2]);
  if (isa<FreezeInst>(model)) return builder.CreateFreeze(operands[0]);
  return builder.CreateNAryOp(model.getOpcode(), operands);
}

// The GPU of a target machine, which follows from its processor and feature string alone.
struct GpuOfMachine {
  uint32_t id = gpu::kDefaultGpuId;
  gpu::cmpbep_hw_features features;
};

GpuOfMachine computeGpu(StringRef processor, StringRef featureString) {
  GpuOfMachine gpu;
  for (const gpu::ProductRevision& revision : gpu::product_revisions()) {
    // The search runs on after a match, so the last matching revision wins. A processor that
    // matches none keeps kDefaultGpuId.
    if (processor == revision.name || processor == revision.product_name) gpu.id = revision.gpu_id;
  }
  gpu::cmpbep_hw_init_features(gpu.features, gpu.id, featureString.str().c_str());
  return gpu;
}

// A name of at most `kKeptNameBytes` bytes, kept in place.
constexpr size_t kKeptNameBytes = 256;
struct KeptName {
  std::array<char, kKeptNameBytes> bytes;
  size_t length = 0;

  bool is(StringRef name) const { return StringRef(bytes.data(), length) == name; }
  // False for a name too long to keep.
  bool keep(StringRef name) {
    // A name of exactly 256 bytes fits. A refused one leaves the earlier name in place, so the
    // caller must not rely on it.
    if (name.size() > bytes.size()) return false;
    llvm::copy(name, bytes.begin());
    length = name.size();
    return true;
  }
};

// The GPU of the last target machine that the passes of a thread asked about, which they ask again and again. It owns
// no memory and has nothing to destroy, so the library can be unloaded while the thread lives on.
struct KnownGpu {
  KeptName processor;
  KeptName featureString;
  // Needed beside the names: a fresh entry has two empty names, which would otherwise match a
  // machine whose strings are both empty.
  bool isKnown = false;
  GpuOfMachine gpu;
};

// Compares the strings rather than the machine's address, so a new machine at a reused address
// cannot get the GPU of the old one.
GpuOfMachine findGpu(const TargetMachine& machine) {
  thread_local KnownGpu known;
  const StringRef processor = machine.getTargetCPU();
  const StringRef featureString = machine.getTargetFeatureString();
  if (known.isKnown && known.processor.is(processor) && known.featureString.is(featureString)) return known.gpu;
  known.gpu = computeGpu(processor, featureString);
  // If either name is too long, the entry counts as unknown and the next call computes again; the
  // GPU returned now is right all the same.
  known.isKnown = known.processor.keep(processor) && known.featureString.keep(featureString);
  return known.gpu;
}

}  // namespace

TargetGpu::TargetGpu(const Pass& pass) {
  const GpuOfMachine gpu = findGpu(pass.getAnalysis<TargetPassConfig>().getTM<TargetMachine>());
  id_ = gpu.id;
  features_ = gpu.features;
}

void preserveAliasResults(AnalysisUsage& usage) {
  usage.addPreserved<AAResultsWrapperPass>();
  usage.addPreserved<BasicAAWrapperPass>();
}

SmallVector<BasicBlock*, 8> getReversePostOrder(Function& function) {
  if (function.size() == 1) return {&function.front()};
  ReversePostOrderTraversal<Function*> order(&function);
  // The copy outlives the traversal, and a caller can change branches while walking it.
  return SmallVector<BasicBlock*, 8>(order.begin(), order.end());
}

// False for whatever is not a call, even an add, which works lane by lane too. `value` must not be
// null.
bool isLanewiseCall(const Value* value) {
  auto* call = dyn_cast<CallInst>(value);
  return call && isLanewiseCall(*call, getVestrelIntrinsic(call));
}

bool isLanewiseCall(const CallInst& call, VestrelIntrinsic id) {
  if (id != VestrelIntrinsic::None) return getIntrinsicInfo(id).effect == IntrinsicEffect::Lanewise;
  // A call of an ordinary function has no intrinsic ID and gives false here.
  return isTriviallyVectorizable(call.getIntrinsicID());
}

Value* createLike(IRBuilderBase& builder, const Instruction& model, Type* resultType, ArrayRef<Value*> operands) {
  Value* result = createUnflagged(builder, model, resultType, operands);
  // A cast to the type that the operand has already gives the operand itself.
  auto* instruction = dyn_cast<Instruction>(result);
  // nsw and nuw are left out, as they may not hold for the new operands: 65535 + 1 wraps in i16
  // though not in i32. Without the check of the operands, an existing instruction would have its
  // flags overwritten.
  if (instruction && !is_contained(operands, result)) instruction->copyIRFlags(&model, /*IncludeWrapFlags=*/false);
  return result;
}

Instruction* createAccessLike(IRBuilderBase& builder, const Instruction& model, Value* pointer, int64_t offset,
                              Type* type, Value* stored) {
  Instruction& original = const_cast<Instruction&>(model);
  // `offset` serves only to lower the alignment, and is not added to `pointer`: 16-byte alignment
  // at offset 4 leaves 4, at offset 0 still 16.
  Align alignment = commonAlignment(getLoadStoreAlignment(&original), offset);
  pointer = builder.CreateBitCast(pointer, type->getPointerTo(getLoadStoreAddressSpace(&original)));
  Instruction* access;
  if (auto* load = dyn_cast<LoadInst>(&model)) {
    LoadInst* copy = builder.CreateAlignedLoad(type, pointer, alignment, load->isVolatile());
    copy->setAtomic(load->getOrdering(), load->getSyncScopeID());
    access = copy;
  } else {
    const auto& store = cast<StoreInst>(model);
    // `stored` must be of type `type`, which the pointer was cast to point to.
    StoreInst* copy = builder.CreateAlignedStore(stored, pointer, alignment, store.isVolatile());
    copy->setAtomic(store.getOrdering(), store.getSyncScopeID());
    access = copy;
  }
  copyAliasMetadata(*access, model);
  return access;
}

Value* createByteOffset(IRBuilderBase& builder, Value* pointer, int64_t offset) {
  Value* bytes = builder.CreateBitCast(pointer, builder.getInt8PtrTy(pointer->getType()->getPointerAddressSpace()));
  // Indexing i8 makes the index count bytes. It is signed, so a negative offset moves back.
  return offset ? builder.CreateGEP(builder.getInt8Ty(), bytes, builder.getInt32(offset)) : bytes;
}

CallInst* createUniformLoadLike(IRBuilderBase& builder, const CallInst& model, int64_t offset, Type* type) {
  SmallVector<Value*, 4> operands(model.args());
  // The Offset operand must be an i32 for the addition to be valid. With 16 there and `offset` 4,
  // the new load reads at 20; the other operands stay the same.
  if (offset)
    operands[UniformOperand::Offset] = builder.CreateAdd(operands[UniformOperand::Offset], builder.getInt32(offset));
  return createIntrinsic(builder, getVestrelIntrinsic(&model), operands, type);
}

}  // namespace quor
