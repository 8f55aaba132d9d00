// Writes the QBS2 object of a linked module: runs the deferred fills that complete its chunk tree, then writes the
// tree with the container writer.

#pragma once

#include <llvm/Support/Error.h>

namespace llvm {
class raw_ostream;
}

namespace quor {

class QBS2Builder;

class QBS2ObjectWriter {
 public:
  // `builder` must have gathered its root and linked its entries.
  QBS2ObjectWriter(QBS2Builder& builder, llvm::raw_ostream& out) : builder_(builder), out_(out) {}

  // Without a root, the object is the code of the entries, one after the other. A fill whose entry was not linked
  // (a function that another calls is linked into its callers only) fails.
  llvm::Error writeObject();
  // Completes the chunk tree: runs every deferred fill with what linking found.
  llvm::Error runFills();

 private:
  QBS2Builder& builder_;
  llvm::raw_ostream& out_;
};

}  // namespace quor
