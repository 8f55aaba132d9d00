/*
 * Packs tuples into a clause's bits and takes them out again, with both directions driven by the
 * same position tables. A tuple's 78 bits are cut into pieces of 45, 30 and 3 bits, and where the
 * last piece goes depends on how many tuples the clause has. A reader therefore calls countTuples
 * first, which recognizes the count by the quadword tags, and passes it to unpackTuple. Writing
 * only ORs bits in, so it needs words that start at zero.
 */
#include "gpu/isa/encoding/clause_layout.h"

namespace quor::gpu::isa {
namespace {

constexpr unsigned kWordBits = 8 * sizeof(uint64_t);  // Of a word of `ClauseBits`.

// A tuple has 78 bits. They are stored in three pieces, of which the first two are mostly adjacent.
constexpr unsigned kFirstPieceBits = 45;
constexpr unsigned kSecondPieceBits = 30;
constexpr unsigned kHighBits = 3;

constexpr BitField<uint8_t> kFauByte{0, 8};
constexpr BitField<uint32_t> kRegisterBlock{8, 27};
constexpr unsigned kFmaPosition = 35;
constexpr unsigned kFmaBits = 23;
// Ten of the 23 FMA bits end the first piece. The other 13 begin the second piece, followed by 17
// bits of the other pipe's word, whose last three are the high bits.
constexpr unsigned kFmaBitsInFirstPiece = kFirstPieceBits - kFmaPosition;

constexpr unsigned kFirstPieces[maxClauseTuples] = {8, 136, 211, 264, 392, 467, 520, 648};
// Tuples 2 and 5 are the ones whose pieces are apart: the first piece of tuple 2 ends at bit 255,
// and its second begins at 339, behind that of tuple 3.
constexpr unsigned kSecondPieces[maxClauseTuples] = {53, 181, 339, 309, 437, 595, 565, 693};

// The tags and the high bits of the tuples of each count of tuples.
struct Format {
  // Without the tuple bits that share a tag: a high-bits position such as 0 or 128 is the bottom
  // of a quadword's tag.
  std::array<uint8_t, 6> tags;
  std::array<unsigned, maxClauseTuples> highBits;
};

// By the number of tuples.
constexpr Format kFormats[maxClauseTuples + 1] = {
    {{}, {}},
    {{0x08}, {0}},
    {{0x28, 0x03}, {0, 253}},
    {{0x28, 0x20, 0x04}, {0, 128, 381}},
    {{0x28, 0x20, 0x05}, {0, 128, 381, 378}},
    {{0x28, 0x20, 0x80, 0x10}, {0, 128, 256, 259, 384}},
    {{0x28, 0x20, 0x01, 0x60, 0x06}, {0, 128, 381, 378, 384, 637}},
    {{0x28, 0x20, 0x01, 0x60, 0x07}, {0, 128, 381, 378, 384, 637, 634}},
    {{0x28, 0x20, 0x01, 0x60, 0xc0, 0x18}, {0, 128, 381, 378, 384, 512, 515, 640}},
};

bool tagsMatch(const ClauseBits& bits, unsigned tupleCount) {
  const Format& format = kFormats[tupleCount];
  const unsigned quadwords = kTupleQuadwords[tupleCount].count;
  // Marks the tag bits that may differ between clauses of this count. With two tuples, a first tag
  // of 0x2d matches 0x28, as its low three bits belong to tuple 0, and a second tag of 0x43
  // matches 0x03.
  ClauseBits variable;
  variable.insertBits((quadwords - 1) * kQuadwordBits, kTagBits, kLastQuadwordTag);
  for (unsigned tuple = 0; tuple < tupleCount; ++tuple) variable.insertBits(format.highBits[tuple], kHighBits, ~0u);
  for (unsigned quadword = 0; quadword < quadwords; ++quadword) {
    if ((bits.tag(quadword) & ~variable.tag(quadword)) != format.tags[quadword]) return false;
  }
  return true;
}

}  // namespace

void ClauseBits::insertBits(unsigned position, unsigned width, uint64_t value) {
  value &= low_mask(width);
  unsigned shift = position % kWordBits;
  words[position / kWordBits] |= value << shift;
  // At position 53 with width 30, 11 bits go into the first word and 19 into the next. The test
  // also keeps a shift of zero from shifting by 64, which is undefined.
  if (shift + width > kWordBits) words[position / kWordBits + 1] |= value >> (kWordBits - shift);
}

uint64_t ClauseBits::extract(unsigned position, unsigned width) const {
  unsigned shift = position % kWordBits;
  uint64_t value = words[position / kWordBits] >> shift;
  if (shift + width > kWordBits) value |= words[position / kWordBits + 1] << (kWordBits - shift);
  return value & low_mask(width);
}

void ClauseBits::packTuples(std::span<const TupleFields> tuples) {
  const Format& format = kFormats[tuples.size()];
  for (unsigned quadword = 0; quadword < kTupleQuadwords[tuples.size()].count; ++quadword) {
    insertBits(quadword * kQuadwordBits, kTagBits, format.tags[quadword]);
  }
  for (size_t index = 0; index < tuples.size(); ++index) {
    const TupleFields& tuple = tuples[index];
    // The first word must fit in 23 bits, or it would spill into the second.
    uint64_t instructions = tuple.words[0] | uint64_t{tuple.words[1]} << kFmaBits;
    uint64_t first = kFauByte.encode(tuple.fau) | kRegisterBlock.encode(tuple.registerBlock);
    // insertBits cuts the value to 45 bits, which drops the instruction bits that the other pieces
    // carry.
    insertBits(kFirstPieces[index], kFirstPieceBits, first | instructions << kFmaPosition);
    insertBits(kSecondPieces[index], kSecondPieceBits, instructions >> kFmaBitsInFirstPiece);
    insertBits(format.highBits[index], kHighBits, instructions >> (kFmaBitsInFirstPiece + kSecondPieceBits));
  }
}

unsigned ClauseBits::countTuples() const {
  // The tags of no two counts match the same clause, so the order of trial does not matter.
  for (unsigned count = 1; count <= maxClauseTuples; ++count) {
    if (tagsMatch(*this, count)) return count;
  }
  return 0;
}

TupleFields ClauseBits::unpackTuple(unsigned index, unsigned tupleCount) const {
  uint64_t first = extract(kFirstPieces[index], kFirstPieceBits);
  uint64_t rest = extract(kSecondPieces[index], kSecondPieceBits) |
                  extract(kFormats[tupleCount].highBits[index], kHighBits) << kSecondPieceBits;
  uint64_t instructions = first >> kFmaPosition | rest << kFmaBitsInFirstPiece;
  return {kFauByte.decode(first),
          kRegisterBlock.decode(first),
          {static_cast<uint32_t>(instructions & low_mask(kFmaBits)), static_cast<uint32_t>(instructions >> kFmaBits)}};
}

unsigned wordOfFauByte(unsigned tuple) { return kFirstPieces[tuple] / kWordBits; }

// The position tells apart clauses whose constants start in the same quadword: after three tuples,
// which have room for constant 0, quadword 3 starts with constant 1 and gets 3; after four it
// starts with constant 0 and gets 2.
unsigned operandKindCode(unsigned quadword, unsigned constant) {
  switch (quadword) {
    case 1: return constant;
    case 2: return 1;
    case 3: return constant != 0 ? 3 : 2;
    case 4: return constant == 1 ? 4 : 5;
    case 6: return constant == 2 ? 10 : constant == 3 ? 11 : 9;
    case 7: return constant == 4 ? 13 : constant == 5 ? 14 : 12;
    default: return constant == 1 ? 7 : constant == 0 ? 6 : 8;
  }
}

}  // namespace quor::gpu::isa
