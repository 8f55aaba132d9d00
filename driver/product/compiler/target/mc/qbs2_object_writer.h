// Writes the QBS2 object of a linked module: runs the deferred fills that complete its chunk tree, then writes the
// tree with the container writer. LLVM's assembler calls it once its layout is done.

#pragma once

#include <llvm/MC/MCObjectWriter.h>
#include <llvm/Support/Error.h>

#include <memory>
#include <string>

namespace quor {

class QBS2Builder;

class QBS2ObjectWriter final : public llvm::MCObjectWriter {
 public:
  // `builder` must have gathered its root and linked its entries by the time the object is written.
  QBS2ObjectWriter(std::unique_ptr<llvm::MCObjectTargetWriter> targetWriter, llvm::raw_pwrite_stream& out,
                   QBS2Builder& builder)
      : targetWriter_(std::move(targetWriter)), out_(out), builder_(builder) {}

  void executePostLayoutBinding(llvm::MCAssembler&, const llvm::MCAsmLayout&) override {}
  // The code and its fixups stay in the builder, so LLVM's fragments hold none.
  void recordRelocation(llvm::MCAssembler&, const llvm::MCAsmLayout&, const llvm::MCFragment*, const llvm::MCFixup&,
                        llvm::MCValue, uint64_t&) override;
  // The container has no section of address-significant symbols: the linker keeps every symbol that code names.
  void emitAddrsigSection() override {}
  void addAddrsigSymbol(const llvm::MCSymbol*) override {}
  // Without a root, the object is the code of the entries, one after the other. A failure writes nothing and is kept
  // for `takeError`; the result is the number of bytes written.
  uint64_t writeObject(llvm::MCAssembler& assembler, const llvm::MCAsmLayout& layout) override;
  llvm::Error takeError();
  // Between modules: forgets a failure that was not taken.
  void reset() override {
    MCObjectWriter::reset();
    error_.clear();
  }

  // Completes the chunk tree: runs every deferred fill with what linking found. A fill whose entry was not linked (a
  // function that another calls is linked into its callers only) fails.
  llvm::Error runFills();

 private:
  llvm::Error write();

  std::unique_ptr<llvm::MCObjectTargetWriter> targetWriter_;
  llvm::raw_pwrite_stream& out_;
  QBS2Builder& builder_;
  std::string error_;
};

}  // namespace quor
