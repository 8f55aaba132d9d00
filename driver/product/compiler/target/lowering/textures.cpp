// Texture lookups. The common ones have short instructions that hold their indices; the rest pass a TextureMessageWord.
// Lowering arranges the operands into a texture node, whose kind says which form it takes and how many words it
// stages; selection turns that node into its instruction.

#include "compiler/program/intrinsic_builder.h"
#include "compiler/target/lowering/lowering.h"
#include "compiler/target/lowering/machine_nodes.h"
#include "gpu/descriptors/shader_words.h"

namespace llvm::Vestrel {
namespace {

using quor::gpu::DualTextureWord;
using quor::gpu::LodMode;
using quor::gpu::TextureMessageWord;
using quor::gpu::TextureOperation;
using quor::gpu::TextureResultFormat;
using quor::gpu::TextureWord;
using Words = NodeBuilder::Words;

// A dimension field of 0 in the texture word marks a cube map, so it must be compared with this
// constant and not read as a count.
constexpr unsigned CubeDimensions = 0;
// Wider tuples get the type Untyped, which selectTextureNode takes as the sign that the wide
// instruction is needed.
constexpr unsigned LargestTypedTuple = 4;
constexpr unsigned TexelComponents = 4;

// One request serves both stages. Lowering fills all of it; selection rebuilds it from a finished
// node and leaves the sampler and texture empty, because the node's message or immediates already
// carry them.
struct Lookup {
  EVT Result;
  SDValue S, T;
  TextureWord Word;
  SDValue Sampler, Texture;
  // Operands beyond S and T, in the order they are staged. Indices that do not fit the message
  // follow them.
  Words Further = {};

