// Lays finished pieces of code one behind the other, so that they run as one program: the last clause of each piece
// goes on to the first clause of the next.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/isa/clause.h"

namespace llvm::Vestrel {

// Byte offsets in a piece's code. Both are multiples of a quadword.
struct PieceBounds {
  uint32_t End;        // Behind the last quadword that is not padding.
  uint32_t LastStart;  // Of the header quadword of the last clause.
};

struct CodePiece {
  const uint8_t* Code;
  uint32_t Length;        // In bytes, a multiple of a quadword.
  uint32_t HeaderOffset;  // Of the header quadword of the piece's last clause.
};

class VestrelPieceWriter {
 public:
  // `Output` must have room for all that is appended; it stays the caller's.
  explicit VestrelPieceWriter(uint8_t* Output) : Cursor(Output) {}
  virtual ~VestrelPieceWriter() = default;

  // Copies the piece behind what was written, and first makes the last clause of the previous piece continue into it.
  // A piece of no bytes is ignored.
  virtual void appendPiece(const CodePiece& Piece);
  // Writes the zero bytes that end a program. The next piece still continues the one before them.
  virtual void appendEmptyClause();
  // Where the code ends and where its last clause starts. The code must hold a clause that is not padding.
  virtual PieceBounds findLastClause(std::span<const uint8_t> Code) const;
  virtual unsigned getEmptyClauseSize() const { return quor::gpu::isa::kPrefetchPaddingBytes; }

  const uint8_t* cursor() const { return Cursor; }

 private:
  uint8_t* Cursor;
  uint8_t* LastHeader = nullptr;  // In the output; null before the first piece.
};

}  // namespace llvm::Vestrel
