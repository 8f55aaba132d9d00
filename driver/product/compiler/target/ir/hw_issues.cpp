// Rewrites the IR around the defects of some GPU revisions.

#include <llvm/CodeGen/TargetPassConfig.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

#include "compiler/program/intrinsic_builder.h"
#include "compiler/program/payload.h"
#include "compiler/program/warp_serialisation.h"
#include "compiler/target/machine/target_machine.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

using Id = quor::VestrelIntrinsic;
using quor::gpu::TextureWord;

// Texel fetches ignore their offsets, so these are added to the coordinates.
void foldTexelOffsets(Module& M, const VestrelSubtarget&) {
  namespace Operand = quor::TextureOperand;
  constexpr unsigned Coordinates[] = {Operand::S, Operand::T, Operand::FirstExtra};
  for (CallInst* Fetch : quor::collectIntrinsicCalls(M, quor::kTextureIntrinsics)) {
    TextureWord Word = quor::getTextureWord(*Fetch);
    if (Word.get(TextureWord::kOperation) != quor::gpu::TextureOperation::Fetch ||
        !Word.get(TextureWord::kHasOffsets) || Word.get(TextureWord::kFetchMode) != quor::gpu::FetchMode::Texel)
      continue;

    IRBuilder<> B(Fetch);
    Use& Offsets = Fetch->getArgOperandUse(Fetch->arg_size() - 1);
    for (unsigned Axis = 0; Axis < std::max<unsigned>(Word.get(TextureWord::kDimensions), 2); ++Axis) {
      Value* Offset =
          B.CreateSExt(B.CreateTrunc(B.CreateLShr(Offsets, Axis * CHAR_BIT), B.getInt8Ty()), B.getInt32Ty());
      Fetch->setArgOperand(Coordinates[Axis], B.CreateAdd(Fetch->getArgOperand(Coordinates[Axis]), Offset));
    }
    Offsets = B.CreateAnd(Offsets, quor::gpu::TexelOffsets::kSample.mask());
  }
}

// Keeps lanes that have discarded from taking part in their neighbours' stores and atomics.
void serialiseSideEffects(Module& M, const VestrelSubtarget& Subtarget) {
  auto HasEffect = [](const Instruction* I) {
    const auto* Store = dyn_cast<StoreInst>(I);
    return Store ? Store->getPointerAddressSpace() != quor::AddressSpace::Private
                 : isa<AtomicCmpXchgInst, AtomicRMWInst>(I);
  };
  for (Function& F : M) {
    if (quor::collectIntrinsicCalls(F, Id::Discard).empty()) continue;
    for (Instruction* I : to_vector<8>(make_filter_range(make_pointer_range(instructions(F)), HasEffect)))
      quor::serialiseOverLanes(*I, Subtarget.getWarpWidth(), quor::WarpRewriteMode::SideEffects, nullptr);
  }
}

void loadTwoElements(Module& M, const VestrelSubtarget&) {
  for (CallInst* Load :
       quor::collectIntrinsicCalls(M, {Id::LoadConverted, Id::LoadTileStencil, Id::LoadTile, Id::LoadAttributeUnsigned,
                                       Id::LoadImageUnsigned, Id::LoadConvertedUnsigned})) {
    if (!Load->getType()->isIntegerTy(32)) continue;
    IRBuilder<> B(Load);
    Value* Pair = quor::createIntrinsic(B, quor::getVestrelIntrinsic(Load), SmallVector<Value*, 4>(Load->args()),
                                        FixedVectorType::get(Load->getType(), 2));
    Load->replaceAllUsesWith(B.CreateExtractElement(Pair, B.getInt32(0)));
    Load->eraseFromParent();
  }
}

constexpr unsigned RegisterBits = 32;

// Branches at `At` on whether `Sign` is zero, builds a value on each side with `MakeSide` (given the side's branch,
// before which it inserts), and merges the two after the join. A vector wider than a register is merged element by
// element.
Value* branchOnZero(Instruction& At, Value* Sign, function_ref<Value*(Instruction& SideEnd)> MakeSide) {
  IRBuilder<> B(&At);
  Value* IsZero = B.CreateICmpEQ(Sign, Constant::getNullValue(Sign->getType()));
  Instruction *ThenEnd, *ElseEnd;
  SplitBlockAndInsertIfThenElse(IsZero, &At, &ThenEnd, &ElseEnd);
  Value* Then = MakeSide(*ThenEnd);
  Value* Else = MakeSide(*ElseEnd);
  B.SetInsertPoint(&At);
  auto Merge = [&](Value* FromThen, Value* FromElse, const Twine& Name) {
    PHINode* Phi = B.CreatePHI(FromThen->getType(), 2, Name);
    Phi->addIncoming(FromThen, ThenEnd->getParent());
    Phi->addIncoming(FromElse, ElseEnd->getParent());
    return Phi;
  };
  auto* Vector = dyn_cast<FixedVectorType>(Then->getType());
  if (!Vector || Vector->getPrimitiveSizeInBits() <= RegisterBits) return Merge(Then, Else, "merge");

  SmallVector<Value*, 4> Elements;
  for (unsigned Element = 0; Element < Vector->getNumElements(); ++Element) {
    Value* FromThen = IRBuilder<>(ThenEnd).CreateExtractElement(Then, Element, "then.elt");
    Value* FromElse = IRBuilder<>(ElseEnd).CreateExtractElement(Else, Element, "else.elt");
    Elements.push_back(Merge(FromThen, FromElse, "merge.elt"));
  }
  Value* Merged = UndefValue::get(Vector);
  for (unsigned Element = 0; Element < Elements.size(); ++Element)
    Merged = B.CreateInsertElement(Merged, Elements[Element], Element, "merge");
  return Merged;
}

