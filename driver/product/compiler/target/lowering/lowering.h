// The routines behind `VestrelTargetLowering::LowerOperation`. Each returns the value that replaces `Op`: `Op` itself
// when it can be selected as it is, or an empty value for LLVM's own expansion.

#pragma once

#include <llvm/CodeGen/TargetLowering.h>

#include "compiler/target/lowering/node_builder.h"
#include "compiler/target/machine/register_info.h"

namespace llvm::Vestrel {

// arithmetic.cpp: operations on types for which the GPU has no instruction.
SDValue lowerArithmetic(const NodeBuilder& B, SDValue Op);
SDValue lowerVectorOpByParts(const NodeBuilder& B, SDValue Op);
// A 64-bit AND, OR, XOR or complement as the same operation on each word, or nothing for another width.
SDValue combineSplit64Logic(const NodeBuilder& B, SDValue Op);
SDValue lowerSETCC(const NodeBuilder& B, SDValue Op);
SDValue lowerSELECT(const NodeBuilder& B, SDValue Op);

// conversions.cpp
SDValue lowerIntegerResize(const NodeBuilder& B, SDValue Op);
SDValue lowerSIGN_EXTEND_INREG(const NodeBuilder& B, SDValue Op);
SDValue lowerHalfAsInteger(const NodeBuilder& B, SDValue Op);
// Between floats and integers, and to a narrower float: the generic nodes and the intrinsics that name a rounding.
bool isConversion(Operation What);
SDValue lowerConversion(const NodeBuilder& B, SDValue Op);

// doubles.cpp: the arithmetic, comparisons and conversions of doubles, or the error that the GPU has none.
bool hasDoublePrecision(const NodeBuilder& B);
SDValue lowerDoubleArithmetic(const NodeBuilder& B, SDValue Op);

// wide_integers.cpp: 64-bit integers as pairs of words.
SDValue lowerWideInteger(const NodeBuilder& B, SDValue Op);
SDValue lowerWideCompare(const NodeBuilder& B, SDValue Op);
SDValue convertWideIntegerToFloat(const NodeBuilder& B, SDValue X, bool IsSigned, Intr WordConversion);
SDValue convertFloatToWideInteger(const NodeBuilder& B, SDValue Whole, bool IsSigned);

// vectors.cpp
SDValue lowerBUILD_VECTOR(const NodeBuilder& B, SDValue Op);
SDValue lowerEXTRACT_VECTOR_ELT(const NodeBuilder& B, SDValue Op);
// Insertions, concatenations, shuffles and subvectors.
SDValue lowerLaneRearrangement(const NodeBuilder& B, SDValue Op);

// addresses.cpp
SDValue lowerFrameIndex(const NodeBuilder& B, SDValue Op);
SDValue lowerGlobalAddress(const NodeBuilder& B, SDValue Op);
SDValue lowerBlockAddress(const NodeBuilder& B, SDValue Op);
SDValue lowerBRIND(const NodeBuilder& B, SDValue Op);
SDValue lowerADDRSPACECAST(const NodeBuilder& B, SDValue Op);
SDValue lowerDYNAMIC_STACKALLOC(const NodeBuilder& B, SDValue Op);

// variable_arguments.cpp
SDValue lowerVASTART(const NodeBuilder& B, SDValue Op);
SDValue lowerVAARG(const NodeBuilder& B, SDValue Op);
SDValue lowerVACOPY(const NodeBuilder& B, SDValue Op);
SDValue expandVAArgResult(const NodeBuilder& B, SDNode* N);

// calls.cpp
SDValue lowerPreloadForwardingCall(const NodeBuilder& B, SDValue Op);

// intrinsics.cpp
// INTRINSIC_WO_CHAIN, and INTRINSIC_W_CHAIN or INTRINSIC_VOID. An intrinsic that nothing lowers or selects is a
// build error.
SDValue lowerIntrinsicWithoutChain(const NodeBuilder& B, SDValue Op);
SDValue lowerIntrinsicWithChain(const NodeBuilder& B, SDValue Op);
// A sine or a cosine as a lane of the pair node of its argument, when the other of the two reads the same argument.
// Legalisation may leave one of them alone before it meets the other, so the combines after it ask again.
SDValue combinePairedIntrinsic(const NodeBuilder& B, SDValue Op);

// two_over_pi.cpp. Whether the intrinsic, on a float, reads the words of 2/pi for its argument as a second operand.
bool readsWordsOfTwoOverPi(Intr Which);
// Such an intrinsic with the words added where it lacks them; an empty value for any other node.
SDValue addWordsOfTwoOverPi(const NodeBuilder& B, SDValue Op);
// The words that `Op`, such an intrinsic, reads: its second operand, or a new read of them.
SDValue getWordsOfTwoOverPi(const NodeBuilder& B, SDValue Op);
// The value that the GPU left in a register when the thread started.
SDValue lowerSpecialInputRead(const NodeBuilder& B, SpecialPurposeRegs Input);
// The same for an input of two 16-bit values, as a v2i16.
SDValue lowerSpecialInputPair(const NodeBuilder& B, SpecialPurposeRegs Input);

// three_element_vectors.cpp: a call of a three-lane form as a call of the intrinsic that it stands for, on
// three-element types, with the form's results; an empty value for any other node. The new call is lowered in its
// turn.
SDValue lowerThreeLaneForm(const NodeBuilder& B, SDValue Op);
// The vector of three elements of `VT`'s element type: of i8, i16, i32, i64, f16 or f32, and of f64 for all others.
EVT toThreeElementType(LLVMContext& Context, EVT VT);
// A vector of four elements as one of the first three; any other value as it is.
SDValue narrowToThreeElements(const NodeBuilder& B, SDValue V);
// A vector of three elements as the vector of four `VT`, whose last element is undefined.
SDValue widenToFourElements(const NodeBuilder& B, SDValue V, EVT VT);
// The rebuilds of a form's call, by its kind: without a chain; with a value and a chain; a converting store, whose
// value and address each have three lanes or not; and the other calls without a value. Each keeps `N`'s chain and
// memory operand and narrows the operands that carry three lanes.
SDValue rebuildIntrinsicThreeWide(const NodeBuilder& B, SDNode* N);
SDValue rebuildMemoryNodeThreeWide(const NodeBuilder& B, SDNode* N);
SDValue rebuildMemoryNodeTwoTypes(const NodeBuilder& B, SDNode* N);
SDValue rebuildVoidIntrinsicThreeWide(const NodeBuilder& B, SDNode* N);

// The load or store that, with `N`, makes one access of `Type`: `N` has the first two elements, the partner the third
// at the address that AddressAdd forms from `N`'s address and `N`'s size, on `N`'s chain or on the same chain as `N`.
// Only accesses of three halves or three words that the target allows at `N`'s alignment are merged.
struct ThreeElementPartner {
  LSBaseSDNode* Partner;
  EVT Type;
};
std::optional<ThreeElementPartner> findThreeElementPartner(const NodeBuilder& B, LSBaseSDNode* N);
// Merges the load or store `Access` with its partner into one access of three elements; `Access` when it did, with
// both replaced, else an empty value.
SDValue mergeThreeElementAccesses(const NodeBuilder& B, TargetLowering::DAGCombinerInfo& Combiner, SDNode* Access);

// messages.cpp and textures.cpp. They return an empty value for an intrinsic that is none of theirs.
SDValue lowerMessageIntrinsic(const NodeBuilder& B, SDValue Op);
SDValue lowerTextureIntrinsic(const NodeBuilder& B, SDValue Op);

// viewport.cpp
SDValue buildViewportTransform(const NodeBuilder& B, SDValue Clip);

// lanes.cpp: derivatives, shuffles and ballots. An empty value for any other intrinsic.
SDValue lowerCrossLaneIntrinsic(const NodeBuilder& B, SDValue Op);

// boolean_combines.cpp: combines before type legalisation that keep booleans in the type they already have. Each
// returns the replacement of `Op`, or an empty value.
SDValue combineBooleanLogic(const NodeBuilder& B, SDValue Op);
SDValue combineExtractOfTruncate(const NodeBuilder& B, SDValue Op);
SDValue combineBooleanSetCC(const NodeBuilder& B, SDValue Op);
SDValue combineBranchCondition(const NodeBuilder& B, SDValue Op);
SDValue combineSelectCondition(const NodeBuilder& B, SDValue Op);
SDValue combineSplatShuffle(const NodeBuilder& B, SDValue Op);
SDValue combineBooleanToFP(const NodeBuilder& B, SDValue Op);

// late_combines.cpp: combines after legalisation. Each returns the replacement of `Op`, or an empty value.
SDValue combineLateBuildVector(const NodeBuilder& B, SDValue Op);
// A v4i8 whose lanes are the lanes of one narrower vector, in order.
SDValue matchByteGather(const NodeBuilder& B, SDValue Op);
SDValue combineSaturateOfRetype(const NodeBuilder& B, SDValue Op);
SDValue combineRoundToHalf(const NodeBuilder& B, SDValue Op);

// memory.cpp. `Bits` is how much of the value is accessed.
SDValue lowerLOAD(const NodeBuilder& B, SDValue Op);
SDValue lowerSTORE(const NodeBuilder& B, SDValue Op);
SDValue lowerUniformLoad(const NodeBuilder& B, SDValue Op, unsigned Bits);
SDValue lowerFlatStore(const NodeBuilder& B, SDValue Op, SDValue Value, unsigned Bits, SDValue Pointer, int64_t Offset);
SDValue lowerAtomic(const NodeBuilder& B, SDValue Op);

}  // namespace llvm::Vestrel
