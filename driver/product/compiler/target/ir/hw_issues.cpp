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

void serialiseLibraryCalls(Module& M, const VestrelSubtarget& Subtarget) {
  for (StringRef Name : {"_Z6printfPU3AS2Kcz", "__commit_read_pipe_lock", "__commit_write_pipe_lock",
                         "__reserve_read_pipe_lock", "__reserve_write_pipe_lock"}) {
    Function* Callee = M.getFunction(Name);
    if (!Callee) continue;
    for (User* Each : to_vector<8>(Callee->users())) {
      if (auto* Call = dyn_cast<CallInst>(Each))
        quor::serialiseOverLanes(*Call, Subtarget.getWarpWidth(), /*masked=*/false, nullptr);
    }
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
      quor::serialiseOverLanes(*I, Subtarget.getWarpWidth(), /*masked=*/true, nullptr);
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

// Repeats `Call` on both sides of a branch on each of `Conditions`.
void splitOn(CallInst& Call, ArrayRef<Value*> Conditions) {
  if (Conditions.empty()) return;
  Instruction* Sides[2];
  SplitBlockAndInsertIfThenElse(Conditions.front(), &Call, &Sides[0], &Sides[1]);
  PHINode* Merge = PHINode::Create(Call.getType(), std::size(Sides), "merge", &Call);
  for (Instruction* End : Sides) {
    auto* Copy = cast<CallInst>(Call.clone());
    Copy->setConvergent();
    Copy->insertBefore(End);
    Merge->addIncoming(Copy, End->getParent());
    splitOn(*Copy, Conditions.drop_front());
  }
  Call.replaceAllUsesWith(Merge);
  Call.eraseFromParent();
}

// The lanes of an image access must agree on the signs of their coordinates. Shaders check theirs beforehand.
void splitBySignBits(Module& M, const VestrelSubtarget&) {
  if (quor::getStageIndex(M) != quor::Stage::None && !quor::isKernelLanguage(quor::getModuleLanguage(M))) return;
  for (CallInst* Access :
       quor::collectIntrinsicCalls(M, {Id::LoadImage, Id::LoadImageUnsigned, Id::ImageAddressF16, Id::ImageAddressF32,
                                       Id::ImageAddressS32, Id::ImageAddressU32})) {
    IRBuilder<> B(Access);
    auto IsNegative = [&](unsigned Pair, uint64_t Lane) {
      return B.CreateICmpSLT(B.CreateExtractElement(Access->getArgOperand(Pair), Lane), B.getInt16(0));
    };
    splitOn(*Access, {IsNegative(0, 0), IsNegative(0, 1), IsNegative(1, 0)});
  }
}

constexpr std::pair<HwIssue, void (*)(Module&, const VestrelSubtarget&)> Workarounds[] = {
    {HwIssue::PackedTexelOffsets, foldTexelOffsets},      {HwIssue::DivergentLibraryCalls, serialiseLibraryCalls},
    {HwIssue::HelperSideEffects, serialiseSideEffects},   {HwIssue::TwoElementAttributeAccess, loadTwoElements},
    {HwIssue::NegativeTexelCoordinates, splitBySignBits},
};

class VestrelHWIssues : public ModulePass {
 public:
  VestrelHWIssues() : ModulePass(VestrelHWIssuesID) {}

  StringRef getPassName() const override { return "VestrelHWIssues"; }
  void getAnalysisUsage(AnalysisUsage& Usage) const override { Usage.addRequired<TargetPassConfig>(); }

  bool runOnModule(Module& M) override {
    const VestrelSubtarget& Subtarget = getAnalysis<TargetPassConfig>().getTM<VestrelTargetMachine>().getGpuSubtarget();
    bool Changed = false;
    for (auto [Issue, Apply] : Workarounds) {
      if (!Subtarget.has(Issue)) continue;
      Apply(M, Subtarget);
      Changed = true;
    }
    return Changed;
  }
};

}  // namespace

char VestrelHWIssuesID;
Pass* createVestrelHWIssuesPass() { return new VestrelHWIssues(); }

}  // namespace llvm::Vestrel
