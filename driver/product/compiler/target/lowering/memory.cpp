// Loads, stores and atomics. An address is two words and a signed offset; in a segment the high word does not count.

#include "compiler/program/address_spaces.h"
#include "compiler/target/lowering/lowering.h"
#include "compiler/target/lowering/machine_nodes.h"

namespace llvm::Vestrel {
namespace {

// One row of the table that pairs an access width with its two opcodes. `Bits` is the width in
// memory, not the width of the register value, so a 24-bit row still moves a whole staging word.
struct AccessSize {
  unsigned Bits;
  unsigned Load, Store;
};

// An access of any other width has no instruction. Supporting one takes a row here, and callers
// must not ask for it before that.
constexpr AccessSize AccessSizes[] = {{8, LOAD_I8, STORE_I8},    {16, LOAD_I16, STORE_I16},   {24, LOAD_I24, STORE_I24},
                                      {32, LOAD_I32, STORE_I32}, {48, LOAD_I48, STORE_I48},   {64, LOAD_I64, STORE_I64},
                                      {96, LOAD_I96, STORE_I96}, {128, LOAD_I128, STORE_I128}};

// Subtraction shares the modifier of addition because lowerAtomic negates its operand first; the
// two must change together.
constexpr std::pair<ISD::NodeType, Mod> AtomicOperations[] = {
    {ISD::ATOMIC_LOAD_ADD, Mod::aadd},  {ISD::ATOMIC_LOAD_SUB, Mod::aadd},   {ISD::ATOMIC_LOAD_AND, Mod::aand},
    {ISD::ATOMIC_LOAD_OR, Mod::aor},    {ISD::ATOMIC_LOAD_XOR, Mod::axor},   {ISD::ATOMIC_LOAD_MIN, Mod::asmin},
    {ISD::ATOMIC_LOAD_MAX, Mod::asmax}, {ISD::ATOMIC_LOAD_UMIN, Mod::aumin}, {ISD::ATOMIC_LOAD_UMAX, Mod::aumax}};

// The search result is dereferenced without a test for the end, so `Bits` must be one of the
// widths in the table.
const AccessSize& getAccessSize(unsigned Bits) {
  return *find_if(AccessSizes, [Bits](const AccessSize& Each) { return Each.Bits == Bits; });
}

// Mod::none is the flat address space. matchAddress takes it as the sign that the high word of the
// pointer counts.
Mod getSegment(unsigned AddressSpace) {
  switch (AddressSpace) {
    case quor::AddressSpace::Private: return Mod::tl;
    case quor::AddressSpace::Local: return Mod::wgl;
    default: return Mod::none;
  }
}

// Moves the constant terms of `Pointer` into `Offset`.
SDValue peelOffset(const NodeBuilder& B, SDValue Pointer, int64_t& Offset) {
  // Each round strips one constant: for (p + 16) + 8 the offset becomes 8, then 24, and p is left.
  // A term that is not constant, or that would take the term or the sum out of the signed 32-bit
  // range, ends the walk and stays in the pointer, so the address remains complete.
  while (B.DAG.isBaseWithConstantOffset(Pointer) || getIntrinsic(Pointer.getNode()) == Intr::AddressAdd) {
    ArrayRef<SDUse> Terms = getValueOperands(Pointer.getNode());
    const auto* Term = dyn_cast<ConstantSDNode>(Terms[1]);
    if (!Term || !isInt<32>(Term->getSExtValue()) || !isInt<32>(Offset + Term->getSExtValue())) break;
    Offset += Term->getSExtValue();
    Pointer = Terms[0];
  }
  return Pointer;
}

// The address operands of a message in the order in which buildLoad and buildStore pass them, with
// the segment as a modifier of the whole instruction.
struct Address {
  SDValue Low, High, Offset;
  Mod Segment;
};

// Peeling comes first, so that the low and high words are those of the remaining base and a frame
// index under a constant offset is recognised below. The offset is kept as the 32-bit pattern of
// its signed value: -4 becomes 0xFFFFFFFC.
Address matchAddress(const NodeBuilder& B, SDValue Pointer, Mod Segment, int64_t Offset = 0) {
  Pointer = peelOffset(B, Pointer, Offset);
  Address Parts{B.getLowPart(Pointer), B.immediate(0), B.immediate(uint32_t(Offset)), Segment};
  // The high word stays zero in a segment, and also for a pointer that is not an i64 and so has no
  // second word.
  if (Segment == Mod::none && Pointer.getValueType() == MVT::i64) Parts.High = B.getHighPart(Pointer);
  // A target frame index is left alone by later selection, so the stack slot remains a direct
  // operand of the message until frame indices are resolved.
  if (const auto* Object = dyn_cast<FrameIndexSDNode>(Pointer); Object && Segment == Mod::tl)
    Parts.Low = B.DAG.getTargetFrameIndex(Object->getIndex(), MVT::i32);
  return Parts;
}

// A store node holds its value between the chain and the pointer, which puts the pointer at
// operand 2. The loads and atomics that come here have it right after the chain.
Address matchAddress(const NodeBuilder& B, const MemSDNode& Access) {
  SDValue Pointer = isa<StoreSDNode>(Access) ? Access.getOperand(2) : Access.getOperand(1);
  return matchAddress(B, Pointer, getSegment(Access.getAddressSpace()));
}

// The message returns whole words: 48 bits are staged in two, so a v3f16 is returned as itself if
// it has registers of two words, else as a v2i32 that takeResults resizes.
SDValue buildLoad(const NodeBuilder& B, SDNode* N, unsigned Bits, const Address& From) {
  MVT VT = getStagedResultType(B, N->getValueType(0), getVectorTypeWithCount(MVT::i32, divideCeil(Bits, WordBits)));
  return takeResults(
      B, N, buildMessage(B, N, getAccessSize(Bits).Load, VT, {From.Low, From.High, From.Offset}, {From.Segment}));
}

// The value is widened or re-typed to whole staging words, while the opcode still limits what is
// written: 24 bits travel in one i32 and use STORE_I24. The message has no value, so its result 0
// is the chain.
SDValue buildStore(const NodeBuilder& B, SDNode* N, SDValue Value, unsigned Bits, const Address& To) {
  SDValue Data = B.resize(getVectorTypeWithCount(MVT::i32, divideCeil(Bits, WordBits)), Value);
  return SDValue(
      buildMessage(B, N, getAccessSize(Bits).Store, MVT::Other, {Data, To.Low, To.High, To.Offset}, {To.Segment}), 0);
}

// The answer depends on the alignment in the memory operand, which is why the split accesses below
// need memory operands of their own.
bool isAllowed(const NodeBuilder& B, const MemSDNode& Access) {
  return B.DAG.getTargetLoweringInfo().allowsMemoryAccessForAlignment(*B.DAG.getContext(), B.DAG.getDataLayout(),
                                                                      Access.getMemoryVT(), *Access.getMemOperand());
}

// A misaligned access goes word by word, and LLVM splits a misaligned word further.
SDValue splitLoad(const NodeBuilder& B, LoadSDNode& Load) {
  EVT VT = Load.getValueType(0);
  // A single word cannot be divided into words, and a size such as 48 bits would leave a part of
  // one, so both go to LLVM's generic expansion.
  if (getWordCount(VT) == 1 || VT.getFixedSizeInBits() % WordBits) {
    auto [Value, Chain] = B.DAG.getTargetLoweringInfo().expandUnalignedLoad(&Load, B.DAG);
    return B.DAG.getMergeValues({Value, Chain}, B.DL);
  }
  NodeBuilder::Words Parts, Chains;
  // A v3i32 becomes loads at offsets 0, 4 and 8. Each starts from the original chain, not from the
  // load before it, because they need no order among themselves; the token factor then makes later
  // users wait for all of them.
  for (unsigned Offset = 0; Offset < VT.getStoreSize(); Offset += WordBytes) {
    Parts.push_back(B.DAG.getLoad(
        MVT::i32, B.DL, Load.getChain(), B.DAG.getObjectPtrOffset(B.DL, Load.getBasePtr(), TypeSize::Fixed(Offset)),
        B.DAG.getMachineFunction().getMachineMemOperand(Load.getMemOperand(), Offset, WordBytes)));
    Chains.push_back(Parts.back().getValue(1));
  }
  return B.DAG.getMergeValues({B.joinRegisterWords(VT, Parts), B.node(ISD::TokenFactor, MVT::Other, Chains)}, B.DL);
}

SDValue splitStore(const NodeBuilder& B, StoreSDNode& Store) {
  // The size is that of the memory type, since it decides how many words are written.
  EVT VT = Store.getMemoryVT();
  if (getWordCount(VT) == 1 || VT.getFixedSizeInBits() % WordBits)
    return B.DAG.getTargetLoweringInfo().expandUnalignedStore(&Store, B.DAG);
  NodeBuilder::Words Chains;
  // The stores cover separate words, so each hangs on the incoming chain and the token factor
  // joins them. The derived memory operand carries the offset, from which the alignment of each
  // part follows.
  for (unsigned Offset = 0; Offset < VT.getStoreSize(); Offset += WordBytes) {
    Chains.push_back(
        B.DAG.getStore(Store.getChain(), B.DL, B.extractRegisterWord(Store.getValue(), Offset / WordBytes),
                       B.DAG.getObjectPtrOffset(B.DL, Store.getBasePtr(), TypeSize::Fixed(Offset)),
                       B.DAG.getMachineFunction().getMachineMemOperand(Store.getMemOperand(), Offset, WordBytes)));
  }
  return B.node(ISD::TokenFactor, MVT::Other, Chains);
}

}  // namespace

SDValue lowerLOAD(const NodeBuilder& B, SDValue Op) {
  auto& Load = *cast<LoadSDNode>(Op);
  if (!isAllowed(B, Load)) return splitLoad(B, Load);
  return buildLoad(B, &Load, Load.getMemoryVT().getFixedSizeInBits(), matchAddress(B, Load));
}

SDValue lowerSTORE(const NodeBuilder& B, SDValue Op) {
  auto& Store = *cast<StoreSDNode>(Op);
  if (!isAllowed(B, Store)) return splitStore(B, Store);
  return buildStore(B, &Store, Store.getValue(), Store.getMemoryVT().getFixedSizeInBits(), matchAddress(B, Store));
}

// The address has its high word from operand 0 and its low word and offset from operand 1. Because
// the segment is not Mod::none, matchAddress leaves the high word zero, and it is filled in
// afterwards.
SDValue lowerUniformLoad(const NodeBuilder& B, SDValue Op, unsigned Bits) {
  ArrayRef<SDUse> Operands = getValueOperands(Op.getNode());
  Address From = matchAddress(B, Operands[1], Mod::pka);
  From.High = Operands[0];
  return buildLoad(B, Op.getNode(), Bits, From);
}

// `Offset` is where peeling starts, so constants inside `Pointer` are added to it.
SDValue lowerFlatStore(const NodeBuilder& B, SDValue Op, SDValue Value, unsigned Bits, SDValue Pointer,
                       int64_t Offset) {
  return buildStore(B, Op.getNode(), Value, Bits, matchAddress(B, Pointer, Mod::none, Offset));
}

SDValue lowerAtomic(const NodeBuilder& B, SDValue Op) {
  auto& Atomic = *cast<AtomicSDNode>(Op);
  unsigned Bits = Atomic.getMemoryVT().getFixedSizeInBits();
  Address At = matchAddress(B, Atomic);
  // This return must precede the read of operand 2, which an atomic load does not have. Loads and
  // stores also leave before the width test, so those narrower than a word use the ordinary
  // messages.
  if (Op.getOpcode() == ISD::ATOMIC_LOAD) return buildLoad(B, &Atomic, Bits, At);

  SDValue Data = Atomic.getOperand(2);
  if (Op.getOpcode() == ISD::ATOMIC_STORE) return buildStore(B, &Atomic, Data, Bits, At);
  if (Bits < WordBits) return B.unsupported(&Atomic, "there are no atomic operations on less than 32 bits");

  bool IsWide = Bits > WordBits;
  // `Data` is captured by reference: the cases below change it first, and the message takes the
  // changed value.
  auto Send = [&](unsigned Opcode, EVT Result, Mod Operation = Mod::none) {
    return takeResults(
        B, &Atomic,
        buildMessage(B, &Atomic, Opcode, Result, {Data, At.Low, At.High, At.Offset}, {At.Segment, Operation}));
  };
  if (Op.getOpcode() == ISD::ATOMIC_SWAP) return Send(IsWide ? AXCHG_I64 : AXCHG_I32, Data.getValueType());
  if (Op.getOpcode() == ISD::ATOMIC_CMP_SWAP) {
    // Operand 2 is the expected value and operand 3 the new one, but the message wants the new one
    // first. A 32-bit exchange therefore stages {new, expected} as a v2i32, a 64-bit one as a
    // v4i32. The result has the type of that tuple too, and takeResults resizes it to the node's.
    NodeBuilder::Words NewThenExpected = B.splitIntoRegisterWords(Atomic.getOperand(3));
    append_range(NewThenExpected, B.splitIntoRegisterWords(Data));
    Data = B.joinRegisterWords(getVectorTypeWithCount(MVT::i32, NewThenExpected.size()), NewThenExpected);
    return Send(IsWide ? ACMPXCHG_I64 : ACMPXCHG_I32, Data.getValueType());
  }

  // Subtracting 5 is adding 0xFFFFFFFB: the sum wraps to the same word, and the old value that is
  // returned does not change.
  if (Op.getOpcode() == ISD::ATOMIC_LOAD_SUB)
    Data = B.binary(ISD::SUB, B.DAG.getConstant(0, B.DL, Data.getValueType()), Data);
  Mod Operation = find_if(AtomicOperations, [&](auto Row) { return Row.first == Op.getOpcode(); })->second;
  // With the old value unused, the form without a result saves its registers. takeResults then
  // puts an undefined value beside the chain, as the node still has both results.
  if (!Atomic.hasAnyUseOfValue(0)) return Send(IsWide ? ATOM_I64 : ATOM_I32, MVT::Other, Operation);
  return Send(IsWide ? ATOM_RETURN_I64 : ATOM_RETURN_I32, Data.getValueType(), Operation);
}

}  // namespace llvm::Vestrel
