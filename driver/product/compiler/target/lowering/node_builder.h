// Builds SelectionDAG nodes at one location, and moves values between their types and the register words that hold
// them.
//
// A value wider than 32 bits is a run of words. 16-bit elements lie two to a word and 8-bit elements four; a narrower
// value lies in the low bits of its word, whose other bits are undefined.

#pragma once

#include <llvm/CodeGen/SelectionDAG.h>

#include <span>
#include <string_view>

#include "compiler/target/lowering/nodes.h"
#include "compiler/target/machine/fau.h"
#include "compiler/target/machine/one_of.h"

namespace llvm::Vestrel {

constexpr unsigned ByteBits = 8;
constexpr unsigned HalfBits = 16;
constexpr unsigned WordBits = 32;
constexpr unsigned WordBytes = 4;

inline unsigned getWordCount(EVT VT) { return divideCeil(VT.getFixedSizeInBits(), WordBits); }

// The number of elements of the vector type `VT` that share one word.
inline unsigned getLaneGroupWidth(EVT VT) {
  return std::clamp<unsigned>(WordBits / VT.getScalarSizeInBits(), 1, PowerOf2Ceil(VT.getVectorNumElements()));
}

// `V` seen through any chain of re-typings.
SDValue skipRetypes(SDValue V);
// The low `Width` bits of a constant, seen through re-typings; a float wider than 64 bits gives all ones.
std::optional<uint64_t> getRetypedConstantBits(SDValue V, unsigned Width);
// The bits of a constant, or of a vector of constants, of at most 64 bits. Undefined lanes count as 0.
std::optional<uint64_t> packConstantVector(SDValue V);

// The tuple of which `Words` are all the words, in order; undefined words match any word.
SDValue findWholeTuple(ArrayRef<SDValue> Words);

// A table of the names of FAU slots, by index: the uniform slots, or the blend descriptors.
using SlotNames = std::span<const std::string_view>;

// The blend descriptors' names, by render target.
SlotNames getBlendDescriptorNames();

// The module's note of what it placed in the uniforms: nodes of a name, a base, a size in bytes and a first byte.
inline constexpr const char* FauRamOffsetsName = "vestrel.set.fau.ram.offset";

// The name of slot `Index` of `Names`, for the low or the high word. With decorated names, a word of a uniform slot
// that the module's note covers is also named by what lies there: "u1_light_4" is byte 4 of "light", in u1's high
// word. The name lives as long as the module's context.
const char* getDecoratedFauName(SlotNames Names, unsigned Index, bool LowHalf, const Module& M);

struct WordPair {
  SDValue Low;
  SDValue High;
};

// The immediates of one DAG by value, from the first node that its block's lowering makes until its last modifier is
// selected: finding one in the DAG makes an LLVM constant and hashes a node, which costs far more than this map, and
// most nodes of words and instructions take one to four immediates.
//
// Legalisation and the combiner delete nodes without telling the DAG's listeners, so an entry is taken only while its
// node still is the immediate of its value: the DAG keeps one such node at a time, and marks the memory of a node that
// it deletes, until another node takes it. Only the DAG's clearing frees that memory, and the table must be cleared
// with it.
class ImmediateTable {
 public:
  explicit ImmediateTable(SelectionDAG& DAG) : DAG(DAG) {}

  SDValue get(int64_t Value, const SDLoc& DL);
  // The i32 constant `Value`, such as the part of a slot that a read of the fast-access uniforms takes.
  SDValue getWord(uint32_t Value, const SDLoc& DL);
  // Forgets every entry, for when the DAG frees its nodes.
  void clear() {
    Nodes.clear();
    Words.clear();
  }
  const SelectionDAG& getDAG() const { return DAG; }

 private:
  // The bits of floats, which end in zeros, would fall into few buckets by LLVM's hash of an integer.
  struct ValueInfo : DenseMapInfo<int64_t> {
    static unsigned getHashValue(int64_t Value) { return hash_value(Value); }
  };
  SelectionDAG& DAG;
  DenseMap<int64_t, SDNode*, ValueInfo> Nodes;
  DenseMap<int64_t, SDNode*, ValueInfo> Words;
};

class NodeBuilder {
 public:
  using Words = SmallVector<SDValue, 8>;

  // Finds its immediates in the table that the target lowering holds for `DAG`, where it holds one.
  NodeBuilder(SelectionDAG& DAG, const SDLoc& DL);

