// Joins finished pieces of code: walks the quadwords of each piece for the clause tags, and marks the last clause of a
// piece to go on to the next one.

#include "compiler/target/emission/piece_writer.h"

#include <cstring>

#include "gpu/isa/clause_header.h"
#include "gpu/isa/encoding/clause_layout.h"

namespace llvm::Vestrel {
namespace {

using quor::gpu::isa::ClauseHeader;
using quor::gpu::isa::kHeaderPosition;
using quor::gpu::isa::kLastQuadwordTag;
using quor::gpu::isa::kQuadwordBytes;
using quor::gpu::isa::ShaderFlow;

// The tag of the quadword that opens a clause: one tuple, or more. The low bits of a tag may hold a tuple's high bits,
// and a clause of one tuple without constants is its own last quadword.
constexpr uint8_t OneTupleClauseTag = 0x08;
constexpr uint8_t TuplesClauseTag = 0x28;
constexpr uint8_t TupleHighBitsMask = 0x07;

// Next to the flow; a clause that goes on to another leaves it clear.
constexpr quor::BitField<bool> ClearedWhenContinued{14};

bool opensClause(uint8_t Tag) {
  const uint8_t Kind = Tag & ~TupleHighBitsMask;
  return Kind == OneTupleClauseTag || Kind == (OneTupleClauseTag | kLastQuadwordTag) || Kind == TuplesClauseTag;
}

bool isPadding(const uint8_t* Quadword) { return Quadword[0] == 0; }

// The header lies in the upper bits of its quadword, least significant byte first.
struct HeaderPlace {
  static constexpr unsigned Word = kHeaderPosition / 64;
  static constexpr unsigned Shift = kHeaderPosition % 64;
  static_assert(Shift + ClauseHeader::kWidth <= 64, "the header lies in one word of its quadword");
  static constexpr uint64_t Mask = ((uint64_t{1} << ClauseHeader::kWidth) - 1) << Shift;
};

ClauseHeader readHeader(const uint8_t* Quadword) {
  uint64_t Bits;
  std::memcpy(&Bits, Quadword + HeaderPlace::Word * sizeof Bits, sizeof Bits);
  return ClauseHeader::from_bits((Bits & HeaderPlace::Mask) >> HeaderPlace::Shift);
}

void writeHeader(uint8_t* Quadword, ClauseHeader Header) {
  uint64_t Bits;
  uint8_t* Word = Quadword + HeaderPlace::Word * sizeof Bits;
  std::memcpy(&Bits, Word, sizeof Bits);
  Bits = (Bits & ~HeaderPlace::Mask) | (Header.bits << HeaderPlace::Shift & HeaderPlace::Mask);
  std::memcpy(Word, &Bits, sizeof Bits);
}

}  // namespace

// An empty piece has no clause to chain, so it changes nothing.
void VestrelPieceWriter::appendPiece(const CodePiece& Piece) {
  if (!Piece.Length) return;
  if (LastHeader) {
    const ClauseHeader First = readHeader(Piece.Code);
    writeHeader(LastHeader, readHeader(LastHeader)
                                .set(ClauseHeader::kFlow, ShaderFlow::Next)
                                .set(ClearedWhenContinued, false)
                                .set(ClauseHeader::kNextMessageType, First.get(ClauseHeader::kMessageType)));
  }
  std::memcpy(Cursor, Piece.Code, Piece.Length);
  LastHeader = Cursor + Piece.HeaderOffset;
  Cursor += Piece.Length;
}

void VestrelPieceWriter::appendEmptyClause() {
  std::memset(Cursor, 0, getEmptyClauseSize());
  Cursor += getEmptyClauseSize();
}

PieceBounds VestrelPieceWriter::findLastClause(std::span<const uint8_t> Code) const {
  uint32_t Last = Code.size() - kQuadwordBytes;
  while (Last > 0 && isPadding(&Code[Last])) Last -= kQuadwordBytes;
  uint32_t Start = Last;
  while (Start > 0 && !opensClause(Code[Start])) Start -= kQuadwordBytes;
  return {Last + kQuadwordBytes, Start};
}

}  // namespace llvm::Vestrel
