// A map from records to values, kept in one array.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cutils/assert.h"
#include "cutils/golden_ratio_mixer.h"

namespace quor::lir {

// Finds an entry by open addressing in one array, so that a map of a few entries for each node or block of a region,
// made anew for every copy of a loop that is unrolled, costs an allocation or two and not one an entry. Entries are
// never removed; a null key is never present. The reference that `operator[]` gives lasts until the next insertion.
template <typename Key, typename Value>
class PointerMap {
 public:
  // The value of `key`, or null when the map has none.
  Value* find(const Key* key) {
    if (!key || entries_.empty()) return nullptr;
    for (size_t slot = home(key);; slot = next(slot)) {
      Entry& entry = entries_[slot];
      if (entry.key == key) return &entry.value;
      if (!entry.key) return nullptr;
    }
  }
  const Value* find(const Key* key) const { return const_cast<PointerMap*>(this)->find(key); }
  bool contains(const Key* key) const { return find(key); }

  // The value of `key`, a value-initialised one that is added when the map has none.
  Value& operator[](const Key* key) {
    QUOR_ASSERT(key);
    if (Value* value = find(key)) return *value;
    if ((size_ + 1) * kLoadDivisor > entries_.size()) grow((size_ + 1) * kLoadDivisor);
    ++size_;
    return place(key)->value;
  }

  // Makes room for `count` entries in all.
  void reserve(size_t count) {
    if (count * kLoadDivisor > entries_.size()) grow(count * kLoadDivisor);
  }
  size_t size() const { return size_; }

 private:
  struct Entry {
    const Key* key = nullptr;
    Value value{};
  };

  // At most one slot in this many is taken.
  static constexpr size_t kLoadDivisor = 2;
  static constexpr size_t kMinimumSlots = 16;
  // Records are aligned to at least this, so the low bits of their addresses tell nothing.
  static constexpr unsigned kAlignmentBits = 3;

  // Neighbouring records land far apart.
  size_t home(const Key* key) const {
    return static_cast<size_t>(
        golden_ratio_slot(reinterpret_cast<uintptr_t>(key) >> kAlignmentBits, std::countr_zero(entries_.size())));
  }
  size_t next(size_t slot) const { return (slot + 1) & (entries_.size() - 1); }

  // The empty slot for a key that the map lacks, now holding the key.
  Entry* place(const Key* key) {
    size_t slot = home(key);
    while (entries_[slot].key) slot = next(slot);
    entries_[slot].key = key;
    return &entries_[slot];
  }

  void grow(size_t slots) {
    std::vector<Entry> old(std::bit_ceil(std::max(slots, kMinimumSlots)));
    old.swap(entries_);
    for (const Entry& entry : old) {
      if (entry.key) place(entry.key)->value = entry.value;
    }
  }

  std::vector<Entry> entries_;  // A power of two of them, or none.
  size_t size_ = 0;
};

}  // namespace quor::lir
