// Turns the texel fetches of YUV textures into samples at the texel's centre, on a sampler placed after the program's
// own, for the texture units that cannot fetch the texels of a YUV image:
//
//   Texture(i32 %x, i32 %y, i64 <fetch>, i32 2, i32 2, i32 %lod)
//     =>
//   %size = LoadUniformSymbol(UniformBlockOf(!sizes), UniformOffsetOf(!sizes, N * 16) + 2 * 16, k, !sizes)
//   Texture(float (%x + 0.5) / width, float (%y + 0.5) / height, i64 <sample, explicit level>, i32 2 + N, i32 2, %lod)
//
// where the sizes table holds width - 1 and height - 1 of each unit, and N is one more than the highest sampler unit
// of the program. The functions of a module that changed are marked, so that the driver binds those samplers.

#include <llvm/CodeGen/TargetPassConfig.h>

#include "compiler/program/intrinsic_builder.h"
#include "compiler/program/payload.h"
#include "compiler/program/symbols.h"
#include "compiler/target/machine/target_machine.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

using Id = quor::VestrelIntrinsic;
using quor::SymbolRef;
using quor::gpu::LodMode;
using quor::gpu::TextureOperation;
using quor::gpu::TextureWord;
namespace Operand = quor::TextureOperand;

// A fetch passes its level after the indices, and nothing else.
constexpr unsigned FetchArgumentCount = Operand::FirstExtra + 1;
constexpr unsigned TextureSizeBytes = 16;
constexpr unsigned SampledDimensions = 2;
constexpr float TexelCentre = 0.5F;
// The third operand of the size query: the sizes table read directly, or through the resource table.
constexpr int32_t DirectSizeQuery = 0;
constexpr int32_t TableSizeQuery = -1;

// The unit a fetch reads: its sampler index when that is a constant, else the constant its texture index starts from.
std::optional<uint64_t> findUnit(const CallInst& Fetch) {
  if (auto* Constant = dyn_cast<ConstantInt>(Fetch.getArgOperand(Operand::Sampler))) return Constant->getZExtValue();
  const Value* Source = Fetch.getArgOperand(Operand::Texture);
  while (const auto* Step = dyn_cast<Instruction>(Source)) {
    if (Step->getNumOperands() == 0) return std::nullopt;
    Source = Step->getOperand(0);
  }
  if (const auto* Constant = dyn_cast<ConstantInt>(Source)) return Constant->getZExtValue();
  return std::nullopt;
}

class VestrelTexelFetchYUV : public ModulePass {
 public:
  VestrelTexelFetchYUV() : ModulePass(VestrelTexelFetchYUVID) {}

  StringRef getPassName() const override { return "VestrelTexelFetchYUV"; }
  void getAnalysisUsage(AnalysisUsage& Usage) const override { Usage.addRequired<TargetPassConfig>(); }

  bool runOnModule(Module& M) override {
    Options = getAnalysis<TargetPassConfig>().getTM<VestrelTargetMachine>().getCodeGenOptions();
    if (!Options || !Options->texelFetchYuvEnabled || isSpirvShader(M)) return false;

    bool Changed = false;
    for (CallInst* Call : quor::collectIntrinsicCalls(M, quor::kTextureIntrinsics)) {
      if (Call->arg_size() == FetchArgumentCount) Changed |= rewriteFetch(*Call);
    }
    if (Changed) markFunctions(M);
    return Changed;
  }

  // Over the sampler symbols, the last unit that one of them takes; 0 without any.
  static unsigned highestSamplerUnit(const Module& M) {
    unsigned Highest = 0;
    for (SymbolRef Symbol : quor::getSymbols(M)) {
      if (Symbol.addressSpace() != quor::AddressSpace::Sampler) continue;
      unsigned Last = Symbol->location + quor::getSymbolArraySize(Symbol) - 1;
      Highest = std::max(Highest, Last);
    }
    return Highest;
  }

  // Whether the first texture or sampler symbol whose units hold `Unit` may read YUV data.
  static bool isYuvSamplerUnit(const Module& M, uint64_t Unit) {
    for (SymbolRef Symbol : quor::getSymbols(M)) {
      if (!Symbol.isTextureOrSampler()) continue;
      uint64_t First = Symbol->location;
      if (Unit >= First && Unit < First + quor::getSymbolArraySize(Symbol)) return quor::symbolMayReadYuv(Symbol);
    }
    return false;
  }

