// Just before selection, follows where each word of a value, and each byte of that word, comes from: through the
// extracts and joins of register words, the re-typings, the one-word vectors of bytes and halves, and the byte
// extracts. A user of a value that is only a copy of a word (or of a whole value) that already exists reads that one
// instead, so that chains of joins, extracts and repacks reach no instruction:
//
//   t1 = REG_SEQUENCE a, b          t1 = REG_SEQUENCE a, b
//   t2 = EXTRACT_SUBREG t1, 1  =>   FADD b, c
//   FADD t2, c
//
// Values wider than four words, and untyped tuples, are left alone.

#pragma once

#include <llvm/ADT/DenseMap.h>

#include <array>
#include <optional>

#include "compiler/target/selection/dag_walker.h"

namespace llvm {

namespace Vestrel {

constexpr unsigned MaxLaneWords = 4;
// A lane map holds a byte for each byte of a word, byte 0 lowest: the byte of the source word that it equals, or 0xff
// for a byte that is undefined.
constexpr uint32_t UndefinedLanes = 0xffff'ffff;
constexpr uint32_t IdentityLanes = 0x0302'0100;
// No word of any source.
constexpr int NoSubRegIdx = -1;

// Where one word of a value comes from: the word `SubRegIdx` of `Source`, byte for byte as `LaneMap` says.
struct LaneWordSource {
  int SubRegIdx = NoSubRegIdx;
  SDValue Source;
  uint32_t LaneMap = UndefinedLanes;

  bool operator==(const LaneWordSource& Other) const = default;
  // Whether the word is the first one to four bytes of its source word, in order, and nothing else.
  bool isIdentityPrefix() const;
};

struct LaneSourceRecord {
  unsigned NumWords = 0;
  std::array<LaneWordSource, MaxLaneWords> Words;

  bool operator==(const LaneSourceRecord& Other) const = default;
};

}  // namespace Vestrel

// Clears the word numbers that the walker keeps when the DAG deletes them.
class VestrelNodeTracker : public SelectionDAG::DAGUpdateListener {
 public:
  VestrelNodeTracker(SelectionDAG& DAG, MutableArrayRef<SDNode*> Tracked) : DAGUpdateListener(DAG), Tracked(Tracked) {}

  void NodeDeleted(SDNode* N, SDNode*) override;

 private:
  MutableArrayRef<SDNode*> Tracked;
};

class VestrelLaneForwarding : public VestrelDAGWalker {
 public:
  explicit VestrelLaneForwarding(SelectionDAG& DAG);

  // Whether `DAG` holds a node that may copy words or bytes of another value: on a DAG without one, every value is
  // read where it is made already, and the walk would change nothing.
  static bool hasCopies(const SelectionDAG& DAG);

  // What is known of `V` so far; no record for a value that is not analysed.
  const Vestrel::LaneSourceRecord* lookup(SDValue V) const;

 protected:
  bool visit(SDNode* N) override;

 private:
  // The record of `V`, made from `V` itself when it has none yet.
  std::optional<Vestrel::LaneSourceRecord> getRecord(SDValue V);
  std::optional<Vestrel::LaneSourceRecord> getDefaultRecord(SDValue V) const;
  // The register class of `VT`, as one to four words; nothing for other values.
  std::optional<unsigned> getClassWords(EVT VT) const;

  bool visitExtract(SDNode* N);
  bool visitJoin(SDNode* N);
  void visitRetype(SDNode* N);
  bool visitBuildVector(SDNode* N);
  void visitByteExtract(SDNode* N, unsigned Byte);

  bool forwardOperands(SDNode* N);
  SDValue forward(SDValue User);
  bool updateOperands(SDNode* N, ArrayRef<SDValue> Operands);
  // The operand of an EXTRACT_SUBREG node that picks the word of `SubRegIdx`.
  SDValue getWordNumber(int SubRegIdx);

  const TargetLowering& Lowering;
  SmallDenseMap<SDValue, Vestrel::LaneSourceRecord, 256> Records;
  std::array<SDNode*, Vestrel::MaxLaneWords> WordNumbers = {};
  VestrelNodeTracker Tracker;
};

}  // namespace llvm
