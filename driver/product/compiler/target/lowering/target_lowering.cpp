// The actions of the target lowering: which operations each type has an instruction for, which are promoted or
// expanded, and the hooks that lower calls, returns, arguments and the GPU's own operations.

#include "compiler/target/lowering/target_lowering.h"

#include <llvm/Analysis/MemoryLocation.h>

#include "compiler/program/address_spaces.h"
#include "compiler/target/lowering/lowering.h"
#include "compiler/target/machine/subtarget.h"
#include "compiler/target/selection/patterns.h"

namespace llvm {

using namespace Vestrel;

namespace {

// The types that registers hold. The constructor gives each of them a register class and then its
// operation actions. i1 is absent, so LLVM's type legaliser has to turn booleans into something
// else before operations are legalised.
constexpr MVT::SimpleValueType RegisterTypes[] = {
    MVT::i8,    MVT::v2i8,  MVT::v4i8,  MVT::v8i8,  MVT::v16i8, MVT::i16,   MVT::v2i16, MVT::v3i16, MVT::v4i16,
    MVT::v8i16, MVT::i32,   MVT::v2i32, MVT::v3i32, MVT::v4i32, MVT::i64,   MVT::v2i64, MVT::f16,   MVT::v2f16,
    MVT::v3f16, MVT::v4f16, MVT::v8f16, MVT::f32,   MVT::v2f32, MVT::v3f32, MVT::v4f32, MVT::f64,   MVT::v2f64};

// Operations that work lane by lane. Where their type has no instruction they are lowered to a type that has.
constexpr ISD::NodeType IntegerOperations[] = {ISD::ADD,  ISD::SUB,   ISD::MUL,   ISD::AND,       ISD::OR,   ISD::XOR,
                                               ISD::SHL,  ISD::SRA,   ISD::SRL,   ISD::SDIV,      ISD::UDIV, ISD::SREM,
                                               ISD::UREM, ISD::MULHS, ISD::MULHU, ISD::SMIN,      ISD::SMAX, ISD::UMIN,
                                               ISD::UMAX, ISD::CTPOP, ISD::CTLZ,  ISD::BITREVERSE};
// Used for each register type that is not an integer one, vectors included. An entry without an
// instruction for a type reaches lowerArithmetic through the default case of LowerOperation.
constexpr ISD::NodeType FloatOperations[] = {
    ISD::FADD,      ISD::FSUB,       ISD::FMUL,       ISD::FMA,     ISD::FDIV,    ISD::FREM,
    ISD::FNEG,      ISD::FABS,       ISD::FCEIL,      ISD::FTRUNC,  ISD::FRINT,   ISD::FROUND,
    ISD::FFLOOR,    ISD::FNEARBYINT, ISD::FSQRT,      ISD::FMINNUM, ISD::FMAXNUM, ISD::FMINIMUM,
    ISD::FSIN,      ISD::FMAXIMUM,   ISD::FROUNDEVEN, ISD::FCOS,    ISD::FEXP,    ISD::FEXP2,
    ISD::FCOPYSIGN, ISD::FLOG,       ISD::FLOG2,      ISD::FLOG10,  ISD::FPOW};
// Custom for every register type. LowerOperation hands over first those that isConversion accepts;
// the integer extensions and the truncation also have cases of their own in its switch.
constexpr ISD::NodeType Conversions[] = {ISD::SIGN_EXTEND, ISD::ZERO_EXTEND, ISD::ANY_EXTEND, ISD::TRUNCATE,
                                         ISD::SINT_TO_FP,  ISD::UINT_TO_FP,  ISD::FP_TO_SINT, ISD::FP_TO_UINT,
                                         ISD::FP_ROUND,    ISD::FP_EXTEND};

// Operations that LLVM expands well by itself wherever they have no instruction.
constexpr ISD::NodeType OptionalOperations[] = {ISD::ABS,     ISD::SADDSAT, ISD::UADDSAT, ISD::SSUBSAT,
                                                ISD::USUBSAT, ISD::ROTL,    ISD::ROTR,    ISD::BSWAP};

// This list both marks the operations Custom for vector types and routes them in LowerOperation,
// so an entry added here must be one that lowerLaneRearrangement handles.
constexpr ISD::NodeType LaneRearrangements[] = {ISD::INSERT_VECTOR_ELT, ISD::CONCAT_VECTORS, ISD::EXTRACT_SUBVECTOR,
                                                ISD::INSERT_SUBVECTOR,  ISD::VECTOR_SHUFFLE, ISD::SCALAR_TO_VECTOR};

// Custom for i32 and i64 alone; the same list routes them to lowerAtomic.
constexpr ISD::NodeType Atomics[] = {
    ISD::ATOMIC_LOAD,     ISD::ATOMIC_STORE,     ISD::ATOMIC_SWAP,     ISD::ATOMIC_CMP_SWAP, ISD::ATOMIC_LOAD_ADD,
    ISD::ATOMIC_LOAD_SUB, ISD::ATOMIC_LOAD_AND,  ISD::ATOMIC_LOAD_OR,  ISD::ATOMIC_LOAD_XOR, ISD::ATOMIC_LOAD_MIN,
    ISD::ATOMIC_LOAD_MAX, ISD::ATOMIC_LOAD_UMIN, ISD::ATOMIC_LOAD_UMAX};

// The comparison instructions are ordered, but for "not equal".
constexpr ISD::CondCode ComposedConditions[] = {ISD::SETUEQ, ISD::SETUGT, ISD::SETUGE, ISD::SETULT,
                                                ISD::SETULE, ISD::SETO,   ISD::SETUO};

// The largest factor for an index in an address, a shift by 7.
constexpr unsigned LargestAddressScale = 128;

}  // namespace

// The order matters: first the register classes, then the properties derived from them, then a
// blanket Expand for each register type, and last the exceptions to it. A later setting replaces
// an earlier one for the same operation and type.
VestrelTargetLowering::VestrelTargetLowering(const TargetMachine& TM, const VestrelSubtarget& Subtarget)
    : TargetLowering(TM), Subtarget(Subtarget) {
  // The class depends on the number of words alone, so i32, f32 and v2i16 share one, as do i64 and
  // v2f32.
  for (MVT VT : RegisterTypes) addRegisterClass(VT, getRegClassOfWords(getWordCount(VT)));
  // This must follow the last addRegisterClass, since it works out from the legal types what
  // becomes of the others: i1, for one, is promoted to i8, the next wider legal integer.
  computeRegisterProperties(Subtarget.getRegisterInfo());

  // A true scalar condition is 1, while a true lane of a vector is all ones and can serve as a
  // mask at once. To mask with a scalar condition, its bit 0 has to be extended over the word
  // first.
  setBooleanContents(ZeroOrOneBooleanContent);
  setBooleanVectorContents(ZeroOrNegativeOneBooleanContent);
  // LLVM's expansion of STACKSAVE and STACKRESTORE, chosen below, copies this register; without it
  // a save would yield an undefined value.
  setStackPointerRegisterToSaveRestore(getStackPointerReg());
  // Keeps a branch on an AND or OR of conditions as one branch, where LLVM might otherwise split
  // it into several.
  setJumpIsExpensive(true);
  // No switch has enough cases to reach this minimum, so none becomes a jump table.
  setMinimumJumpTableEntries(UINT_MAX);
  setSchedulingPreference(Sched::Source);
  // There is no C library to call.
  MaxStoresPerMemcpy = MaxStoresPerMemmove = MaxStoresPerMemset = UINT_MAX;
  // Functions optimised for size have limits of their own, which must be raised as well, or a long
  // copy there would become a library call.
  MaxStoresPerMemcpyOptSize = MaxStoresPerMemmoveOptSize = MaxStoresPerMemsetOptSize = UINT_MAX;

  for (MVT VT : RegisterTypes) {
    // LLVM takes an operation as Legal unless told otherwise, so one that is not named below would
    // go to selection unchanged. Setting Expand first makes every supported operation an explicit
    // choice, and it has to come before the two calls that follow, which it would otherwise undo.
    for (unsigned Kind = 0; Kind < ISD::BUILTIN_OP_END; ++Kind) setOperationAction(Kind, VT, Expand);
    setArithmeticActions(VT);
    setStructureActions(VT);
  }
  setMemoryActions();

  // Kept for the combines after legalisation, which make a mask of the boolean.
  setOperationAction(ISD::SIGN_EXTEND_INREG, MVT::i1, Legal);
  // The legaliser looks this operation up under the type extended from, which need not be a
  // register type: an extension from v4i1 is looked up under v4i1. Hence all fixed-length integer
  // vectors are covered here.
  for (MVT VT : MVT::integer_fixedlen_vector_valuetypes()) setOperationAction(ISD::SIGN_EXTEND_INREG, VT, Custom);
  // These are set under MVT::Other, the type of a chain, which the loop over the register types
  // does not reach.
  for (unsigned Kind : {ISD::BRIND, ISD::INTRINSIC_WO_CHAIN, ISD::INTRINSIC_W_CHAIN, ISD::INTRINSIC_VOID, ISD::VASTART,
                        ISD::VAARG, ISD::VACOPY, ISD::VAEND, ISD::DYNAMIC_STACKALLOC})
    setOperationAction(Kind, MVT::Other, Custom);
  for (unsigned Kind : {ISD::BR_JT, ISD::STACKSAVE, ISD::STACKRESTORE}) setOperationAction(Kind, MVT::Other, Expand);
  // i1 is not a register type, so an intrinsic without a result that takes an i1 is stopped by the
  // type legaliser. Custom under i1 sends it to LowerOperation while that operand is still a
  // boolean.
  setOperationAction(ISD::INTRINSIC_VOID, MVT::i1, Custom);
  setOperationAction(ISD::TRAP, MVT::Other, Legal);

  // Of LLVM's own node kinds, PerformDAGCombine sees just those registered here, so a combine for
  // a further kind has no effect until the kind is added.
  for (ISD::NodeType Kind : {ISD::ADD,
                             ISD::BUILD_VECTOR,
                             ISD::FMINNUM,
                             ISD::FMAXNUM,
                             ISD::BITCAST,
                             ISD::EXTRACT_VECTOR_ELT,
                             ISD::VECTOR_SHUFFLE,
                             ISD::AND,
                             ISD::OR,
                             ISD::XOR,
                             ISD::SRA,
                             ISD::SRL,
                             ISD::SELECT,
                             ISD::SETCC,
                             ISD::SIGN_EXTEND_INREG,
                             ISD::TRUNCATE,
                             ISD::SINT_TO_FP,
                             ISD::UINT_TO_FP,
                             ISD::BRCOND,
                             ISD::FP_ROUND,
                             ISD::FP_EXTEND,
                             ISD::INTRINSIC_WO_CHAIN,
                             ISD::LOAD,
                             ISD::STORE})
    setTargetDAGCombine(Kind);
}

// Takes the choice between Legal and Custom from the selection patterns, through isSelectable, so
// that a new pattern makes its operation legal without a change here. The overrides further down
// must stay after the loops whose results they replace.
void VestrelTargetLowering::setArithmeticActions(MVT VT) {
  for (ISD::NodeType Kind : VT.isInteger() ? makeArrayRef(IntegerOperations) : makeArrayRef(FloatOperations))
    setOperationAction(Kind, VT, isSelectable(Kind, VT, VT) ? Legal : Custom);
  for (ISD::NodeType Kind : OptionalOperations)
    setOperationAction(Kind, VT, isSelectable(Kind, VT, VT) ? Legal : Expand);
  // Lowering these to a wide product would be undone by LLVM's combiner, for ever.
  if (VT.getScalarSizeInBits() < WordBits) {
    // The test is on the lane, not the whole type: v2i16 fills a word but has 16-bit lanes and is
    // expanded, while v2i32 keeps what the loop above chose.
    for (ISD::NodeType Kind : {ISD::MULHS, ISD::MULHU}) setOperationAction(Kind, VT, Expand);
  }
  // The combiner sees a 64-bit OR or XOR whole until it splits it into words after legalisation.
  if (VT == MVT::i64) {
    // Legal here does not depend on a pattern; it keeps the legaliser from touching the node.
    for (ISD::NodeType Kind : {ISD::OR, ISD::XOR}) setOperationAction(Kind, VT, Legal);
  }
  // Set for integer and float types alike, because LLVM looks some conversions up under their
  // result type and others, such as SINT_TO_FP, under the type of their operand.
  for (ISD::NodeType Kind : Conversions) setOperationAction(Kind, VT, Custom);
  setOperationAction(ISD::SIGN_EXTEND_INREG, VT, Custom);

  // Comes before the return for vectors, since it holds for them too: v2i16 is selected as one
  // word, while i64 and v4i32 go to lowerSELECT.
  setOperationAction(ISD::SELECT, VT, getWordCount(VT) == 1 ? Legal : Custom);
  if (VT.isVector()) return;
  // Looked up under the type compared, not that of the result. Comparisons of i8, i16, i64, f16
  // and f64 go to lowerSETCC. Vectors have returned by now and keep the Expand of the constructor.
  setOperationAction(ISD::SETCC, VT, VT == MVT::i32 || VT == MVT::f32 ? Legal : Custom);
  // Integers must leave here: SETUGT, SETUGE, SETULT and SETULE are also their unsigned
  // comparisons, which would be expanded along with the unordered float ones.
  if (!VT.isFloatingPoint()) return;
  // LLVM then builds the condition from others, swapping operands, inverting, or joining two
  // comparisons: SETUO of a and b becomes "a is not equal to a, or b is not equal to b", which
  // holds just where one of them is a NaN.
  for (ISD::CondCode Condition : ComposedConditions) setCondCodeAction(Condition, VT, Expand);
}

void VestrelTargetLowering::setStructureActions(MVT VT) {
  for (unsigned Kind : {ISD::UNDEF, ISD::FREEZE, ISD::Constant, ISD::ConstantFP, ISD::TargetConstant,
                        ISD::ExternalSymbol, ISD::TargetExternalSymbol, ISD::TargetFrameIndex, ISD::TargetGlobalAddress,
                        ISD::Register, ISD::CopyFromReg, ISD::AssertSext, ISD::AssertZext, ISD::AssertAlign})
    setOperationAction(Kind, VT, Legal);
  for (unsigned Kind : {ISD::BITCAST, ISD::LOAD, ISD::STORE, ISD::FP16_TO_FP, ISD::FP_TO_FP16})
    setOperationAction(Kind, VT, Custom);

  if (VT.isVector()) {
    setOperationAction(ISD::BUILD_VECTOR, VT, Custom);
    for (ISD::NodeType Kind : LaneRearrangements) setOperationAction(Kind, VT, Custom);
  }
  // The legaliser looks an extraction up under its result type, the combiner under its vector type.
  setOperationAction(ISD::EXTRACT_VECTOR_ELT, VT, Custom);

  // Addresses and atomic operations are handled as one or two whole words; for other types they
  // keep the Expand of the constructor.
  if (VT != MVT::i32 && VT != MVT::i64) return;
  for (unsigned Kind :
       {ISD::FrameIndex, ISD::GlobalAddress, ISD::BlockAddress, ISD::ADDRSPACECAST, ISD::DYNAMIC_STACKALLOC})
    setOperationAction(Kind, VT, Custom);
  for (ISD::NodeType Kind : Atomics) setOperationAction(Kind, VT, Custom);
}

// Memory is read and written in the type that it holds; extensions and truncations are instructions of their own.
void VestrelTargetLowering::setMemoryActions() {
  for (MVT VT : RegisterTypes) {
    for (MVT Stored : MVT::all_valuetypes()) {
      // An extending load of i1 is promoted to one of i8, a whole byte. That one is expanded in
      // turn: a zero-extending load of i8 to i32 becomes a plain load of i8 and a ZERO_EXTEND,
      // which is lowered by itself.
      LegalizeAction Action = Stored == MVT::i1 ? Promote : Expand;
      for (unsigned Extension : {ISD::EXTLOAD, ISD::SEXTLOAD, ISD::ZEXTLOAD})
        setLoadExtAction(Extension, VT, Stored, Action);
      setTruncStoreAction(VT, Stored, Expand);
    }
  }
}

// A scalar condition fills a word whatever was compared, since branches and selects test whole words.
EVT VestrelTargetLowering::getSetCCResultType(const DataLayout&, LLVMContext&, EVT VT) const {
  // A vector comparison gives lanes as wide as those compared: v2f16 gives v2i16.
  return VT.isVector() ? VT.changeVectorElementTypeToInteger() : MVT::i32;
}

// Breaks a vector of booleans down to single ones, where LLVM's own rule would widen its lanes:
// v4i1 splits into two v2i1, each of those into two v1i1, which become scalars. v3i1 is no power
// of two and takes LLVM's rule.
TargetLoweringBase::LegalizeTypeAction VestrelTargetLowering::getPreferredVectorAction(MVT VT) const {
  if (VT.isFixedLengthVector() && VT.getVectorElementType() == MVT::i1 && VT.isPow2VectorType())
    return VT.getVectorNumElements() == 1 ? TypeScalarizeVector : TypeSplitVector;
  return TargetLowering::getPreferredVectorAction(VT);
}

// Keeps the combiner from narrowing scalar arithmetic to i8 or i16, although both are legal.
// Vectors with narrow lanes, such as v2i16, and f16 stay desirable.
bool VestrelTargetLowering::isTypeDesirableForOp(unsigned, EVT VT) const {
  return isTypeLegal(VT) && !(VT.isScalarInteger() && VT.getFixedSizeInBits() < WordBits);
}

// Hashed private memory is contiguous only within a 16-byte line.
bool VestrelTargetLowering::allowsMisalignedMemoryAccesses(EVT, unsigned AddressSpace, Align, MachineMemOperand::Flags,
                                                           bool* Fast) const {
  // A misaligned access may cross a line: 8 bytes at offset 12 end in the next one. The hook knows
  // no offset, so it refuses them all, and LLVM splits the access into aligned parts.
  if (AddressSpace == quor::AddressSpace::Private && Subtarget.features().TLSAddressHashing) return false;
  // Callers that do not ask about speed pass null.
  if (Fast) *Fast = true;
  return true;
}

// Accepts a base with a constant offset, or a base with a scaled index, but not both at once. The
// type and the address space make no difference.
bool VestrelTargetLowering::isLegalAddressingMode(const DataLayout&, const AddrMode& Mode, Type*, unsigned,
                                                  Instruction*) const {
  if (Mode.BaseGV) return false;
  if (Mode.Scale == 0) return true;
  // An index times 4 is accepted, but not times 3 or 256, nor times 4 with an offset of 16.
  return Mode.BaseOffs == 0 && isPowerOf2_64(Mode.Scale) && Mode.Scale <= LargestAddressScale;
}

// The access has no IR pointer, but its alias tags let the schedulers tell attributes and outputs apart.
bool VestrelTargetLowering::getTgtMemIntrinsic(IntrinsicInfo& Info, const CallInst& Call, MachineFunction&,
                                               unsigned ID) const {
  Intr Which = fromIntrinsicID(ID);
  // The ids of LLVM's own intrinsics map to None, so they get no memory operand here.
  if (Which == Intr::None || !quor::getIntrinsicInfo(Which).touchesMemory()) return false;
  bool Writes = quor::getIntrinsicInfo(Which).effect == quor::IntrinsicEffect::Write;
  Info.opc = Call.getType()->isVoidTy() ? ISD::INTRINSIC_VOID : ISD::INTRINSIC_W_CHAIN;
  Info.memVT = MVT::v4i32;
  // The type above is nominal; the unknown size keeps alias analysis from concluding anything from
  // the extent of the access.
  Info.size = MemoryLocation::UnknownSize;
  // An effect that touches memory and is not Write counts as a load alone, which leaves it free to
  // move past other loads.
  Info.flags = Writes ? MachineMemOperand::MOStore : MachineMemOperand::MOLoad;
  return true;
}

Vestrel::ImmediateTable* VestrelTargetLowering::getImmediates(const SelectionDAG& DAG) const {
  // A table belongs to one DAG, so a caller with another DAG gets null even while a table is set.
  return Immediates && &Immediates->getDAG() == &DAG ? Immediates : nullptr;
}

// LLVM calls this for the operations marked Custom. The three tests before the switch take whole
// groups, so a case below for a member of such a group would never be reached.
SDValue VestrelTargetLowering::LowerOperation(SDValue Op, SelectionDAG& DAG) const {
  NodeBuilder B(DAG, SDLoc(Op));
  auto Kind = ISD::NodeType(Op.getOpcode());
  if (is_contained(LaneRearrangements, Kind)) return lowerLaneRearrangement(B, Op);
  if (is_contained(Atomics, Kind)) return lowerAtomic(B, Op);
  if (isConversion(Kind)) return lowerConversion(B, Op);

  switch (Kind) {
    case ISD::INTRINSIC_WO_CHAIN: return lowerIntrinsicWithoutChain(B, Op);
    case ISD::INTRINSIC_W_CHAIN:
    case ISD::INTRINSIC_VOID: return lowerIntrinsicWithChain(B, Op);
    case ISD::BUILD_VECTOR: return lowerBUILD_VECTOR(B, Op);
    case ISD::EXTRACT_VECTOR_ELT: return lowerEXTRACT_VECTOR_ELT(B, Op);
    // Register types of the same size have the same class, so the bits can stay where they are and
    // only the type changes.
    case ISD::BITCAST: return B.retypeIfNeeded(Op.getValueType(), Op.getOperand(0));
    case ISD::SIGN_EXTEND:
    case ISD::ZERO_EXTEND:
    case ISD::ANY_EXTEND:
    case ISD::TRUNCATE: return lowerIntegerResize(B, Op);
    case ISD::SIGN_EXTEND_INREG: return lowerSIGN_EXTEND_INREG(B, Op);
    case ISD::FP16_TO_FP:
    case ISD::FP_TO_FP16: return lowerHalfAsInteger(B, Op);
    case ISD::LOAD: return lowerLOAD(B, Op);
    case ISD::STORE: return lowerSTORE(B, Op);
    case ISD::SETCC: return lowerSETCC(B, Op);
    case ISD::SELECT: return lowerSELECT(B, Op);
    case ISD::FrameIndex: return lowerFrameIndex(B, Op);
    case ISD::GlobalAddress: return lowerGlobalAddress(B, Op);
    case ISD::BlockAddress: return lowerBlockAddress(B, Op);
    case ISD::BRIND: return lowerBRIND(B, Op);
    case ISD::ADDRSPACECAST: return lowerADDRSPACECAST(B, Op);
    case ISD::DYNAMIC_STACKALLOC: return lowerDYNAMIC_STACKALLOC(B, Op);
    case ISD::VASTART: return lowerVASTART(B, Op);
    case ISD::VAARG: return lowerVAARG(B, Op);
    case ISD::VACOPY: return lowerVACOPY(B, Op);
    // The only result of VAEND is its chain, so passing on the incoming chain removes the node.
    case ISD::VAEND: return Op.getOperand(0);
    // Whatever else is marked Custom ends up here, so a new Custom operation that is not
    // arithmetic needs a case above.
    default: return lowerArithmetic(B, Op);
  }
}

// Called for nodes whose result type is not legal. Leaving Results empty hands the node back to
// LLVM's own legalisation. For VAARG, the operands of the node that expandVAArgResult returns
// stand in order for the results of N, and LLVM expects one for each.
void VestrelTargetLowering::ReplaceNodeResults(SDNode* N, SmallVectorImpl<SDValue>& Results, SelectionDAG& DAG) const {
  if (N->getOpcode() != ISD::VAARG) return;
  append_range(Results, expandVAArgResult(NodeBuilder(DAG, SDLoc(N)), N)->op_values());
}

}  // namespace llvm
