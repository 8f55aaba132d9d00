// The ready queue of the clause former: it sets up the path lengths of the units and drops the units that are placed;
// it never pops, since the former picks from the available units itself.

#include "compiler/target/scheduling/clause_ready_queue.h"

#include <llvm/ADT/STLExtras.h>
#include <llvm/Support/ErrorHandling.h>

namespace llvm::Vestrel {

void VestrelClauseReadyQueue::initNodes(std::vector<SUnit>& Units) {
  PathLength.assign(Units.size(), 0);
  Available.reserve(Units.size());
  for (const SUnit& Unit : reverse(Units)) {
    unsigned Longest = 0;
    for (const SDep& Edge : Unit.Succs) Longest = std::max(Longest, PathLength[Edge.getSUnit()->NodeNum]);
    PathLength[Unit.NodeNum] = Longest + Unit.Latency;
  }
}

SUnit* VestrelClauseReadyQueue::pop() { llvm_unreachable("the clause former picks from the available units itself"); }

void VestrelClauseReadyQueue::remove(SUnit* Unit) {
  auto Found = find(Available, Unit);
  if (Found == Available.end()) return;
  if (Found != std::prev(Available.end())) std::swap(*Found, Available.back());
  Available.pop_back();
}

}  // namespace llvm::Vestrel
