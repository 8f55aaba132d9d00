#pragma once

#include <algorithm>
#include <array>

#include "gpu/isa/clause.h"

// Where the header, the tuples and the constants lie in a clause's bits. The encoder and the decoder share it.
namespace quor::gpu::isa {

inline constexpr unsigned kQuadwordBits = 8 * kQuadwordBytes;
// The 64-bit words of a quadword, as `ClauseBits` holds them. An entry of constants is one of them.
inline constexpr unsigned kQuadwordWords = kQuadwordBytes / sizeof(uint64_t);
inline constexpr unsigned kEntriesPerQuadword = kQuadwordWords;
inline constexpr unsigned kHeaderPosition = 83;

// What a source reads. The FMA pipe's own result is not ready for the FMA pipe, which reads zero there.
enum class Selector : uint8_t { Port0, Port1, Port2, FmaResult, FauLow, FauHigh, PreviousFma, PreviousAdd };
inline constexpr unsigned kSelectorBits = 3;

struct TupleFields {
  uint8_t fau = 0;
  uint32_t registerBlock = 0;
  std::array<uint32_t, 2> words{};  // By pipe.
};

// The upper half of the FAU byte names a constant by its position, and the lower half holds its lowest four bits.
inline constexpr uint8_t kFauBytesOfConstants[] = {0x40, 0x50, 0x60, 0x70, 0x20, 0x30};
inline constexpr uint8_t kConstantNibble = 0x0f;

// A quadword's tag is its lowest byte.
inline constexpr unsigned kTagBits = 8;
// Set in the tag of a clause's last quadword.
inline constexpr uint8_t kLastQuadwordTag = 0x40;
inline constexpr uint8_t kConstantQuadwordTag = 0x30;

class ClauseBits {
 public:
  static constexpr unsigned kWordCount = maxClauseQuadwords * kQuadwordWords;

  // ORs the low `width` bits of `value` in.
  void insertBits(unsigned position, unsigned width, uint64_t value);
  uint64_t extract(unsigned position, unsigned width) const;
  uint8_t tag(unsigned quadword) const { return extract(quadword * kQuadwordBits, kTagBits); }

  // Writes the tuples and their quadwords' tags, without kLastQuadwordTag.
  void packTuples(std::span<const TupleFields> tuples);
  // The number of tuples that the tags announce; 0 if they are none of a clause.
  unsigned countTuples() const;
  TupleFields unpackTuple(unsigned index, unsigned tupleCount) const;

  std::array<uint64_t, kWordCount> words{};
};

// Where the tuples' quadwords leave room for the clause's first constant entry.
enum class ConstantRoom : uint8_t {
  None,
  Whole,
  Split,  // In two pieces, and without a place for the PC-relative codes.
};

struct TupleQuadwords {
  uint8_t count;
  ConstantRoom room;
};

// By the number of tuples. Inline, as the clause former asks whether a clause's constants fit for every candidate it
// weighs.
inline constexpr TupleQuadwords kTupleQuadwords[maxClauseTuples + 1] = {
    {1, ConstantRoom::None},  {1, ConstantRoom::None}, {2, ConstantRoom::None},
    {3, ConstantRoom::Whole}, {3, ConstantRoom::None}, {4, ConstantRoom::Split},
    {5, ConstantRoom::Whole}, {5, ConstantRoom::None}, {6, ConstantRoom::Split},
};

inline ConstantRoom constantRoomOf(unsigned tupleCount) {
  return tupleCount <= maxClauseTuples ? kTupleQuadwords[tupleCount].room : ConstantRoom::None;
}

inline unsigned tupleQuadwordCount(unsigned tupleCount) {
  return kTupleQuadwords[std::min(tupleCount, maxClauseTuples)].count;
}
// Whether the tuples' quadwords have room for the first constant.
inline bool hasEmbeddedConstantSlot(unsigned tupleCount) { return constantRoomOf(tupleCount) != ConstantRoom::None; }
// Whether that room is in two pieces, and without a place for the PC-relative codes.
inline bool hasSplitConstantSlot(unsigned tupleCount) { return constantRoomOf(tupleCount) == ConstantRoom::Split; }
// The 64-bit word that holds a tuple's FAU byte.
unsigned wordOfFauByte(unsigned tuple);
// The low bits of the tag of the constant quadword `quadword`, whose first constant has the position `constant`.
unsigned operandKindCode(unsigned quadword, unsigned constant);

// Which words of a 64-bit constant are distances, to which the GPU adds the clause's address.
enum class PcRelativeClass : uint8_t { None, Whole, HighWord, EachWord };
inline constexpr unsigned kDistanceBits = 28;
inline constexpr unsigned kWideDistanceBits = 60;

// A distance leaves its word's top four bits free. The difference of these bits in the two constants of a quadword
// gives their classes; two plain constants are ordered so that it is 0 or at least 8.
inline constexpr BitField<unsigned> kFirstTopBits{0, 4};       // In the quadword's second word.
inline constexpr BitField<unsigned> kSecondTopBits{60, 4};     // In the second word.
inline constexpr BitField<unsigned> kFirstLowTopBits{32, 4};   // In the first word.
inline constexpr BitField<unsigned> kSecondLowTopBits{28, 4};  // In the second word.
inline constexpr BitField<unsigned> kEmbeddedClassCode{4, 7};  // In the second word, for 3 or 6 tuples.

struct PairCode {
  PcRelativeClass first, second;
  unsigned difference;     // Of the high words' top bits.
  unsigned lowDifference;  // Of the low words' top bits; it counts only after an EachWord constant.
};
inline constexpr PairCode kPairCodes[] = {
    {PcRelativeClass::Whole, PcRelativeClass::None, 1, 0},
    {PcRelativeClass::Whole, PcRelativeClass::Whole, 2, 0},
    {PcRelativeClass::HighWord, PcRelativeClass::None, 4, 0},
    {PcRelativeClass::HighWord, PcRelativeClass::HighWord, 5, 0},
    {PcRelativeClass::Whole, PcRelativeClass::HighWord, 6, 0},
    {PcRelativeClass::EachWord, PcRelativeClass::None, 7, 0},
    {PcRelativeClass::EachWord, PcRelativeClass::HighWord, 7, 1},
    {PcRelativeClass::EachWord, PcRelativeClass::EachWord, 7, 2},
    {PcRelativeClass::EachWord, PcRelativeClass::Whole, 7, 3},
};
constexpr bool isPlainDifference(unsigned difference) { return difference == 0 || difference >= 8; }

// By PcRelativeClass.
inline constexpr unsigned kEmbeddedClassCodes[] = {0x00, 0x02, 0x05, 0x27};

}  // namespace quor::gpu::isa
