// Builds a tuple of words, taking each run of words that another tuple holds in order as one sub-register of that
// tuple, where both have a register of the run's width at its place:
//
//   REG_SEQUENCE x.2, x.3, x.0, x.1, y          REG_SEQUENCE (EXTRACT_SUBREG x, subreg_2_subreg_3), subreg_0_subreg_1,
//                                         =>                 (EXTRACT_SUBREG x, subreg_0_subreg_1), subreg_2_subreg_3,
//                                                            y, subreg_4
//
// A run is then one value to the allocator, which keeps it in one piece wherever it can join the copy of it, in place
// of a copy for each of its words.

#include <llvm/CodeGen/TargetRegisterInfo.h>
#include <llvm/CodeGen/TargetSubtargetInfo.h>

#include "compiler/target/lowering/machine_nodes.h"

namespace llvm::Vestrel {
namespace {

// Word `Word` of `Tuple`, which a word of the tuple being built reads.
struct WordOfTuple {
  SDValue Tuple;
  unsigned Word;
};

std::optional<WordOfTuple> findWordOfTuple(SDValue Word) {
  Word = skipRetypes(Word);
  if (Word.getOpcode() != VestrelISD::EXTRACT_SUBREG) return std::nullopt;
  // An untyped tuple's type tells neither its width nor its class, so nothing shows which runs it holds at which place.
  SDValue Tuple = Word.getOperand(0);
  if (Tuple.getValueType() == MVT::Untyped) return std::nullopt;
  return WordOfTuple{Tuple, unsigned(Word.getConstantOperandVal(1))};
}

// A run of the words of one tuple in order: `Length` of them from word `First` of `Tuple`.
struct Run {
  SDValue Tuple;
  unsigned First = 0;
  unsigned Length = 1;

  bool isWholeTuple() const { return First == 0 && Length == getWordCount(Tuple.getValueType()); }
};

// The longest run that `Words` hold from `Start`. An undefined word continues a run, since any value will do for it.
std::optional<Run> findRun(ArrayRef<SDValue> Words, unsigned Start) {
  std::optional<WordOfTuple> Head = findWordOfTuple(Words[Start]);
  if (!Head) return std::nullopt;
  Run Found{Head->Tuple, Head->Word};
  unsigned TupleWords = getWordCount(Head->Tuple.getValueType());
  for (unsigned Next = Start + 1; Next < Words.size() && Found.First + Found.Length < TupleWords; ++Next) {
    if (!Words[Next].isUndef()) {
      std::optional<WordOfTuple> Word = findWordOfTuple(Words[Next]);
      if (!Word || Word->Tuple != Found.Tuple || Word->Word != Found.First + Found.Length) break;
    }
    ++Found.Length;
  }
  return Found;
}

// Whether the class of the run's tuple holds every one of its registers' runs at that place, so that taking the run
// out constrains the tuple to no narrower class.
bool holdsRunEverywhere(const Run& Taken, const TargetRegisterInfo& TRI) {
  if (Taken.isWholeTuple()) return true;
  const TargetRegisterClass* Class = getRegClassOfWords(getWordCount(Taken.Tuple.getValueType()));
  return TRI.getSubClassWithSubReg(Class, getSubRegIndexOfWords(Taken.First, Taken.Length)) == Class;
}

SDValue extractRun(const NodeBuilder& B, const Run& Taken) {
  if (Taken.isWholeTuple()) return Taken.Tuple;
  MVT VT = getVectorTypeWithCount(MVT::i32, Taken.Length);
  SDValue Index = B.immediate(getSubRegIndexOfWords(Taken.First, Taken.Length));
  return SDValue(B.DAG.getMachineNode(TargetOpcode::EXTRACT_SUBREG, B.DL, VT, Taken.Tuple, Index), 0);
}

// The longest run from `Start` that can move as one register into `Class` at that place, and the class of tuples that
// then hold it, which may be narrower: a pair in a quintuple puts the quintuple at an even or an odd register. A run
// of one word is the word itself.
std::pair<SDValue, unsigned> takePiece(const NodeBuilder& B, ArrayRef<SDValue> Words, unsigned Start,
                                       const TargetRegisterClass*& Class, const TargetRegisterInfo& TRI) {
  std::optional<Run> Longest = findRun(Words, Start);
  for (unsigned Length = Longest ? Longest->Length : 1; Length > 1; --Length) {
    Run Taken{Longest->Tuple, Longest->First, Length};
    if (Length == Words.size() || !holdsRunEverywhere(Taken, TRI)) continue;
    const TargetRegisterClass* Holding = TRI.getSubClassWithSubReg(Class, getSubRegIndexOfWords(Start, Length));
    if (!Holding) continue;
    Class = Holding;
    return {extractRun(B, Taken), Length};
  }
  return {Words[Start], 1};
}

}  // namespace

MachineSDNode* buildRegisterTuple(const NodeBuilder& B, SDVTList VT, ArrayRef<SDValue> Words) {
  const TargetRegisterInfo& TRI = *B.DAG.getSubtarget().getRegisterInfo();
  const TargetRegisterClass* Class = getRegClassOfWords(Words.size());
  // A tuple that is all of one run is that run of the other tuple, or the other tuple itself.
  if (std::optional<Run> Whole = findRun(Words, 0);
      Whole && Whole->Length == Words.size() && VT.VTs[0] != MVT::Untyped && holdsRunEverywhere(*Whole, TRI)) {
    if (Whole->isWholeTuple())
      return B.DAG.getMachineNode(TargetOpcode::COPY_TO_REGCLASS, B.DL, VT,
                                  {Whole->Tuple, B.DAG.getTargetConstant(Class->getID(), B.DL, MVT::i32)});
    SDValue Index = B.immediate(getSubRegIndexOfWords(Whole->First, Whole->Length));
    return B.DAG.getMachineNode(TargetOpcode::EXTRACT_SUBREG, B.DL, VT, {Whole->Tuple, Index});
  }

  SmallVector<SDValue, 2 * MaxTupleWords> Pieces;
  for (unsigned Start = 0; Start < Words.size();) {
    auto [Piece, Length] = takePiece(B, Words, Start, Class, TRI);
    Pieces.append({Piece, B.immediate(getSubRegIndexOfWords(Start, Length))});
    Start += Length;
  }
  // The class, then each piece with its sub-register index.
  SmallVector<SDValue, 1 + 2 * MaxTupleWords> Operands = {B.immediate(Class->getID())};
  append_range(Operands, Pieces);
  return B.DAG.getMachineNode(TargetOpcode::REG_SEQUENCE, B.DL, VT, Operands);
}

}  // namespace llvm::Vestrel