  Mod skip() const { return Word.get(TextureWord::kSkipHelpers) ? Mod::skip : Mod::none; }
  // Any mode but Zero gives computed_lod. Nothing is lost for the 2D short forms, since
  // buildShortForm admits only Zero and Computed.
  Mod lod() const { return Word.get(TextureWord::kLodMode) == LodMode::Zero ? Mod::zero_lod : Mod::computed_lod; }
  bool isHalf() const { return Result.getScalarSizeInBits() == 16; }
  MVT wholeTexel() const { return isHalf() ? MVT::v4f16 : MVT::v4f32; }
};

// The limit is exclusive: with a limit of 16, a constant 15 is returned and 16 is not. An index
// known only at run time gives the same empty result as one that is too large, so callers treat
// both alike.
std::optional<unsigned> getIndexBelow(SDValue Index, unsigned Limit) {
  const auto* Known = dyn_cast<ConstantSDNode>(Index);
  if (!Known || Known->getZExtValue() >= Limit) return std::nullopt;
  return Known->getZExtValue();
}

// The instruction of a short form, which limits its indices.
unsigned getShortFormOpcode(unsigned Kind, bool IsHalf) {
  if (Kind == VestrelISD::TEXTURE_IMM_C) return IsHalf ? TEXS_CUBE_F16 : TEXS_CUBE_F32;
  return IsHalf ? TEXS_2D_F16 : TEXS_2D_F32;
}

// The control word goes last in every texture node. Selection finds it there with
// `Operands.back()` and recovers the modifiers from it.
SDValue getControlWord(const NodeBuilder& B, const Lookup& Request) { return B.immediate(Request.Word.bits); }

// A filtered lookup of four floats at the computed level or level 0, of a 2D texture or a cube map.
SDValue buildShortForm(const NodeBuilder& B, const Lookup& Request) {
  TextureWord Word = Request.Word;
  LodMode Lod = Word.get(TextureWord::kLodMode);
  TextureResultFormat Format = Word.get(TextureWord::kResultFormat);
  // An empty result is no error: it sends buildLookup on to the message form. Results of fewer
  // than four components go that way too, because only the message has a write mask.
  if (Word.get(TextureWord::kOperation) != TextureOperation::Sample || Word.get(TextureWord::kHasOffsets) ||
      Word.get(TextureWord::kCompare) || Word.get(TextureWord::kArray) ||
      (Format != TextureResultFormat::F16 && Format != TextureResultFormat::F32) ||
      Request.Result != Request.wholeTexel())
    return {};

  unsigned Dimensions = Word.get(TextureWord::kDimensions);
  bool Is2D = Dimensions == 2 && Request.Further.empty() && (Lod == LodMode::Zero || Lod == LodMode::Computed);
  // The one further operand is the face. Level 0 is refused for cubes because selection gives
  // their instruction no level modifier that could ask for it.
  bool IsCube = Dimensions == CubeDimensions && Request.Further.size() == 1 && Lod == LodMode::Computed;
  if (!Is2D && !IsCube) return {};

  unsigned Kind = IsCube                     ? VestrelISD::TEXTURE_IMM_C
                  : Lod == LodMode::Computed ? VestrelISD::TEXTURE_IMM_A
                                             : VestrelISD::TEXTURE_IMM_B;
  // The limit comes from the instruction's last source and is applied to both indices, so the
  // record stays the single place that defines it.
  unsigned Limit = getOpcodeRecord(getShortFormOpcode(Kind, Request.isHalf()))->sources().back().immediateLimit;
  std::optional<unsigned> Texture = getIndexBelow(Request.Texture, Limit);
  std::optional<unsigned> Sampler = getIndexBelow(Request.Sampler, Limit);
  if (!Texture || !Sampler) return {};

  // Selection passes these on as the instruction's sources in this order, all but the control
  // word, so the order must match the instruction: S, T, the face of a cube, texture, sampler.
  SmallVector<SDValue, 6> Operands = {Request.S, Request.T};
  if (IsCube) Operands.push_back(B.retypeIfNeeded(MVT::f32, Request.Further.front()));
  Operands.append({B.immediate(*Texture), B.immediate(*Sampler), getControlWord(B, Request)});
  return B.node(Kind, Request.Result, Operands);
}

// Puts into `Word` those of the two indices that it can hold, and appends the others to `Staged`.
void placeIndices(const Lookup& Request, TextureMessageWord& Word, Words& Staged) {
  using Mode = TextureMessageWord::IndexMode;
  constexpr unsigned IndexLimit = 1 << TextureMessageWord::kIndex.width;
  constexpr unsigned SamplerLimit = 1 << TextureMessageWord::kSampler.width;
  std::optional<unsigned> Texture = getIndexBelow(Request.Texture, IndexLimit);
  std::optional<unsigned> Sampler = getIndexBelow(Request.Sampler, IndexLimit);

  // The field has room for one index: the texture's if it is known and fits, else the sampler's,
  // else 0. The mode set below tells which of them it is.
  Word.set(TextureMessageWord::kIndex, Texture.value_or(Sampler.value_or(0)));
  // Two unknown indices also compare equal, so `Texture` is tested first. Texture 5 with sampler 5
  // stores a single 5 and stages nothing.
  if (Texture && Texture == Sampler) {
    Word.set(TextureMessageWord::kIndexMode, Mode::Shared);
  } else if (Texture && Sampler && *Sampler < SamplerLimit) {
    Word.set(TextureMessageWord::kBothIndices, true).set(TextureMessageWord::kSampler, *Sampler);
  } else {
    // This also takes two known, different indices whose sampler is too large for its own field:
    // the texture keeps the word and the sampler is staged. When neither is known, both are
    // staged, the sampler before the texture.
    Word.set(TextureMessageWord::kIndexMode, Texture ? Mode::TextureOnly : Sampler ? Mode::SamplerOnly : Mode::Neither);
    if (Texture || !Sampler) Staged.push_back(Request.Sampler);
    if (!Texture) Staged.push_back(Request.Texture);
  }
}

SDValue buildLookup(const NodeBuilder& B, SDNode* N, const Lookup& Request) {
  if (SDValue Short = buildShortForm(B, Request)) return Short;

  unsigned Components = Request.Result.isVector() ? Request.Result.getVectorNumElements() : 1;
  // Only the bits that both layouts share are copied. The extra-coordinate flag is not covered by
  // that mask and is set by name.
  auto Word = TextureMessageWord::from_bits(Request.Word.bits & TextureMessageWord::kBitsOfTextureWord);
  Word.set(TextureMessageWord::kExtraCoordinate, Request.Word.get(TextureWord::kExtraCoordinate));
  // One bit for each component, so a scalar gives 1 and three components give 7; the mask never
  // has more than four bits.
  Word.set(TextureMessageWord::kWriteMask, maskTrailingOnes<unsigned>(std::min(Components, TexelComponents)));
  Words Staged = Request.Further;
  placeIndices(Request, Word, Staged);
  SDValue Message = B.DAG.getTargetConstant(Word.bits, B.DL, MVT::i32);
  if (Staged.empty())
    return B.node(VestrelISD::TEXTURE, Request.Result, {Request.S, Request.T, Message, getControlWord(B, Request)});
  if (Staged.size() > MaxTupleWords) return B.unsupported(N, "a texture lookup has too many operands");

  // The result comes back in the registers that carried the operands.
  unsigned Width = std::max<unsigned>(Staged.size(), getWordCount(Request.Result));
  // The tuple must hold the larger of operands and result. Two staged words with a v4f32 result
  // need four words and a typed vector; five staged words with a v4f16 result need five and become
  // Untyped.
  MVT Tuple = Width > LargestTypedTuple ? MVT::Untyped : getVectorTypeWithCount(MVT::i32, Width);
  Words Operands = {Request.S, Request.T, Message};
  for (SDValue Staging : Staged) Operands.push_back(B.retypeIfNeeded(MVT::i32, Staging));
  Operands.push_back(getControlWord(B, Request));
  // The node's opcode records the number of staged words, which selection reads back with
  // getStagedWordCount.
  SDValue Lookup = B.node(VestrelISD::getTextureNode(Staged.size()), Tuple, Operands);

  Words Parts;
  // The result starts at word 0. If more words were staged than the result has, the rest of the
  // tuple is ignored.
  for (unsigned Index = 0; Index < getWordCount(Request.Result); ++Index)
    Parts.push_back(B.extractRegisterWord(Lookup, Index));
  return B.joinRegisterWords(Request.Result, Parts);
}

// The operand must be a constant, as the cast does not allow for anything else.
TextureWord getWord(SDValue Operand) { return TextureWord::from_bits(cast<ConstantSDNode>(Operand)->getZExtValue()); }

SDValue lowerLookup(const NodeBuilder& B, SDNode* N) {
  namespace Operand = quor::TextureOperand;
  ArrayRef<SDUse> Operands = getValueOperands(N);
  // The coordinates of a fetch are integers, which the unit takes as whole words.
  auto Coordinate = [&](SDValue V) {
    // Sign extension keeps a negative coordinate negative: an i16 of -1 becomes an i32 of -1.
    // Floating-point coordinates pass unchanged.
    return V.getValueType().isScalarInteger() ? B.DAG.getSExtOrTrunc(V, B.DL, MVT::i32) : V;
  };
  Lookup Request{N->getValueType(0),
                 Coordinate(Operands[Operand::S]),
                 Coordinate(Operands[Operand::T]),
                 getWord(Operands[Operand::Word]),
                 Operands[Operand::Sampler],
                 Operands[Operand::Texture]};
  for (SDValue Further : Operands.drop_front(Operand::FirstExtra))
    append_range(Request.Further, B.splitIntoRegisterWords(Coordinate(Further)));
  return buildLookup(B, N, Request);
}

// A dual lookup becomes two separate lookups at the same coordinates, each of which may take a
// short form or the message form by itself.
SDValue lowerDualLookup(const NodeBuilder& B, SDNode* N, bool HasImplicitLod) {
  ArrayRef<SDUse> Operands = getValueOperands(N);
  auto Pair = DualTextureWord::from_bits(cast<ConstantSDNode>(Operands[2])->getZExtValue());
  // The call's word has only the tables and the skip flag: the rest is the same for all dual lookups.
  TextureWord Word =
      getWord(Operands[3])
          .set(TextureWord::kOperation, quor::gpu::TextureOperation::Sample)
          .set(TextureWord::kDimensions, 2)
          .set(TextureWord::kLodMode, HasImplicitLod ? quor::gpu::LodMode::Computed : quor::gpu::LodMode::Zero);
  auto Half = [&](unsigned Result, quor::BitField<uint8_t> Sampler, quor::BitField<uint8_t> Texture) {
    Lookup Request{N->getValueType(Result),  Operands[0], Operands[1], Word, B.word(Pair.get(Sampler)),
                   B.word(Pair.get(Texture))};
    // The format follows each result's own type, so one half may be F16 and the other F32.
    // `Request` has its own copy of the word, so the halves do not affect each other.
    Request.Word.set(TextureWord::kResultFormat,
                     Request.isHalf() ? TextureResultFormat::F16 : TextureResultFormat::F32);
    return buildLookup(B, N, Request);
  };
  return B.DAG.getMergeValues({Half(0, DualTextureWord::kFirstSampler, DualTextureWord::kFirstTexture),
                               Half(1, DualTextureWord::kSecondSampler, DualTextureWord::kSecondTexture)},
                              B.DL);
}

SDValue lowerLookupAtVarying(const NodeBuilder& B, SDNode* N) {
  ArrayRef<SDUse> Operands = getValueOperands(N);
  SDValue Texture = B.word(cast<ConstantSDNode>(Operands[1])->getZExtValue());
  // One index names both texture and sampler, so if it fits the message, placeIndices stores it as
  // shared. S and T stay empty until the fallback below loads them.
  Lookup Request{N->getValueType(0), {}, {}, getWord(Operands[2]), Texture, Texture};

  unsigned Opcode = Request.isHalf() ? VAR_TEX_F16 : VAR_TEX_F32;
  auto Limits = getOpcodeRecord(Opcode)->sources();
  std::optional<unsigned> VaryingIndex = getIndexBelow(Operands[0], Limits[0].immediateLimit);
  std::optional<unsigned> TextureIndex = getIndexBelow(Texture, Limits[1].immediateLimit);
  // The combined instruction needs both indices as immediates in range. It yields a whole texel,
  // which is then resized to the requested type.
  if (VaryingIndex && TextureIndex) {
    return B.resize(Request.Result, buildValue(B, Opcode, Request.wholeTexel(),
                                               {B.immediate(*VaryingIndex), B.immediate(*TextureIndex)},
                                               {Request.lod(), Request.skip()}));
  }

  // Here the varying's index may be a run-time value. Its two components become S and T, which
  // must be set before buildLookup uses them.
  SDValue Coordinates = buildValue(B, LD_VAR, MVT::v2f32, {B.immediate(0), Operands[0]}, {Mod::v2, Mod::clobber});
  Request.S = B.getLowPart(Coordinates);
  Request.T = B.getHighPart(Coordinates);
  return buildLookup(B, N, Request);
}

// The coordinates on the face that a direction hits, and that face.
SDValue lowerCubeCoordinates(const NodeBuilder& B, SDNode* N) {
  ArrayRef<SDUse> Operands = getValueOperands(N);
  SDValue X = Operands[0], Y = Operands[1], Z = Operands[2];
  SDValue Face = buildValue(B, CUBE_FACE, MVT::f32, {X, Y, Z});
  SDValue Major = buildValue(B, CUBE_MAJOR, MVT::f32, {X, Y, Z});
  // Scale is 0.5 / Major, so Scale * Along + 0.5 maps -Major..Major to 0..1. With Major 2 and
  // Along 1, Scale is 0.25 and the coordinate 0.75. The clamp keeps rounding from leaving that
  // range.
  SDValue Scale = B.binary(ISD::FMUL, B.intrinsic(Intr::Reciprocal, MVT::f32, {Major}), B.real(0.5));
  auto OnFace = [&](unsigned Select, SDValue First, SDValue Second) {
    SDValue Along = buildValue(B, Select, MVT::f32, {First, Second, Face});
    return buildValue(B, FMA_F32, MVT::f32, {Scale, Along, B.real(0.5)}, {Mod::clamp_0_1});
  };
  return B.joinRegisterWords(N->getValueType(0), {OnFace(CUBE_SSEL, Z, X), OnFace(CUBE_TSEL, Y, Z), Face});
}

}  // namespace

MachineSDNode* selectTextureNode(const NodeBuilder& B, SDNode* N) {
  ArrayRef<SDUse> Operands = N->ops();
  Lookup Request{N->getValueType(0), Operands[0], Operands[1], getWord(Operands.back())};
  switch (N->getOpcode()) {
    case VestrelISD::TEXTURE_IMM_A:
    case VestrelISD::TEXTURE_IMM_B:
    case VestrelISD::TEXTURE_IMM_C: {
      bool IsCube = N->getOpcode() == VestrelISD::TEXTURE_IMM_C;
      // The control word is dropped, since the instruction has no source for it; what it says
      // returns as the modifiers.
      SmallVector<NodeSource, 5> Sources(Operands.begin(), Operands.end() - 1);
      return buildInstruction(B, getShortFormOpcode(N->getOpcode(), Request.isHalf()), N->getVTList(), Sources,
                              {IsCube ? Mod::none : Request.lod(), Request.skip()});
    }
    default: break;
  }

  NodeSource Message = B.immediate(N->getConstantOperandVal(2));
  // The count is dereferenced unchecked, so this point must be reached only with the nodes that
  // buildLookup makes.
  unsigned StagedWords = *VestrelISD::getStagedWordCount(N->getOpcode());
  if (StagedWords == 0)
    return buildInstruction(B, TEXC, N->getVTList(), {Request.S, Request.T, Message}, {Request.skip()});

  // The staged words arrive as one tuple.
  SDValue Tuple = Operands[VestrelISD::FirstStagedOperand];
  MachineSDNode* Staged =
      buildInstruction(B, TEXC_STAGED, N->getVTList(), {Tuple, Request.S, Request.T, Message}, {Request.skip()});
  // An Untyped result is wider than four words. The wide instruction is then made with the same
  // operands, modifiers included, and takes the place of the first node.
  if (N->getValueType(0) != MVT::Untyped) return Staged;
  return B.DAG.getMachineNode(TEXC_STAGED_WIDE, B.DL, N->getVTList(), SmallVector<SDValue, 9>(Staged->op_values()));
}

// An empty value tells the caller that the intrinsic is not a texture one. Plain lookups carry
// their level mode in the word, while dual ones need it passed as a flag.
SDValue lowerTextureIntrinsic(const NodeBuilder& B, SDValue Op) {
  SDNode* N = Op.getNode();
  switch (getIntrinsic(N)) {
    case Intr::Texture:
    case Intr::TextureImplicitLod: return lowerLookup(B, N);
    case Intr::DualTexture: return lowerDualLookup(B, N, /*HasImplicitLod=*/false);
    case Intr::DualTextureImplicitLod: return lowerDualLookup(B, N, /*HasImplicitLod=*/true);
    case Intr::VaryingTexture:
    case Intr::VaryingTextureImplicitLod: return lowerLookupAtVarying(B, N);
    case Intr::CubeCoordinates: return lowerCubeCoordinates(B, N);
    default: return {};
  }
}

}  // namespace llvm::Vestrel
