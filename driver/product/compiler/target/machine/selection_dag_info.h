// What the DAG builder asks the target about memory operations.
#pragma once

#include <llvm/CodeGen/SelectionDAGTargetInfo.h>

namespace llvm {

// The GPU has no code of its own for memory and string operations: LLVM's generic lowering expands them or calls the
// library, as the target lowering allows, and the machine combiner does not form fused multiply-adds.
class VestrelSelectionDAGInfo final : public SelectionDAGTargetInfo {};

}  // namespace llvm