  SDValue node(unsigned Kind, EVT VT, ArrayRef<SDValue> Operands, SDNodeFlags Flags = {}) const {
    return DAG.getNode(Kind, DL, VT, Operands, Flags);
  }
  // An operation whose result has the type of its operands.
  SDValue unary(unsigned Kind, SDValue X) const { return node(Kind, X.getValueType(), {X}); }
  SDValue binary(unsigned Kind, SDValue A, SDValue B) const { return node(Kind, A.getValueType(), {A, B}); }
  SDValue binary(unsigned Kind, SDValue A, uint32_t B) const { return binary(Kind, A, word(B)); }
  SDValue intrinsic(Intr Which, EVT VT, ArrayRef<SDValue> Operands) const;
  // The node of `N`'s kind, or the call of `N`'s intrinsic, on other value operands.
  SDValue rebuildNodeWithOperands(const SDNode* N, EVT VT, ArrayRef<SDValue> Operands) const;

  SDValue word(uint32_t Bits) const { return wordAt(Bits, DL); }
  SDValue real(double Value, EVT VT = MVT::f32) const { return DAG.getConstantFP(Value, DL, VT); }
  SDValue immediate(int64_t Value) const {
    return Immediates ? Immediates->get(Value, DL) : DAG.getTargetConstant(Value, DL, MVT::i64);
  }
  SDValue undefined(EVT VT = MVT::i32) const { return DAG.getUNDEF(VT); }

  // 1 or 0, as an i32.
  SDValue compare(SDValue A, ISD::CondCode Condition, SDValue B) const {
    return DAG.getSetCC(DL, MVT::i32, A, B, Condition);
  }
  SDValue select(SDValue Condition, SDValue IfTrue, SDValue IfFalse) const {
    return node(ISD::SELECT, IfTrue.getValueType(), {Condition, IfTrue, IfFalse});
  }

  // `V` as a `VT` with the same number of words.
  SDValue retypeIfNeeded(EVT VT, SDValue V) const;
  SDValue extractRegisterWord(SDValue V, unsigned Word, EVT VT = MVT::i32) const;
  // As retypeIfNeeded and extractRegisterWord where the value is there to be had without a RETYPE node, or without
  // an EXTRACT_SUBREG node of `V`; nothing where it is not. A combine learns from them that a node is as simple as it
  // gets, without making the node again to find that it is the same.
  SDValue retypeWithoutNode(EVT VT, SDValue V) const;
  SDValue registerWordWithoutExtract(SDValue V, unsigned Word, EVT VT = MVT::i32) const;
  Words splitIntoRegisterWords(SDValue V) const;
  // Words that `Parts` lacks are undefined.
  SDValue joinRegisterWords(EVT VT, ArrayRef<SDValue> Parts) const;
  // `V` with its word `Word` replaced by `Part`.
  SDValue insertRegisterWord(SDValue V, unsigned Word, SDValue Part) const;
  // The first words of `V` as a `VT`, which may also have more words than `V`: the words of splitIntoRegisterWords
  // joined by joinRegisterWords, without taking apart the words that the join would not read.
  SDValue resize(EVT VT, SDValue V) const;

  SDValue getLowPart(SDValue V) const { return extractRegisterWord(V, 0); }
  SDValue getHighPart(SDValue V) const { return extractRegisterWord(V, 1); }
  WordPair split(SDValue V) const { return {getLowPart(V), getHighPart(V)}; }
  SDValue join(WordPair Pair) const { return joinRegisterWords(MVT::i64, {Pair.Low, Pair.High}); }

  SDValue extractLane(SDValue Vector, unsigned Lane) const;
  Words extractLanes(SDValue Vector) const;

  // A read of the slot or special value that `Name` names, seen as a `VT`; `Name` lives as long as the program.
  SDValue buildFAURead(const char* Name, EVT VT, VestrelISD::FauSelector Selector) const;
  // The low word of the slot that `Names` gives index `Index`.
  SDValue buildFAUReadOfSlot(SlotNames Names, unsigned Index, EVT VT) const;
  // A read of uniform slot `Slot`, or of one of its words.
  SDValue buildUniformRead(unsigned Slot, EVT VT, VestrelISD::FauSelector Selector) const;
  // The word of the uniforms at byte `Offset`, as an i32.
  SDValue buildFAUWordRead(unsigned Offset) const;
  // Word `Word` of `V` when `V` reads a whole FAU slot, else nothing.
  SDValue extractWordOfFAURead(SDValue V, unsigned Word) const;
  // The name of the word that `Selector` picks of the slot or special value that `Name` names: a uniform word's own
  // name where names are decorated, else `Name`.
  const char* getFAUWordName(const char* Name, VestrelISD::FauSelector Selector) const;

  // Reports that the GPU cannot do `What`, and stands in for the results of `N`.
  SDValue unsupported(const SDNode* N, const Twine& What) const;

  SelectionDAG& DAG;
  SDLoc DL;
  ImmediateTable* Immediates;  // Where immediates are found first, if anywhere.

 private:
  // The i32 constant `Bits` as it is asked for at `At`.
  SDValue wordAt(uint32_t Bits, const SDLoc& At) const {
    return Immediates ? Immediates->getWord(Bits, At) : DAG.getConstant(Bits, At, MVT::i32);
  }
};

}  // namespace llvm::Vestrel
