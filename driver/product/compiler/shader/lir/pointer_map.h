// A map from records to values, kept in one array.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "cutils/assert.h"
#include "cutils/golden_ratio_mixer.h"

namespace quor::lir {

// Finds an entry by open addressing in one array, so that a map of a few entries for each node or block of a region,
// made anew for every copy of a loop that is unrolled, costs an allocation or two and not one an entry. Entries are
// never removed one by one; a null key is never present. The reference that `operator[]` gives lasts until the next
// insertion.
//
// With `kForgets`, all entries can go at once, in constant time: an entry counts only in the round in which it was
// written, and `forget_all` starts the next round. The slots of stale entries are taken again, so the array holds at
// most twice the entries of the largest round, and a round of few entries after one of many sweeps nothing. A stale
// entry ends a probe as an empty slot does, which stays right within a round, since a slot only ever becomes current
// in it: each key lies behind slots that were current when it was placed, and still are.
template <typename Key, typename Value, bool kForgets>
class BasicPointerMap {
 public:
  // The value of `key`, or null when the map has none.
  Value* find(const Key* key) {
    if (!key || entries_.empty()) return nullptr;
    for (size_t slot = home(key);; slot = next(slot)) {
      Entry& entry = entries_[slot];
      if (!is_current(entry)) return nullptr;
      if (entry.key == key) return &entry.value;
    }
  }
  const Value* find(const Key* key) const { return const_cast<BasicPointerMap*>(this)->find(key); }
  bool contains(const Key* key) const { return find(key); }

  // The value of `key`, a value-initialised one that is added when the map has none.
  Value& operator[](const Key* key) {
    QUOR_ASSERT(key);
    if (Value* value = find(key)) return *value;
    if ((size_ + 1) * kLoadDivisor > entries_.size()) grow((size_ + 1) * kLoadDivisor);
    ++size_;
    Entry* entry = place(key);
    entry->value = Value{};
    return entry->value;
  }

  // Makes room for `count` entries in all.
  void reserve(size_t count) {
    if (count * kLoadDivisor > entries_.size()) grow(count * kLoadDivisor);
  }
  size_t size() const { return size_; }

  void forget_all() requires kForgets {
    ++entries_round_;
    size_ = 0;
  }

 private:
  struct Round {
    uint64_t number = 0;  // Rounds count from 1, so a slot never written is stale.
  };
  struct NoRound {};
  struct Entry {
    const Key* key = nullptr;
    [[no_unique_address]] std::conditional_t<kForgets, Round, NoRound> round;
    Value value{};
  };

  // At most one slot in this many is taken.
  static constexpr size_t kLoadDivisor = 2;
  static constexpr size_t kMinimumSlots = 16;
  // Records are aligned to at least this, so the low bits of their addresses tell nothing.
  static constexpr unsigned kAlignmentBits = 3;

  bool is_current(const Entry& entry) const {
    if constexpr (kForgets) {
      return entry.round.number == entries_round_;
    } else {
      return entry.key != nullptr;
    }
  }

  // Neighbouring records land far apart.
  size_t home(const Key* key) const {
    return static_cast<size_t>(
        golden_ratio_slot(reinterpret_cast<uintptr_t>(key) >> kAlignmentBits, std::countr_zero(entries_.size())));
  }
  size_t next(size_t slot) const { return (slot + 1) & (entries_.size() - 1); }

  // The free slot for a key that the map lacks, now holding the key.
  Entry* place(const Key* key) {
    size_t slot = home(key);
    while (is_current(entries_[slot])) slot = next(slot);
    Entry& entry = entries_[slot];
    entry.key = key;
    if constexpr (kForgets) entry.round.number = entries_round_;
    return &entry;
  }

  void grow(size_t slots) {
    std::vector<Entry> old(std::bit_ceil(std::max(slots, kMinimumSlots)));
    old.swap(entries_);
    for (const Entry& entry : old) {
      if (is_current(entry)) place(entry.key)->value = entry.value;
    }
  }

  std::vector<Entry> entries_;  // A power of two of them, or none.
  uint64_t entries_round_ = 1;  // Read only with kForgets.
  size_t size_ = 0;
};

template <typename Key, typename Value>
using PointerMap = BasicPointerMap<Key, Value, false>;

// A PointerMap whose entries can all go at once.
template <typename Key, typename Value>
using RoundPointerMap = BasicPointerMap<Key, Value, true>;

}  // namespace quor::lir