// Sign bit of a half-word coordinate.
constexpr uint16_t SignOfHalfWord = 0x8000;

class VestrelHWIssues : public ModulePass {
 public:
  VestrelHWIssues() : ModulePass(VestrelHWIssuesID) {}

  StringRef getPassName() const override { return "VestrelHWIssues"; }
  void getAnalysisUsage(AnalysisUsage& Usage) const override { Usage.addRequired<TargetPassConfig>(); }

  bool runOnModule(Module& M) override {
    Subtarget = &getAnalysis<TargetPassConfig>().getTM<VestrelTargetMachine>().getGpuSubtarget();
    bool Changed = false;
    if (Subtarget->has(HwIssue::PackedTexelOffsets)) Changed |= apply(M, foldTexelOffsets);
    if (Subtarget->has(HwIssue::DivergentLibraryCalls)) {
      for (StringRef Name : {"_Z6printfPU3AS2Kcz", "__commit_read_pipe_lock", "__commit_write_pipe_lock",
                             "__reserve_read_pipe_lock", "__reserve_write_pipe_lock"})
        Changed |= rewriteNamedCalls(M, Name);
    }
    if (Subtarget->has(HwIssue::HelperSideEffects)) Changed |= apply(M, serialiseSideEffects);
    if (Subtarget->has(HwIssue::TwoElementAttributeAccess)) Changed |= apply(M, loadTwoElements);
    if (Subtarget->has(HwIssue::NegativeTexelCoordinates)) Changed |= splitBySignBits(M);
    return Changed;
  }

 private:
  bool apply(Module& M, void (*Rewrite)(Module&, const VestrelSubtarget&)) const {
    Rewrite(M, *Subtarget);
    return true;
  }

  // Runs each call of the library function `Name` lane after lane. Returns whether the function has calls.
  bool rewriteNamedCalls(Module& M, StringRef Name) const {
    Function* Callee = M.getFunction(Name);
    if (!Callee || Callee->use_empty()) return false;
    SmallVector<CallInst*, 8> Calls;
    for (User* Each : Callee->users()) {
      auto* Call = dyn_cast<CallInst>(Each);
      if (!Call) continue;
      if (Call->use_empty() && !Call->getType()->isVoidTy()) keepResult(*Call);
      Calls.push_back(Call);
    }
    for (CallInst* Call : Calls)
      quor::serialiseOverLanes(*Call, Subtarget->getWarpWidth(), quor::WarpRewriteMode::Calls, nullptr);
    return true;
  }

  // Stores the result of `Call`, which nothing reads, into a stack slot of its own, so that every lane's call has a
  // use.
  static void keepResult(CallInst& Call) {
    BasicBlock& Entry = Call.getFunction()->getEntryBlock();
    unsigned Space = Call.getModule()->getDataLayout().getAllocaAddrSpace();
    auto* Slot = new AllocaInst(Call.getType(), Space, "result", &*Entry.getFirstInsertionPt());
    new StoreInst(&Call, Slot, /*isVolatile=*/true, Call.getNextNode());
  }

  // Repeats `Call` on both sides of a branch on `Sign == 0`, before `At`; returns the merged result. The copies are
  // identical, so they are kept from being merged again into one that all lanes run.
  static Value* splitOnZero(Instruction& At, CallInst& Call, Value* Sign) {
    return branchOnZero(At, Sign, [&](Instruction& SideEnd) -> Value* {
      auto* Copy = cast<CallInst>(Call.clone());
      Copy->setConvergent();
      Copy->setCannotMerge();
      Copy->insertBefore(&SideEnd);
      return Copy;
    });
  }

  // The same with a second branch, on `Second == 0`, on each side of the first.
  static Value* splitOnZeroTwice(Instruction& At, CallInst& Call, Value* First, Value* Second) {
    return branchOnZero(At, First, [&](Instruction& SideEnd) { return splitOnZero(SideEnd, Call, Second); });
  }

  // The lanes of an image access must agree on the signs of their coordinates, so each access is repeated under every
  // combination of the signs of its first three. Shaders check theirs beforehand.
  static bool splitBySignBits(Module& M) {
    if (quor::getStageIndex(M) != quor::Stage::None && !quor::isKernelLanguage(quor::getStageLanguage(M))) return false;
    bool Changed = false;
    for (CallInst* Access :
         quor::collectIntrinsicCalls(M, {Id::LoadImage, Id::LoadImageUnsigned, Id::ImageAddressF16, Id::ImageAddressF32,
                                         Id::ImageAddressS32, Id::ImageAddressU32})) {
      IRBuilder<> B(Access);
      auto SignOf = [&](unsigned Pair, uint64_t Lane) {
        return B.CreateAnd(B.CreateExtractElement(Access->getArgOperand(Pair), Lane), SignOfHalfWord);
      };
      Value* Signs[] = {SignOf(0, 0), SignOf(0, 1), SignOf(1, 0)};
      Value* Merged = branchOnZero(*Access, Signs[0], [&](Instruction& SideEnd) {
        return splitOnZeroTwice(SideEnd, *Access, Signs[1], Signs[2]);
      });
      Access->replaceAllUsesWith(Merged);
      Access->eraseFromParent();
      Changed = true;
    }
    return Changed;
  }

  const VestrelSubtarget* Subtarget = nullptr;
};

}  // namespace

char VestrelHWIssuesID;
Pass* createVestrelHWIssuesPass() { return new VestrelHWIssues(); }

}  // namespace llvm::Vestrel
