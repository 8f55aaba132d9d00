// Stamps: marks that one walk of a pass leaves on nodes or blocks, in place of a set of them.
//
// A function has a pool of three stamps for its nodes and another for its blocks. A walk takes a stamp, marks records
// with it and gives it back when it is done. A record carries a stamp while its word for the stamp's slot holds the
// stamp's value; every taking makes a value that no record holds yet, so nothing is cleared between walks.
#pragma once

#include <array>
#include <cstdint>

#include "cutils/assert.h"

namespace quor {

struct cmpbep_function;

// Generation x 32 + slot x 4.
using cmpbep_stamp = uint32_t;

// What cmpbep_stamp_acquire gives when all three slots of the pool are taken.
inline constexpr cmpbep_stamp kCmpbepNoStamp = 0xffffffe0;

namespace lir {

inline constexpr unsigned kStampSlots = 3;
inline constexpr unsigned kStampSlotShift = 2;
inline constexpr uint32_t kStampSlotMask = 7;
inline constexpr unsigned kStampGenerationShift = 5;
inline constexpr uint32_t kStampLastGeneration = (kCmpbepNoStamp >> kStampGenerationShift) - 1;

// The words of one node or block, one a slot.
using StampWords = std::array<uint32_t, kStampSlots>;

constexpr unsigned stamp_slot(cmpbep_stamp stamp) { return stamp >> kStampSlotShift & kStampSlotMask; }
constexpr uint32_t stamp_generation(cmpbep_stamp stamp) { return stamp >> kStampGenerationShift; }
constexpr cmpbep_stamp make_stamp(uint32_t generation, unsigned slot) {
  return generation << kStampGenerationShift | slot << kStampSlotShift;
}

}  // namespace lir

struct cmpbep_stamp_pool {
  enum class Records : uint8_t { Nodes, Blocks };

  cmpbep_function* function;  // Whose records carry the stamps.
  Records records;
  uint32_t generation = 0;
  uint8_t in_use = 0;  // Bit n: slot n is taken.
  uint8_t stale = 0;   // Bit n: slot n was taken when the generations started again.
};

// Takes the first free slot of the pool, with a fresh generation; kCmpbepNoStamp when all three are taken. When the
// generations run out they start again, and the records lose the stamps of the old ones.
cmpbep_stamp cmpbep_stamp_acquire(cmpbep_stamp_pool& pool);
void cmpbep_stamp_release(cmpbep_stamp_pool& pool, cmpbep_stamp stamp);

// For any record with `stamps` words: nodes and blocks.
template <class Record>
void cmpbep_stamp_mark(Record* record, cmpbep_stamp stamp) {
  record->stamps[lir::stamp_slot(stamp)] = stamp;
}
template <class Record>
bool cmpbep_stamp_carries(const Record* record, cmpbep_stamp stamp) {
  return record->stamps[lir::stamp_slot(stamp)] == stamp;
}

namespace lir {

// Holds a stamp of the pool for one walk. No walk of ours holds more than two stamps of a pool at once.
class ScopedStamp {
 public:
  explicit ScopedStamp(cmpbep_stamp_pool& pool) : pool_(pool), stamp_(cmpbep_stamp_acquire(pool)) {
    QUOR_ASSERT(stamp_ != kCmpbepNoStamp);
  }
  ~ScopedStamp() { cmpbep_stamp_release(pool_, stamp_); }
  ScopedStamp(const ScopedStamp&) = delete;
  ScopedStamp& operator=(const ScopedStamp&) = delete;

  operator cmpbep_stamp() const { return stamp_; }

 private:
  cmpbep_stamp_pool& pool_;
  cmpbep_stamp stamp_;
};

}  // namespace lir

}  // namespace quor