 private:
  // The lowering of SPIR-V shaders has its own way with these textures.
  static bool isSpirvShader(const Module& M) {
    const quor::QuorModulePayload* Payload = quor::getModulePayload(M);
    return Payload && !Payload->cble && quor::getStageLanguage(M) == quor::cmpbe_chunk_VELA_lang::Spirv;
  }

  bool rewriteFetch(CallInst& Fetch) {
    TextureWord Fetching = quor::getTextureWord(Fetch);
    if (Fetching.get(TextureWord::kOperation) != TextureOperation::Fetch) return false;
    Module& M = *Fetch.getModule();
    std::optional<uint64_t> Unit = findUnit(Fetch);
    if (!Unit || !isYuvSamplerUnit(M, *Unit)) return false;
    SymbolRef Sizes = quor::findTextureSizeSymbol(M);
    if (!Sizes) return false;

    quor::QuorIntrinsicBuilder B(&Fetch);
    unsigned SamplerCount = highestSamplerUnit(M) + 1;
    Value* Sampler = Fetch.getArgOperand(Operand::Sampler);
    Value* Slot = B.CreateAdd(Sampler, B.getInt32(SamplerCount));
    Value* Table = Sizes.asValue();
    Value* Base =
        B.createCall(Id::UniformOffsetOf, {Table, B.getInt32(SamplerCount * TextureSizeBytes)}, B.getInt32Ty());
    Value* Offset = B.CreateAdd(Base, B.CreateMul(Sampler, B.getInt32(TextureSizeBytes)));
    Value* Block = B.createCall(Id::UniformBlockOf, {Table});
    Value* Query = B.getInt32(Options->textureSizeQueryFlag ? DirectSizeQuery : TableSizeQuery);
    Value* Size =
        B.createCall(Id::LoadUniformSymbol, {Block, Offset, Query, Table}, FixedVectorType::get(B.getInt16Ty(), 2));

    Value* S = toCoordinate(B, Fetch.getArgOperand(Operand::S), extent(B, Size, 0));
    Value* T = toCoordinate(B, Fetch.getArgOperand(Operand::T), extent(B, Size, 1));
    TextureWord Sampling = TextureWord()
                               .set(TextureWord::kSamplerTable, TextureWord::kDynamicTable)
                               .set(TextureWord::kTextureTable, TextureWord::kDynamicTable)
                               .set(TextureWord::kOperation, TextureOperation::Sample)
                               .set(TextureWord::kDimensions, SampledDimensions)
                               .set(TextureWord::kLodMode, LodMode::Explicit)
                               .set(TextureWord::kResultFormat, Fetching.get(TextureWord::kResultFormat))
                               .set(TextureWord::kSkipHelpers, Fetching.get(TextureWord::kSkipHelpers));
    Value* Texture = Fetch.getArgOperand(Operand::Texture);
    Value* Level = Fetch.getArgOperand(Operand::FirstExtra);
    CallInst* Sample = B.createTextureCall(Fetch.getType(), Sampling, {S, T, Slot, Texture, Level});
    Sample->takeName(&Fetch);
    Fetch.replaceAllUsesWith(Sample);
    Fetch.eraseFromParent();
    return true;
  }

  // The reciprocal of the width or height: the table holds each less one.
  static Value* extent(quor::QuorIntrinsicBuilder& B, Value* Size, unsigned Axis) {
    Value* Texels = B.CreateAdd(B.CreateZExt(B.CreateExtractElement(Size, Axis), B.getInt32Ty()), B.getInt32(1));
    return B.createCall(Id::Reciprocal, {B.CreateSIToFP(Texels, B.getFloatTy())});
  }

  static Value* toCoordinate(quor::QuorIntrinsicBuilder& B, Value* Texel, Value* Reciprocal) {
    Value* Position = Texel->getType()->isFloatTy() ? Texel : B.CreateSIToFP(Texel, B.getFloatTy());
    return B.CreateFMul(B.CreateFAdd(Position, ConstantFP::get(B.getFloatTy(), TexelCentre)), Reciprocal);
  }

  static void markFunctions(Module& M) {
    for (Function& F : M) {
      if (F.isDeclaration()) continue;
      if (quor::QuorFunctionPayload* Payload = quor::getFunctionPayload(F)) {
        Payload->fsha.flags |= quor::Flags<quor::gpu::ShaderFlag>(quor::gpu::ShaderFlag::SamplesYuvTexelFetches).bits();
      }
    }
  }

  const CodeGenOptions* Options = nullptr;
};

}  // namespace

char VestrelTexelFetchYUVID;
Pass* createVestrelTexelFetchYUVPass() { return new VestrelTexelFetchYUV(); }

}  // namespace llvm::Vestrel
