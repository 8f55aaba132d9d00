// Turns the program description of a module, and its linked code, into the chunk tree of a QBS2 object.

#pragma once

#include <llvm/Support/Error.h>

#include "compiler/program/payload.h"

namespace quor {

class QBS2Builder;

// Completes the module's payload in place and returns it; null when it describes no stage. What only linking tells is
// left to the deferred fills registered with `builder`, which must run before the tree is written. The tree points into
// the builder's code, the module and the module's pool.
llvm::Expected<cmpbe_chunk_QBS2*> gatherQBS2Root(QBS2Builder& builder, const llvm::Module& module);

}  // namespace quor
