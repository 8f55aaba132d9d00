// Just before selection, gathers the words that a staged texture lookup sends into the one register tuple that the
// message reads, and in which its result comes back:
//
//   TEXTURE_2 s, t, message, a, b, control
//     =>   TEXTURE_2 s, t, message, REG_SEQUENCE(a, b, undef, undef), control
//
// The tuple is as wide as the lookup's result. Where the staged words are already all the words of one tuple, in
// order, the lane forwarding that follows sends that tuple itself.

#pragma once

#include "compiler/target/selection/dag_walker.h"

namespace llvm {

class VestrelPreISelRewriter : public VestrelDAGWalker {
 public:
  using VestrelDAGWalker::VestrelDAGWalker;

  // Whether `DAG` holds a lookup that stages words: on a DAG without one, the walk would change nothing.
  static bool hasStagedLookups(const SelectionDAG& DAG);

 protected:
  bool visit(SDNode* N) override;
  // The lookups are replaced once the walk is over, so that no visit sees a half-rewritten user.
  void finish() override;

 private:
  struct Replacement {
    SDValue Old;
    SDValue New;
  };
  SmallVector<Replacement, 10> Deferred;
};

}  // namespace llvm
