// Both dictionaries are one table with double hashing. They differ in their hash and in when they grow.

#include "cutils/dictionary.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cutils/bits.h"
#include "cutils/fnv.h"

namespace quor {
namespace {

constexpr int32_t kNone = -1;
constexpr uint32_t kSmallestTable = 32;
constexpr unsigned kStepShift = 6;

struct Probe {
  uint64_t hash;
  uint64_t step_seed;
};

// FNV-1a over the reversed key: names tend to differ at their ends.
Probe probe_of(std::string_view key, uint32_t) {
  uint32_t hash = kFnvOffsetBasis;
  for (auto byte = key.rbegin(); byte != key.rend(); ++byte) hash = (hash ^ static_cast<uint8_t>(*byte)) * kFnvPrime;
  return {hash, hash};
}

Probe probe_of(uintptr_t key, uint32_t table_size) {
  constexpr uint64_t kMultiplier = 0x9E406CB5;
  return {key * kMultiplier >> (32 - floor_log2(table_size)), key};
}

template <typename Key>
using Slot = cutils_dict_slot<Key>;

// The key's slot; when it is absent, the slot that it would take. Null when it is absent from a full table.
template <typename Key>
Slot<Key>* find_slot(const cutils_dict_table<Key>& table, Key key) {
  using enum cutils_dict_slot_state;
  Probe probe = probe_of(key, table.size);
  uint32_t mask = table.size - 1;
  uint64_t step = probe.step_seed >> kStepShift | 1;
  Slot<Key>* first_deleted = nullptr;
  for (uint32_t tried = 0; tried < table.size; ++tried) {
    Slot<Key>& slot = table.slots[(probe.hash + tried * step) & mask];
    if (slot.state == Empty) return first_deleted ? first_deleted : &slot;
    if (slot.state == Live && slot.hash == probe.hash && slot.key == key) return &slot;
    if (slot.state == Deleted && !first_deleted) first_deleted = &slot;
  }
  return first_deleted;
}

template <typename Key>
Slot<Key>* find_live(const cutils_dict_table<Key>& table, Key key) {
  Slot<Key>* slot = find_slot(table, key);
  return slot && slot->state == cutils_dict_slot_state::Live ? slot : nullptr;
}

// The table must have room.
template <typename Key>
void store(cutils_dict_table<Key>& table, Slot<Key>& slot, Key key, void* value, bool owns_key) {
  using enum cutils_dict_slot_state;
  if (slot.state != Live) {
    int32_t index = &slot - table.slots;
    table.used += slot.state == Empty;
    ++table.live;
    slot.previous = table.last;
    slot.next = kNone;
    (table.last == kNone ? table.first : table.slots[table.last].next) = index;
    table.last = index;
  }
  slot.state = Live;
  slot.key = key;
  slot.hash = probe_of(key, table.size).hash;
  slot.value = value;
  slot.owns_key = owns_key;
}

template <typename Key>
void erase(cutils_dict_table<Key>& table, Slot<Key>& slot) {
  (slot.previous == kNone ? table.first : table.slots[slot.previous].next) = slot.next;
  (slot.next == kNone ? table.last : table.slots[slot.next].previous) = slot.previous;
  slot = {.state = cutils_dict_slot_state::Deleted};
  --table.live;
}

// A table that is mostly deleted slots is rebuilt at its size, so that churn alone does not make it grow.
template <typename Key>
Result grow(cutils_dict_table<Key>& table, const cutils_allocator& allocator, const Slot<Key>* built_in) {
  uint32_t size = std::max(table.live < table.used / 4 ? table.size : table.size * 2, kSmallestTable);
  auto* slots = static_cast<Slot<Key>*>(allocator.allocate(allocator.context, size * sizeof(Slot<Key>)));
  if (!slots) return Result::OutOfMemory;
  std::uninitialized_default_construct_n(slots, size);

  cutils_dict_table<Key> grown{slots, size};
  for (int32_t index = table.first; index != kNone; index = table.slots[index].next) {
    const Slot<Key>& old = table.slots[index];
    store(grown, *find_slot(grown, old.key), old.key, old.value, old.owns_key);
  }
  if (table.slots != built_in) allocator.release(table.slots);
  table = grown;
  return Result::Ok;
}

template <typename Key>
void empty(cutils_dict_table<Key>& table) {
  std::fill_n(table.slots, table.size, Slot<Key>{});
  table = {table.slots, table.size};
}

template <typename Key>
void return_to_built_in(cutils_dict_table<Key>& table, const cutils_allocator& allocator, Slot<Key>* built_in,
                        uint32_t size) {
  if (table.slots != built_in) allocator.release(table.slots);
  table = {built_in, size};
  empty(table);
}

template <typename Key>
Result look_up(const cutils_dict_table<Key>& table, Key key, void*& value) {
  const Slot<Key>* slot = find_live(table, key);
  value = slot ? slot->value : nullptr;
  return slot ? Result::Ok : Result::BadInput;
}

template <typename Iterator>
auto* advance(Iterator& iterator, void** value) {
  auto* slot = iterator.next == kNone ? nullptr : &iterator.dictionary->table.slots[iterator.next];
  if (slot) iterator.next = slot->next;
  if (slot && value) *value = slot->value;
  return slot;
}

void release_key(const cutils_strdict& dictionary, const Slot<std::string_view>& slot) {
  if (slot.owns_key) dictionary.allocator.release(const_cast<char*>(slot.key.data()));
}

}  // namespace

cutils_strdict::~cutils_strdict() { cutils_strdict_term(*this); }

void cutils_strdict_init(cutils_strdict& dictionary, const cutils_allocator& allocator) {
  cutils_strdict_term(dictionary);
  dictionary.allocator = allocator;
}

void cutils_strdict_term(cutils_strdict& dictionary) {
  cutils_strdict_clear(dictionary);
  return_to_built_in(dictionary.table, dictionary.allocator, dictionary.inline_slots, cutils_strdict::kInlineSlots);
}

void cutils_strdict_clear(cutils_strdict& dictionary) {
  for (auto iterator = cutils_strdict_iter_init(dictionary); auto* slot = advance(iterator, nullptr);) {
    release_key(dictionary, *slot);
  }
  empty(dictionary.table);
}

Result cutils_strdict_insert(cutils_strdict& dictionary, std::string_view key, void* value, bool copy_key) {
  auto& table = dictionary.table;
  constexpr uint32_t kLoadNumerator = 5, kLoadDenominator = 8;
  if (kLoadDenominator * table.used >= kLoadNumerator * table.size)
    TRY(grow(table, dictionary.allocator, dictionary.inline_slots));
  if (key.empty() || key.size() > cutils_strdict::kMaxKeyLength) return Result::BadInput;
  if (copy_key) {
    void* copy = dictionary.allocator.allocate(dictionary.allocator.context, key.size());
    if (!copy) return Result::OutOfMemory;
    key = {static_cast<char*>(std::memcpy(copy, key.data(), key.size())), key.size()};
  }
  auto& slot = *find_slot(table, key);
  release_key(dictionary, slot);
  store(table, slot, key, value, copy_key);
  return Result::Ok;
}

Result cutils_strdict_lookup(const cutils_strdict& dictionary, std::string_view key, void*& value) {
  return look_up(dictionary.table, key, value);
}

bool cutils_strdict_contains(const cutils_strdict& dictionary, std::string_view key) {
  return find_live(dictionary.table, key);
}

Result cutils_strdict_remove(cutils_strdict& dictionary, std::string_view key, void** value) {
  auto* slot = find_live(dictionary.table, key);
  if (!slot) return Result::BadInput;
  if (value) *value = slot->value;
  release_key(dictionary, *slot);
  erase(dictionary.table, *slot);
  return Result::Ok;
}

size_t cutils_strdict_count(const cutils_strdict& dictionary) { return dictionary.table.live; }

cutils_strdict_iter cutils_strdict_iter_init(const cutils_strdict& dictionary) {
  return {&dictionary, dictionary.table.first};
}

std::string_view cutils_strdict_iter_next(cutils_strdict_iter& iterator, void** value) {
  auto* slot = advance(iterator, value);
  return slot ? slot->key : std::string_view();
}

cutils_ptrdict::~cutils_ptrdict() { cutils_ptrdict_term(*this); }

void cutils_ptrdict_init(cutils_ptrdict& dictionary, const cutils_allocator& allocator) {
  cutils_ptrdict_term(dictionary);
  dictionary.allocator = allocator;
}

void cutils_ptrdict_term(cutils_ptrdict& dictionary) {
  return_to_built_in(dictionary.table, dictionary.allocator, &dictionary.single, 1);
}

void cutils_ptrdict_clear(cutils_ptrdict& dictionary) { empty(dictionary.table); }

Result cutils_ptrdict_insert(cutils_ptrdict& dictionary, uintptr_t key, void* value) {
  auto& table = dictionary.table;
  bool is_single = table.slots == &dictionary.single;
  if (is_single ? !find_slot(table, key) : 2 * table.used >= table.size) {
    TRY(grow(table, dictionary.allocator, &dictionary.single));
  }
  store(table, *find_slot(table, key), key, value, false);
  return Result::Ok;
}

Result cutils_ptrdict_lookup(const cutils_ptrdict& dictionary, uintptr_t key, void*& value) {
  return look_up(dictionary.table, key, value);
}

bool cutils_ptrdict_contains(const cutils_ptrdict& dictionary, uintptr_t key) {
  return find_live(dictionary.table, key);
}

Result cutils_ptrdict_remove(cutils_ptrdict& dictionary, uintptr_t key, void** value) {
  auto* slot = find_live(dictionary.table, key);
  if (!slot) return Result::BadInput;
  if (value) *value = slot->value;
  erase(dictionary.table, *slot);
  return Result::Ok;
}

size_t cutils_ptrdict_count(const cutils_ptrdict& dictionary) { return dictionary.table.live; }

cutils_ptrdict_iter cutils_ptrdict_iter_init(const cutils_ptrdict& dictionary) {
  return {&dictionary, dictionary.table.first};
}

Result cutils_ptrdict_iter_next(cutils_ptrdict_iter& iterator, uintptr_t* key, void** value) {
  auto* slot = advance(iterator, value);
  if (slot && key) *key = slot->key;
  return slot ? Result::Ok : Result::BadInput;
}

}  // namespace quor
