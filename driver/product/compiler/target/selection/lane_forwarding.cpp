// Follows each byte of a value back through extracts, joins and re-typings, as a lane map of four bytes, and reads
// the bytes from where they lie.

#include "compiler/target/selection/lane_forwarding.h"

#include <llvm/CodeGen/TargetLowering.h>

#include "compiler/target/lowering/node_builder.h"
#include "compiler/target/lowering/nodes.h"
#include "compiler/target/machine/register_info.h"
#include "cutils/assert.h"

namespace llvm {

using namespace Vestrel;

namespace {

constexpr uint32_t ByteMask = 0xff;

// The lane map of the first `Bytes` bytes of a word in order, the others undefined: 0xffffff00 for one byte, 0xffff0100
// for two, 0xff020100 for three and 0x03020100 for four.
uint32_t getIdentityPrefix(unsigned Bytes) {
  if (Bytes >= WordBytes) return IdentityLanes;
  uint32_t Kept = maskTrailingOnes<uint32_t>(Bytes * ByteBits);
  return (IdentityLanes & Kept) | ~Kept;
}

uint32_t getLane(uint32_t LaneMap, unsigned Byte) { return LaneMap >> (Byte * ByteBits) & ByteMask; }

uint32_t setLane(uint32_t LaneMap, unsigned Byte, uint32_t Lane) {
  unsigned Shift = Byte * ByteBits;
  return (LaneMap & ~(ByteMask << Shift)) | Lane << Shift;
}

// The bytes of word `Word` of a value of `Bits` bits: bits beyond the value are no byte of it.
unsigned getBytesInWord(unsigned Bits, unsigned Word) {
  unsigned First = Word * WordBits;
  return Bits <= First ? 0 : std::min(WordBytes, unsigned(divideCeil(Bits - First, ByteBits)));
}

// Keeps the first `Bytes` lanes of a map.
uint32_t keepLanes(uint32_t LaneMap, unsigned Bytes) {
  uint32_t Cut = UndefinedLanes;
  for (unsigned Byte = 0; Byte < Bytes; ++Byte) Cut = setLane(Cut, Byte, getLane(LaneMap, Byte));
  return Cut;
}

// The word that `SubRegIdx` names within a tuple.
unsigned getWordOfSubRegIndex(int SubRegIdx) {
  for (unsigned Word = 0; Word < MaxTupleWords; ++Word) {
    if (int(getSubRegIndexOfWords(Word)) == SubRegIdx) return Word;
  }
  QUOR_UNREACHABLE("not the index of a word");
}

// The kinds of node whose visits may record a value as a copy of words or bytes of another.
bool mayCopyLanes(unsigned Opcode) {
  return isOneOf(Opcode, unsigned(VestrelISD::EXTRACT_SUBREG), unsigned(VestrelISD::REG_SEQUENCE),
                 unsigned(VestrelISD::RETYPE), unsigned(ISD::BUILD_VECTOR)) ||
         VestrelISD::getExtractedByte(Opcode);
}

}  // namespace

bool LaneWordSource::isIdentityPrefix() const {
  for (unsigned Bytes = 1; Bytes <= WordBytes; ++Bytes) {
    if (LaneMap == getIdentityPrefix(Bytes)) return true;
  }
  return false;
}

void VestrelNodeTracker::NodeDeleted(SDNode* N, SDNode*) {
  for (SDNode*& Each : Tracked) {
    if (Each == N) Each = nullptr;
  }
}

VestrelLaneForwarding::VestrelLaneForwarding(SelectionDAG& DAG)
    : VestrelDAGWalker(DAG), Lowering(DAG.getTargetLoweringInfo()), Tracker(DAG, WordNumbers) {}

bool VestrelLaneForwarding::hasCopies(const SelectionDAG& DAG) {
  return any_of(DAG.allnodes(), [](const SDNode& N) { return mayCopyLanes(N.getOpcode()); });
}

const LaneSourceRecord* VestrelLaneForwarding::lookup(SDValue V) const {
  auto Found = Records.find(V);
  return Found == Records.end() ? nullptr : &Found->second;
}

std::optional<unsigned> VestrelLaneForwarding::getClassWords(EVT VT) const {
  if (!VT.isSimple() || VT == MVT::Untyped || !Lowering.isTypeLegal(VT)) return std::nullopt;
  const TargetRegisterClass* Class = Lowering.getRegClassFor(VT.getSimpleVT());
  for (unsigned Words = 1; Words <= MaxLaneWords; ++Words) {
    if (Class == getRegClassOfWords(Words)) return Words;
  }
  return std::nullopt;
}

std::optional<LaneSourceRecord> VestrelLaneForwarding::getDefaultRecord(SDValue V) const {
  std::optional<unsigned> Words = getClassWords(V.getValueType());
  if (!Words) return std::nullopt;
  unsigned Bits = V.getValueSizeInBits();
  LaneSourceRecord Record;
  Record.NumWords = *Words;
  for (unsigned Word = 0; Word < *Words; ++Word)
    Record.Words[Word] = {int(getSubRegIndexOfWords(Word)), V, getIdentityPrefix(getBytesInWord(Bits, Word))};
  return Record;
}

std::optional<LaneSourceRecord> VestrelLaneForwarding::getRecord(SDValue V) {
  if (const LaneSourceRecord* Known = lookup(V)) return *Known;
  std::optional<LaneSourceRecord> Record = getDefaultRecord(V);
  if (Record) Records[V] = *Record;
  return Record;
}

bool VestrelLaneForwarding::visit(SDNode* N) {
  switch (N->getOpcode()) {
    case VestrelISD::EXTRACT_SUBREG: return visitExtract(N);
    case VestrelISD::REG_SEQUENCE: return visitJoin(N);
    case VestrelISD::RETYPE: visitRetype(N); return false;
    case ISD::BUILD_VECTOR: return visitBuildVector(N);
    default:
      if (std::optional<unsigned> Byte = VestrelISD::getExtractedByte(N->getOpcode())) {
        visitByteExtract(N, *Byte);
        return false;
      }
      return forwardOperands(N);
  }
}

// The extract is the word that its tuple holds. When that word is a word of a wider value, the extract reads it there.
bool VestrelLaneForwarding::visitExtract(SDNode* N) {
  SDValue Tuple = N->getOperand(0);
  uint64_t Word = N->getConstantOperandVal(1);
  std::optional<LaneSourceRecord> Whole = Word < MaxLaneWords ? getRecord(Tuple) : std::nullopt;
  if (!Whole || Word >= Whole->NumWords) return false;
  LaneWordSource Picked = Whole->Words[Word];
  LaneSourceRecord Record;
  Record.NumWords = 1;
  Record.Words[0] = Picked;
  Record.Words[0].LaneMap = keepLanes(Picked.LaneMap, getBytesInWord(N->getValueSizeInBits(0), 0));
  Records[SDValue(N, 0)] = Record;

  if (!Picked.isIdentityPrefix() || Picked.SubRegIdx == NoSubRegIdx) return false;
  if (getClassWords(Picked.Source.getValueType()) == getClassWords(N->getValueType(0))) return false;
  return updateOperands(N, {Picked.Source, getWordNumber(Picked.SubRegIdx)});
}

// A tuple of words holds each word where it came from.
bool VestrelLaneForwarding::visitJoin(SDNode* N) {
  std::optional<unsigned> Words = getClassWords(N->getValueType(0));
  if (Words && *Words == N->getNumOperands()) {
    LaneSourceRecord Record;
    Record.NumWords = *Words;
    for (unsigned Word = 0; Word < *Words; ++Word) {
      SDValue Part = N->getOperand(Word);
      std::optional<LaneSourceRecord> Known = Part.isUndef() ? std::nullopt : getRecord(Part);
      if (!Known) {
        Record.Words[Word] = {NoSubRegIdx, Part, UndefinedLanes};
        continue;
      }
      Record.Words[Word] = Known->Words[0];
      Record.Words[Word].LaneMap = keepLanes(Known->Words[0].LaneMap, getBytesInWord(N->getValueSizeInBits(0), Word));
    }
    Records[SDValue(N, 0)] = Record;
  }
  return forwardOperands(N);
}

void VestrelLaneForwarding::visitRetype(SDNode* N) {
  SDValue Source = N->getOperand(0);
  std::optional<unsigned> Words = getClassWords(N->getValueType(0));
  if (!Words || getClassWords(Source.getValueType()) != Words) return;
  std::optional<LaneSourceRecord> Record = getRecord(Source);
  if (!Record) return;
  LaneWordSource& Last = Record->Words[*Words - 1];
  Last.LaneMap = keepLanes(Last.LaneMap, getBytesInWord(N->getValueSizeInBits(0), *Words - 1));
  Records[SDValue(N, 0)] = *Record;
}

// A vector of bytes or halves of one word is that word when its elements are the word's bytes in order. Each element
// gives the vector only its own bytes.
bool VestrelLaneForwarding::visitBuildVector(SDNode* N) {
  EVT VT = N->getValueType(0);
  unsigned ElementBytes = VT.getScalarSizeInBits() / ByteBits;
  if (getClassWords(VT) != 1u || (ElementBytes != 1 && ElementBytes != 2)) return forwardOperands(N);

  unsigned Defined = N->getNumOperands();
  while (Defined > 0 && N->getOperand(Defined - 1).isUndef()) --Defined;
  if (Defined == 0) return forwardOperands(N);
  std::optional<LaneSourceRecord> First = getRecord(N->getOperand(0));
  if (!First) return forwardOperands(N);

  LaneWordSource Vector = First->Words[0];
  Vector.LaneMap = UndefinedLanes;
  for (unsigned Element = 0; Element < Defined; ++Element) {
    SDValue Operand = N->getOperand(Element);
    std::optional<LaneSourceRecord> Known = Operand.isUndef() ? std::nullopt : getRecord(Operand);
    if (!Known || Known->Words[0].Source != Vector.Source || Known->Words[0].SubRegIdx != Vector.SubRegIdx)
      return forwardOperands(N);
    for (unsigned Byte = 0; Byte < ElementBytes; ++Byte)
      Vector.LaneMap = setLane(Vector.LaneMap, Element * ElementBytes + Byte, getLane(Known->Words[0].LaneMap, Byte));
  }
  LaneSourceRecord Record;
  Record.NumWords = 1;
  Record.Words[0] = Vector;
  Records[SDValue(N, 0)] = Record;
  return false;
}

// The byte that the node moves to byte 0 is all that is defined of its word.
void VestrelLaneForwarding::visitByteExtract(SDNode* N, unsigned Byte) {
  std::optional<LaneSourceRecord> Record = getRecord(N->getOperand(0));
  if (!Record) return;
  Record->NumWords = 1;
  Record->Words[0].LaneMap = setLane(UndefinedLanes, 0, getLane(Record->Words[0].LaneMap, Byte));
  Records[SDValue(N, 0)] = *Record;
}

// Most nodes read no copy, so their operands are copied only once one of them is forwarded. Every operand is forwarded
// all the same, in order, as each may add the records of the values it reads.
bool VestrelLaneForwarding::forwardOperands(SDNode* N) {
  for (unsigned First = 0, Count = N->getNumOperands(); First < Count; ++First) {
    SDValue Earlier = forward(N->getOperand(First));
    if (Earlier == N->getOperand(First)) continue;
    SmallVector<SDValue, 8> Operands(N->op_begin(), N->op_end());
    Operands[First] = Earlier;
    for (SDValue& Operand : drop_begin(Operands, First + 1)) Operand = forward(Operand);
    return updateOperands(N, Operands);
  }
  return false;
}

// The value that `User` copies, in `User`'s type, or `User` itself.
SDValue VestrelLaneForwarding::forward(SDValue User) {
  // Only the nodes that the visits follow get records other than the default one, which names the value itself: any
  // other value is read as it is, without looking its record up.
  if (!mayCopyLanes(User.getOpcode())) return User;
  // A value that has no record yet is its own source, as most are, and is read as it is: its record would be the
  // default one, which is not made for it here.
  const LaneSourceRecord* Known = lookup(User);
  if (!Known) return User;
  // A copy: the records that follow may move it.
  const LaneSourceRecord Record = *Known;
  const LaneWordSource& Low = Record.Words[0];
  if (Low.Source == User) return User;
  std::optional<LaneSourceRecord> Origin = getRecord(Low.Source);
  if (!Origin) return User;
  EVT VT = User.getValueType();
  NodeBuilder B(DAG, SDLoc(User));

  if (Record.NumWords == 1) {
    if (!Low.isIdentityPrefix()) return User;
    SDValue Source = Low.Source;
    if (getClassWords(Source.getValueType()) == Record.NumWords) {
      if (Source.getValueType() == VT) return Source;
      bool IsThatRetype = User.getOpcode() == VestrelISD::RETYPE && User.getOperand(0) == Source;
      return IsThatRetype ? User : B.node(VestrelISD::RETYPE, VT, {Source});
    }
    SDValue Word = getWordNumber(Low.SubRegIdx);
    auto isThatExtract = [&](SDValue V) {
      return V.getOpcode() == VestrelISD::EXTRACT_SUBREG && V.getOperand(0) == Source && V.getOperand(1) == Word;
    };
    if (isThatExtract(User)) return User;
    // The word of a tuple seen as another type is most often read so already.
    if (VT != MVT::i32 && User.getOpcode() == VestrelISD::RETYPE && isThatExtract(User.getOperand(0))) return User;
    SDValue Extract = B.node(VestrelISD::EXTRACT_SUBREG, MVT::i32, {Source, Word});
    return VT == MVT::i32 ? Extract : B.node(VestrelISD::RETYPE, VT, {Extract});
  }

  if (Low.Source == User || Record != *Origin) return User;
  return Low.Source.getValueType() == VT ? Low.Source : B.node(VestrelISD::RETYPE, VT, {Low.Source});
}

bool VestrelLaneForwarding::updateOperands(SDNode* N, ArrayRef<SDValue> Operands) {
  if (equal(N->op_values(), Operands)) return false;
  SDNode* Updated = DAG.UpdateNodeOperands(N, Operands);
  if (Updated != N) DAG.ReplaceAllUsesWith(N, Updated);
  return true;
}

SDValue VestrelLaneForwarding::getWordNumber(int SubRegIdx) {
  unsigned Word = getWordOfSubRegIndex(SubRegIdx);
  SDNode*& Cached = WordNumbers[Word];
  if (!Cached) Cached = Vestrel::NodeBuilder(DAG, SDLoc()).immediate(Word).getNode();
  return SDValue(Cached, 0);
}

}  // namespace llvm
