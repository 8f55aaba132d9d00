// Runs the deferred fills of the chunk tree by kind, then writes the tree as the QBS2 object.

#include "compiler/target/mc/qbs2_object_writer.h"

#include <llvm/MC/MCValue.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/raw_ostream.h>

#include "compiler/target/mc/qbs2_builder.h"
#include "qbs2/qbs2.h"

namespace quor {

// The fills run by kind, in this order; within a kind the order is free, so no fill may depend on another of its
// kind.
llvm::Error QBS2ObjectWriter::runFills() {
  const QBS2DeferredFills& fills = builder_.fills();
  // Turns a symbol that heads no linked entry into an error naming it. The loops below that search
  // other tables call it just for that error.
  auto entryOf = [&](QBS2Builder::SymbolId symbol) -> llvm::Expected<const QBS2LinkedEntry&> {
    if (const QBS2LinkedEntry* entry = builder_.findEntry(symbol)) return *entry;
    return llvm::createStringError(llvm::inconvertibleErrorCode(),
                                   "Function '" + builder_.nameOf(symbol) + "' is no entry point");
  };

  // The bytes passed here belong to the builder's linked sections, so a pointer that a fill keeps
  // is good only until the builder links again or is reset.
  for (const auto& [symbol, fill] : fills.codeCallbacks) {
    llvm::Expected<const QBS2LinkedEntry&> entry = entryOf(symbol);
    if (!entry) return entry.takeError();
    fill(entry->code);
  }
  for (const auto& [symbol, fill] : fills.dataSectionOffsetCallbacks) {
    auto found = llvm::find_if(builder_.dataSectionOffsets(), [&](const auto& pair) { return pair.first == symbol; });
    // Linking records an offset for each entry it adds, kNoEntryIndex included, so a symbol
    // missing here has no entry either and `entryOf` yields the error.
    if (found == builder_.dataSectionOffsets().end()) return entryOf(symbol).takeError();
    fill(found->second);
  }
  for (const auto& [key, fill] : fills.symbolOffsetCallbacks) {
    llvm::Expected<const QBS2LinkedEntry&> entry = entryOf(key.first);
    if (!entry) return entry.takeError();
    auto label = entry->labels.find(key.second);
    // A label outside the entry is no failure: the fill gets nullopt and decides what its field
    // holds.
    fill(label == entry->labels.end() ? std::nullopt : std::optional(label->second));
  }
  for (const auto& [symbol, fill] : fills.relocationCallbacks) {
    auto found = builder_.relocations().find(symbol);
    // An entry without relocations still has a list, so its fill runs with an empty one; a missing
    // list means no entry.
    if (found == builder_.relocations().end()) return entryOf(symbol).takeError();
    fill(found->second);
  }
  for (const auto& [symbol, fill] : fills.externalRefCallbacks) {
    auto found = builder_.externalRefs().find(symbol);
    if (found != builder_.externalRefs().end()) fill(found->second);
  }
  return llvm::Error::success();
}

void QBS2ObjectWriter::recordRelocation(llvm::MCAssembler&, const llvm::MCAsmLayout&, const llvm::MCFragment*,
                                        const llvm::MCFixup&, llvm::MCValue, uint64_t&) {
  llvm::report_fatal_error("A QBS2 object keeps its fixups in its builder");
}

uint64_t QBS2ObjectWriter::writeObject(llvm::MCAssembler&, const llvm::MCAsmLayout&) {
  // The stream may already hold bytes, so the size is a difference: from 64 to 264 gives 200. A
  // failure gives 0, as an empty object does; `takeError` tells them apart.
  uint64_t start = out_.tell();
  if (llvm::Error error = write()) error_ = llvm::toString(std::move(error));
  return out_.tell() - start;
}

llvm::Error QBS2ObjectWriter::takeError() {
  if (error_.empty()) return llvm::Error::success();
  // The exchange empties the stored message, so a second call reports success.
  return llvm::createStringError(llvm::inconvertibleErrorCode(), std::exchange(error_, {}));
}

llvm::Error QBS2ObjectWriter::write() {
  // Gathered in full before the stream is touched, so that an error on the way leaves no partial
  // object.
  std::vector<uint8_t> bytes;
  if (!builder_.root()) {
    for (const QBS2LinkedEntry& entry : builder_.entries()) llvm::append_range(bytes, entry.code);
  } else {
    // Must precede the container writer, which reads the fields that the fills complete.
    if (llvm::Error error = runFills()) return error;
    std::string message;
    if (failed(cmpbe_qbs2_write(bytes, *builder_.root(), &message)))
      return llvm::createStringError(llvm::inconvertibleErrorCode(), "error writing QBS2 binary: " + message);
  }
  out_.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return llvm::Error::success();
}

}  // namespace quor
