// Builds nodes at one location: calls of the GPU's intrinsics, and the moves of values between their types and the
// register words that hold them, with constants folded into the words where their bits are known.

#include "compiler/target/lowering/node_builder.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include "compiler/target/lowering/target_lowering.h"
#include "compiler/target/machine/diagnostics.h"

namespace llvm::Vestrel {
SDValue findWholeTuple(ArrayRef<SDValue> Words) {
  if (Words.front().getOpcode() != VestrelISD::EXTRACT_SUBREG) return {};
  SDValue Tuple = Words.front().getOperand(0);
  if (Tuple.getValueType() == MVT::Untyped || getWordCount(Tuple.getValueType()) != Words.size()) return {};
  for (auto Word : enumerate(Words)) {
    SDValue Part = Word.value();
    if (Part.isUndef()) continue;
    if (Part.getOpcode() != VestrelISD::EXTRACT_SUBREG || Part.getOperand(0) != Tuple ||
        Part.getConstantOperandVal(1) != Word.index())
      return {};
  }
  return Tuple;
}

SDValue skipRetypes(SDValue V) {
  while (V.getOpcode() == VestrelISD::RETYPE) V = V.getOperand(0);
  return V;
}

std::optional<uint64_t> getRetypedConstantBits(SDValue V, unsigned Width) {
  V = skipRetypes(V);
  uint64_t Mask = maskTrailingOnes<uint64_t>(Width);
  if (const auto* Integer = dyn_cast<ConstantSDNode>(V))
    return Integer->getAPIntValue().getLoBits(64).getZExtValue() & Mask;
  if (const auto* Real = dyn_cast<ConstantFPSDNode>(V)) {
    APInt Pattern = Real->getValueAPF().bitcastToAPInt();
    return (Pattern.getBitWidth() > 64 ? ~uint64_t(0) : Pattern.getZExtValue()) & Mask;
  }
  return std::nullopt;
}

std::optional<uint64_t> packConstantVector(SDValue V) {
  if (std::optional<uint64_t> Bits = getRetypedConstantBits(V, 64)) return Bits;
  V = skipRetypes(V);
  if (V.getOpcode() != ISD::BUILD_VECTOR || V.getValueSizeInBits() > 64) return std::nullopt;

  unsigned LaneBits = V.getScalarValueSizeInBits();
  uint64_t Packed = 0;
  for (auto Lane : enumerate(V->ops())) {
    std::optional<uint64_t> Bits = Lane.value().get().isUndef() ? 0 : getRetypedConstantBits(Lane.value(), LaneBits);
    if (!Bits) return std::nullopt;
    Packed |= *Bits << (Lane.index() * LaneBits);
  }
  return Packed;
}

namespace {

// Whether `N` is still the immediate `Value` of its DAG. A deleted node's kind is read as the DAG left it.
bool isImmediateOf(const SDNode* N, int64_t Value) {
  const auto* Immediate = dyn_cast<ConstantSDNode>(N);
  return Immediate && Immediate->getOpcode() == ISD::TargetConstant && !Immediate->isOpaque() &&
         Immediate->getValueType(0) == MVT::i64 && Immediate->getSExtValue() == Value;
}

// Whether `N` is still the i32 constant `Value` of its DAG. A constant has no place in the source: the DAG gives its
// one node of a value to every user alike.
bool isWordOf(const SDNode* N, uint32_t Value) {
  const auto* Word = dyn_cast<ConstantSDNode>(N);
  return Word && Word->getOpcode() == ISD::Constant && !Word->isOpaque() && Word->getValueType(0) == MVT::i32 &&
         Word->getZExtValue() == Value;
}

}  // namespace

// The two values that the map reserves for itself are found in the DAG.
SDValue ImmediateTable::get(int64_t Value, const SDLoc& DL) {
  if (Value == ValueInfo::getEmptyKey() || Value == ValueInfo::getTombstoneKey())
    return DAG.getTargetConstant(Value, DL, MVT::i64);
  auto [Found, IsNew] = Nodes.try_emplace(Value, nullptr);
  if (IsNew || !isImmediateOf(Found->second, Value))
    Found->second = DAG.getTargetConstant(Value, DL, MVT::i64).getNode();
  return SDValue(Found->second, 0);
}

SDValue ImmediateTable::getWord(uint32_t Value, const SDLoc& DL) {
  auto [Found, IsNew] = Words.try_emplace(Value, nullptr);
  if (IsNew || !isWordOf(Found->second, Value)) Found->second = DAG.getConstant(Value, DL, MVT::i32).getNode();
  return SDValue(Found->second, 0);
}

NodeBuilder::NodeBuilder(SelectionDAG& DAG, const SDLoc& DL)
    : DAG(DAG),
      DL(DL),
      Immediates(static_cast<const VestrelTargetLowering&>(DAG.getTargetLoweringInfo()).getImmediates(DAG)) {}

SDValue NodeBuilder::intrinsic(Intr Which, EVT VT, ArrayRef<SDValue> Operands) const {
  Words All = {immediate(toIntrinsicID(Which))};
  append_range(All, Operands);
  return node(ISD::INTRINSIC_WO_CHAIN, VT, All);
}

SDValue NodeBuilder::rebuildNodeWithOperands(const SDNode* N, EVT VT, ArrayRef<SDValue> Operands) const {
  if (getIntrinsic(N) != Intr::None) return intrinsic(getIntrinsic(N), VT, Operands);
  bool IsScalarShift =
      !VT.isVector() && isOneOf(ISD::NodeType(N->getOpcode()), ISD::SHL, ISD::SRA, ISD::SRL, ISD::ROTL, ISD::ROTR);
  if (IsScalarShift) return node(N->getOpcode(), VT, {Operands[0], DAG.getZExtOrTrunc(Operands[1], DL, MVT::i32)});
  return node(N->getOpcode(), VT, Operands, N->getFlags());
}

SDValue NodeBuilder::retypeIfNeeded(EVT VT, SDValue V) const {
  if (SDValue Known = retypeWithoutNode(VT, V)) return Known;
  return node(VestrelISD::RETYPE, VT, {skipRetypes(V)});
}

SDValue NodeBuilder::retypeWithoutNode(EVT VT, SDValue V) const {
  if (V.getValueType() == VT) return V;
  V = skipRetypes(V);
  if (V.getValueType() == VT) return V;
  if (V.isUndef()) return undefined(VT);

  std::optional<uint64_t> Bits = VT.isVector() ? std::nullopt : packConstantVector(V);
  if (!Bits) return {};
  APInt Pattern(VT.getFixedSizeInBits(), *Bits & maskTrailingOnes<uint64_t>(VT.getFixedSizeInBits()));
  if (VT.isInteger()) return DAG.getConstant(Pattern, DL, VT);
  return DAG.getConstantFP(APFloat(SelectionDAG::EVTToAPFloatSemantics(VT), Pattern), DL, VT);
}

SDValue NodeBuilder::extractRegisterWord(SDValue V, unsigned Word, EVT VT) const {
  if (SDValue Known = registerWordWithoutExtract(V, Word, VT)) return Known;
  return retypeIfNeeded(VT, node(VestrelISD::EXTRACT_SUBREG, MVT::i32, {skipRetypes(V), immediate(Word)}));
}

SDValue NodeBuilder::registerWordWithoutExtract(SDValue V, unsigned Word, EVT VT) const {
  if (V.getValueType() != MVT::Untyped && getWordCount(V.getValueType()) == 1) return retypeIfNeeded(VT, V);
  V = skipRetypes(V);
  if (V.isUndef()) return undefined(VT);
  if (V.getOpcode() == VestrelISD::REG_SEQUENCE) return retypeIfNeeded(VT, V.getOperand(Word));
  if (SDValue Read = extractWordOfFAURead(V, Word)) return retypeIfNeeded(VT, Read);
  if (std::optional<uint64_t> Bits = packConstantVector(V)) return retypeIfNeeded(VT, word(*Bits >> (Word * WordBits)));
  return {};
}

// A word of a whole slot is read by itself:
//
//   extract_subreg (fau_read "u3", whole), 1   =>   fau_read "u3", high
SDValue NodeBuilder::extractWordOfFAURead(SDValue V, unsigned Word) const {
  using VestrelISD::FauSelector;
  if (V.getOpcode() != VestrelISD::FAU_READ || FauSelector(V.getConstantOperandVal(1)) != FauSelector::WholeSlot)
    return {};
  const char* Name = cast<ExternalSymbolSDNode>(V.getOperand(0))->getSymbol();
  FauSelector Selector = Word == 0 ? FauSelector::LowWord : FauSelector::HighWord;
  return buildFAURead(getFAUWordName(Name, Selector), MVT::i32, Selector);
}

const char* NodeBuilder::getFAUWordName(const char* Name, VestrelISD::FauSelector Selector) const {
  std::optional<ISA::FauSlot> Slot = ISA::parseFAUName(Name, getFauNameForm());
  if (!Slot || !ISA::isNumberedFAULocation(*Slot)) return Name;
  const Module& M = *DAG.getMachineFunction().getFunction().getParent();
  bool LowHalf = Selector != VestrelISD::FauSelector::HighWord;
  return getDecoratedFauName(ISA::getUniformNames(), ISA::getFAULocationIndex(*Slot), LowHalf, M);
}

NodeBuilder::Words NodeBuilder::splitIntoRegisterWords(SDValue V) const {
  Words Parts;
  for (unsigned Word = 0; Word < getWordCount(V.getValueType()); ++Word) Parts.push_back(extractRegisterWord(V, Word));
  return Parts;
}

SDValue NodeBuilder::joinRegisterWords(EVT VT, ArrayRef<SDValue> Parts) const {
  unsigned Count = VT == MVT::Untyped ? Parts.size() : getWordCount(VT);
  if (Count == 1) return retypeIfNeeded(VT, Parts.front());

  Words Tuple;
  for (unsigned Word = 0; Word < Count; ++Word)
    Tuple.push_back(Word < Parts.size() ? retypeIfNeeded(MVT::i32, Parts[Word]) : undefined());
  if (SDValue Whole = findWholeTuple(Tuple)) return retypeIfNeeded(VT, Whole);
  return node(VestrelISD::REG_SEQUENCE, VT, Tuple);
}

namespace {

// Whether `V` re-types a word that is no constant and no undefined value, and a look-up from `DL` would leave it as
// it is: the DAG gives the node that it finds the earliest place in the source of those that asked for it. Built again
// from its word, it would be `V` itself.
bool isRetypedWord(SDValue V, const SDLoc& DL) {
  if (V.getOpcode() != VestrelISD::RETYPE || V->getIROrder() > DL.getIROrder()) return false;
  SDValue Word = V.getOperand(0);
  return Word.getValueType() == MVT::i32 && Word.getOpcode() != VestrelISD::RETYPE && !Word.isUndef() &&
         !packConstantVector(Word);
}

// The value past the re-typings of `V`, when `V` has several words and that value is only words of its own, `Kept` of
// them: split into the extracts of its words and joined into `Kept` words, `V` would be that value again. Undefined
// values, tuples, reads of a whole uniform slot and constants have words that are other nodes.
SDValue findValueOfOwnWords(SDValue V, unsigned Kept) {
  if (Kept < 2 || getWordCount(V.getValueType()) < 2) return {};
  SDValue Source = skipRetypes(V);
  EVT VT = Source.getValueType();
  if (VT == MVT::Untyped || getWordCount(VT) != Kept || Source.isUndef()) return {};
  bool ReadsWholeSlot = Source.getOpcode() == VestrelISD::FAU_READ &&
                        VestrelISD::FauSelector(Source.getConstantOperandVal(1)) == VestrelISD::FauSelector::WholeSlot;
  if (Source.getOpcode() == VestrelISD::REG_SEQUENCE || ReadsWholeSlot || packConstantVector(Source)) return {};
  return Source;
}

}  // namespace

SDValue NodeBuilder::resize(EVT VT, SDValue V) const {
  unsigned Held = getWordCount(V.getValueType());
  unsigned Kept = VT == MVT::Untyped ? Held : getWordCount(VT);
  // Taken apart and joined, such a word would only be re-typed to a word and back to itself, or be found again.
  if (Kept == 1 && V.getValueType() == VT &&
      (isRetypedWord(V, DL) || (V.getOpcode() != VestrelISD::RETYPE && !packConstantVector(V))))
    return V;
  // The extracts of such a value's words would be made only to be found to be all of it, and be left unused.
  if (SDValue Whole = findValueOfOwnWords(V, Kept)) return retypeIfNeeded(VT, Whole);
  // The join reads no word past the last of `VT`.
  Words Parts;
  for (unsigned Word = 0; Word < std::min(Held, Kept); ++Word) Parts.push_back(extractRegisterWord(V, Word));
  return joinRegisterWords(VT, Parts);
}

SDValue NodeBuilder::insertRegisterWord(SDValue V, unsigned Word, SDValue Part) const {
  Words Parts = splitIntoRegisterWords(V);
  Parts[Word] = Part;
  return joinRegisterWords(V.getValueType(), Parts);
}

SDValue NodeBuilder::extractLane(SDValue Vector, unsigned Lane) const {
  EVT Element = Vector.getValueType().getVectorElementType();
  unsigned Bits = Element.getFixedSizeInBits();
  if (Bits > WordBits)
    return joinRegisterWords(Element,
                             {extractRegisterWord(Vector, 2 * Lane), extractRegisterWord(Vector, 2 * Lane + 1)});

  SDValue Word = extractRegisterWord(Vector, Lane * Bits / WordBits);
  unsigned LaneInWord = Lane % (WordBits / Bits);
  if (LaneInWord != 0)
    Word = unary(Bits == 16 ? VestrelISD::SPLAT_LANE1 : VestrelISD::getExtractLaneNode(LaneInWord), Word);
  return retypeIfNeeded(Element, Word);
}

NodeBuilder::Words NodeBuilder::extractLanes(SDValue Vector) const {
  Words Lanes;
  for (unsigned Lane = 0; Lane < Vector.getValueType().getVectorNumElements(); ++Lane)
    Lanes.push_back(extractLane(Vector, Lane));
  return Lanes;
}

SlotNames getBlendDescriptorNames() {
  static const auto Names = [] {
    std::array<std::string_view, ISA::kBlendDescriptorCount> All;
    for (unsigned Target = 0; Target < All.size(); ++Target)
      All[Target] = FauWord{ISA::blendDescriptorSlot(Target)}.name();
    return All;
  }();
  return Names;
}

// Reads carry no location, so that every read of one word in one type is one node. The name of a word is an i32
// whatever type the word is read in.
SDValue NodeBuilder::buildFAURead(const char* Name, EVT VT, VestrelISD::FauSelector Selector) const {
  EVT NameVT = Selector == VestrelISD::FauSelector::WholeSlot ? VT : EVT(MVT::i32);
  return DAG.getNode(VestrelISD::FAU_READ, SDLoc(), VT, DAG.getExternalSymbol(Name, NameVT),
                     wordAt(unsigned(Selector), SDLoc()));
}

const char* getDecoratedFauName(SlotNames Names, unsigned Index, bool LowHalf, const Module& M) {
  const char* Plain = Names[Index].data();
  const NamedMDNode* Offsets = M.getNamedMetadata(FauRamOffsetsName);
  if (!Options::DecorateFau || Names.data() != ISA::getUniformNames().data() || !Offsets) return Plain;
  enum Field { Name, Base, Size, Start, FieldCount };
  uint64_t Byte = Index * FauSlotBytes + (LowHalf ? 0 : FauWordBytes);
  for (const MDNode* Entry : Offsets->operands()) {
    // The note comes with the module: an entry that is not a name and three integers names no range.
    if (Entry->getNumOperands() != FieldCount) continue;
    const auto* Text = dyn_cast<MDString>(Entry->getOperand(Name));
    auto field = [&](Field Which) { return mdconst::dyn_extract<ConstantInt>(Entry->getOperand(Which)); };
    const ConstantInt *First = field(Start), *Length = field(Size), *Origin = field(Base);
    if (!Text || !First || !Length || !Origin) continue;
    if (Byte < First->getZExtValue() || Byte - First->getZExtValue() >= Length->getZExtValue()) continue;
    std::string Decorated =
        (Twine(Plain) + "_" + Text->getString() + "_" + Twine(Byte - First->getZExtValue() + Origin->getZExtValue()))
            .str();
    // The context keeps the text of a metadata string, terminated, for as long as it lives.
    return MDString::get(M.getContext(), Decorated)->getString().data();
  }
  return Plain;
}

SDValue NodeBuilder::buildFAUReadOfSlot(SlotNames Names, unsigned Index, EVT VT) const {
  const Module& M = *DAG.getMachineFunction().getFunction().getParent();
  return buildFAURead(getDecoratedFauName(Names, Index, /*LowHalf=*/true, M), VT, VestrelISD::FauSelector::LowWord);
}

SDValue NodeBuilder::buildUniformRead(unsigned Slot, EVT VT, VestrelISD::FauSelector Selector) const {
  const Module& M = *DAG.getMachineFunction().getFunction().getParent();
  bool LowHalf = Selector != VestrelISD::FauSelector::HighWord;
  return buildFAURead(getDecoratedFauName(ISA::getUniformNames(), Slot, LowHalf, M), VT, Selector);
}

SDValue NodeBuilder::buildFAUWordRead(unsigned Offset) const {
  bool IsHigh = Offset % FauSlotBytes >= FauWordBytes;
  return buildUniformRead(Offset / FauSlotBytes, MVT::i32,
                          IsHigh ? VestrelISD::FauSelector::HighWord : VestrelISD::FauSelector::LowWord);
}

SDValue NodeBuilder::unsupported(const SDNode* N, const Twine& What) const {
  reportError(DAG.getMachineFunction(), What);
  Words Results;
  for (EVT VT : N->values()) Results.push_back(VT == MVT::Other ? N->getOperand(0) : undefined(VT));
  return DAG.getMergeValues(Results, DL);
}

}  // namespace llvm::Vestrel
